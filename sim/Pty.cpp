/*
 * Wraps the Linux calls for a pseudo-terminal, its symbolic link, and the eventfd and timerfd a
 * poll loop can wait on. OpenPty prepares both ends and the slave path; that path is what
 * PointLink and RemoveLink take as target, while ReadLineSettings reads through the master how the
 * line is currently set. Descriptors come back inside Fd, so an exception on the way closes what
 * was already opened. Setup failures throw with errno, whereas Wake, DrainWake and RemoveLink
 * ignore theirs.
 */
#include "sim/Pty.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace sim {
namespace {

// Reads errno when it runs, so call it right after the failed call, before anything else can
// overwrite the value.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Speed codes are not assumed to equal the baud rate, hence the table. A code missing from it
// gives 0, the same result as B0.
unsigned long SpeedValue(speed_t speed) {
    struct Entry {
        speed_t code;
        unsigned long value;
    };
    static constexpr std::array<Entry, 18> kSpeeds{{{B0, 0},
                                                    {B300, 300},
                                                    {B600, 600},
                                                    {B1200, 1200},
                                                    {B1800, 1800},
                                                    {B2400, 2400},
                                                    {B4800, 4800},
                                                    {B9600, 9600},
                                                    {B19200, 19200},
                                                    {B38400, 38400},
                                                    {B57600, 57600},
                                                    {B115200, 115200},
                                                    {B230400, 230400},
                                                    {B460800, 460800},
                                                    {B500000, 500000},
                                                    {B921600, 921600},
                                                    {B1000000, 1000000},
                                                    {B2000000, 2000000}}};
    for (const Entry& entry : kSpeeds) {
        if (entry.code == speed) return entry.value;
    }
    return 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor held so far before taking the new one; the source is then set to
        // -1 so that its destructor does not close the same number again.
        Reset(other.fd_);
        other.fd_ = -1;
    }
    return *this;
}

void Fd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Pty OpenPty() {
    int masterFd = -1;
    int slaveFd = -1;
    // glibc opens both ends with O_NOCTTY, so the pty never becomes our
    // controlling terminal (and its hang-up never sends us SIGHUP).
    if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) ThrowErrno("openpty");
    Pty pty;
    // Both ends get their owners before the next call that can throw, so every later failure
    // closes them.
    pty.master.Reset(masterFd);
    pty.slave.Reset(slaveFd);
    std::array<char, 128> name{};
    if (::ttyname_r(slaveFd, name.data(), name.size()) != 0) ThrowErrno("ttyname_r");
    pty.slavePath = name.data();

    // The present flags are read first so that adding O_NONBLOCK keeps them. Only the master
    // becomes non-blocking.
    const int flags = ::fcntl(masterFd, F_GETFL);
    if (flags < 0 || ::fcntl(masterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        ThrowErrno("fcntl master");
    if (::fcntl(masterFd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC) != 0) {
        ThrowErrno("fcntl FD_CLOEXEC");
    }
    termios raw{};
    if (::tcgetattr(slaveFd, &raw) != 0) ThrowErrno("tcgetattr slave");
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B19200);
    ::cfsetospeed(&raw, B19200);
    if (::tcsetattr(slaveFd, TCSANOW, &raw) != 0) ThrowErrno("tcsetattr slave");
    return pty;
}

ReaderSim::LineSettings ReadLineSettings(int masterFd) {
    termios line{};
    if (::tcgetattr(masterFd, &line) != 0) ThrowErrno("tcgetattr master");
    ReaderSim::LineSettings settings{};
    settings.speed = SpeedValue(::cfgetospeed(&line));
    switch (line.c_cflag & CSIZE) {
        case CS5:
            settings.dataBits = 5;
            break;
        case CS6:
            settings.dataBits = 6;
            break;
        case CS7:
            settings.dataBits = 7;
            break;
        default:
            settings.dataBits = 8;
            break;
    }
    settings.parity = (line.c_cflag & PARENB) != 0;
    settings.twoStopBits = (line.c_cflag & CSTOPB) != 0;
    // ONLCR takes effect only while OPOST is on, so it counts only together with it. Any of these
    // would alter binary data, as ICRNL turns a received 0x0D into 0x0A.
    const bool translates = (line.c_iflag & (ICRNL | INLCR | IGNCR)) != 0 ||
                            ((line.c_oflag & OPOST) != 0 && (line.c_oflag & ONLCR) != 0);
    settings.raw = (line.c_lflag & (ICANON | ECHO)) == 0 && !translates;
    settings.xonXoff = (line.c_iflag & (IXON | IXOFF)) != 0;
    settings.rtsCts = (line.c_cflag & CRTSCTS) != 0;
    return settings;
}

void PointLink(const std::string& link, const std::string& target) {
    // The temporary name sits beside the link because rename cannot cross file systems, and the
    // process id keeps two processes apart. A leftover of that name must go first, or symlink
    // fails with EEXIST.
    const std::string temporary = link + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) ThrowErrno("symlink " + temporary);
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        // Saved because the unlink below may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "rename to " + link);
    }
}

void RemoveLink(const std::string& link, const std::string& target) {
    std::array<char, 4096> buffer{};
    // readlink adds no terminator, so the length marks the end. A negative result, as for a
    // missing path or one that is no symbolic link, leaves everything alone.
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return;
    // A link that meanwhile points elsewhere is kept.
    if (std::string(buffer.data(), static_cast<std::size_t>(length)) == target) {
        ::unlink(link.c_str());
    }
}

Fd OpenWakeFd() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) ThrowErrno("eventfd");
    return Fd(fd);
}

void Wake(int wakeFd) {
    const std::uint64_t one = 1;
    // A full counter still wakes the poller, so a failed write needs no retry.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void DrainWake(int wakeFd) {
    // One read takes the whole counter and sets it to 0, so three wakes need one drain. With
    // nothing pending the non-blocking read fails at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
}

Fd OpenTimerFd() {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) ThrowErrno("timerfd_create");
    return Fd(fd);
}

void ArmTimer(int timerFd, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    // Stays all zero without a deadline, which disarms the timer.
    itimerspec value{};
    if (deadline) {
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch())
                .count();
        // Splits the nanoseconds because tv_nsec must stay below one second: 2,500,000,000 becomes
        // 2 s and 500,000,000 ns. A deadline already past fires immediately.
        value.it_value.tv_sec = static_cast<time_t>(since / 1'000'000'000);
        value.it_value.tv_nsec = static_cast<long>(since % 1'000'000'000);
        // An all-zero value would disarm the timer instead of firing at once.
        if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0) value.it_value.tv_nsec = 1;
    }
    if (::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &value, nullptr) != 0) {
        ThrowErrno("timerfd_settime");
    }
}

}  // namespace sim
