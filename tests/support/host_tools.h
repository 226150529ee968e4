// Host programs for the tests: TFTP clients and korax-emu run as child processes on loopback,
// test files, and the test's own network namespace. The board's side keeps running while a
// client works, so a client is started, then asked whether it has finished.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace net_test {

class Child {
   public:
    // Starts `argv` with stdin from /dev/null and stdout and stderr into one captured file.
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }  // -1 once it has ended
    // True once the child has ended (without waiting).
    bool done();
    // Ends the child if it still runs.
    void stop();
    int exit_code() const { return exit_code_; }  // -1 while running or when killed
    std::string output() const;                   // what it printed so far

   private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
    std::string log_path_;
};

enum class Client { kTftpHpa, kAtftp, kCurl };
const char* ClientName(Client client);
// The command that uploads `file` as `name` to a TFTP server at 127.0.0.1:port.
std::vector<std::string> PutCommand(Client client, uint16_t port, const std::string& file,
                                    const std::string& name);

// `size` bytes from a seeded generator, written to a fresh file in a temporary directory.
struct TestFile {
    std::string path;
    std::vector<uint8_t> bytes;
};
TestFile MakeTestFile(const std::string& name, size_t size, uint64_t seed);
// A directory of this process's own under the temporary directory.
std::string ScratchDir();

// Whether the program is installed (in PATH).
bool HaveProgram(const std::string& name);

// Runs a shell command quietly; true when it succeeded.
bool Sh(const std::string& command);

// A network namespace of the test's own with a tap device `tap` holding 192.168.16.1/24 (the
// board's host side), removed again with everything in it. ok() is false where none can be made
// (not root).
class TestNamespace {
   public:
    TestNamespace(const std::string& prefix, const std::string& tap);
    ~TestNamespace();
    TestNamespace(const TestNamespace&) = delete;
    TestNamespace& operator=(const TestNamespace&) = delete;
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

   private:
    std::string name_;
    bool ok_ = false;
};

}  // namespace net_test
