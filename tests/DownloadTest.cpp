// "Auto Run" end to end: the window, the real port and the simulated reader.
#include "protocol/Frames.h"
#include "protocol/Timeouts.h"
#include "sequence/AutoDownload.h"
#include "tests/AppFixture.h"
#include "tests/support/Faults.h"
#include "tests/support/Wire.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using toolkit::clBlue;
using toolkit::clRed;

using testsupport::Answer;
using testsupport::CleanDownloadWire;
using testsupport::Silence;

using DownloadTest = AppTest;

// Runs at real timer speed, with no ScaledTimers, because the delay before the prompt is itself
// checked. Click() returns only once the download has ended, so the checks straight after it see
// the end state and `closed` marks the moment from which the prompt's delay is counted.
TEST_F(DownloadTest, A300ByteImageGoesOutExactlyAndTheContinuePromptFollows) {
    const Bytes image = testsupport::Pattern(300);
    Load(image);
    reader->ClearRecords();
    form->Button1.Click();
    const auto closed = std::chrono::steady_clock::now();

    EXPECT_EQ(form->Panel3.Caption(), sequence::kComplete);
    EXPECT_EQ(form->Panel3.FontColor(), clBlue);
    EXPECT_EQ(form->Gauge1.PercentDone(), 100);
    // Between the end of the download and the prompt the port is already released and Timer3 is
    // armed, but the controls stay disabled, so no second run can be started in that gap.
    EXPECT_FALSE(form->Comm1.Enabled());
    EXPECT_TRUE(form->Timer3.Enabled());
    EXPECT_FALSE(form->Button1.Enabled());
    EXPECT_FALSE(form->BitBtn1.Enabled());
    EXPECT_FALSE(form->SpeedButton1.Enabled());
    EXPECT_FALSE(form->ComboBox1.Enabled());
    EXPECT_FALSE(form->Animate1.Visible());
    EXPECT_TRUE(reader->Memory() == image);
    // The last bytes may still be on their way when Click() returns, hence the wait. Two blocks
    // make up 306 of the 347 bytes: 256 + 3 and 44 + 3, each with two header bytes and a check
    // byte. The other 41 are the commands around them.
    EXPECT_TRUE(reader->WaitForBytes(347, 1s));
    EXPECT_TRUE(reader->WaitIdle(testsupport::kSlack, 5s));  // nothing more follows
    const Bytes wire = reader->ReceivedBytes();
    EXPECT_EQ(wire.size(), 347u);
    EXPECT_EQ(testsupport::Hex(wire), testsupport::Hex(CleanDownloadWire(image)));

    // "Continue?" about two seconds after the port was closed; No ends the tool.
    dialogs->SetNextAnswer(toolkit::TModalResult::No);
    // Timer3 fires only while events are processed, so the wait has to run the event loop. The
    // answer is queued beforehand because the box takes it as soon as it appears.
    ASSERT_TRUE(testsupport::RunUntil([&] { return !dialogs->Boxes().empty(); }, 4s));
    EXPECT_TRUE(testsupport::TookAbout(std::chrono::steady_clock::now() - closed, protocol::kContinuePromptDelay,
                                       testsupport::kSlack, 600ms));
    const toolkit::MessageBoxRequest& box = dialogs->Boxes()[0];
    EXPECT_EQ(box.caption, sequence::kContinueCaption);
    EXPECT_EQ(box.text, "Yes: Download again with the same F/W\r\n\r\nNo:  Exit.");
    EXPECT_EQ(box.buttons, toolkit::TMsgButtons::YesNo);
    EXPECT_EQ(box.icon, toolkit::TMsgIcon::None);
    EXPECT_TRUE(form->Closed());
    EXPECT_FALSE(form->Timer3.Enabled());
}

// Both answers are queued before the click: Yes to the first prompt starts the second download, No
// to the second closes the window.
TEST_F(DownloadTest, YesDownloadsTheSameImageAgainOnTheSamePort) {
    testsupport::ScaledTimers scale(20);  // no real-time limit is checked here
    const Bytes image = testsupport::Pattern(3000, 9);
    Load(image);
    reader->ClearRecords();
    dialogs->SetNextAnswer(toolkit::TModalResult::Yes);
    dialogs->SetNextAnswer(toolkit::TModalResult::No);
    form->Button1.Click();
    ASSERT_TRUE(testsupport::RunUntil([&] { return dialogs->Boxes().size() == 2; }, 15s));
    EXPECT_TRUE(form->Closed());
    Bytes twice = CleanDownloadWire(image);
    // A separate copy is needed: inserting a vector's own range into itself is not allowed, as
    // growth would invalidate the source iterators.
    const Bytes once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_TRUE(reader->WaitForBytes(twice.size(), 1s));
    // The memory would look the same after a single run; only the doubled byte stream proves that
    // the image went out twice.
    EXPECT_TRUE(reader->ReceivedBytes() == twice);
    EXPECT_TRUE(reader->Memory() == image);
}

TEST_F(DownloadTest, NoReaderEndsInFailureAAfterThreeProbes) {
    Load(testsupport::Pattern(300));
    reader->ClearRecords();
    sim::Behaviour silent;
    silent.silent = true;
    reader->Set(sim::Request::Probe, silent);
    const auto start = std::chrono::steady_clock::now();
    form->Button1.Click();
    // Three probes, not two or four (4 s); the sanitizers' build beside the
    // rest of the suite runs late by more than the plain build's 0.6 s.
#ifdef __SANITIZE_ADDRESS__
    constexpr auto kLate = 900ms;
#else
    constexpr auto kLate = 600ms;
#endif
    // Three probes of 1 s give 3 s; with 0.6 s allowed for lateness the limit is 3.6 s, still
    // short of a fourth probe's 4 s.
    EXPECT_TRUE(testsupport::TookAbout(std::chrono::steady_clock::now() - start,
                                       protocol::kProbeTries * protocol::kProbeTimeout, testsupport::kSlack, kLate));
    ExpectIdleAfterFailure(sequence::kFailA);
    // Failure A leaves this group enabled, whereas failure B, reached after the probe was
    // answered, leaves it disabled.
    EXPECT_TRUE(form->RadioGroup1.Enabled());
    const std::vector<sim::RxByte> bytes = reader->Received();
    ASSERT_EQ(bytes.size(), 3u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i].value, 'm');
        // The first probe has no predecessor to measure from. The gaps show that each probe waited
        // out its own time-out instead of all three going out together.
        if (i > 0) {
            EXPECT_TRUE(testsupport::TookAbout(bytes[i].at - bytes[i - 1].at, protocol::kProbeTimeout));
        }
    }
}

// Silence at this step is not a failure: the run goes on to the erase and completes, unlike
// silence at the probe or the erase.
TEST_F(DownloadTest, AReaderWithoutBootLoaderAnswerIsStillDownloaded) {
    const Bytes image = testsupport::Pattern(700);
    Load(image);
    sim::Behaviour silent;
    silent.silent = true;
    reader->Set(sim::Request::BootLoader, silent);
    form->Button1.Click();
    EXPECT_EQ(form->Panel3.Caption(), sequence::kComplete);
    EXPECT_TRUE(reader->Memory() == image);
}

struct StepFault {
    const char* name;
    sim::Request request;
    sim::Behaviour behaviour;
    sim::Request lastSeen;  // nothing after this request reaches the reader
    double maxSeconds;
};

// GoogleTest finds this by overload and prints the case's name in failure messages instead of the
// struct's raw bytes.
void PrintTo(const StepFault& c, std::ostream* os) { *os << c.name; }

class StepFaultTest : public DownloadTest, public ::testing::WithParamInterface<StepFault> {};

// Records are cleared after loading, so the exchanges read at the end belong to this run alone.
TEST_P(StepFaultTest, AFailedStepEndsInFailureB) {
    const StepFault& c = GetParam();
    Load(testsupport::Pattern(1000));
    reader->ClearRecords();
    reader->Set(c.request, c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    form->Button1.Click();
    EXPECT_LE(testsupport::SecondsSince(start), c.maxSeconds);

    ExpectIdleAfterFailure(sequence::kFailB);
    EXPECT_FALSE(form->RadioGroup1.Enabled());
    EXPECT_TRUE(dialogs->Boxes().empty());
    const std::vector<sim::Exchange> exchanges = reader->Exchanges();
    ASSERT_FALSE(exchanges.empty());
    // A tool that carried on after the fault would leave a later request at the back of the
    // record.
    EXPECT_EQ(exchanges.back().request, c.lastSeen) << sim::RequestName(exchanges.back().request);
    // The image is still loaded for the next try.
    EXPECT_EQ(form->Image.ImageSize, 1000);
}

// "^^" fails although it starts with the right answer, since two bytes are not an acknowledgement.
// That fault is set for blocks in general, so the first one already ends the run.
INSTANTIATE_TEST_SUITE_P(
    Faults, StepFaultTest,
    ::testing::Values(StepFault{"EraseRefused", sim::Request::Erase, Answer("!"), sim::Request::Erase, 3.0},
                      StepFault{"EraseSilent", sim::Request::Erase, Silence(), sim::Request::Erase, 6.0},
                      StepFault{"BlankCheckRefused", sim::Request::BlankCheck, Answer("!"), sim::Request::BlankCheck, 3.0},
                      StepFault{"ProgramRefused", sim::Request::Program, Answer("!"), sim::Request::Program, 3.0},
                      StepFault{"BlockDoubled", sim::Request::Block, Answer("^^"), sim::Request::Block, 3.0}),
    [](const ::testing::TestParamInfo<StepFault>& param) { return std::string(param.param.name); });

// Blocks count from 0, so the line goes in the sixth, which holds image bytes 1280 to 1535. The
// 128 bytes include the two header bytes, so 126 data bytes get through.
TEST_F(DownloadTest, AReaderThatVanishesMidTransferIsReportedOnceAndTheNextRunSucceeds) {
    const Bytes image = testsupport::Pattern(4000, 3);
    Load(image);
    sim::Behaviour unplug;
    unplug.hangUpAfter = 128;
    reader->SetBlock(5, unplug);
    const auto start = std::chrono::steady_clock::now();
    form->Button1.Click();
    EXPECT_LT(testsupport::SecondsSince(start), 5.0);

    ASSERT_EQ(dialogs->Boxes().size(), 1u);
    const std::string text = dialogs->Boxes()[0].text;
    EXPECT_TRUE(testsupport::IsVanishedLineError(text)) << text;
    ExpectIdleAfterFailure(sequence::kFailB);
    // Keeps the event loop running so that a report still queued from the lost line would show up
    // here.
    testsupport::RunFor(300ms);
    EXPECT_EQ(dialogs->Boxes().size(), 1u);  // no late second report
    EXPECT_EQ(form->Panel3.Caption(), sequence::kFailB);

    // Plugged in again at the same name: the next "Auto Run" downloads in full.
    reader->ResetBehaviours();
    // The behaviours must be reset before the next click, or block 5 would hang up again.
    reader->Replug();
    dialogs->SetNextAnswer(toolkit::TModalResult::No);
    form->Button1.Click();
    EXPECT_EQ(form->Panel3.Caption(), sequence::kComplete);
    EXPECT_TRUE(reader->Memory() == image);
}

}  // namespace
