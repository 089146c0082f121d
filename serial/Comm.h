#pragma once
// The serial component: one device opened exclusively, configured from its
// properties, written with a blocking time-out, read without waiting, and a
// receive event delivered on the user-interface thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/Exception.h"

class QSocketNotifier;

namespace serial {

enum TBaudRate { br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400,
                 br56000, br57600, br115200 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb10, sb15, sb20 };
/// fcDefault keeps the handshake settings the driver has; fcNone clears
/// hardware and XON/XOFF flow control; fcDTR (DTR/DSR handshake) does not
/// exist on Linux and fails to open.
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };

/// An error of the serial component. Message() is the text followed by
/// " (Error: %d) " with the system's error code or -1.
class ECommError : public toolkit::Exception {
public:
    ECommError(const std::string& text, int code);
    int ErrorCode() const noexcept { return code_; }
    /// The text without the code suffix.
    const std::string& Text() const noexcept { return text_; }

private:
    std::string text_;
    int code_;
};

// Texts of the component's errors, exactly as the error box shows them.
inline constexpr const char* kErrPortOpen = "Port already assigned (open)";
inline constexpr const char* kErrAccess = "Error accessing specified device";
inline constexpr const char* kErrHandle = "Invalid device handle, access denied";
inline constexpr const char* kErrTimeouts = "Error updating CommTimeouts";
inline constexpr const char* kErrLine = "Error updating DataControlBlock";
inline constexpr const char* kErrBuffers = "Error initializing Read/Write Buffers";
inline constexpr const char* kErrWrite = "Write error";
inline constexpr const char* kErrRead = "Read error";

enum class TraceDirection { Out, In };

class TComm {
public:
    TComm();
    /// Closes a port that is still open.
    ~TComm();
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    /// Stored while closed; on an open port a name of another device raises
    /// kErrPortOpen ("COM3" for an open "Com3" is the same device).
    void SetDeviceName(const std::string& name);
    const std::string& DeviceName() const { return deviceName_; }

    // Stored; on an open port a different value reconfigures the line at once
    // and raises kErrLine if the line cannot take it (the value stays stored).
    void SetBaudRate(TBaudRate value);
    void SetDatabits(TDatabits value);
    void SetParity(TParity value);
    void SetStopbits(TStopbits value);
    void SetFlowControl(TFlowControl value);
    TBaudRate BaudRate() const { return baudRate_; }
    TDatabits Databits() const { return databits_; }
    TParity Parity() const { return parity_; }
    TStopbits Stopbits() const { return stopbits_; }
    TFlowControl FlowControl() const { return flowControl_; }

    int ReadBufSize() const { return readBufSize_; }
    int WriteBufSize() const { return writeBufSize_; }
    /// A different size raises kErrPortOpen on an open port.
    void SetReadBufSize(int bytes);
    void SetWriteBufSize(int bytes);
    std::chrono::milliseconds WriteTimeout() const { return writeTimeout_; }
    void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    std::chrono::milliseconds ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }

    /// Opens DeviceName (resolved by ResolveDevice) exclusively, configures the
    /// line, empties both queues and starts watching the line. A failed open
    /// leaves the port closed. Errors, by step: already open kErrPortOpen; the
    /// device cannot be opened, is locked by another opener, or another
    /// program has it open (EBUSY; a pty's own server does not count)
    /// kErrAccess; not a character device kErrHandle; not a tty (/dev/null),
    /// a setting that termios cannot express (br14400, br56000, da4, fcDTR,
    /// 1.5 stop bits with more than 5 data bits, 2 with 5) or that the driver
    /// does not keep (a pty stays 8 bits without parity) kErrLine; read time-outs
    /// kErrTimeouts; emptying the queues kErrBuffers. The queue sizes are not
    /// requested from the driver: a Linux tty's queues have a fixed size.
    /// Without an application object the line is not watched (no OnRxChar).
    void Open();
    /// Stops watching (no event is delivered for a closed port), clears
    /// TIOCEXCL, restores the settings the device had, unlocks and closes it.
    /// Drops a pending error. Does nothing when closed.
    void Close();
    bool Enabled() const;

    /// Sends exactly count bytes; blocks until the driver's output queue has
    /// drained or WriteTimeout (one deadline for the whole call) has passed.
    /// Returns count, or -1 on time-out. Raises kErrWrite with the system's
    /// code on failure (EIO after an unplug, EBADF on a closed port). A pty
    /// reports an empty output queue as soon as the bytes are written, so on
    /// a pty this returns without waiting for the other side to read.
    int Write(const void* buffer, int count);
    /// Up to count bytes that have already arrived (0 ... count), at once.
    /// Raises kErrRead with the system's code on failure (EBADF on a closed
    /// port), and kErrRead with EIO when it finds the device hung up, unless
    /// that hang-up was already raised.
    int Read(void* buffer, int count);

    /// A failure noticed while watching the line (the device hung up) is
    /// raised here, once, as kErrRead with the system's code. Waits call this
    /// after every pass so that an unplug ends the operation that waits. A
    /// hang-up is raised once per session, whichever of this, Read or Write
    /// notices it first.
    void ThrowPendingError();

    /// Received bytes are waiting: (sender, count >= 1). Raised through the
    /// application's dispatch point, only while messages are processed, never
    /// overlapping or nested and never for a closed port. The handler may
    /// close the port or process messages.
    std::function<void(TComm& sender, int count)> OnRxChar;
    /// Every byte written or read, for a wire trace; unset by default.
    std::function<void(TraceDirection, std::span<const std::uint8_t>)> OnTrace;

    /// Wake-ups of the line watcher since the port was opened (for tests that
    /// check an unplug does not turn into a busy loop).
    std::uint64_t WatchWakeups() const { return wakeups_; }

private:
    class Port;
    void Reconfigure();
    void OnLineActivity(QSocketNotifier* source);
    void StopWatching();
    [[noreturn]] void RaiseHangUp(const char* text, int code);
    bool HungUp() const;
    void Trace(TraceDirection direction, const std::uint8_t* bytes, std::size_t count) const;

    std::unique_ptr<Port> port_;
    std::string deviceName_ = "Com3";
    TBaudRate baudRate_ = br19200;
    TDatabits databits_ = da8;
    TParity parity_ = paNone;
    TStopbits stopbits_ = sb10;
    TFlowControl flowControl_ = fcDefault;
    int readBufSize_ = 4096;
    int writeBufSize_ = 2048;
    std::chrono::milliseconds readTimeout_{1000};
    std::chrono::milliseconds writeTimeout_{1000};
    std::uint64_t wakeups_ = 0;
    // True while OnRxChar runs: a nested message pass must not start another.
    bool inRxEvent_ = false;
};

}  // namespace serial
