// The port doctor's view of what is there: the kind of each sort of path, COM
// names through their variables, USB adapters in a fake sysfs, the listing.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/PortDoctor.h"
#include "tests/PortDoctorFixture.h"

namespace {

using namespace headless::fixture;

// --- what a name resolves to and what is there -----------------------------

TEST(PortDoctorInspect, KindOfEachSortOfPath) {
    TempDir dir;
    const std::string file = dir.File("image.bin", "not a port");
    struct Case {
        std::string path;
        bool exists;
        std::string kind;
        bool mayOpen;  // as root, or as the owner of the temporary files
    };
    const Case cases[] = {
        {file, true, "regular file", true},
        {dir.Path().string(), true, "directory", false},
        {"/dev/null", true, "character device", true},
        {(dir.Path() / "absent").string(), false, "missing", false},
        {file + "/below-a-file", false, "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const headless::PortReport report = InspectPort(c.path);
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
    const std::string absent = (dir.Path() / "nonexistent").string();
    const EnvVar com3("RAVEZO1R_COM3", std::nullopt);
    const EnvVar com16("RAVEZO1R_COM16", "");  // empty is no mapping
    const EnvVar com7("RAVEZO1R_COM7", absent);
    struct Case {
        std::string name;
        std::string device;
        bool mapped;
    };
    const Case cases[] = {
        {"COM3", "/dev/ttyS2", false}, {"com16", "/dev/ttyS15", false},
        {"Com7", absent, true},        {"COM0", "COM0", false},  // no port 0: a relative path
        {"COM7x", "COM7x", false},                               // not digits only: a path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const headless::PortReport report = InspectPort(c.name);
        EXPECT_EQ(report.name, c.name);
        EXPECT_EQ(report.device, c.device);
        EXPECT_EQ(report.mapped, c.mapped);
    }
    const headless::PortReport missing = InspectPort("COM7");
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.kind, "missing");
    EXPECT_FALSE(missing.mayOpen);
}

// --- USB adapters ------------------------------------------------------------

TEST(PortDoctorUsb, DescribesTheNearestUsbDeviceAboveTheTty) {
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
        TempDir root;
        // devices/usb1/1-2 is the USB device; its interface holds the tty.
        const fs::path usbDevice = root.Path() / "devices/usb1/1-2";
        const fs::path tty = usbDevice / "1-2:1.0/ttyUSB0";
        fs::create_directories(tty);
        for (const auto& [name, text] : c.attributes) std::ofstream(usbDevice / name) << text;
        EXPECT_EQ(headless::DescribeUsbDevice(tty.string(), (root.Path() / "devices").string()),
                  c.expected);
        // The walk stops at the top it is given.
        EXPECT_EQ(headless::DescribeUsbDevice(tty.string(), usbDevice.string()), "");
    }
}

// --- the listing -------------------------------------------------------------

TEST(PortDoctorList, SixteenAlignedLinesUnderAHeader) {
    TempDir dir;
    // A long device widens its column; every other line must follow.
    const std::string file = dir.File("a-rather-long-name-for-the-reader-device");
    const EnvVar com4("RAVEZO1R_COM4", file);
    // Four holders: the line names three and counts the fourth.
    const std::string busy = dir.File("busy");
    const EnvVar com5("RAVEZO1R_COM5", busy);
    std::vector<std::unique_ptr<Child>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(SpawnHolder(busy, "holder", {.lock = false}));
        ASSERT_TRUE(holders.back());
    }
    std::ostringstream out;
    headless::ListPorts(out);

    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 17U) << out.str();
    const std::string& header = lines[0];
    ASSERT_TRUE(header.starts_with("PORT")) << header;
    std::vector<std::size_t> columns;
    for (const char* title : {"DEVICE", "KIND", "OPEN", "HELD BY"}) {
        columns.push_back(header.find(title));
        ASSERT_NE(columns.back(), std::string::npos) << title;
    }
    for (std::size_t n = 1; n <= 16; ++n) {
        const std::string& line = lines[n];
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.starts_with("COM" + std::to_string(n) + " "));
        for (std::size_t column : columns) {
            ASSERT_GT(line.size(), column);
            EXPECT_EQ(line.substr(column - 2, 2), "  ");
            EXPECT_NE(line[column], ' ');
        }
    }
    const std::string& com4Line = lines[4];
    EXPECT_EQ(com4Line.substr(columns[0], file.size() + 16), file + " (RAVEZO1R_COM4)");
    EXPECT_EQ(com4Line.substr(columns[1], 12), "regular file");
    EXPECT_EQ(com4Line.substr(columns[2], 4), "yes ");
    EXPECT_EQ(com4Line.substr(columns[3]), "-");
    std::vector<pid_t> pids;
    for (const auto& holder : holders) pids.push_back(holder->Pid());
    std::sort(pids.begin(), pids.end());
    std::string named;
    for (std::size_t i = 0; i < 3; ++i)
        named += (i ? ", " : "") + std::string("holder (pid ") + std::to_string(pids[i]) + ")";
    EXPECT_EQ(lines[5].substr(columns[3]), named + " and 1 more");
    EXPECT_EQ(InspectPort("COM5").holders,
              named + ", holder (pid " + std::to_string(pids[3]) + ")");
}

}  // namespace
