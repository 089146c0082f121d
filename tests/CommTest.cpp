// TComm against real devices: a pty pair whose master plays the reader, plus
// paths that fail in each of the ways a port can fail to open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/Comm.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using serial::ECommError;
using serial::TComm;
using Bytes = std::vector<std::uint8_t>;

// Upper bound for anything that should happen at once (an event, a byte
// crossing the pty); tests only reach it when they fail.
constexpr std::chrono::milliseconds kEventLimit{2000};
// WaitForMessages blocks until an event; a ticking timer bounds each pass.
constexpr std::chrono::milliseconds kTick{10};
// How long "nothing more happens" is watched for.
constexpr std::chrono::milliseconds kQuiet{200};

class AppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        app_ = std::make_unique<toolkit::TApplication>(argc_, argv_);
        app_->SetTitle("ZIZODU1Z");
        // No test may leave a real modal box waiting for a person.
        app_->SetDialogs(std::make_unique<toolkit::ScriptedDialogs>());
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[12] = "serial_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<toolkit::TApplication> app_;
};
const auto* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Installs scripted dialogs for one test and hands them out for inspection.
toolkit::ScriptedDialogs& ScriptDialogs() {
    auto dialogs = std::make_unique<toolkit::ScriptedDialogs>();
    toolkit::ScriptedDialogs& ref = *dialogs;
    toolkit::Application().SetDialogs(std::move(dialogs));
    return ref;
}

class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnv() { unsetenv(name_.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
};

std::size_t OpenFdCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// Runs messages until done() or the limit; false on the limit.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventLimit) {
    QTimer tick;
    tick.start(kTick);
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        toolkit::Application().WaitForMessages();
    }
    return true;
}

void PumpFor(std::chrono::milliseconds period) {
    PumpUntil([] { return false; }, period);
}

// Waits without processing any message, so no receive event can run.
bool WaitUntil(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + kEventLimit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::optional<ECommError> ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECommError& error) {
        return error;
    }
    return std::nullopt;
}

Bytes AllByteValues() {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(ECommErrorTest, MessageIsTextAndCodeBetweenBlanks) {
    const ECommError write(serial::kErrWrite, 5);
    EXPECT_EQ(write.Message(), "Write error (Error: 5) ");
    EXPECT_EQ(write.Text(), "Write error");
    EXPECT_EQ(write.ErrorCode(), 5);
    EXPECT_EQ(ECommError(serial::kErrPortOpen, -1).Message(),
              "Port already assigned (open) (Error: -1) ");
}

// ---- Opening paths that are no serial port -------------------------------

struct OpenFailure {
    const char* what;
    std::function<std::string()> path;  // made when the case runs
    const char* text;
    int code;
    const char* message;
};

std::string RegularFile() {
    static const std::string path = [] {
        char name[] = "/tmp/commtest-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

TEST(CommOpenTest, PathsThatAreNoPortFailAndLeaveThePortClosed) {
    const std::vector<OpenFailure> cases = {
        {"missing device", [] { return std::string("/dev/no-such-tty"); }, serial::kErrAccess,
         ENOENT, "Error accessing specified device (Error: 2) "},
        {"regular file", RegularFile, serial::kErrHandle, -1,
         "Invalid device handle, access denied (Error: -1) "},
        {"directory", [] { return std::string("/tmp"); }, serial::kErrAccess, EISDIR, nullptr},
        {"character device that is no tty", [] { return std::string("/dev/null"); },
         serial::kErrLine, ENOTTY, "Error updating DataControlBlock (Error: 25) "},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.what);
        TComm comm;
        comm.SetDeviceName(c.path());
        const std::size_t fdsBefore = OpenFdCount();
        for (int attempt = 0; attempt < 2;
             ++attempt) {  // the second proves the first left it closed
            const auto error = ErrorOf([&] { comm.Open(); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Text(), c.text);
            EXPECT_EQ(error->ErrorCode(), c.code);
            if (c.message) {
                EXPECT_EQ(error->Message(), c.message);
            }
            EXPECT_FALSE(comm.Enabled());
        }
        EXPECT_EQ(OpenFdCount(), fdsBefore);
    }
    std::filesystem::remove(RegularFile());
}

TEST(CommOpenTest, MissingComPortShowsTheErrorBoxWithoutFullStop) {
    toolkit::ScriptedDialogs& dialogs = ScriptDialogs();
    const ScopedEnv env("RAVEZO1R_COM9", "/dev/no-such-tty");
    TComm comm;
    comm.SetDeviceName("COM9");
    toolkit::Application().Dispatch([&] { comm.Open(); });
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_EQ(dialogs.Boxes()[0].caption, "ZIZODU1Z");
    EXPECT_EQ(dialogs.Boxes()[0].text, "Error accessing specified device (Error: 2) ");
    EXPECT_EQ(dialogs.Boxes()[0].icon, toolkit::TMsgIcon::Stop);
}

// ---- A pty pair: the tool opens the slave, the test plays the reader ------

class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OpenPty();
        comm_.OnRxChar = [this](TComm& sender, int count) {
            ++events_;
            EXPECT_EQ(&sender, &comm_);
            EXPECT_GE(count, 1);
            Bytes chunk(static_cast<std::size_t>(count));
            const int n = sender.Read(chunk.data(), count);
            received_.insert(received_.end(), chunk.begin(), chunk.begin() + std::max(n, 0));
        };
    }

    void TearDown() override {
        comm_.Close();
        ClosePty();
    }

    void OpenPty() {
        char name[128] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // A slave fd of our own keeps the master from seeing EIO between the
        // tool's sessions; raw so that it changes no byte itself.
        termios t = SlaveTermios();
        cfmakeraw(&t);
        SetSlaveTermios(t);
        comm_.SetDeviceName(path_);
    }
    void ClosePty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
    }

    termios SlaveTermios() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }
    void SetSlaveTermios(const termios& t) const { EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0); }
    // The master shows the settings that the tool gave the slave.
    termios MasterTermios() const {
        termios t{};
        EXPECT_EQ(tcgetattr(master_, &t), 0);
        return t;
    }
    speed_t MasterSpeed() const {
        const termios t = MasterTermios();
        return cfgetospeed(&t);
    }
    int Exclusive() const {
        int flag = -1;
        EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &flag), 0);
        return flag;
    }
    int PendingAtSlave() const {
        int count = -1;
        EXPECT_EQ(ioctl(slave_, FIONREAD, &count), 0);
        return count;
    }

    void WriteMaster(const Bytes& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes until `count` have come or the limit passes.
    Bytes ReadMaster(std::size_t count, std::chrono::milliseconds limit = kEventLimit) const {
        Bytes bytes;
        const Clock::time_point deadline = Clock::now() + limit;
        while (bytes.size() < count && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
            std::uint8_t chunk[4096];
            const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    void CloseMaster() {
        close(master_);
        master_ = -1;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    TComm comm_;
    int events_ = 0;
    Bytes received_;
};

TEST_F(PtyTest, OpenSetsTheLineFromThePropertiesAndCloseRestoresIt) {
    termios before = SlaveTermios();
    cfsetspeed(&before, B38400);
    before.c_cflag |= CSTOPB;
    SetSlaveTermios(before);

    comm_.SetFlowControl(serial::fcNone);
    comm_.Open();
    const termios t = MasterTermios();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | INPCK | INLCR | IGNCR | ICRNL | PARMRK),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // A different value reconfigures the open line at once.
    comm_.SetBaudRate(serial::br9600);
    EXPECT_EQ(MasterSpeed(), B9600);
    // The same value leaves the line alone, even one changed behind its back.
    termios behind = MasterTermios();
    cfsetspeed(&behind, B4800);
    SetSlaveTermios(behind);
    comm_.SetBaudRate(serial::br9600);
    EXPECT_EQ(MasterSpeed(), B4800);

    comm_.Close();
    const termios after = MasterTermios();
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_NE(after.c_cflag & CSTOPB, 0u);
}

TEST_F(PtyTest, FlowControlSetsOrKeepsTheHandshakeBits) {
    struct Case {
        serial::TFlowControl flow;
        bool handshakeBefore;  // IXON|IXOFF and CRTSCTS set on the line before opening
        tcflag_t iflagAfter;
        tcflag_t cflagAfter;
    };
    const Case cases[] = {
        {serial::fcDefault, true, IXON | IXOFF, CRTSCTS},
        {serial::fcDefault, false, 0, 0},
        {serial::fcNone, true, 0, 0},
        {serial::fcSoftware, false, IXON | IXOFF, 0},
        {serial::fcCTS, true, 0, CRTSCTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "flow " << c.flow << " handshake before " << c.handshakeBefore);
        termios t = SlaveTermios();
        t.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
        t.c_cflag &= ~tcflag_t{CRTSCTS};
        if (c.handshakeBefore) {
            t.c_iflag |= IXON | IXOFF;
            t.c_cflag |= CRTSCTS;
        }
        SetSlaveTermios(t);
        comm_.SetFlowControl(c.flow);
        comm_.Open();
        const termios line = MasterTermios();
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), c.iflagAfter);
        EXPECT_EQ(line.c_cflag & CRTSCTS, c.cflagAfter);
        comm_.Close();
    }
}

TEST_F(PtyTest, SettingsTheLineCannotTakeFailTheOpenAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(TComm&)> set;
    };
    const Case cases[] = {
        {"14400 baud has no termios speed", [](TComm& c) { c.SetBaudRate(serial::br14400); }},
        {"56000 baud has no termios speed", [](TComm& c) { c.SetBaudRate(serial::br56000); }},
        {"4 data bits", [](TComm& c) { c.SetDatabits(serial::da4); }},
        {"1.5 stop bits with 8 data bits", [](TComm& c) { c.SetStopbits(serial::sb15); }},
        {"DTR/DSR handshake", [](TComm& c) { c.SetFlowControl(serial::fcDTR); }},
        {"7 data bits, which a pty does not keep", [](TComm& c) { c.SetDatabits(serial::da7); }},
    };
    const termios before = MasterTermios();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TComm comm;
        comm.SetDeviceName(path_);
        c.set(comm);
        const auto error = ErrorOf([&] { comm.Open(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Text(), serial::kErrLine);
        EXPECT_EQ(error->ErrorCode(), EINVAL);
        EXPECT_FALSE(comm.Enabled());
        EXPECT_EQ(Exclusive(), 0);
        EXPECT_EQ(MasterSpeed(), cfgetospeed(&before));
        EXPECT_EQ(MasterTermios().c_cc[VMIN], before.c_cc[VMIN]);
        // The lock went too: a port with good settings opens.
        EXPECT_NO_THROW(comm_.Open());
        comm_.Close();
    }
}

TEST_F(PtyTest, ChangingTheOpenLineToAnImpossibleValueRaisesAndKeepsTheLine) {
    comm_.Open();
    const auto error = ErrorOf([&] { comm_.SetBaudRate(serial::br56000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Error updating DataControlBlock (Error: 22) ");
    EXPECT_TRUE(comm_.Enabled());
    EXPECT_EQ(MasterSpeed(), B19200);
    // The stored value is what a later open tries again.
    EXPECT_EQ(comm_.BaudRate(), serial::br56000);
}

TEST_F(PtyTest, AnOpenPortRefusesASecondOpenAndANewDevice) {
    comm_.Open();
    const auto again = ErrorOf([&] { comm_.Open(); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Message(), "Port already assigned (open) (Error: -1) ");

    const auto rename = ErrorOf([&] { comm_.SetDeviceName("/dev/no-such-tty"); });
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->Message(), "Port already assigned (open) (Error: -1) ");
    EXPECT_EQ(comm_.DeviceName(), path_);

    const auto buffers = ErrorOf([&] { comm_.SetReadBufSize(8192); });
    ASSERT_TRUE(buffers);
    EXPECT_EQ(buffers->Text(), serial::kErrPortOpen);
    EXPECT_TRUE(ErrorOf([&] { comm_.SetWriteBufSize(1024); }));
    EXPECT_EQ(comm_.ReadBufSize(), 4096);
    EXPECT_FALSE(ErrorOf([&] { comm_.SetReadBufSize(4096); }));

    // Another spelling of the same device is no new device.
    const ScopedEnv env("RAVEZO1R_COM5", path_);
    EXPECT_NO_THROW(comm_.SetDeviceName("com5"));
    EXPECT_EQ(comm_.DeviceName(), "com5");

    // Still open and working after all of that.
    EXPECT_TRUE(comm_.Enabled());
    const Bytes ping = {'m'};
    EXPECT_EQ(comm_.Write(ping.data(), 1), 1);
    EXPECT_EQ(ReadMaster(1), ping);

    comm_.Close();
    EXPECT_NO_THROW(comm_.SetDeviceName("/dev/no-such-tty"));
    EXPECT_NO_THROW(comm_.SetReadBufSize(8192));
}

TEST_F(PtyTest, TheDeviceIsHeldExclusivelyUntilClose) {
    comm_.Open();
    EXPECT_EQ(Exclusive(), 1);

    TComm second;
    second.SetDeviceName(path_);
    const auto error = ErrorOf([&] { second.Open(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), serial::kErrAccess);
    // Root passes TIOCEXCL and meets the lock; anyone else meets TIOCEXCL.
    EXPECT_EQ(error->ErrorCode(), geteuid() == 0 ? EWOULDBLOCK : EBUSY);
    // The failed opener took nothing from the holder.
    EXPECT_EQ(Exclusive(), 1);
    const Bytes ping = {'^'};
    EXPECT_EQ(comm_.Write(ping.data(), 1), 1);
    EXPECT_EQ(ReadMaster(1), ping);

    comm_.Close();
    EXPECT_EQ(Exclusive(), 0);
    EXPECT_NO_THROW(second.Open());
}

// Another program, not root, trying the port: refused while it is open,
// welcome once it is closed (the flag is the tty's, not the descriptor's).
TEST_F(PtyTest, AnUnprivilegedOpenerIsKeptOutOnlyWhileThePortIsOpen) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(fchmod(slave_, 0666), 0);
    const auto tryAsNobody = [this] {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
            const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    comm_.Open();
    EXPECT_EQ(tryAsNobody(), EBUSY);
    comm_.Close();
    EXPECT_EQ(tryAsNobody(), 0);
}

TEST_F(PtyTest, BytesThatArrivedWhileClosedAreGoneAfterOpen) {
    WriteMaster({'s', 't', 'a', 'l', 'e'});
    ASSERT_TRUE(WaitUntil([this] { return PendingAtSlave() == 5; }));
    comm_.Open();
    std::uint8_t buffer[16];
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);
    PumpFor(kQuiet);
    EXPECT_EQ(events_, 0);

    WriteMaster({'^'});
    ASSERT_TRUE(PumpUntil([this] { return !received_.empty(); }));
    EXPECT_EQ(received_, Bytes{'^'});
}

TEST_F(PtyTest, WriteSendsEveryByteValueUnchanged) {
    std::vector<std::pair<serial::TraceDirection, Bytes>> trace;
    comm_.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
        trace.emplace_back(direction, Bytes(bytes.begin(), bytes.end()));
    };
    comm_.Open();
    const Bytes block = AllByteValues();  // 0x0A, 0x0D, XON and XOFF included
    EXPECT_EQ(comm_.Write(block.data(), static_cast<int>(block.size())), 256);
    EXPECT_EQ(ReadMaster(block.size()), block);
    EXPECT_TRUE(ReadMaster(1, kQuiet).empty());  // no CR added to the 0x0A

    Bytes traced;
    for (const auto& [direction, bytes] : trace) {
        EXPECT_EQ(direction, serial::TraceDirection::Out);
        traced.insert(traced.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(traced, block);
}

TEST_F(PtyTest, WriteLargerThanTheDriverQueueCompletesWhileTheReaderReads) {
    comm_.Open();
    Bytes big(64 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes got;
    std::thread reader([&] { got = ReadMaster(big.size()); });
    const int written = comm_.Write(big.data(), static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(written, static_cast<int>(big.size()));
    EXPECT_EQ(got, big);
}

// The time-out is one deadline for the whole call: a reader that keeps
// taking a little at a time must not stretch it.
TEST_F(PtyTest, WriteGivesUpAtTheDeadlineEvenWhileBytesTrickleOut) {
    constexpr std::chrono::milliseconds kWriteTimeout{300};
    constexpr std::chrono::milliseconds kReaderPause{20};
    constexpr std::chrono::milliseconds kFarTooLate{1500};
    comm_.SetWriteTimeout(kWriteTimeout);
    comm_.Open();
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint8_t chunk[512];
        while (!stop) {
            std::this_thread::sleep_for(kReaderPause);
            if (read(master_, chunk, sizeof chunk) < 0 && errno != EAGAIN) break;
        }
    });
    const Bytes big(256 * 1024, 0x55);  // takes the reader about 10 s
    const Clock::time_point start = Clock::now();
    const int written = comm_.Write(big.data(), static_cast<int>(big.size()));
    const Clock::duration elapsed = Clock::now() - start;
    stop = true;
    reader.join();
    EXPECT_EQ(written, -1);
    EXPECT_GE(elapsed, kWriteTimeout);
    EXPECT_LT(elapsed, kFarTooLate);
}

TEST_F(PtyTest, ReadReturnsAtOnceWithWhatHasArrived) {
    comm_.Open();
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);

    WriteMaster({0x00, '^', 0x0A});
    ASSERT_TRUE(WaitUntil([this] { return PendingAtSlave() == 3; }));
    EXPECT_EQ(comm_.Read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], '^');
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);
}

TEST_F(PtyTest, ReceiveEventsComeOnlyWhileMessagesAreProcessed) {
    std::thread::id eventThread;
    auto countAndRead = comm_.OnRxChar;
    comm_.OnRxChar = [&](TComm& sender, int count) {
        eventThread = std::this_thread::get_id();
        countAndRead(sender, count);
    };
    comm_.Open();
    WriteMaster({'^', '^'});
    ASSERT_TRUE(WaitUntil([this] { return PendingAtSlave() == 2; }));
    // The bytes are there, but no message has been processed since.
    EXPECT_EQ(events_, 0);
    ASSERT_TRUE(PumpUntil([this] { return received_.size() == 2; }));
    EXPECT_EQ(received_, (Bytes{'^', '^'}));
    EXPECT_EQ(eventThread, std::this_thread::get_id());
}

TEST_F(PtyTest, AHandlerThatProcessesMessagesIsNotEnteredAgain) {
    constexpr std::chrono::milliseconds kInsideHandler{100};
    int depth = 0;
    int maxDepth = 0;
    comm_.OnRxChar = [&](TComm& sender, int count) {
        maxDepth = std::max(maxDepth, ++depth);
        ++events_;
        if (events_ == 1) {
            WriteMaster({'b', 'c'});
            const Clock::time_point until = Clock::now() + kInsideHandler;
            while (Clock::now() < until) {
                toolkit::Application().ProcessMessages();
                std::this_thread::sleep_for(1ms);
            }
        }
        Bytes chunk(static_cast<std::size_t>(count));
        const int n = sender.Read(chunk.data(), count);
        received_.insert(received_.end(), chunk.begin(), chunk.begin() + n);
        --depth;
    };
    comm_.Open();
    WriteMaster({'a'});
    ASSERT_TRUE(PumpUntil([this] { return received_.size() == 3; }));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(events_, 2);  // the later bytes came in an event of their own
    EXPECT_EQ(received_, (Bytes{'a', 'b', 'c'}));
}

TEST_F(PtyTest, NoReceiveEventForAClosedPort) {
    // Closed before the bytes were ever processed.
    comm_.Open();
    WriteMaster({'x'});
    ASSERT_TRUE(WaitUntil([this] { return PendingAtSlave() == 1; }));
    comm_.Close();
    PumpFor(kQuiet);
    EXPECT_EQ(events_, 0);

    // Closed by the handler itself, with more bytes on the way.
    comm_.OnRxChar = [this](TComm& sender, int) {
        ++events_;
        sender.Close();
        WriteMaster({'y'});
    };
    comm_.Open();
    WriteMaster({'x'});
    ASSERT_TRUE(PumpUntil([this] { return events_ == 1; }));
    PumpFor(kQuiet);
    EXPECT_EQ(events_, 1);
    EXPECT_FALSE(comm_.Enabled());

    // A new session is watched again.
    comm_.OnRxChar = [this](TComm& sender, int count) {
        ++events_;
        Bytes chunk(static_cast<std::size_t>(count));
        received_.insert(received_.end(), chunk.begin(),
                         chunk.begin() + sender.Read(chunk.data(), count));
    };
    comm_.Open();
    WriteMaster({'z'});
    EXPECT_TRUE(PumpUntil([this] { return !received_.empty(); }));
    EXPECT_EQ(received_, Bytes{'z'});
}

// The reader unplugged: the hang-up is raised once, by whichever of the
// watcher, Read or Write notices it first, and the watcher falls silent.
TEST_F(PtyTest, AnUnplugIsReportedOnceAndStopsTheWatcher) {
    enum class First { Watcher, Read, Write };
    struct Case {
        const char* what;
        First first;
    };
    const Case cases[] = {
        {"noticed by the watcher", First::Watcher},
        {"noticed by a read", First::Read},
        {"noticed by a write", First::Write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (master_ < 0) {  // unplugged by the case before
            ClosePty();
            OpenPty();
        }
        comm_.Open();
        CloseMaster();
        std::optional<ECommError> first;
        std::uint8_t buffer[8];
        switch (c.first) {
            case First::Watcher:
                ASSERT_TRUE(PumpUntil([&] {
                    first = ErrorOf([&] { comm_.ThrowPendingError(); });
                    return first.has_value();
                }));
                break;
            case First::Read:
                first = ErrorOf([&] { comm_.Read(buffer, sizeof buffer); });
                break;
            case First::Write:
                first = ErrorOf([&] { comm_.Write(buffer, sizeof buffer); });
                break;
        }
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Text(), c.first == First::Write ? serial::kErrWrite : serial::kErrRead);
        EXPECT_EQ(first->ErrorCode(), EIO);

        const std::uint64_t wakeups = comm_.WatchWakeups();
        PumpFor(kQuiet);
        EXPECT_LT(comm_.WatchWakeups() - wakeups, 10u);
        EXPECT_FALSE(ErrorOf([&] { comm_.ThrowPendingError(); }));
        EXPECT_EQ(comm_.Read(buffer, sizeof buffer), 0);
        EXPECT_EQ(events_, 0);
        // A write still fails: the device is gone.
        const auto write = ErrorOf([&] { comm_.Write(buffer, 1); });
        ASSERT_TRUE(write);
        EXPECT_EQ(write->Message(), "Write error (Error: 5) ");
        EXPECT_NO_THROW(comm_.Close());
    }
}

TEST(ResolveDeviceTest, ComNamesMapToDevicesAndOtherNamesArePaths) {
    struct Case {
        const char* name;
        std::optional<std::string> variable;  // RAVEZO1R_COM3
        const char* device;
    };
    const Case cases[] = {
        {"COM1", std::nullopt, "/dev/ttyS0"},
        {"Com3", std::nullopt, "/dev/ttyS2"},
        {"com12", std::nullopt, "/dev/ttyS11"},
        {"COM3", "/dev/pts/7", "/dev/pts/7"},
        {"cOm3", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM3", "", "/dev/ttyS2"},
        {"COM13", "/dev/pts/7", "/dev/ttyS12"},  // another port's variable
        {"/dev/pts/3", std::nullopt, "/dev/pts/3"},
        {"COM0", std::nullopt, "COM0"},
        {"COMx", std::nullopt, "COMx"},
        {"COM", std::nullopt, "COM"},
        {"COM3x", std::nullopt, "COM3x"},
        {"COM-1", std::nullopt, "COM-1"},
        {"COM 3", std::nullopt, "COM 3"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv env("RAVEZO1R_COM3", c.variable);
        EXPECT_EQ(serial::ResolveDevice(c.name), c.device);
    }
}

}  // namespace
