// Another program on the port: one that has the device open without a lock
// is refused at open (Error 16) and the reader hears nothing; the reader's
// own server, in this process or in a reader-sim process, is not another
// program; the hint names the holder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doctor/PortDoctor.h"
#include "serial/Comm.h"
#include "tests/FaultFixture.h"
#include "tests/PortDoctorFixture.h"

namespace {

using namespace std::chrono_literals;
using doctor::fixture::AsNobody;
using doctor::fixture::Child;
using doctor::fixture::HolderText;
using doctor::fixture::HoldMode;
using doctor::fixture::OpenFailure;
using doctor::fixture::OpenMessage;
using doctor::fixture::OpenAndHints;
using doctor::fixture::OpenError;
using doctor::fixture::SpawnHolder;

// Generous: reader-sim starts beside two CPU hogs in the load runs.
constexpr auto kStartLimit = 10s;

// The reader-sim program serving a pty behind `link`, in a process of its
// own; returns once the link leads to the pty.
std::unique_ptr<Child> SpawnReaderSim(const std::string& link) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
        ::close_range(3, ~0U, 0);
        ::execl(READER_SIM, "reader-sim", "--link", link.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return nullptr;
    auto child = std::make_unique<Child>(pid);
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!serial::RealPath(link).value_or("").starts_with("/dev/pts/")) {
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(10ms);
    }
    return child;
}

// "^" to the probe "m", or what else came within the limit.
std::string Probe(serial::TComm& comm) {
    comm.Write("m", 1);
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
        char buffer[16];
        const int got = comm.Read(buffer, sizeof buffer);
        if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(5ms);
    }
    return reply;
}

// The in-process reader holds the pty's master and a slave fd of its own,
// in this process, so "Load File" and the runs open; a program that opens
// the slave without a lock (as root, or as another user whose files only
// root can see) is refused until it goes.
TEST_F(FaultFixture, AProgramWithThePortOpenWithoutALockIsRefusedAndHearsNothing) {
    testsupport::ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(600, 21);
    Load(image);
    ASSERT_TRUE(dialogs->Boxes().empty());
    ASSERT_EQ(::chmod(reader->SlavePath().c_str(), 0666), 0);
    struct Case {
        const char* label;
        HoldMode mode;
    };
    std::vector<Case> cases = {{"a terminal program", {.lock = false}}};
    if (testsupport::CanRunAsNobody())
        cases.push_back({"another user's terminal program", {.lock = false, .asNobody = true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto holder = SpawnHolder(reader->SlavePath(), "minicom", c.mode);
        ASSERT_TRUE(holder);
        AutoRun();
        ASSERT_EQ(dialogs->Boxes().size(), 1u);
        const std::string text = dialogs->Boxes()[0].text;
        EXPECT_EQ(text, "Error accessing specified device (Error: 16) ");
        EXPECT_FALSE(form->Comm1.Enabled());
        EXPECT_TRUE(form->Button1.Enabled());
        EXPECT_FALSE(reader->WaitForBytes(1, 200ms))
            << "bytes went to a port another program has open";
        EXPECT_EQ(
            doctor::PortHints("COM3", OpenError(EBUSY)),
            std::vector<std::string>{PortPath() + " is held by " + HolderText(*holder, "minicom")});
        holder->Stop();
    }
    AutoRun();
    ExpectComplete(image);
}

// reader-sim holds the master and a slave fd in a process of its own: it is
// the pty's server, and the tool talks to it; any other program on the same
// slave is a competitor.
TEST(PortHolders, AReaderSimProcessIsThePtysServerAndNoHolder) {
    testsupport::TempDir dir;
    const std::string link = dir.At("reader");
    auto readerSim = SpawnReaderSim(link);
    ASSERT_TRUE(readerSim) << "reader-sim did not make " << link;

    {
        serial::TComm comm;
        comm.SetDeviceName(link);
        ASSERT_NO_THROW(comm.Open());
        EXPECT_EQ(Probe(comm), "^");
    }
    doctor::PortReport report = doctor::InspectPort(link);
    EXPECT_EQ(report.kind, "pseudo-terminal");
    EXPECT_EQ(report.holders, "");
    EXPECT_EQ(report.server, HolderText(*readerSim, "reader-sim"));
    EXPECT_TRUE(report.mayOpen);

    auto other = SpawnHolder(link, "picocom", {.lock = false});
    ASSERT_TRUE(other);
    EXPECT_EQ(OpenMessage(link), OpenFailure(EBUSY));
    report = doctor::InspectPort(link);
    EXPECT_EQ(report.holders, HolderText(*other, "picocom"));
    EXPECT_FALSE(report.mayOpen);
    other->Stop();
    EXPECT_EQ(OpenMessage(link), "");
}

// A user sees the programs of its own, and refuses to share the port with
// them; its hint names them as well.
TEST(PortHolders, AUserIsRefusedAPortItsOwnProgramHolds) {
    if (!testsupport::CanRunAsNobody())
        GTEST_SKIP() << "needs root to run programs as the user nobody";
    sim::ReaderSim reader;
    const std::string path = reader.SlavePath();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    auto holder = SpawnHolder(path, "screen", {.lock = false, .asNobody = true});
    ASSERT_TRUE(holder);
    EXPECT_EQ(AsNobody([&] { return OpenAndHints(path); }),
              OpenFailure(EBUSY) + "|" + path + " is held by " + HolderText(*holder, "screen"));
    holder->Stop();
    EXPECT_EQ(AsNobody([&] { return OpenMessage(path); }), "");
}

}  // namespace
