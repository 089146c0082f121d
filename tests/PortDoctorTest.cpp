// The port doctor against real files: pseudo-terminals held by child
// processes, paths of every kind, a fake sysfs tree for USB adapters, and an
// unprivileged child (root only) for the errors only such a user gets.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/PortDoctor.h"
#include "serial/Comm.h"

namespace {

namespace fs = std::filesystem;
using headless::InspectPort;
using headless::PortHints;

std::string OpenFailure(int code) {
    return serial::ECommError(serial::kErrAccess, code).Message();
}

// Sets or clears one variable for the life of the object.
class EnvVar {
  public:
    EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "port-doctor-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }
    std::string File(const std::string& name, const std::string& text = "") const {
        std::ofstream(path_ / name) << text;
        return (path_ / name).string();
    }

  private:
    fs::path path_;
};

class Pty {
  public:
    Pty() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0)
            path_ = ::ptsname(master_);
    }
    ~Pty() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Path() const { return path_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A forked process, killed and reaped when the object goes.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_;
};

struct HoldMode {
    bool lock = true;        // flock(LOCK_EX), as TComm does
    bool exclusive = false;  // TIOCEXCL, as TComm does
};

// A process named `name` that keeps `path` open; returns once it has.
std::unique_ptr<Child> SpawnHolder(const std::string& path, const std::string& name,
                                   HoldMode mode = {}) {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_NAME, name.c_str());
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || (mode.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
            (mode.exclusive && ::ioctl(fd, TIOCEXCL) != 0))
            ::_exit(1);
        if (::write(ready[1], "+", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    auto child = std::make_unique<Child>(pid);
    char byte = 0;
    const bool up = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up) return nullptr;
    return child;
}

std::string HolderText(const Child& child, const std::string& name) {
    return name + " (pid " + std::to_string(child.Pid()) + ")";
}

// The message TComm raises when it cannot open `path`, or "" if it opens.
std::string OpenMessage(const std::string& path) {
    serial::TComm comm;
    comm.SetDeviceName(path);
    try {
        comm.Open();
    } catch (const serial::ECommError& e) {
        return e.Message();
    }
    return "";
}

// Runs `body` in a child that has become the user nobody and returns what it
// returned, or nullopt when the child could not get there.
std::optional<std::string> AsNobody(const std::function<std::string()>& body) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    std::array<int, 2> result{};
    if (::pipe(result.data()) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
        const std::string text = body();
        if (::write(result[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ::_exit(1);
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    std::array<char, 512> chunk{};
    for (ssize_t n; (n = ::read(result[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(result[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// A group other than root's that this process is not in, for the
// permission hints; only root can hand a file to such a group.
std::optional<std::string> ForeignGroup() {
    if (::geteuid() != 0) return std::nullopt;
    for (const char* name : {"dialout", "uucp", "users", "nogroup"}) {
        if (const group* entry = ::getgrnam(name); entry && entry->gr_gid != 0) return name;
    }
    return std::nullopt;
}

std::string JoinHint(const std::string& path, const std::string& group) {
    return "no permission to open " + path + ": join the group '" + group + "' (sudo usermod -aG " +
           group + " $USER, then log in again)";
}

// --- holders -----------------------------------------------------------------

TEST(PortDoctorHolders, HeldPtyNamesItsHolderUntilItGoes) {
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    TempDir dir;
    const fs::path link = dir.Path() / "reader";
    fs::create_symlink(pty.Path(), link);
    // This process has the slave open too, and must not list itself.
    auto holder = SpawnHolder(pty.Path(), "pty-holder");
    ASSERT_TRUE(holder);
    const std::string expected = HolderText(*holder, "pty-holder");

    for (const std::string& name : {pty.Path(), link.string()}) {
        SCOPED_TRACE(name);
        const headless::PortReport report = InspectPort(name);
        EXPECT_TRUE(report.exists);
        EXPECT_EQ(report.kind, "pseudo-terminal");
        EXPECT_EQ(report.usb, "");
        EXPECT_EQ(report.holders, expected);
    }

    // The text TComm itself raises for a locked port leads to the holder.
    const std::string message = OpenMessage(pty.Path());
    EXPECT_EQ(message, OpenFailure(EWOULDBLOCK));
    for (const std::string& text : {message, OpenFailure(EBUSY)}) {
        EXPECT_EQ(PortHints(pty.Path(), text),
                  std::vector<std::string>{pty.Path() + " is held by " + expected});
    }

    holder->Stop();
    EXPECT_EQ(InspectPort(pty.Path()).holders, "");
    EXPECT_EQ(PortHints(pty.Path(), OpenFailure(EBUSY)),
              std::vector<std::string>{pty.Path() + " is held by another program"});
}

TEST(PortDoctorHolders, EveryHolderIsListedOnceWithAPrintableName) {
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    auto locker = SpawnHolder(pty.Path(), "locker");
    // Found through its open file alone: it takes no lock.
    auto viewer = SpawnHolder(pty.Path(), "view\x1b[2Jer", {.lock = false});
    ASSERT_TRUE(locker && viewer);
    const Child& first = locker->Pid() < viewer->Pid() ? *locker : *viewer;
    const Child& second = locker->Pid() < viewer->Pid() ? *viewer : *locker;
    auto name = [&](const Child& c) { return &c == locker.get() ? "locker" : "view?[2Jer"; };

    EXPECT_EQ(InspectPort(pty.Path()).holders,
              HolderText(first, name(first)) + ", " + HolderText(second, name(second)));
    EXPECT_EQ(PortHints(pty.Path(), OpenFailure(EWOULDBLOCK)).size(), 2U);
}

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

// --- hints -------------------------------------------------------------------

TEST(PortDoctorHints, MissingDeviceSaysWhatToSet) {
    TempDir dir;
    const std::string absent = (dir.Path() / "nonexistent").string();
    const EnvVar com7("RAVEZO1R_COM7", absent);
    const EnvVar com16("RAVEZO1R_COM16", std::nullopt);
    const std::string text = OpenFailure(ENOENT);

    EXPECT_EQ(PortHints("COM7", text),
              std::vector<std::string>{absent + " does not exist (named by RAVEZO1R_COM7)"});
    EXPECT_EQ(PortHints(absent, text), std::vector<std::string>{absent + " does not exist"});
    // The device need not be missing now: the hint follows the error raised.
    const std::vector<std::string> unmapped = PortHints("com16", text);
    ASSERT_EQ(unmapped.size(), 1U);
    EXPECT_TRUE(unmapped[0].starts_with(
        "/dev/ttyS15 does not exist; set RAVEZO1R_COM16 to the reader's device ("))
        << unmapped[0];
    // A real open of the missing device gives the text that leads here.
    EXPECT_EQ(OpenMessage(absent), text);
}

TEST(PortDoctorHints, NothingForTextsThatAreNotFixableOpenFailures) {
    const std::string texts[] = {
        "Write error (Error: 5) ",
        "File not found.",
        "Error updating DataControlBlock (Error: 25) ",
        serial::ECommError(serial::kErrHandle, -1).Message(),
        OpenFailure(EIO),     // a pty whose master is not unlocked
        OpenFailure(EISDIR),  // a directory: nothing for a permission or a holder
        "Error accessing specified device",
        "Error accessing specified device (Error: x13) ",
        "Read error (Error: 13) ",
        "",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(PortHints("/dev/null", text), std::vector<std::string>{}) << text;
    }
}

TEST(PortDoctorHints, PermissionHintNamesTheGroupThatGrantsAccess) {
    const std::optional<std::string> group = ForeignGroup();
    if (!group) GTEST_SKIP() << "needs root and a group other than root's to hand a file to";
    TempDir dir;
    const std::string file = dir.File("device");
    ASSERT_EQ(::chown(file.c_str(), 0, ::getgrnam(group->c_str())->gr_gid), 0);
    const std::string text = OpenFailure(EACCES);

    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    EXPECT_EQ(PortHints(file, text), std::vector<std::string>{JoinHint(file, *group)});
    EXPECT_EQ(PortHints(file, OpenFailure(EPERM)), PortHints(file, text));

    // Joining a group that may not write would not help, nor joining root's.
    auto refusal = [&](const std::string& groupName, const char* mode) {
        return std::vector<std::string>{"no permission to open " + file +
                                        " (owner 'root', group '" + groupName + "', mode " + mode +
                                        "): ask the administrator for access"};
    };
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(PortHints(file, text), refusal(*group, "0640"));
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    EXPECT_EQ(PortHints(file, text), refusal(::getgrgid(0)->gr_name, "0660"));
}

// --- an unprivileged user ----------------------------------------------------

class PortDoctorUnprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as the user nobody";
        if (!::getpwnam("nobody")) GTEST_SKIP() << "no user nobody";
        ASSERT_FALSE(pty_.Path().empty());
    }
    Pty pty_;
};

TEST_F(PortDoctorUnprivileged, DeniedOpenLeadsToTheGroup) {
    const std::optional<std::string> group = ForeignGroup();
    if (!group) GTEST_SKIP() << "no group other than root's";
    const std::string path = pty_.Path();
    ASSERT_EQ(::chown(path.c_str(), 0, ::getgrnam(group->c_str())->gr_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);

    EXPECT_EQ(AsNobody([&] {
                  const std::string message = OpenMessage(path);
                  std::string out = message + "|" + (InspectPort(path).mayOpen ? "yes" : "no");
                  for (const std::string& hint : PortHints(path, message)) out += "|" + hint;
                  return out;
              }),
              OpenFailure(EACCES) + "|no|" + JoinHint(path, *group));
    EXPECT_TRUE(InspectPort(path).mayOpen);  // root opens it regardless
}

TEST_F(PortDoctorUnprivileged, ExclusivePortIsRefusedAndItsHolderFound) {
    const std::string path = pty_.Path();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    auto report = [&] {
        const headless::PortReport r = InspectPort(path);
        return std::string(r.mayOpen ? "yes" : "no") + "|" + r.holders;
    };
    EXPECT_EQ(AsNobody(report), "yes|");

    // Root's open files are hidden from nobody; its lock is not.
    auto holder = SpawnHolder(path, "pty-holder", {.lock = true, .exclusive = true});
    ASSERT_TRUE(holder);
    const std::string expected = HolderText(*holder, "pty-holder");
    EXPECT_EQ(AsNobody(report), "no|" + expected);
    EXPECT_EQ(AsNobody([&] {
                  const std::string message = OpenMessage(path);
                  std::string out = message;
                  for (const std::string& hint : PortHints(path, message)) out += "|" + hint;
                  return out;
              }),
              OpenFailure(EBUSY) + "|" + path + " is held by " + expected);

    // Only a tty can be made exclusive: a held file stays open to others.
    TempDir dir;
    const std::string file = dir.File("image.bin");
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    auto fileHolder = SpawnHolder(file, "file-holder");
    ASSERT_TRUE(fileHolder);
    EXPECT_EQ(AsNobody([&] {
                  const headless::PortReport r = InspectPort(file);
                  return std::string(r.mayOpen ? "yes" : "no") + "|" + r.holders;
              }),
              "yes|" + HolderText(*fileHolder, "file-holder"));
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
