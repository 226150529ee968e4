// The subcommands that talk to the monitor, each from a clean prompt to a checked result.
// Failures are thrown as Failure with their exit code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "output_file.h"
#include "session.h"

namespace koraxctl {

// `banner`: what the board printed while koraxctl waited for the prompt.
void Info(const Args& args, Session& s, const std::string& banner);
void Load(const Args& args, Session& s);
void Run(const Args& args, Session& s);
void FlashApp(const Args& args, Session& s);
void FlashBios(const Args& args, Session& s);
void Env(const Args& args, Session& s);
void Set(const Args& args, Session& s);
void Dump(const Args& args, Session& s, const OutputFile& out);
void Verify(const Args& args, Session& s);
void BackupFlash(const Args& args, Session& s, const OutputFile& out);

// Files are checked before the board is spoken to (Failure kExitUsage).
std::vector<uint8_t> ReadInputFile(const std::string& path);
void CheckLoadFits(const std::string& path, size_t size, uint32_t addr);
void CheckApplication(const std::string& path, const std::vector<uint8_t>& image);
void CheckMonitorImage(const std::string& path, const std::vector<uint8_t>& image);
// A file to compare with [addr, ...): it must end within the address space.
void CheckVerifyRange(const std::string& path, size_t size, uint32_t addr);
// The address for "set ip": a dotted quad whose octets the monitor takes (0 to 254).
uint32_t CheckIpOperand(const std::string& text);

}  // namespace koraxctl
