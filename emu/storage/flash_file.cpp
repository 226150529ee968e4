/*
 * Keeps a flash image on the host, either read once as a snapshot or held open and locked for
 * writing through. open() and create() both end with the locked descriptor in fd_, and write()
 * then updates ranges through it. With no descriptor, as after a snapshot open, write() succeeds
 * without doing anything. The lock lasts until the destructor closes the descriptor.
 */
#include "storage/flash_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {
namespace {

std::string Reason() {
    return std::strerror(errno);
}

bool ReadAll(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from where it stopped. A
    // signal only causes a retry, while end of file (0) counts as failure, since the caller needs
    // the full size.
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The part before the last slash: "a/b.bin" gives "a", "/b.bin" gives "/" and "b.bin" gives ".".
std::string Directory(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FlashFile::~FlashFile() {
    if (fd_ >= 0)
        close(fd_);  // releases the lock
}

FlashFile::Open FlashFile::open(const std::string& path, bool snapshot,
                                std::vector<uint8_t>& contents, std::string& error) {
    // Non-blocking: a FIFO or a device opens at once (to be refused below) instead of waiting
    // for a peer; regular files ignore the flag.
    const int fd = ::open(path.c_str(), (snapshot ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return Open::Missing;
        error = "cannot open " + path + ": " + Reason();
        return Open::Failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file (a flash image is a 2 MB file)";
        close(fd);
        return Open::Failed;
    }
    // The lock is tried without waiting, so a file held elsewhere is refused at once instead of
    // hanging the start.
    if (!snapshot && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? path + " is in use by another emulator (snapshot=on runs on a copy in memory)"
                    : "cannot lock " + path + ": " + Reason();
        close(fd);
        return Open::Failed;
    }
    // Asked again under the lock, because the size may have changed since the first fstat.
    if (fstat(fd, &st) != 0 || st.st_size != kSize) {
        error = path + " is not a 2 MB flash image";
        close(fd);
        return Open::Failed;
    }
    contents.resize(kSize);
    if (!ReadAll(fd, contents.data(), kSize)) {
        error = "cannot read " + path + ": " + Reason();
        close(fd);
        return Open::Failed;
    }
    if (snapshot) {
        close(fd);
        return Open::Opened;
    }
    // Set only after every check has passed, so a failed open never leaves this object writing to
    // the file.
    fd_ = fd;
    path_ = path;
    return Open::Opened;
}

bool FlashFile::create(const std::string& path, const uint8_t* contents, std::string& error) {
    std::string temp = path + ".XXXXXX";
    // mkostemp replaces the X's in `temp` with the name it chose, which the rename and the unlink
    // below rely on. The file is made beside the target because a rename can't cross file systems.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create " + path + ": " + Reason();
        return false;
    }
    // Locked before it has its name, so nobody can take it between the rename and us.
    const bool written = flock(fd, LOCK_EX | LOCK_NB) == 0 && fchmod(fd, 0644) == 0 &&
                         WriteAll(fd, contents, kSize, 0) && fsync(fd) == 0;
    if (!written) {
        error = "cannot write " + temp + ": " + Reason();
    } else if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno == EEXIST ? path + " appeared while this emulator created it; start again"
                                : "cannot create " + path + ": " + Reason();
    } else {
        // Syncing the directory makes the new name itself durable. It is a best effort: the image
        // is already in place, so a failure here doesn't fail the creation.
        const int dir = ::open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        fd_ = fd;
        path_ = path;
        return true;
    }
    // The error text is complete by now, so it doesn't matter that these calls may change errno.
    unlink(temp.c_str());
    close(fd);
    return false;
}

bool FlashFile::write(uint32_t offset, const uint8_t* bytes, uint32_t size, std::string& error) {
    if (fd_ < 0)
        return true;
    // Testing the offset first keeps the subtraction from wrapping. At offset 0x1ffff0 there is
    // room for 0x10 bytes, so a size of 0x20 is refused, while 0x10 ends exactly at the end of the
    // image.
    if (offset > kSize || size > kSize - offset) {
        error = "flash range outside the image";
        return false;
    }
    if (WriteAll(fd_, bytes, size, static_cast<off_t>(offset)))
        return true;
    error = "cannot write " + path_ + ": " + Reason();
    return false;
}

}  // namespace emu
