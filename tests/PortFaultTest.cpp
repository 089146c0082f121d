// The port's side of the faults, end to end: bytes left on the line, another
// program on the port, the line's settings and bytes that a tty would bend.
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "protocol/Timeouts.h"
#include "tests/FaultFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScaledTimers;
using Bytes = std::vector<std::uint8_t>;

// Bytes that reach the line while the tool has the port closed: before
// "Load File" opens it for its check, and after a failed run that the
// reader answered too late.
TEST_F(FaultFixture, BytesThatArriveWhileThePortIsClosedReachNoOperation) {
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(600, 12);
    // Each time the bytes are on the line before the port opens.
    reader->Inject("x!");
    ASSERT_TRUE(reader->WaitIdle(testsupport::kSlack, 5s));
    Load(image);
    // "x!^" in the probe's reply would not be "^": failure A.
    reader->Inject("x!");
    ASSERT_TRUE(reader->WaitIdle(testsupport::kSlack, 5s));
    AutoRun();
    ExpectComplete(image);

    // The erase answered after its window: the "^" comes while the port is closed.
    form->Timer3.SetEnabled(false);
    form->Button1.SetEnabled(true);
    reader->Set(sim::Request::Erase, testsupport::Late(testsupport::TooLate(scale.Scaled(protocol::kEraseTimeout))));
    AutoRun();
    ExpectFailureB(false);
    ASSERT_TRUE(reader->WaitIdle(testsupport::kSlack, 5s));  // the late "^" is out
    reader->ResetBehaviours();
    AutoRun();
    ExpectComplete(image);
}

TEST_F(FaultFixture, APortHeldByAnotherProgramShowsTheErrorAndSendsNothing) {
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(600, 13);
    Load(image);
    {
        const auto holder = testsupport::SpawnHolder(PortPath(), "holder");
        ASSERT_TRUE(holder);
        const std::string before = form->Panel3.Caption();
        AutoRun();
        ASSERT_EQ(dialogs->Boxes().size(), 1u);
        EXPECT_EQ(dialogs->Boxes()[0].text, "Error accessing specified device (Error: 11) ");
        EXPECT_EQ(dialogs->Boxes()[0].caption, kApplicationTitle);
        // Nothing has changed yet: the tool is as idle as it was.
        EXPECT_FALSE(form->Comm1.Enabled());
        EXPECT_TRUE(form->Button1.Enabled());
        EXPECT_TRUE(form->BitBtn1.Enabled());
        EXPECT_TRUE(form->SpeedButton1.Enabled());
        EXPECT_EQ(form->Panel3.Caption(), before);
        EXPECT_FALSE(reader->WaitForBytes(1, 200ms)) << "bytes went to a port another program holds";

        // "Load File" checks the port the same way, and opens no dialog.
        dialogs->Clear();
        form->BitBtn1.Click();
        ASSERT_EQ(dialogs->Boxes().size(), 1u);
        EXPECT_TRUE(dialogs->OpenRequests().empty());
    }
    // Released: the run goes through; while it holds the port nobody else
    // gets it, and after it anyone does.
    // The device itself: nobody may not enter the scratch directory of the link.
    const std::string device = reader->SlavePath();
    const bool asNobody = testsupport::CanRunAsNobody();
    if (asNobody) {
        ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
    }
    std::optional<int> during;
    std::optional<int> duringAsNobody;
    form->Comm1.OnTrace = [&](serial::TraceDirection, std::span<const std::uint8_t>) {
        if (during) return;
        during = testsupport::OpenFromAnotherProgram(device, false);
        if (asNobody) duringAsNobody = testsupport::OpenFromAnotherProgram(device, true);
    };
    AutoRun();
    form->Comm1.OnTrace = nullptr;
    ExpectComplete(image);
    EXPECT_EQ(during, EWOULDBLOCK);
    EXPECT_EQ(testsupport::OpenFromAnotherProgram(device, false), 0);
    if (!asNobody) GTEST_SKIP() << "the exclusive-tty check needs root to run another program as nobody";
    EXPECT_EQ(duringAsNobody, EBUSY);
    EXPECT_EQ(testsupport::OpenFromAnotherProgram(device, true), 0);
}

// A tty left cooked, echoing, translating CR/LF, with XON/XOFF and RTS/CTS
// on, before the first run and again before the second (by another program,
// say): every run must set the line itself.
TEST_F(FaultFixture, EveryRunSetsTheLineItselfWhateverTheDeviceHad) {
    ScaledTimers scale(20);
    const Bytes image = testsupport::Pattern(600, 14);
    Load(image);
    testsupport::SpoilLine(PortPath());
    std::vector<sim::ReaderSim::LineSettings> seen;
    bool runStarts = true;
    form->Comm1.OnTrace = [&](serial::TraceDirection direction, std::span<const std::uint8_t>) {
        if (direction != serial::TraceDirection::Out || !runStarts) return;
        runStarts = false;
        seen.push_back(reader->Line());
    };
    dialogs->OnMessageBox = [&](const toolkit::MessageBoxRequest&) {
        if (!seen.empty() && seen.size() < 2) {
            testsupport::SpoilLine(PortPath());
            runStarts = true;
            return toolkit::TModalResult::Yes;
        }
        return toolkit::TModalResult::No;
    };
    AutoRun();
    ASSERT_TRUE(testsupport::RunUntil([&] { return dialogs->Boxes().size() == 2; }, 15s));
    form->Comm1.OnTrace = nullptr;
    EXPECT_TRUE(form->Closed());
    EXPECT_TRUE(reader->Memory() == image);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& line : seen) {
        EXPECT_EQ(line.speed, 19200u);
        EXPECT_TRUE(line.raw);
        EXPECT_FALSE(line.xonXoff);
        EXPECT_FALSE(line.rtsCts);
        EXPECT_EQ(line.dataBits, 8);
        EXPECT_FALSE(line.parity);
        EXPECT_FALSE(line.twoStopBits);
    }
}

// Bytes that a tty in the wrong mode would eat or bend: NUL, LF, CR, XON,
// XOFF, DEL, 0xFF, on a device left cooked with XON/XOFF on.
TEST_F(FaultFixture, EveryByteValueReachesTheReaderUnchanged) {
    ScaledTimers scale(20);
    Bytes ascending(256);
    for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<std::uint8_t>(i);
    Bytes runs;
    for (const int special : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF})
        runs.insert(runs.end(), 300, static_cast<std::uint8_t>(special));
    Bytes mixed = testsupport::Pattern(1000, 15);
    for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = i % 2 ? 0x0D : 0x13;
    struct Case {
        const char* name;
        Bytes image;
    };
    for (const Case& c : {Case{"all 256 values in one block", ascending}, Case{"runs of each", runs},
                          Case{"scattered among others", mixed}}) {
        SCOPED_TRACE(c.name);
        testsupport::SpoilLine(PortPath());
        Load(c.image);
        AutoRun();
        ExpectComplete(c.image);
        form->Timer3.SetEnabled(false);
        form->Button1.SetEnabled(true);
        form->BitBtn1.SetEnabled(true);
    }
}

}  // namespace
