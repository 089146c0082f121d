/*
 * Obtains the station's secret, holds it, and tells whether an offered string equals it. Make
 * draws random bytes, writes them as hex into a folder of its own and remembers that folder;
 * FromFile opens a given file, checks it through the open descriptor, then reads it. Both return
 * null with the reason in `problem`, and build a Token only after their last check. The destructor
 * goes by the remembered folder to tell a file to remove from one to leave.
 */
#include "station/service/Token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace station::service {
namespace {

constexpr std::size_t kRandomBytes = 32;
constexpr std::size_t kMostFileBytes = 4096;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Two digits a byte, high half first: 0xA7 gives "a7", so 32 bytes make 64 characters.
std::string Hex(const unsigned char* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// The user's runtime folder when it is theirs alone; else $TMPDIR or /tmp,
// where the private folder made in it keeps others out.
std::string BaseFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link fails S_ISDIR. Any group or other
        // bit rules the folder out: 0700 passes, while 0750 leaves 050 and the next choice is
        // tried.
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0)
            return runtime;
    }
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') return tmp;
    return "/tmp";
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::unique_ptr<Token> Token::Make(std::string& problem) {
    unsigned char random[kRandomBytes];
    std::size_t got = 0;
    while (got < sizeof random) {
        // May return fewer bytes than asked, hence the loop; a call broken off by a signal is
        // repeated.
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = Errno("cannot make the station's token");
            return nullptr;
        }
        got += static_cast<std::size_t>(n);
    }
    std::string pattern = BaseFolder() + "/ravezo1r-service-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!::mkdtemp(folder.data())) {
        problem = Errno("cannot make a private folder for the station's token in " + BaseFolder());
        return nullptr;
    }
    const std::string madeFolder = folder.data();
    const std::string path = madeFolder + "/token";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::string secret = Hex(random, sizeof random);
    // The umask can take bits from the mode given to open; fchmod sets exactly 0600 before the
    // secret is written.
    if (fd < 0 || ::fchmod(fd, 0600) != 0 || !WriteAll(fd, secret + "\n") || ::fsync(fd) != 0) {
        // Taken first, since the cleanup calls below can change errno.
        problem = Errno("cannot write the station's token to " + path);
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        ::rmdir(madeFolder.c_str());
        return nullptr;
    }
    ::close(fd);
    return std::unique_ptr<Token>(new Token(secret, path, madeFolder));
}

std::unique_ptr<Token> Token::FromFile(const std::string& path, std::string& problem) {
    const std::string file = "the token file " + path;
    // Not blocking: a FIFO at the path must not hold the station up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = errno == ELOOP ? file + " is a symbolic link, which is not followed" : Errno("cannot open " + file);
        return nullptr;
    }
    struct stat st {};
    std::string text;
    // Asked of the descriptor, not the path, so that the checks and the read concern the same file
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        problem = Errno("cannot read " + file);
    } else if (!S_ISREG(st.st_mode)) {
        problem = file + " is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        problem = file + " belongs to uid " + std::to_string(st.st_uid) + ", not to the station's user (uid " +
                  std::to_string(::geteuid()) + ")";
    } else if ((st.st_mode & 07777 & ~mode_t{0600}) != 0) {
        // Any bit beyond the owner's read and write refuses the file: 0400 passes, 0640 leaves
        // 0040, 0700 leaves 0100.
        problem = file + " has mode " + Mode(st.st_mode) + ": it must be 0600 or stricter";
    } else if (st.st_size > static_cast<off_t>(kMostFileBytes)) {
        problem = file + " holds more than a token";
    } else {
        char buffer[kMostFileBytes + 1];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        if (n < 0) problem = Errno("cannot read " + file);
        else text.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // `problem` is also the failure flag of the checks above, so it must be empty when passed in:
    // leftover text would refuse a good file.
    if (!problem.empty()) return nullptr;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second. A space (0x20) fails too, so two words are refused.
        if (c < 0x21 || c > 0x7E) {
            problem = file + " holds other than one token of visible ASCII characters";
            return nullptr;
        }
    }
    if (text.size() < kShortest) {
        problem = file + " holds a token of fewer than " + std::to_string(kShortest) + " characters";
        return nullptr;
    }
    return std::unique_ptr<Token>(new Token(text, path, {}));
}

Token::~Token() {
    if (madeFolder_.empty()) return;
    ::unlink(path_.c_str());
    ::rmdir(madeFolder_.c_str());
}

bool Token::Matches(std::string_view offered) const {
    // Every byte of the token is looked at whatever `offered` holds, so that
    // the time taken says nothing of how much of it was right.
    unsigned difference = offered.size() == secret_.size() ? 0U : 1U;
    for (std::size_t i = 0; i < secret_.size(); ++i) {
        // 0 stands in past the end of a short offer. The extra bytes of a longer one are not
        // compared: the length test has already set the bit that refuses it.
        const unsigned char theirs = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
        difference |= static_cast<unsigned>(static_cast<unsigned char>(secret_[i]) ^ theirs);
    }
    return difference == 0;
}

}  // namespace station::service
