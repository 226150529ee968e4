#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "error.h"

namespace koraxctl {
namespace {

[[noreturn]] void Refuse(const std::string& text) {
    throw Failure(kExitUsage, text);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

OutputFile OutputFile::Check(const std::string& path) {
    OutputFile out;
    out.path_ = path;
    if (path == "-") {
        out.kind_ = Kind::kStdout;
        return out;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Refuse(path + " is a directory");
        if (access(path.c_str(), W_OK) != 0)
            Refuse("cannot write " + path + ": " + strerror(errno));
        if (!S_ISREG(st.st_mode)) {
            out.kind_ = Kind::kInPlace;  // a device, a pipe: written, never replaced
            return out;
        }
        out.target_ = RealPath(path);
    } else {
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0)
            Refuse(path + " is a symbolic link to nothing");
        const std::string dir = RealPath(DirectoryOf(path));
        if (dir.empty())
            Refuse("cannot write " + path + ": no directory " + DirectoryOf(path));
        const size_t slash = path.rfind('/');
        out.target_ = dir + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    }
    // A file made and removed again: the permission bits do not tell for root or read-only
    // file systems.
    const std::string dir = DirectoryOf(out.target_);
    std::string probe = dir + "/.koraxctl-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        Refuse("cannot write " + path + ": the directory " + dir + " takes no new file (" +
               strerror(errno) + ")");
    close(fd);
    unlink(probe.c_str());
    return out;
}

void OutputFile::write(const std::vector<uint8_t>& bytes) const {
    if (kind_ == Kind::kStdout) {
        if (!WriteAll(1, bytes))
            throw Failure(kExitUsage,
                          std::string("cannot write standard output: ") + strerror(errno));
        return;
    }
    if (kind_ == Kind::kInPlace) {
        const int fd = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        const bool ok = fd >= 0 && WriteAll(fd, bytes);
        const std::string why = strerror(errno);
        if (fd >= 0)
            close(fd);
        if (!ok)
            throw Failure(kExitUsage, "cannot write " + path_ + ": " + why);
        return;
    }
    // A new file beside the target, renamed over it once complete.
    const std::string dir = DirectoryOf(target_);
    std::string tmp = dir + "/.koraxctl-XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw Failure(kExitUsage, "cannot write in " + dir + ": " + strerror(errno));
    struct stat st {};
    mode_t mode = 0;
    if (stat(target_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const std::string why = strerror(errno);
    close(fd);
    if (!ok || rename(tmp.c_str(), target_.c_str()) != 0) {
        const std::string reason = ok ? strerror(errno) : why;
        unlink(tmp.c_str());
        throw Failure(kExitUsage, "cannot write " + path_ + ": " + reason);
    }
}

}  // namespace koraxctl
