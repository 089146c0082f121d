// Why a port does not open and what to do about it: the programs holding it,
// hints for each open failure, and an unprivileged child (root only).
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doctor/PortDoctor.h"
#include "serial/Comm.h"
#include "tests/PortDoctorFixture.h"

namespace {

using namespace doctor;
using namespace doctor::fixture;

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
    const fs::path link = fs::path(dir.At("reader"));
    fs::create_symlink(pty.Path(), link);
    // This process has the slave open too, and must not list itself.
    auto holder = SpawnHolder(pty.Path(), "pty-holder");
    ASSERT_TRUE(holder);
    const std::string expected = HolderText(*holder, "pty-holder");

    for (const std::string& name : {pty.Path(), link.string()}) {
        SCOPED_TRACE(name);
        const doctor::PortReport report = InspectPort(name);
        EXPECT_TRUE(report.exists);
        EXPECT_EQ(report.kind, "pseudo-terminal");
        EXPECT_EQ(report.usb, "");
        EXPECT_EQ(report.holders, expected);
    }

    // The error TComm itself raises for a locked port leads to the holder.
    EXPECT_EQ(OpenAndHints(pty.Path()),
              OpenFailure(EWOULDBLOCK) + "|" + pty.Path() + " is held by " + expected);
    EXPECT_EQ(PortHints(pty.Path(), OpenError(EBUSY)),
              std::vector<std::string>{pty.Path() + " is held by " + expected});

    holder->Stop();
    EXPECT_EQ(InspectPort(pty.Path()).holders, "");
    EXPECT_EQ(PortHints(pty.Path(), OpenError(EBUSY)),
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
    EXPECT_EQ(PortHints(pty.Path(), OpenError(EWOULDBLOCK)).size(), 2U);
}

// --- hints -------------------------------------------------------------------

TEST(PortDoctorHints, MissingDeviceSaysWhatToSet) {
    TempDir dir;
    FakeMachine machine;
    const std::string absent = dir.At("nonexistent");
    const ScopedEnv com7("RAVEZO1R_COM7", absent);
    const ScopedEnv com16("RAVEZO1R_COM16", std::nullopt);
    const serial::ECommError missing = OpenError(ENOENT);

    EXPECT_EQ(PortHints("COM7", missing),
              std::vector<std::string>{absent + " does not exist (named by RAVEZO1R_COM7)"});
    EXPECT_EQ(PortHints(absent, missing), std::vector<std::string>{absent + " does not exist"});
    // The device need not be missing now: the hint follows the error raised.
    const std::string unmapped =
        machine.Node("ttyACM5") + " does not exist; set RAVEZO1R_COM16 to the reader's device (";
    EXPECT_EQ(PortHints("com16", missing),
              std::vector<std::string>{
                  unmapped + "e.g. /dev/serial/by-id/...; ravezo1r --list-ports shows them)"});
    // The adapters present are the likely mapping; a few are named.
    for (const char* name : {"ttyUSB11", "ttyACM9", "ttyUSB7", "ttyUSB6", "ttyS4"})
        machine.AddUsbTty(name, {});
    EXPECT_EQ(PortHints("com16", missing),
              std::vector<std::string>{unmapped + "present now: " + machine.Node("ttyACM9") + ", " +
                                       machine.Node("ttyUSB6") + ", " + machine.Node("ttyUSB7") +
                                       " and 1 more; ravezo1r --list-ports shows them)"});
    // A real open of the missing device raises the error that leads here.
    EXPECT_EQ(OpenMessage(absent), missing.Message());
}

TEST(PortDoctorHints, NothingForErrorsThatAreNotFixableOpenFailures) {
    const serial::ECommError portErrors[] = {
        serial::ECommError(serial::kErrWrite, EIO),
        serial::ECommError(serial::kErrLine, ENOTTY),
        serial::ECommError(serial::kErrHandle, -1),
        serial::ECommError(serial::kErrRead, EACCES),  // a permission's code, not from an open
        OpenError(EIO),     // a pty whose master is not unlocked
        OpenError(EISDIR),  // a directory: nothing for a permission or a holder
    };
    for (const serial::ECommError& error : portErrors) {
        EXPECT_EQ(PortHints("/dev/null", error), std::vector<std::string>{}) << error.Message();
    }
    // Only the port's own error counts, not a text that reads like it.
    EXPECT_EQ(PortHints("/dev/null", std::runtime_error(OpenFailure(EACCES))), std::vector<std::string>{});
    EXPECT_EQ(PortHints("/dev/null", toolkit::Exception("File not found")), std::vector<std::string>{});
}

TEST(PortDoctorHints, PermissionHintNamesTheGroupThatGrantsAccess) {
    const std::optional<std::string> group = ForeignGroup();
    if (!group) GTEST_SKIP() << "needs root and a group other than root's to hand a file to";
    TempDir dir;
    const std::string file = dir.WriteText("device");
    ASSERT_EQ(::chown(file.c_str(), 0, ::getgrnam(group->c_str())->gr_gid), 0);
    const serial::ECommError denied = OpenError(EACCES);

    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    EXPECT_EQ(PortHints(file, denied), std::vector<std::string>{JoinHint(file, *group)});
    EXPECT_EQ(PortHints(file, OpenError(EPERM)), PortHints(file, denied));

    // Joining a group that may not write would not help, nor joining root's.
    auto refusal = [&](const std::string& groupName, const char* mode) {
        return std::vector<std::string>{"no permission to open " + file +
                                        " (owner 'root', group '" + groupName + "', mode " + mode +
                                        "): ask the administrator for access"};
    };
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(PortHints(file, denied), refusal(*group, "0640"));
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    EXPECT_EQ(PortHints(file, denied), refusal(::getgrgid(0)->gr_name, "0660"));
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
                  return std::string(InspectPort(path).mayOpen ? "yes" : "no") + "|" + OpenAndHints(path);
              }),
              "no|" + OpenFailure(EACCES) + "|" + JoinHint(path, *group));
    EXPECT_TRUE(InspectPort(path).mayOpen);  // root opens it regardless
}

TEST_F(PortDoctorUnprivileged, ExclusivePortIsRefusedAndItsHolderFound) {
    const std::string path = pty_.Path();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    auto report = [&] {
        const doctor::PortReport r = InspectPort(path);
        return std::string(r.mayOpen ? "yes" : "no") + "|" + r.holders;
    };
    EXPECT_EQ(AsNobody(report), "yes|");

    // Root's open files are hidden from nobody; its lock is not.
    auto holder = SpawnHolder(path, "pty-holder", {.lock = true, .exclusive = true});
    ASSERT_TRUE(holder);
    const std::string expected = HolderText(*holder, "pty-holder");
    EXPECT_EQ(AsNobody(report), "no|" + expected);
    EXPECT_EQ(AsNobody([&] { return OpenAndHints(path); }),
              OpenFailure(EBUSY) + "|" + path + " is held by " + expected);

    // Only a tty can be made exclusive: a held character device that is
    // none stays open to others (a node of its own for what /dev/null is,
    // so that no other test's /dev/null finds it locked).
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string null = dir.At("null");
    if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
        ::chmod(null.c_str(), 0666) != 0)
        GTEST_SKIP() << "cannot make a character device here";
    auto nullHolder = SpawnHolder(null, "null-holder");
    if (!nullHolder) GTEST_SKIP() << "cannot open a character device made here";
    EXPECT_EQ(AsNobody([&] {
                  const doctor::PortReport r = InspectPort(null);
                  return r.kind + "|" + (r.mayOpen ? "yes" : "no") + "|" + r.holders;
              }),
              "character device|yes|" + HolderText(*nullHolder, "null-holder"));
}

}  // namespace
