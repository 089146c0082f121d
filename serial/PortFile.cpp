#include "serial/PortFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "serial/PortHolders.h"

namespace serial::detail {
namespace {

constexpr tcflag_t kFlowIn = IXON | IXOFF | IXANY;
constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct Rate {
    TBaudRate rate;
    speed_t speed;
    long bitsPerSecond;
};
// br14400 and br56000 have no termios speed and are missing here.
constexpr Rate kRates[] = {
    {br110, B110, 110},       {br300, B300, 300},          {br600, B600, 600},
    {br1200, B1200, 1200},    {br2400, B2400, 2400},       {br4800, B4800, 4800},
    {br9600, B9600, 9600},    {br19200, B19200, 19200},    {br38400, B38400, 38400},
    {br57600, B57600, 57600}, {br115200, B115200, 115200},
};

const Rate* FindRate(TBaudRate rate) {
    for (const Rate& r : kRates) {
        if (r.rate == rate) return &r;
    }
    return nullptr;
}

// A tty driver may accept tcsetattr and quietly keep what it cannot do (a
// pty always stays 8 bits without parity), so what was asked is compared
// with what the driver now holds.
bool SameLine(const termios& wanted, const termios& actual) {
    return (wanted.c_cflag & (kFrame | CRTSCTS)) == (actual.c_cflag & (kFrame | CRTSCTS)) &&
           (wanted.c_iflag & kFlowIn) == (actual.c_iflag & kFlowIn) &&
           cfgetospeed(&wanted) == cfgetospeed(&actual) &&
           cfgetispeed(&wanted) == cfgetispeed(&actual);
}

}  // namespace

long BitsPerSecond(TBaudRate rate) {
    const Rate* r = FindRate(rate);
    return r ? r->bitsPerSecond : 0;
}

int BuildTermios(const termios& driver, const LineSettings& line, termios& out) {
    termios t = driver;
    // Binary: every byte value passes both ways unchanged and nothing is
    // echoed back to the reader.
    t.c_iflag &= ~tcflag_t{IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                           ICRNL | IUCLC | IMAXBEL};
    t.c_oflag &= ~tcflag_t{OPOST};
    t.c_lflag &= ~tcflag_t{ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN};
    t.c_cflag &= ~kFrame;
    t.c_cflag |= CLOCAL | CREAD;

    switch (line.databits) {
        case da5:
            t.c_cflag |= CS5;
            break;
        case da6:
            t.c_cflag |= CS6;
            break;
        case da7:
            t.c_cflag |= CS7;
            break;
        case da8:
            t.c_cflag |= CS8;
            break;
        case da4:
            return EINVAL;
    }
    switch (line.parity) {
        case paNone:
            break;
        case paOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case paEven:
            t.c_cflag |= PARENB;
            break;
        case paMark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case paSpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    // A UART sends 1.5 stop bits for CSTOPB with 5 data bits and 2 with more,
    // so 1.5 exists only with 5 data bits and 2 only without.
    switch (line.stopbits) {
        case sb10:
            break;
        case sb15:
            if (line.databits != da5) return EINVAL;
            t.c_cflag |= CSTOPB;
            break;
        case sb20:
            if (line.databits == da5) return EINVAL;
            t.c_cflag |= CSTOPB;
            break;
    }
    switch (line.flowControl) {
        case fcNone:
            t.c_cflag &= ~tcflag_t{CRTSCTS};
            t.c_iflag &= ~kFlowIn;
            break;
        case fcCTS:
            t.c_cflag |= CRTSCTS;
            t.c_iflag &= ~kFlowIn;
            break;
        case fcSoftware:
            t.c_cflag &= ~tcflag_t{CRTSCTS};
            t.c_iflag &= ~kFlowIn;
            t.c_iflag |= IXON | IXOFF;
            break;
        case fcDefault:
            t.c_cflag = (t.c_cflag & ~tcflag_t{CRTSCTS}) | (driver.c_cflag & CRTSCTS);
            t.c_iflag = (t.c_iflag & ~kFlowIn) | (driver.c_iflag & kFlowIn);
            break;
        case fcDTR:
            // Linux has no DTR/DSR handshake.
            return EINVAL;
    }

    const Rate* rate = FindRate(line.baudRate);
    if (!rate || cfsetispeed(&t, rate->speed) != 0 || cfsetospeed(&t, rate->speed) != 0)
        return EINVAL;

    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    out = t;
    return 0;
}

std::unique_ptr<PortFile> PortFile::Open(const std::string& path, const LineSettings& line) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ECommError(kErrAccess, errno);
    std::unique_ptr<PortFile> file(new PortFile(fd, path));
    file->CheckCharacterDevice();
    file->Lock();
    file->SaveSettings();
    file->RefuseHeld();
    file->SetExclusive();
    file->SetTimeouts();
    file->ApplyLine(line);
    file->ClearModemLines();
    file->Flush();
    return file;
}

PortFile::~PortFile() {
    // Each step is undone only if this object did it: a second opener that
    // failed at the lock must not clear the holder's exclusive flag. Results
    // are not acted on: after a hang-up all of these fail with EIO, and the
    // device is released by close() regardless.
    if (exclusive_ && ::ioctl(fd_, TIOCNXCL) != 0) {
        // The flag belongs to the tty; it goes with the tty after a hang-up.
    }
    if (changed_ && ::tcsetattr(fd_, TCSANOW, &original_) != 0) {
        // Best effort: the next opener configures the line itself.
    }
    if (locked_ && ::flock(fd_, LOCK_UN) != 0) {
        // close() drops the lock too.
    }
    ::close(fd_);
}

void PortFile::CheckCharacterDevice() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISCHR(info.st_mode)) throw ECommError(kErrHandle, -1);
}

void PortFile::Lock() {
    // flock rather than TIOCEXCL alone: it holds against root as well, and it
    // goes when the holder dies, even by SIGKILL.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw ECommError(kErrAccess, errno);
    locked_ = true;
}

void PortFile::SaveSettings() {
    if (::tcgetattr(fd_, &original_) != 0) throw ECommError(kErrLine, errno);
}

void PortFile::RefuseHeld() {
    // flock keeps out only the openers that lock too, and TIOCEXCL does not
    // stop root: two programs on one line garble each other's bytes. The
    // scan cannot see another user's open files unless we are root; their
    // locks it sees.
    if (!ScanHolders(fd_).holders.empty()) throw ECommError(kErrAccess, EBUSY);
}

void PortFile::SetExclusive() {
    // Keeps out an unprivileged second opener (EBUSY) that ignores flock.
    if (::ioctl(fd_, TIOCEXCL) != 0) throw ECommError(kErrAccess, errno);
    exclusive_ = true;
}

void PortFile::SetTimeouts() {
    termios t = original_;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // The first change of the settings: from here on, closing puts them back
    // (a port refused earlier leaves the holder's line untouched).
    changed_ = true;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) throw ECommError(kErrTimeouts, errno);
}

void PortFile::ApplyLine(const LineSettings& line) {
    termios wanted{};
    if (int error = BuildTermios(original_, line, wanted); error != 0)
        throw ECommError(kErrLine, error);
    if (::tcsetattr(fd_, TCSANOW, &wanted) != 0) throw ECommError(kErrLine, errno);
    termios actual{};
    if (::tcgetattr(fd_, &actual) != 0) throw ECommError(kErrLine, errno);
    if (!SameLine(wanted, actual)) throw ECommError(kErrLine, EINVAL);
}

void PortFile::ClearModemLines() {
    // Opening a serial port raises DTR and RTS; the reader wants both
    // inactive. A pty, and some USB adapters, have no modem lines at all.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd_, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw ECommError(kErrLine, errno);
}

// What waits on the line from before the open is the reader's stale input:
// it goes. The output queue is left alone: it holds nothing of this open,
// and on a pseudo-terminal flushing it discards what the last session wrote
// and the other side has not taken yet (a station reopens its port right
// after a download's last request).
void PortFile::Flush() {
    if (::tcflush(fd_, TCIFLUSH) != 0) throw ECommError(kErrBuffers, errno);
}

}  // namespace serial::detail
