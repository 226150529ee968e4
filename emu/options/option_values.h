// Parsers of the option values that have a syntax of their own, for the option table
// (options.cpp); false with a message in `error` for a bad value. Not for use outside frontend/.
#pragma once
#include <string>

#include "options/options.h"

namespace emu {

bool ParseLoader(const std::string& choice, ImageLoad& load, std::string& error);
bool ParseDrive(const std::string& choice, Options& o, std::string& error);
bool ParseRtc(const std::string& choice, Options& o, std::string& error);
bool ParseHoldKeys(const std::string& choice, Options& o, std::string& error);
bool TakeRxFlag(std::string& choice, bool& wire, std::string& error);
bool ParseSerial(const std::string& choice, std::string& error);

}  // namespace emu
