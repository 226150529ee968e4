/*
 * Supplies tests with host programs, files and a network to work with. Child logs and generated
 * files share one scratch directory, made on first use and deleted at normal process exit. A child
 * is spawned with its output sent to a log, polled with done() and killed by stop() if it still
 * runs; a pid_ above zero means it has not been reaped yet. The namespace is built by a chain of
 * shell commands and deleted by the destructor.
 */
#include "host_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace net_test {

namespace {

// The process's scratch directory, removed with everything in it when the process ends.
struct Scratch {
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korax-net-XXXXXX";
        // mkdtemp replaces the X's in place, so path holds the real directory name afterwards.
        if (!mkdtemp(path.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

}  // namespace

std::string ScratchDir() {
    static const Scratch scratch;
    return scratch.path;
}

Child::Child(const std::vector<std::string>& argv) {
    static std::atomic<int> serial{0};
    // The counter gives each child its own log, so several can run at once without mixing output.
    log_path_ = ScratchDir() + "/child-" + std::to_string(serial++) + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This must follow the open of descriptor 1: the actions run in order, and stderr is to join
    // the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    stop();
}

bool Child::done() {
    if (pid_ <= 0) {
        return true;
    }
    int status = 0;
    // With WNOHANG the result is 0 while the child runs, and the pid once it has been reaped.
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The system may reuse a reaped pid, so it is forgotten here and stop() can't signal a
    // stranger.
    pid_ = -1;
    return true;
}

void Child::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Waiting after the kill reaps the child; the status is dropped, so exit_code_ stays -1.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string Child::output() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* ClientName(Client client) {
    switch (client) {
        case Client::kTftpHpa:
            return "tftp-hpa";
        case Client::kAtftp:
            return "atftp";
        case Client::kCurl:
            return "curl";
    }
    return "?";
}

std::vector<std::string> PutCommand(Client client, uint16_t port, const std::string& file,
                                    const std::string& name) {
    const std::string p = std::to_string(port);
    switch (client) {
        case Client::kTftpHpa:
            return {"tftp", "-m", "binary", "127.0.0.1", p, "-c", "put", file, name};
        case Client::kAtftp:
            return {"atftp", "--put", "--local-file", file, "--remote-file", name, "127.0.0.1", p};
        case Client::kCurl:
            return {"curl", "--silent", "--show-error",
                    "-T",   file,       "tftp://127.0.0.1:" + p + "/" + name};
    }
    return {};
}

TestFile MakeTestFile(const std::string& name, size_t size, uint64_t seed) {
    TestFile f;
    f.path = ScratchDir() + "/" + name;
    f.bytes.resize(size);
    // Seed 0 gives a state of 1; xorshift could never leave a state of 0. The same seed and size
    // give the same bytes.
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        f.bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    std::ofstream out(f.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.bytes.data()),
              static_cast<std::streamsize>(f.bytes.size()));
    return f;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool Sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TestNamespace::TestNamespace(const std::string& prefix, const std::string& tap)
    : name_(prefix + std::to_string(getpid())) {
    // The && chain stops at the first failing step, so ok_ is true only when the tap is up.
    ok_ = geteuid() == 0 && Sh("ip netns add " + name_) &&
          Sh("ip -n " + name_ + " link set lo up") &&
          Sh("ip -n " + name_ + " tuntap add dev " + tap + " mode tap") &&
          Sh("ip -n " + name_ + " addr add 192.168.16.1/24 dev " + tap) &&
          Sh("ip -n " + name_ + " link set " + tap + " up");
}

TestNamespace::~TestNamespace() {
    // Runs even when ok_ is false, which clears away a namespace whose later steps failed.
    Sh("ip netns del " + name_);
}

}  // namespace net_test
