// The backend kinds, built by MakeNetBackend.
#pragma once
#include <memory>
#include <string>

#include "emu/net/net_backend.h"

namespace emu::net {

std::unique_ptr<NetBackend> MakeNoneBackend(const NetOptions& options);
std::unique_ptr<NetBackend> MakeSlirpBackend(const NetOptions& options, std::string* error);
std::unique_ptr<NetBackend> MakeTapBackend(const NetOptions& options, std::string* error);

}  // namespace emu::net
