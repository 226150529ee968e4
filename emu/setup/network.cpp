#include "setup/network.h"

#include "chardev/notes.h"
#ifdef KORAX_EMU_HAVE_NET
#include "nic/nic_port.h"
#endif

namespace emu {

bool AttachNetwork(emu::Machine& m, const std::vector<std::string>& choices, Network& net,
                   std::string& error) {
#ifdef KORAX_EMU_HAVE_NET
    // The board has one controller: one backend, user mode by default (on a free port when
    // 6969 is taken), paced by the board's clock.
    auto backend = emu::net::OpenNetwork(choices, &error);
    if (!backend) {
        if (!choices.empty())
            return false;
        Note("no network (" + error + ")");
        error.clear();
        return true;
    }
    backend->attach(std::make_unique<emu::NicPort>(m.board()));
    Note(backend->describe());
    // A backend that opened may still have something to say (the TFTP forward moved off a
    // port in use): a note, not a failure of the run.
    if (!error.empty())
        Note(error);
    error.clear();
    net.backends.push_back(std::move(backend));
    return true;
#else
    (void)m;
    (void)net;
    if (choices.empty())
        return true;
    error = "this build has no network backends (" + choices.front() + ")";
    return false;
#endif
}

}  // namespace emu
