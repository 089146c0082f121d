// TComm's errors and its opening: paths that fail in each way a port can fail
// to open, the line it sets and restores on a pty, and exclusive holding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/PortName.h"
#include "tests/CommFixture.h"

namespace {

using namespace serial::fixture;

TEST(ECommErrorTest, MessageIsTextAndCodeBetweenBlanks) {
    const ECommError write(serial::kErrWrite, 5);
    EXPECT_EQ(write.Message(), "Write error (Error: 5) ");
    EXPECT_EQ(write.Text(), "Write error");
    EXPECT_EQ(write.ErrorCode(), 5);
    // The code is printed with its sign. The -1 appears in these tests where the refusal is
    // TComm's own and no errno belongs to it.
    EXPECT_EQ(ECommError(serial::kErrPortOpen, -1).Message(),
              "Port already assigned (open) (Error: -1) ");
}

// ---- Opening paths that are no serial port -------------------------------

struct OpenFailure {
    const char* what;
    // A function rather than a string, so that the temporary file is not created while the table
    // is being built.
    std::function<std::string()> path;  // made when the case runs
    const char* text;
    int code;
    // Null leaves the whole message unchecked, as for the directory; text and code are compared in
    // any case.
    const char* message;
};

std::string RegularFile() {
    // The static is filled on the first call and kept, so the open attempts and the final removal
    // all mean the same file. After that removal the path names nothing, and a further call would
    // not create it again.
    static const std::string path = [] {
        // mkstemp writes the name it chose over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/commtest-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

TEST(CommOpenTest, PathsThatAreNoPortFailAndLeaveThePortClosed) {
    // The rows fail at different stages. The missing device and the directory are refused by the
    // system's open, with its errno. The regular file can be opened but is no device, hence the
    // -1. /dev/null is a character device and gets as far as the line settings, where ENOTTY, 25
    // on Linux, stops it.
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
        // The count is compared after both attempts, so a descriptor left behind by either failed
        // Open would show as a higher number.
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
    toolkit::ScriptedDialogs& dialogs = FreshDialogs();
    const ScopedEnv env("RAVEZO1R_COM9", "/dev/no-such-tty");
    TComm comm;
    comm.SetDeviceName("COM9");
    // Open throws, and Dispatch turns the exception into the error box as it would for an event
    // handler, so nothing reaches the test itself.
    toolkit::Application().Dispatch([&] { comm.Open(); });
    // An ASSERT, because the lines below index the first box and must not run on an empty list.
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_EQ(dialogs.Boxes()[0].caption, kApplicationTitle);
    EXPECT_EQ(dialogs.Boxes()[0].text, "Error accessing specified device (Error: 2) ");
    EXPECT_EQ(dialogs.Boxes()[0].icon, toolkit::TMsgIcon::Stop);
}

TEST_F(PtyTest, OpenSetsTheLineFromThePropertiesAndCloseRestoresIt) {
    termios before = SlaveTermios();
    // 38400 baud and two stop bits differ from the 19200 and one stop bit that Open sets, so both
    // the setting and the later restoring leave a visible change.
    cfsetspeed(&before, B38400);
    before.c_cflag |= CSTOPB;
    SetSlaveTermios(before);

    comm_.SetFlowControl(serial::fcNone);
    comm_.Open();
    // On Linux a pty master reports the termios of its slave, so the line can be read from this
    // end, even after Close.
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
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, which is what lets
    // Read give 0 on an idle line.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // A different value reconfigures the open line at once.
    comm_.SetBaudRate(serial::br9600);
    EXPECT_EQ(MasterSpeed(), B9600);
    // The same value leaves the line alone, even one changed behind its back.
    termios behind = MasterTermios();
    // 4800 serves as a marker: had the setter written to the line again, the speed would be back
    // at 9600.
    cfsetspeed(&behind, B4800);
    SetSlaveTermios(behind);
    comm_.SetBaudRate(serial::br9600);
    EXPECT_EQ(MasterSpeed(), B4800);

    comm_.Close();
    const termios after = MasterTermios();
    // The line returns to the 38400 found by Open, not to the 9600 or 4800 set since, so the state
    // to restore is the one saved at opening.
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_NE(after.c_cflag & CSTOPB, 0u);
}

TEST_F(PtyTest, FlowControlSetsOrKeepsTheHandshakeBits) {
    struct Case {
        serial::TFlowControl flow;
        // It matters most for fcDefault, which keeps what it finds; the other modes in the table
        // must reach their result from whichever state they start in.
        bool handshakeBefore;  // IXON|IXOFF and CRTSCTS set on the line before opening
        tcflag_t iflagAfter;
        tcflag_t cflagAfter;
    };
    // fcDefault appears with the bits set and with them clear, and leaves both as they were.
    // fcNone and fcCTS start with everything set, to show that they also clear what does not
    // belong to them: fcCTS ends with CRTSCTS but without IXON and IXOFF.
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
        // The bits are cleared before any are set, so a row starts from its own state and not from
        // what the row before it left on the line.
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
    // Most rows ask for something that can be refused from the value alone. The 7 data bits are
    // different: tcsetattr reports success if any part of a request took effect, so a size the pty
    // did not keep shows only when the line is compared with the request.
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
        // A new TComm for each row keeps one bad value from carrying over to the next; comm_ keeps
        // its good settings for the check at the end.
        TComm comm;
        comm.SetDeviceName(path_);
        c.set(comm);
        const auto error = ErrorOf([&] { comm.Open(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Text(), serial::kErrLine);
        EXPECT_EQ(error->ErrorCode(), EINVAL);
        EXPECT_FALSE(comm.Enabled());
        // The exclusive flag belongs to the tty and can outlive the descriptor that set it, so a
        // failed Open has to take it back itself.
        EXPECT_EQ(Exclusive(), 0);
        EXPECT_EQ(MasterSpeed(), cfgetospeed(&before));
        // Open sets VMIN to 0 on a line it accepts, so this value tells whether a half-finished
        // setup was undone.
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
    // After the failure the property and the line disagree: BaudRate() gives 56000 while the line
    // still runs at 19200. The property is therefore no proof of the speed in use.
    EXPECT_TRUE(comm_.Enabled());
    EXPECT_EQ(MasterSpeed(), B19200);
    // The stored value is what a later open tries again.
    EXPECT_EQ(comm_.BaudRate(), serial::br56000);
}

// What the last session wrote is the reader's even when the port is opened
// again before the reader has read it (a station probes at once after a
// download's last request): an open drops the reader's stale bytes only,
// never the tool's own last ones.
TEST_F(PtyTest, OpeningAgainKeepsWhatTheLastSessionWrote) {
    const Bytes last{0x09, 0x00, 0x02, 0x52, 0x53, 0x0A};
    WriteMaster({'^', '^'});  // a stale answer, for the next open to drop
    comm_.Open();
    ASSERT_EQ(comm_.Write(reinterpret_cast<const char*>(last.data()), static_cast<int>(last.size())),
              static_cast<int>(last.size()));
    comm_.Close();
    comm_.Open();  // before the reader reads anything
    // The six bytes were still unread through a Close and a second Open. A flush of both
    // directions at either point would lose them, so only the input side may be dropped.
    EXPECT_EQ(ReadMaster(last.size()), last);
    EXPECT_EQ(PendingAtSlave(), 0) << "the stale answer is dropped";
}

TEST_F(PtyTest, AnOpenPortRefusesASecondOpenAndANewDevice) {
    comm_.Open();
    const auto again = ErrorOf([&] { comm_.Open(); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Message(), "Port already assigned (open) (Error: -1) ");

    const auto rename = ErrorOf([&] { comm_.SetDeviceName("/dev/no-such-tty"); });
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->Message(), "Port already assigned (open) (Error: -1) ");
    // The refused name must not be stored either, or the object would name one device while
    // holding another.
    EXPECT_EQ(comm_.DeviceName(), path_);

    const auto buffers = ErrorOf([&] { comm_.SetReadBufSize(8192); });
    ASSERT_TRUE(buffers);
    EXPECT_EQ(buffers->Text(), serial::kErrPortOpen);
    EXPECT_TRUE(ErrorOf([&] { comm_.SetWriteBufSize(1024); }));
    EXPECT_EQ(comm_.ReadBufSize(), 4096);
    // 4096 is the size already in force, so nothing would change and the open port has no reason
    // to refuse.
    EXPECT_FALSE(ErrorOf([&] { comm_.SetReadBufSize(4096); }));

    // Another spelling of the same device is no new device.
    const ScopedEnv env("RAVEZO1R_COM5", path_);
    // The new name leads to path_ through the variable, so the comparison is between the resolved
    // devices and not the spellings. The name as given is what gets stored.
    EXPECT_NO_THROW(comm_.SetDeviceName("com5"));
    EXPECT_EQ(comm_.DeviceName(), "com5");

    // Still open and working after all of that.
    EXPECT_TRUE(comm_.Enabled());
    const Bytes ping = {'m'};
    EXPECT_EQ(comm_.Write(ping.data(), 1), 1);
    EXPECT_EQ(ReadMaster(1), ping);

    // The same calls that were refused above now pass, which shows that only the open port stood
    // in their way.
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
    // The same object that failed before can now open, so its failed attempt left no state behind
    // that would block it.
    EXPECT_NO_THROW(second.Open());
}

// Another program, not root, trying the port: refused while it is open,
// welcome once it is closed (the flag is the tty's, not the descriptor's).
TEST_F(PtyTest, AnUnprivilegedOpenerIsKeptOutOnlyWhileThePortIsOpen) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
    constexpr uid_t kNobody = 65534;
    // Without write permission for everyone, nobody would get EACCES even on a closed port, and
    // the test could not tell that from the exclusive flag.
    ASSERT_EQ(fchmod(slave_, 0666), 0);
    const auto tryAsNobody = [this] {
        const pid_t child = fork();
        if (child == 0) {
            // The group is dropped first, since after setuid the process no longer has the right
            // to change it. 255 marks a failed drop and is neither of the results expected below.
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
            const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // The child leaves by _exit so that it does not run the test program's exit handlers
            // or flush its copied buffers. The status carries only eight bits, which is enough for
            // EBUSY, 16 on Linux.
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status; -1 keeps that apart from any errno and
        // from success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    comm_.Open();
    EXPECT_EQ(tryAsNobody(), EBUSY);
    comm_.Close();
    EXPECT_EQ(tryAsNobody(), 0);
}

// The device directory of a test's own, so that the mapping is seen without
// a node under /dev.
class ScopedDeviceDirectory {
public:
    explicit ScopedDeviceDirectory(const std::string& directory) {
        serial::SetDeviceDirectory(directory);
    }
    // An empty name brings back the default /dev, so the directory of one test does not leak into
    // the next.
    ~ScopedDeviceDirectory() { serial::SetDeviceDirectory(""); }
    // A copy would reset the directory when it was destroyed, while the original was still meant
    // to be in force.
    ScopedDeviceDirectory(const ScopedDeviceDirectory&) = delete;
    ScopedDeviceDirectory& operator=(const ScopedDeviceDirectory&) = delete;
};

TEST(ResolveDeviceTest, ComNamesMapToDevicesAndOtherNamesArePaths) {
    struct Case {
        const char* name;
        std::optional<std::string> variable;  // RAVEZO1R_COM3, or of the port named
        const char* device;                   // "@" stands for the device directory
    };
    // The rows sit at the ends of three ranges: COM1 to COM4 are ttyS, COM5 to COM10 ttyUSB and
    // COM11 to COM16 ttyACM, each counted from 0. So COM10 gives 10 - 5 = 5, ttyUSB5. COM05 is
    // read as the number 5, and an empty variable counts as none.
    const Case cases[] = {
        {"COM1", std::nullopt, "@/ttyS0"},
        {"Com3", std::nullopt, "@/ttyS2"},
        {"COM4", std::nullopt, "@/ttyS3"},
        {"COM5", std::nullopt, "@/ttyUSB0"},
        {"com10", std::nullopt, "@/ttyUSB5"},
        {"COM11", std::nullopt, "@/ttyACM0"},
        {"COM16", std::nullopt, "@/ttyACM5"},
        {"COM05", std::nullopt, "@/ttyUSB0"},
        {"COM3", "/dev/pts/7", "/dev/pts/7"},
        {"cOm3", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM16", "/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
        {"COM3", "", "@/ttyS2"},
        {"/dev/pts/3", std::nullopt, "/dev/pts/3"},
        // No port: the name is a path as it stands, whatever its variable says.
        {"COM17", "/dev/pts/7", "COM17"},
        {"COM0", "/dev/pts/7", "COM0"},
        {"COM99999999999999999999999", std::nullopt, "COM99999999999999999999999"},
        {"COMx", std::nullopt, "COMx"},
        {"COM", std::nullopt, "COM"},
        {"COM3x", std::nullopt, "COM3x"},
        {"COM-1", std::nullopt, "COM-1"},
        {"COM 3", std::nullopt, "COM 3"},
        {"", std::nullopt, ""},
    };
    for (const std::string directory : {"/dev", "/tmp/made-up-dev"}) {
        // The first round passes an empty name and so tests the default itself; the second shows
        // that the directory really is replaced.
        const ScopedDeviceDirectory seam(directory == "/dev" ? "" : directory);
        EXPECT_EQ(serial::DeviceDirectory(), directory);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + directory);
            const std::optional<unsigned long> number = serial::ParseComName(c.name);
            // The variable is the one for the number parsed, even when that is out of range: for
            // COM17 its own variable is set and must still be ignored. A name without a number
            // falls back to 3.
            const std::string variable = serial::ComPortVariable(number.value_or(3));
            const ScopedEnv env(variable, c.variable);
            std::string expected = c.device;
            // Only the leading mark is replaced: "@/ttyS2" becomes "/tmp/made-up-dev/ttyS2" in the
            // second round.
            if (expected.starts_with('@')) expected.replace(0, 1, directory);
            EXPECT_EQ(serial::ResolveDevice(c.name), expected);
        }
    }
}

TEST(ParseComNameTest, CommandLinePortsAndWhatIsNoPort) {
    struct Case {
        const char* text;
        // Parsing and range are separate: COM17 gives 17 here and is turned down only by
        // IsComPort.
        std::optional<unsigned long> number;
        bool port;  // within COM1 ... COM16
    };
    // One blank between COM and the digits is accepted, but no second blank, tab, sign or trailing
    // character. A number too large for the type stops at ULONG_MAX instead of wrapping into the
    // valid range. ResolveDevice is stricter: it leaves "COM 3" as a path, although the name
    // parses as 3 here.
    const Case cases[] = {
        {"COM3", 3, true},
        {"com3", 3, true},
        {"Com 3", 3, true},  // the port list's own spelling
        {"cOM 16", 16, true},
        {"COM1", 1, true},
        {"COM007", 7, true},
        {"COM0", 0, false},
        {"COM17", 17, false},
        {"com 99", 99, false},
        {"COM99999999999999999999999", ULONG_MAX, false},
        {"/dev/ttyUSB0", std::nullopt, false},
        {"COM", std::nullopt, false},
        {"COM ", std::nullopt, false},
        {"COM  3", std::nullopt, false},
        {" COM3", std::nullopt, false},
        {"COM3 ", std::nullopt, false},
        {"COM3x", std::nullopt, false},
        {"COM-1", std::nullopt, false},
        {"COM+1", std::nullopt, false},
        {"COM\t3", std::nullopt, false},
        {"CON3", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<unsigned long> number = serial::ParseComName(c.text);
        EXPECT_EQ(number, c.number);
        // The test for a value comes first, so a name that did not parse is never dereferenced and
        // counts as no port.
        EXPECT_EQ(number && serial::IsComPort(*number), c.port);
    }
}

}  // namespace
