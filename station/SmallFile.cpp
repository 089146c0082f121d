/*
 * Reads a file whole within a size limit, and replaces a file whole through a temporary one. The
 * reader opens first and then checks what it has opened, so that its checks and its reads concern
 * one file. The writer leaves the old file in place until the new text is on disk, and only then
 * renames over it.
 */
#include "station/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace station {
namespace {

// Closes on every way out.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        // A failed open leaves a negative value here, and there is nothing to close.
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path, long maxSize, std::string& reason,
                                         const struct stat* seen) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (seen ? O_NOFOLLOW : 0)));
    if (file.fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Asked of the open descriptor and not of the path, which could name another file by now.
    if (::fstat(file.fd, &info) != 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    // Device and inode together identify a file, so a different file under the same name is
    // noticed.
    if (seen && (info.st_dev != seen->st_dev || info.st_ino != seen->st_ino)) {
        reason = "it was replaced while it was read";
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        return std::nullopt;
    }
    const std::string tooLarge = "it is larger than " + std::to_string(maxSize) + " bytes";
    if (info.st_size > maxSize) {
        reason = tooLarge;
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The size from fstat is only a first check: a file that grows while it is read is stopped
        // here, at most one buffer past the limit.
        if (text.size() > static_cast<std::size_t>(maxSize)) {
            reason = tooLarge;
            return std::nullopt;
        }
    }
    return text;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode, std::string& reason) {
    // Beside the file, so that the rename stays on one file system.
    std::string temp = path + ".XXXXXX";
    // mkostemp puts the name it chose into `temp` in place of the X's; the unlink and the rename
    // below rely on that.
    const Descriptor file(::mkostemp(temp.data(), O_CLOEXEC));
    // The reason is built as the argument, before unlink can change errno. The temporary file is
    // removed only if it was made.
    const auto fail = [&](const std::string& why) {
        reason = why;
        if (file.fd >= 0) ::unlink(temp.c_str());
        return false;
    };
    if (file.fd < 0) return fail(std::strerror(errno));
    // mkostemp makes the file for its owner alone; fchmod sets `mode` exactly, whatever the umask.
    if (::fchmod(file.fd, mode) != 0) return fail(std::strerror(errno));
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    // Without this sync before the rename, a crash could leave the new name on a file with missing
    // contents.
    if (::fsync(file.fd) != 0) return fail(std::strerror(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
    // The rename itself is kept only once the folder is on disk; a file
    // system that cannot sync a folder has nothing more to do.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "job.json" has an empty parent, which stands for the current folder.
    const Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd >= 0) ::fsync(directory.fd);
    return true;
}

}  // namespace station
