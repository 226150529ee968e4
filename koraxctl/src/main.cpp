// koraxctl: the KORAX monitor driven from scripts, over a serial port or korax-emu's console.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "args.h"
#include "console.h"
#include "error.h"
#include "flows.h"
#include "link.h"
#include "parse.h"
#include "session.h"

namespace {

using namespace koraxctl;

// Input files are checked before the board is spoken to.
void CheckInputs(const Args& a) {
    // Indexing operands relies on the parsed arguments holding a file for these commands, and two
    // operands for "set ip". Only "load" honours an address given by the user; "run" is measured
    // against the download area.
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
        // The bytes are dropped: the call is made only so that an unreadable file fails before the
        // port is opened.
        ReadInputFile(a.operands[0]);
    }
}

int Main(const Args& a) {
    CheckInputs(a);
    auto link = OpenLink(a.port, a.baud, a.timeout_ms);
    // The interactive console gets the bare link, without a Session and without waiting for the
    // prompt.
    if (a.command == "console")
        return RunConsole(*link);
    Session s(*link, a.timeout_ms);
    // Each remaining command starts only after sync(), and the text it returns is used by "info"
    // alone. The session refers to the link, so link is declared first and outlives it.
    const std::string banner = s.sync();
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
        Dump(a, s);
    else if (a.command == "verify")
        Verify(a, s);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Without this, writing to a TCP peer that has gone would kill the process; ignored, the write
    // fails with EPIPE and becomes a Failure with its own exit code.
    signal(SIGPIPE, SIG_IGN);
    const char* env_port = std::getenv("KORAX_PORT");
    Args args;
    std::string error;
    // An empty KORAX_PORT counts as unset, so the built-in device is used as the default.
    if (!ParseArgs(std::vector<std::string>(argv + 1, argv + argc),
                   env_port && *env_port ? env_port : "/dev/ttyUSB0", args, error)) {
        std::fprintf(stderr, "koraxctl: %s (koraxctl --help)\n", error.c_str());
        return kExitUsage;
    }
    if (args.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    try {
        return Main(args);
    } catch (const Failure& f) {
        std::fprintf(stderr, "koraxctl: %s\n", f.what());
        return f.code();
    }
}
