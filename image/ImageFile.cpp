#include "image/ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace image {
namespace {

/// An open file descriptor, closed on every path.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads up to buffer.size() bytes; a short read is no error.
std::size_t ReadUpTo(int fd, std::vector<std::uint8_t>& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError::FromErrno(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool IsStream(const struct stat& info) {
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

}  // namespace

ReadOutcome ReadImageFile(const std::string& path, TImage& into, ImageAccess access) {
    // A device, FIFO or socket has no size: it is taken as 0 without being
    // opened, since opening a serial device raises its modem lines and a
    // FIFO blocks until a writer comes.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && IsStream(info)) return ReadOutcome::SizeError;
    // Opened for reading and writing: a read-only image is refused with
    // "File access denied", as operators know it. Nothing is ever written.
    // An image its user must not be able to change (ReadOnly) is only read.
    // O_NONBLOCK in case the path was swapped for a FIFO since the look.
    const int mode = access == ImageAccess::ReadOnly ? O_RDONLY : O_RDWR;
    FileHandle file(::open(path.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) throw EInOutError::FromErrno(errno);
    if (::fstat(file.Get(), &info) != 0) throw EInOutError::FromErrno(errno);
    if (S_ISDIR(info.st_mode)) throw EInOutError::FromErrno(EISDIR);
    if (IsStream(info)) info.st_size = 0;
    if (info.st_size > kMaxImageSize || info.st_size <= 0) return ReadOutcome::SizeError;
    if (access == ImageAccess::ReadWrite) {
        FileHandle writable(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!writable.Valid()) return ReadOutcome::AccessCheck;
    }

    // Read into a buffer of its own and take it only when bytes came: a file
    // that shrank to nothing since its size was taken must not leave a
    // zero-length image behind the displays of the previous one.
    std::vector<std::uint8_t> bytes(kMaxImageSize, 0);
    const std::size_t got = ReadUpTo(file.Get(), bytes);
    if (got == 0) return ReadOutcome::Empty;
    into.ImageBuf = std::move(bytes);
    into.ImageSize = static_cast<std::int32_t>(got);
    const SizeBytes size = SizeBytesOf(into.ImageSize);
    into.SizeHi = size.hi;
    into.SizeLo = size.lo;
    return ReadOutcome::Loaded;
}

}  // namespace image
