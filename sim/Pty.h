#pragma once
// The pseudo-terminal under the simulated reader, and the file descriptors it
// owns. Kept apart from the serving loop so that both stay small.
#include <chrono>
#include <optional>
#include <string>

#include "sim/ReaderSim.h"

namespace sim {

/// Owns one file descriptor and closes it on every path.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;

    int Get() const { return fd_; }
    bool Open() const { return fd_ >= 0; }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

/// A fresh pseudo-terminal: the master (non-blocking) and a slave fd of the
/// reader's own. Holding that slave keeps the master from seeing EIO/POLLHUP
/// while the tool has its port closed; the reader never reads from it, since
/// it shares the input queue with the tool's fd.
struct Pty {
    Fd master;
    Fd slave;
    std::string slavePath;
};

/// Opens a pty with the slave in raw mode (a fresh slave echoes and turns
/// 0x0A into 0x0D 0x0A). Throws std::system_error.
Pty OpenPty();

/// The slave's termios as seen through the master.
ReaderSim::LineSettings ReadLineSettings(int masterFd);

/// Makes link a symbolic link to target, atomically replacing what is there,
/// so a tool that opens the link never finds it missing.
void PointLink(const std::string& link, const std::string& target);

/// Removes link if it is still a symbolic link to target.
void RemoveLink(const std::string& link, const std::string& target);

/// An eventfd that wakes the serving thread. Throws std::system_error.
Fd OpenWakeFd();
void Wake(int wakeFd);
void DrainWake(int wakeFd);

/// A timer fd on CLOCK_MONOTONIC (steady_clock's clock). Throws std::system_error.
Fd OpenTimerFd();
/// Arms the timer for an absolute deadline, or disarms it. Absolute, so a
/// late wake-up never pushes the following deadlines back.
void ArmTimer(int timerFd, const std::optional<std::chrono::steady_clock::time_point>& deadline);

}  // namespace sim
