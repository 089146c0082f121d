#pragma once
// The device side of an open port: the file descriptor, the lock, the
// exclusive flag and the termios to put back, each released by the destructor
// on every path (a failed open included).
#include <termios.h>

#include <memory>
#include <string>

#include "serial/Comm.h"

namespace serial::detail {

struct LineSettings {
    TBaudRate baudRate = br19200;
    TDatabits databits = da8;
    TParity parity = paNone;
    TStopbits stopbits = sb10;
    TFlowControl flowControl = fcDefault;
};

/// The termios for `line` on top of `driver` (the settings the port had when
/// it was opened, whose handshake bits fcDefault keeps): raw binary, receiver
/// on, modem status ignored, reads that never wait. Returns 0, or EINVAL for
/// a setting that termios cannot express.
int BuildTermios(const termios& driver, const LineSettings& line, termios& out);

/// Bits per second of a baud rate; 0 for the rates termios has no speed for.
long BitsPerSecond(TBaudRate rate);

class PortFile {
public:
    /// Opens and prepares `path`, in this order (each step's error):
    ///  1. open O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC   kErrAccess, errno
    ///  2. fstat: a character device                   kErrHandle, -1
    ///  3. flock(LOCK_EX|LOCK_NB)                      kErrAccess, errno (EWOULDBLOCK)
    ///  4. tcgetattr: the settings to put back         kErrLine, errno (ENOTTY: /dev/null)
    ///  5. no other program holds the device           kErrAccess, EBUSY
    ///  6. TIOCEXCL                                    kErrAccess, errno
    ///  7. VMIN = 0, VTIME = 0                         kErrTimeouts, errno
    ///  8. the line from `line`, read back             kErrLine, errno (EINVAL)
    ///  9. DTR and RTS inactive                        kErrLine, errno
    /// 10. tcflush(TCIOFLUSH)                          kErrBuffers, errno
    /// The lock and the holder check come before anything changes the tty,
    /// so that a second opener changes nothing that the holder relies on.
    /// Reading the settings is the first call that needs a tty, so a
    /// character device that is none fails as a line that cannot be
    /// configured (and /dev/null, open in every shell, is not reported as
    /// held). Step 5 refuses a device that another process has open without
    /// a lock (a terminal program, a shell's exec 3<>, a modem manager probing
    /// a new adapter) and one that another process locks in a way flock does
    /// not see; a pty's own server, the process that holds its master, is
    /// not another program. The queues are emptied last:
    /// bytes that arrived while the port was closed, or while the old settings
    /// still applied, must not reach the first operation.
    static std::unique_ptr<PortFile> Open(const std::string& path, const LineSettings& line);

    /// Clears TIOCEXCL, puts the settings back, unlocks and closes (best
    /// effort: after a hang-up each of these fails with EIO).
    ~PortFile();
    PortFile(const PortFile&) = delete;
    PortFile& operator=(const PortFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    /// Reconfigures the line; raises kErrLine on failure.
    void ApplyLine(const LineSettings& line);

private:
    PortFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void CheckCharacterDevice();
    void Lock();
    void SaveSettings();
    void RefuseHeld();
    void SetExclusive();
    void SetTimeouts();
    void ClearModemLines();
    // Drops the stale input; the output from before stays (see the .cpp).
    void Flush();

    int fd_;
    std::string path_;
    bool locked_ = false;
    bool exclusive_ = false;
    bool changed_ = false;  // the termios were changed and are put back
    termios original_{};
};

}  // namespace serial::detail
