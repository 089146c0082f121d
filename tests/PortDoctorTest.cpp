// The port doctor's view of what is there: the kind of each sort of path, COM
// names through their variables, USB adapters in a fake sysfs, the listing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "doctor/PortDoctor.h"
#include "tests/PortDoctorFixture.h"

namespace {

using namespace doctor;
using namespace doctor::fixture;

// --- what a name resolves to and what is there -----------------------------

// A socket bound at `path`, closed when the object goes (the node stays).
class BoundSocket {
public:
    // Nothing throws here: a failed socket() or bind() leaves bound_ false, and the caller has to
    // ask Bound() before relying on the node. The && keeps bind() from running on a negative
    // descriptor.
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied into the zeroed address, so sun_path keeps its
        // terminating NUL whatever the length of the path.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, by then perhaps reused for something
    // else.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

TEST(PortDoctorInspect, KindOfEachSortOfPath) {
    TempDir dir;
    const std::string file = dir.WriteText("image.bin", "not a port");
    const std::string fifo = dir.At("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket = dir.At("socket");
    const BoundSocket bound(socket);
    // Without a successful bind there is no node at this path, and the socket case would report
    // "missing" for the wrong reason.
    ASSERT_TRUE(bound.Bound());
    struct Case {
        std::string path;
        bool exists;
        std::string kind;
        bool mayOpen;  // as root, or as the owner of the temporary files
    };
    // Only a character device can be a port: everything else is refused
    // before its permissions matter.
    const Case cases[] = {
        {file, true, "regular file", false},
        {fifo, true, "fifo", false},
        {socket, true, "socket", false},
        {dir.Path(), true, "directory", false},
        {"/dev/null", true, "character device", true},
        {dir.At("absent"), false, "missing", false},
        {file + "/below-a-file", false, "missing", false},
    };
    // None of these paths has the form of a COM name, so each must come back unchanged as both
    // name and device, with mapped false. The last case puts a component below a regular file:
    // that lookup fails with ENOTDIR instead of ENOENT, and must still count as "missing".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const doctor::PortReport report = InspectPort(c.path);
        EXPECT_EQ(report.name, c.path);
        EXPECT_EQ(report.device, c.path);
        EXPECT_FALSE(report.mapped);
        EXPECT_EQ(report.exists, c.exists);
        EXPECT_EQ(report.kind, c.kind);
        EXPECT_EQ(report.mayOpen, c.mayOpen);
        EXPECT_EQ(report.usb, "");
    }
}

TEST(PortDoctorInspect, ComNamesResolveThroughTheirVariable) {
    TempDir dir;
    const std::string absent = dir.At("nonexistent");
    const ScopedEnv com3("RAVEZO1R_COM3", std::nullopt);
    const ScopedEnv com16("RAVEZO1R_COM16", "");  // empty is no mapping
    const ScopedEnv com7("RAVEZO1R_COM7", absent);
    // COM17 gets a variable on purpose: that its device is still the bare name shows the range
    // ends at 16, and not merely that no mapping was found.
    const ScopedEnv com17("RAVEZO1R_COM17", absent);
    struct Case {
        std::string name;
        std::string device;
        bool mapped;
    };
    const Case cases[] = {
        {"COM3", "/dev/ttyS2", false}, {"com16", "/dev/ttyACM5", false},
        {"Com7", absent, true},        {"COM0", "COM0", false},  // no port 0: a relative path
        {"COM17", "COM17", false},  // no port either, whatever its variable says
        {"COM7x", "COM7x", false},  // not digits only: a path
    };
    // The name is reported as it was typed while its lookup ignores case: "com16" keeps its
    // spelling yet yields the default /dev/ttyACM5. COM3 falls back to /dev/ttyS2, the serial
    // lines being counted from 0 and the ports from 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const doctor::PortReport report = InspectPort(c.name);
        EXPECT_EQ(report.name, c.name);
        EXPECT_EQ(report.device, c.device);
        EXPECT_EQ(report.mapped, c.mapped);
    }
    // Being mapped says nothing about being there: COM7 resolves through its variable, and the
    // rest of the report then describes the absent target.
    const doctor::PortReport missing = InspectPort("COM7");
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.kind, "missing");
    EXPECT_FALSE(missing.mayOpen);
}

// --- USB adapters ------------------------------------------------------------

TEST(PortDoctorUsb, DescribesTheNearestUsbDeviceAboveTheTty) {
    // Each attribute is a file name and its content, with the newline that sysfs puts at the end.
    // The expected text has no newline, leaves out attributes that are absent, and shows each
    // control character as one '?', so ESC and BEL cannot reach a terminal.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string expected;
    };
    const Case cases[] = {
        {"all",
         {{"idVendor", "0403\n"},
          {"idProduct", "6001\n"},
          {"serial", "A1B2\n"},
          {"product", "FT232R USB UART\n"}},
         "vendor 0403 product 6001 serial A1B2 \"FT232R USB UART\""},
        {"no serial",
         {{"idVendor", "067b\n"}, {"idProduct", "2303\n"}, {"product", "USB-Serial Controller\n"}},
         "vendor 067b product 2303 \"USB-Serial Controller\""},
        {"no product",
         {{"idVendor", "1a86\n"}, {"idProduct", "7523\n"}},
         "vendor 1a86 product 7523"},
        {"hostile product",
         {{"idVendor", "0403\n"}, {"idProduct", "6015\n"}, {"product", "X\x1b]0;owned\x07\n"}},
         "vendor 0403 product 6015 \"X?]0;owned?\""},
        {"not usb", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh tree for each case keeps the attribute files of one from being found by the
        // next, such as a serial in the "no serial" case.
        TempDir root;
        // devices/usb1/1-2 is the USB device; its interface holds the tty.
        const fs::path usbDevice = fs::path(root.At("devices/usb1/1-2"));
        // The tty lies two levels below the device, and the interface directory between them holds
        // no idVendor, so the walk has to go on past a level without attributes.
        const fs::path tty = usbDevice / "1-2:1.0/ttyUSB0";
        fs::create_directories(tty);
        // The temporary stream closes at the end of its statement, so every file is complete on
        // disk before the description reads it. With no attributes the loop writes nothing, and
        // the walk runs up to the top without a result.
        for (const auto& [name, text] : c.attributes) std::ofstream(usbDevice / name) << text;
        EXPECT_EQ(doctor::DescribeUsbDevice(tty.string(), root.At("devices")),
                  c.expected);
        // The walk stops at the top it is given.
        EXPECT_EQ(doctor::DescribeUsbDevice(tty.string(), usbDevice.string()), "");
    }
}

// --- the listing -------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline and adds no element for the final one, but a blank line inside
    // the text stays as an empty string; the check of the separator line depends on that.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The cells of an aligned line: columns are two blanks or more apart.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    // For "ab   c d" the gap is found at 2, giving "ab"; the next cell starts at 5 and, with no
    // further gap, is "c d", its single blank kept. Trailing blanks make find_first_not_of return
    // npos, which ends the loop. A blank cell in the middle would vanish and shift those after it,
    // so the indices used by the tests hold only where empty values are printed as "-".
    while (at < line.size()) {
        std::size_t gap = line.find("  ", at);
        cells.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
        if (gap == std::string::npos) break;
        at = line.find_first_not_of(' ', gap);
    }
    return cells;
}

TEST(PortDoctorList, SixteenAlignedLinesWithLongCellsCut) {
    const FakeMachine machine;  // no serial device: nothing below the ports
    const NoComVariables unmapped;
    TempDir dir;
    // A mapping of 5000 characters must not push every column off the screen.
    const std::string huge = "/" + std::string(4999, 'x');
    const ScopedEnv com4("RAVEZO1R_COM4", huge);
    // At 200 characters the name is still one the file system accepts, so this file exists, while
    // the 4999-character component above is beyond the limit and cannot even be examined. Both
    // need cutting, but they differ in kind.
    const std::string longName = dir.WriteText(std::string(200, 'n'));
    const ScopedEnv com6("RAVEZO1R_COM6", longName);
    // Four holders: the line names those that fit and counts the rest.
    const std::string busy = dir.WriteText("busy");
    const ScopedEnv com5("RAVEZO1R_COM5", busy);
    std::vector<std::unique_ptr<Child>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(SpawnHolder(busy, "holder", {.lock = false}));
        ASSERT_TRUE(holders.back());
    }
    std::ostringstream out;
    doctor::ListPorts(out);

    const std::vector<std::string> lines = Lines(out.str());
    // One header and sixteen ports; any further line would mean that the table of unreached
    // devices was printed for a machine without devices.
    ASSERT_EQ(lines.size(), 17U) << out.str();
    const std::string& header = lines[0];
    ASSERT_TRUE(header.starts_with("PORT")) << header;
    // Offsets of the titles in the header serve as the column starts against which every port line
    // is measured.
    std::vector<std::size_t> columns;
    for (const char* title : {"DEVICE", "KIND", "OPEN", "HELD BY", "USB"}) {
        columns.push_back(header.find(title));
        ASSERT_NE(columns.back(), std::string::npos) << title;
    }
    // A column may be at most 62 wide: a cell of up to 60 characters and the two blanks that
    // separate it from the next.
    for (std::size_t c = 1; c < columns.size(); ++c) EXPECT_LE(columns[c], columns[c - 1] + 62);
    for (std::size_t n = 1; n <= 16; ++n) {
        const std::string& line = lines[n];
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.starts_with("COM" + std::to_string(n) + " "));
        EXPECT_LE(line.size(), columns.back() + 60);
        // Two blanks before the column and a non-blank at it prove both the alignment and that no
        // cell was left empty. The length is asserted first because the checks below index into
        // the line.
        for (std::size_t column : columns) {
            if (column == columns.back()) break;  // USB: empty for these
            ASSERT_GT(line.size(), column);
            EXPECT_EQ(line.substr(column - 2, 2), "  ");
            EXPECT_NE(line[column], ' ');
        }
    }
    const std::vector<std::string> com4Line = Cells(lines[4]);
    ASSERT_GE(com4Line.size(), 5U);
    // The cut is made in the middle so that both ends stay readable. The suffix " (RAVEZO1R_COM4)"
    // takes 16 of the 60 characters, which leaves 44 for the path, "..." included.
    EXPECT_EQ(com4Line[1].size(), 60U);
    EXPECT_TRUE(com4Line[1].starts_with("/xxxx")) << com4Line[1];
    EXPECT_NE(com4Line[1].find("x...x"), std::string::npos) << com4Line[1];
    EXPECT_TRUE(com4Line[1].ends_with("x (RAVEZO1R_COM4)")) << com4Line[1];
    EXPECT_EQ(com4Line[2], "not accessible (File name too long)");
    // The path could not be examined, so there is no answer to whether it opens; the existing file
    // of COM6 gets a definite "no" instead.
    EXPECT_EQ(com4Line[3], "-");

    const std::vector<std::string> com6Line = Cells(lines[6]);
    ASSERT_GE(com6Line.size(), 5U);
    EXPECT_EQ(com6Line[1].size(), 60U);
    EXPECT_TRUE(com6Line[1].ends_with("nnn (RAVEZO1R_COM6)")) << com6Line[1];
    EXPECT_EQ(com6Line[2], "regular file");
    EXPECT_EQ(com6Line[3], "no");  // a file is no port
    EXPECT_EQ(com6Line[4], "-");

    std::vector<std::string> named;
    for (const auto& holder : holders) named.push_back(std::to_string(holder->Pid()));
    // Pids are compared as numbers, since as text "1000" would sort before "999" and the expected
    // order would be wrong.
    std::sort(named.begin(), named.end(), [](const std::string& a, const std::string& b) {
        return std::stol(a) < std::stol(b);
    });
    for (std::string& pid : named) pid = "holder (pid " + pid + ")";
    const std::string heldBy = Cells(lines[5]).at(4);
    EXPECT_LE(heldBy.size(), 60U);
    bool matched = false;
    std::string list;
    // How many holders fit depends on the digits in their pids, so each possible cut is tried.
    // With five digits an entry has 18 characters: two with ", " and " and 2 more" make 49, three
    // would make 69 and exceed 60. After the loop the list holds all but the last holder, which
    // the uncut report below needs.
    for (std::size_t shown = 1; shown < named.size(); ++shown) {
        list += (shown > 1 ? ", " : "") + named[shown - 1];
        matched |= heldBy == list + " and " + std::to_string(named.size() - shown) + " more";
    }
    EXPECT_TRUE(matched) << heldBy;
    EXPECT_EQ(InspectPort("COM5").holders, list + ", " + named.back());
}

TEST(PortDoctorList, DevicesThatNoComPortReachesComeWithTheSettingThatMapsThem) {
    FakeMachine machine;
    const NoComVariables unmapped;
    // ttyS0, ttyS2 and ttyS3 are reached by COM1, COM3 and COM4, so only ttyS4 of these may appear
    // in the second table.
    for (const char* uart : {"ttyS0", "ttyS2", "ttyS3", "ttyS4"}) machine.AddUart(uart, "4");
    machine.AddUart("ttyS5", "0");  // a line without a UART
    machine.AddConsole("tty1");
    machine.AddUsbTty("ttyUSB0", {});  // COM5 without a variable
    machine.AddUsbTty("ttyUSB12", {.byId = "usb-Prolific_2303-if00-port0"});
    // The variable names the by-id link, not the node. ttyUSB12 must still count as reached, which
    // takes following the link to the device behind it.
    const ScopedEnv com2("RAVEZO1R_COM2",
                      machine.Dev().string() + "/serial/by-id/usb-Prolific_2303-if00-port0");
    // Added before ttyUSB7 and ttyUSB8 but expected after them: rows follow the device number,
    // where plain text order would put ttyUSB10 first.
    machine.AddUsbTty("ttyUSB10", {});
    machine.AddUsbTty("ttyUSB7", {.serial = "A1B2",
                                  .productName = "FT232R USB UART",
                                  .byId = "usb-FTDI_FT232R_USB_UART_A1B2-if00-port0"});
    // A by-id name that a shell would split is not offered: the node is.
    machine.AddUsbTty("ttyUSB8", {.vendor = "1a86",
                                  .product = "7523",
                                  .productName = "\x1b]0;" + std::string(80, 'p'),
                                  .byId = "usb-Bad Name"});
    machine.AddUsbTty("ttyACM9", {.vendor = "2341", .product = "0043", .productName = "Uno"});
    std::ostringstream out;
    doctor::ListPorts(out);

    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_GE(lines.size(), 19U) << out.str();
    EXPECT_EQ(lines[17], "");
    EXPECT_TRUE(lines[18].starts_with("Serial devices that no COM port reaches")) << lines[18];
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 19; i < lines.size(); ++i) rows.push_back(Cells(lines[i]));
    const std::string dev = machine.Dev().string();
    // COM1 ... 5 reach a device or are mapped: the free ones start at COM6.
    const std::vector<std::vector<std::string>> expected = {
        {"DEVICE", "USB", "MAP WITH"},
        {dev + "/ttyACM9", "vendor 2341 product 0043 \"Uno\"", "RAVEZO1R_COM6=" + dev + "/ttyACM9"},
        {dev + "/ttyS4", "-", "RAVEZO1R_COM7=" + dev + "/ttyS4"},
        {dev + "/ttyUSB7", "vendor 0403 product 6001 serial A1B2 \"FT232R USB UART\"",
         "RAVEZO1R_COM8=" + dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0"},
        {dev + "/ttyUSB8", "vendor 1a86 product 7523 \"?]0;" + std::string(27, 'p') + "...",
         "RAVEZO1R_COM9=" + dev + "/ttyUSB8"},
        {dev + "/ttyUSB10", "vendor 0403 product 6001", "RAVEZO1R_COM10=" + dev + "/ttyUSB10"},
    };
    // The USB cell of ttyUSB8 is cut at its end: 30 characters up to "?]0;", then 27 of the 80
    // letters and "..." make 60, and the closing quote is lost.
    EXPECT_EQ(rows, expected) << out.str();
}

TEST(PortDoctorList, HundredsOfDevicesStayOneLineEach) {
    FakeMachine machine;
    const NoComVariables unmapped;
    constexpr int kDevices = 300;
    for (int i = 0; i < kDevices; ++i) {
        // Numbering starts at 6 because lower numbers can be default devices of COM ports, as
        // ttyUSB0 is for COM5; here every adapter must land in the second table and leave all
        // sixteen ports free.
        const std::string name = "ttyUSB" + std::to_string(6 + i);
        // The 100-character serial alone overflows the USB column, so every row exercises the cut
        // to 60.
        machine.AddUsbTty(name, {.serial = std::string(100, 's'), .byId = "usb-Adapter_" + name});
    }
    std::ostringstream out;
    doctor::ListPorts(out);

    const std::vector<std::string> lines = Lines(out.str());
    // The ports, a blank line, a title, a header, the devices and a note.
    ASSERT_EQ(lines.size(), 17U + 3U + kDevices + 1U) << out.str();
    for (int i = 0; i < kDevices; ++i) {
        // The first device follows 17 lines of ports and the 3 lines of blank, title and header.
        const std::string& line = lines[20 + static_cast<std::size_t>(i)];
        SCOPED_TRACE(line);
        const std::string name = "ttyUSB" + std::to_string(6 + i);
        const std::vector<std::string> cells = Cells(line);
        ASSERT_EQ(cells.size(), 3U);
        EXPECT_EQ(cells[0], machine.Node(name));  // in number order
        EXPECT_EQ(cells[1].size(), 60U);
        // Sixteen free COM numbers, then the operator has to free one.
        const std::string number = i < 16 ? std::to_string(i + 1) : "n";
        // The setting is compared in full: unlike the other columns it must not be shortened, or
        // it could not be used as printed. Index 15 gets COM16 and index 16 the first "COMn".
        EXPECT_EQ(cells[2], "RAVEZO1R_COM" + number + "=" + machine.Dev().string() +
                                "/serial/by-id/usb-Adapter_" + name);
    }
    EXPECT_TRUE(lines.back().starts_with("COMn: no COM port is free")) << lines.back();
}

}  // namespace

namespace doctor::fixture {
namespace {

// The record names the adapter behind the device it opened; the node is
// found in sysfs through its device number.
TEST(UsbIdentityTest, TheAdapterBehindADeviceNodeIsNamedByItsFields) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    FakeMachine machine;
    machine.AddUsbTty("ttyUSB0", {.vendor = "0403", .product = "6001", .serial = "A1B2", .productName = "FT232R"});
    const fs::path node = machine.Dev() / "fixture1";
    // The node's name has nothing to do with ttyUSB0, so only the number 188:0 can lead to the
    // adapter. It has to agree with the name of the link made below.
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, makedev(188, 0)), 0);
    // create_symlink does not create missing parent directories, so this one has to exist first.
    fs::create_directories(machine.Sys() / "dev/char");
    fs::create_symlink(machine.Sys() / "class/tty/ttyUSB0", machine.Sys() / "dev/char/188:0");

    const std::optional<UsbIdentity> usb = UsbIdentityOf(node.string());
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->vid, "0403");
    EXPECT_EQ(usb->pid, "6001");
    EXPECT_EQ(usb->serial, "A1B2");
    EXPECT_EQ(usb->product, "FT232R");
    // /dev/null is a character device too, but the fake sysfs has a link for 188:0 alone. The
    // plain file below fails earlier, having no device number to look up.
    EXPECT_FALSE(UsbIdentityOf("/dev/null"));  // no entry of the machine's
    EXPECT_FALSE(UsbIdentityOf(machine.Node("ttyUSB0")));  // a plain file
}

}  // namespace
}  // namespace doctor::fixture
