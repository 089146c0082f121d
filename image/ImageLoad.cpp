#include "image/ImageLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>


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

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

void ShowRejected(toolkit::TPanel& status, const char* text, bool red) {
    if (red) status.SetFontColor(toolkit::clRed);
    status.SetVisible(true);
    status.SetCaption(text);
}

}  // namespace

void LoadFile(LoadFileScope scope) {
    // The port check comes first: a port that cannot be opened ends here,
    // before the dialog, with the component's error box.
    scope.comm.Open();
    scope.comm.Close();

    scope.status.SetFontColor(toolkit::clBlue);
    scope.status.SetVisible(false);

    scope.openfilebox.FileName = "TVK*.bin";
    scope.openfilebox.Filter = "Binary File(*bin)|*bin";
    scope.openfilebox.Options = {toolkit::TOpenOption::HideReadOnly, toolkit::TOpenOption::EnableSizing};
    if (!scope.openfilebox.Execute()) return;
    const std::string path = scope.openfilebox.FileName;
    const std::string name = BaseName(path);
    if (name.empty()) return;

    // A device, FIFO or socket has no size: it is taken as 0 without being
    // opened, since opening a serial device raises its modem lines and a
    // FIFO blocks until a writer comes.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && IsStream(info)) {
        ShowRejected(scope.status, kFileSizeError, true);
        return;
    }
    // Opened for reading and writing: a read-only image is refused with
    // "File access denied", as operators know it. Nothing is ever written.
    // O_NONBLOCK in case the path was swapped for a FIFO since the look.
    FileHandle file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) throw EInOutError::FromErrno(errno);
    if (::fstat(file.Get(), &info) != 0) throw EInOutError::FromErrno(errno);
    if (S_ISDIR(info.st_mode)) throw EInOutError::FromErrno(EISDIR);
    if (IsStream(info)) info.st_size = 0;
    if (info.st_size > kMaxImageSize || info.st_size <= 0) {
        ShowRejected(scope.status, kFileSizeError, true);
        return;
    }
    {
        FileHandle access(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!access.Valid()) {
            ShowRejected(scope.status, kOpenFileError, false);
            return;
        }
    }

    // Read into a buffer of its own and take it only when bytes came: a file
    // that shrank to nothing since its size was taken must not leave a
    // zero-length image behind the displays of the previous one.
    std::vector<std::uint8_t> bytes(kMaxImageSize, 0);
    const std::size_t got = ReadUpTo(file.Get(), bytes);
    if (got == 0) return;

    TImage& image = scope.image;
    image.ImageBuf = std::move(bytes);
    image.ImageSize = static_cast<std::int32_t>(got);
    scope.fileName.SetText(name);
    const SizeBytes size = SizeBytesOf(image.ImageSize);
    image.SizeHi = size.hi;
    image.SizeLo = size.lo;
    scope.status.SetVisible(true);
    scope.status.SetCaption("File size in bytes: " + std::to_string(image.ImageSize));
    scope.sizeLo.SetText(HexByte(image.SizeLo));
    scope.checksum.SetText(ChecksumText(image.Bytes()));
    scope.servicePanel.SetEnabled(true);
    scope.autoRun.SetEnabled(true);
}

}  // namespace image
