// koraxctl: the KORAX monitor driven from scripts, over a serial port or korax-emu's console.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "args.h"
#include "console.h"
#include "error.h"
#include "flows.h"
#include "helper_link.h"
#include "link.h"
#include "output_file.h"
#include "parse.h"
#include "session.h"

namespace {

using namespace koraxctl;

// Everything the command line names is checked before the port is opened: input files, the
// ranges they go to, and where a dump will be written.
std::optional<OutputFile> CheckInputs(const Args& a) {
    if (a.command == "load" || a.command == "run") {
        const auto bytes = ReadInputFile(a.operands[0]);
        CheckLoadFits(a.operands[0], bytes.size(),
                      a.command == "load" && a.addr ? *a.addr : kDownloadAddr);
    } else if (a.command == "flash-app") {
        CheckApplication(a.operands[0], ReadInputFile(a.operands[0]));
    } else if (a.command == "flash-bios") {
        CheckMonitorImage(a.operands[0], ReadInputFile(a.operands[0]));
    } else if (a.command == "set" && a.operands[0] == "ip") {
        CheckIpOperand(a.operands[1]);
    } else if (a.command == "verify") {
        CheckVerifyRange(a.operands[0], ReadInputFile(a.operands[0]).size(), a.range_addr);
    } else if (a.command == "dump") {
        return OutputFile::Check(a.output);
    } else if (a.command == "backup-flash") {
        return OutputFile::Check(a.operands[0]);
    }
    return std::nullopt;
}

int Main(const Args& a) {
    if (a.command == "ports")
        return ListPorts();
    const std::optional<OutputFile> out = CheckInputs(a);
    auto link = OpenLink(a.port, a.baud, a.timeout_ms);
    if (a.command == "console")
        return RunConsole(*link);
    Session s(*link, a.timeout_ms);
    std::string banner;
    try {
        banner = s.sync();
    } catch (const Failure&) {
        if (!HelperFramesIn(s.seen_on_sync()) || !StopStrayHelper(s))
            throw;
        if (!a.quiet)
            std::fprintf(stderr,
                         "koraxctl: a board helper left running was sent back to the "
                         "monitor\n");
        banner = s.sync();
    }
    if (a.command == "info")
        Info(a, s, banner);
    else if (a.command == "load")
        Load(a, s);
    else if (a.command == "run")
        Run(a, s);
    else if (a.command == "flash-app")
        FlashApp(a, s);
    else if (a.command == "flash-bios")
        FlashBios(a, s);
    else if (a.command == "env")
        Env(a, s);
    else if (a.command == "set")
        Set(a, s);
    else if (a.command == "dump")
        Dump(a, s, *out);
    else if (a.command == "verify")
        Verify(a, s);
    else if (a.command == "backup-flash")
        BackupFlash(a, s, *out);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    ArgDefaults defaults;
    if (const char* port = std::getenv("KORAX_PORT"); port && *port)
        defaults.port = port;
    if (const char* baud = std::getenv("KORAX_BAUD"); baud && *baud)
        defaults.baud = baud;
    Args args;
    std::string error;
    if (!ParseArgs(std::vector<std::string>(argv + 1, argv + argc), defaults, args, error)) {
        std::fprintf(stderr, "koraxctl: %s (koraxctl --help)\n", error.c_str());
        return kExitUsage;
    }
    if (args.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (args.version) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitOk;
    }
    try {
        return Main(args);
    } catch (const Failure& f) {
        std::fprintf(stderr, "koraxctl: %s\n", f.what());
        return f.code();
    }
}
