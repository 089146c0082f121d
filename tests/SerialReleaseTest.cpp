// `ravezo1r --release-serial N --job FILE`, the program itself: a serial in
// doubt goes back to the pool; any other, a ledger a station holds, a job
// without serials or without a ledger are refused; usage errors are usage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "station/serials/Ledger.h"
#include "tests/core/TestCore.h"

namespace {

using namespace std::chrono_literals;
using station::serials::Ledger;
using testsupport::ReadFile;

// Serials are issued in this process through Ledger, and the release is then asked of the program
// as a child process, so the two meet only in the ledger file inside the temporary directory. The
// fixture holds the same plan twice, as an object for Ledger::Open and as JSON text for the job
// file. Ran carries what one run left: its exit code and both output streams. A ledger open in the
// test keeps the program out, so the order of opening and closing matters.
struct Ran {
    // An empty value equals no number, so a run that gave no exit code fails the comparisons
    // below.
    std::optional<int> exit;
    std::string out, err;
};

class SerialReleaseTest : public ::testing::Test {
protected:
    // Must stay in step with serialField below: u16be, 1 to 10.
    SerialReleaseTest() {
        plan.format = station::serials::SerialFormat::U16Be;
        plan.first = 1;
        plan.last = 10;
    }
    // The extra text lands just before the closing brace, so each field in it brings its own
    // leading comma. No TVK.bin is written in these tests: a release succeeds without the image.
    std::string WriteJob(const std::string& extra) const {
        return dir.WriteText("job.json", R"({"name": "TVK-200", "image": "TVK.bin", "sha256": ")" +
                                             std::string(64, 'c') +
                                             R"(", "fixtures": [{"port": "COM5"}])" + extra + "}");
    }
    Ran Release(std::vector<std::string> arguments) const {
        // Both output files are reused by every run of a test; truncating them keeps the text of
        // an earlier run out of this one's result.
        const int out =
            ::open(dir.At("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            ::open(dir.At("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        testsupport::Launch launch;
        launch.program = RAVEZO1R;
        launch.args = std::move(arguments);
        launch.out = out;
        launch.err = err;
        Ran run;
        {
            // The inner block ends the Program object before the descriptors are closed and the
            // files are read.
            testsupport::Program program(launch);
            run.exit = program.Wait(20s);
        }
        ::close(out);
        ::close(err);
        run.out = ReadFile(dir.At("out"));
        run.err = ReadFile(dir.At("err"));
        return run;
    }

    testsupport::TempDir dir;
    station::serials::SerialPlan plan;
    const std::string serialField =
        R"(, "serial": {"offset": 0, "format": "u16be", "first": 1, "last": 10})";
};

TEST_F(SerialReleaseTest, ASerialInDoubtIsReleasedAndNoOtherIs) {
    const std::string job = WriteJob(serialField + R"(, "record": "units.jsonl")");
    const std::string ledgerPath = dir.At("units.jsonl.serials.jsonl");
    std::string problem;
    {
        // The block limits how long the ledger is held: the program is refused while this object
        // lives and let in once it is gone.
        auto ledger = Ledger::Open(ledgerPath, plan, problem);
        ASSERT_TRUE(ledger) << problem;
        // Issues 1, 2 and 3. With 1 then passed, 2 and 3 are left in doubt.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ledger->Issue("left", problem)) << problem;
        ASSERT_TRUE(ledger->Passed(1, "left"));

        // Held by this process, as a running station holds it.
        const Ran held = Release({"--release-serial", "2", "--job", job});
        EXPECT_EQ(held.exit, 3) << held.out << held.err;
        EXPECT_EQ(held.err, "error: the serial ledger " + ledgerPath +
                                " is held by the station with pid " + std::to_string(::getpid()) +
                                "\n");
        EXPECT_EQ(held.out, "");
    }
    // The same command as before now succeeds, so the refused attempt left serial 2 in doubt as it
    // was.
    const Ran released = Release({"--release-serial", "2", "--job", job});
    EXPECT_EQ(released.exit, 0) << released.err;
    EXPECT_EQ(released.out, "released serial 2 in the serial ledger " + ledgerPath +
                                ": it is issued again before any fresh one\n");
    EXPECT_EQ(released.err, "");

    // One serial for each state that is not in doubt: 1 has its outcome, 2 was released just
    // above, and 9 lies in the range but beyond the three issued.
    for (const auto& [serial, what] : {std::pair{"1", "it is passed"},
                                       {"2", "it is in the pool (released)"},
                                       {"9", "it is never issued"}}) {
        const Ran refused = Release({"--release-serial", serial, "--job", job});
        EXPECT_EQ(refused.exit, 3) << serial;
        EXPECT_EQ(refused.err, std::string("error: serial ") + serial +
                                   " is not in doubt: " + what +
                                   "; only a serial issued without an outcome is released\n");
    }
    // Read afresh from the file, which shows that the program's release was stored there: 3 is
    // still in doubt, and 2 comes next although 4 is the first fresh serial.
    auto ledger = Ledger::Open(ledgerPath, plan, problem);
    ASSERT_TRUE(ledger) << problem;
    EXPECT_EQ(ledger->InDoubt(), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(ledger->Next(), 2u);
}

// Two exit codes are kept apart: 3 for a job or ledger that cannot serve, 2 for arguments that are
// wrong in themselves.
TEST_F(SerialReleaseTest, AJobWithoutSerialsOrLedgerAndUsageErrorsAreRefused) {
    const struct {
        std::string extra;
        // Empty where only a part of the message is checked, as for the unknown field.
        std::string err;
    } jobs[] = {
        {R"(, "record": "units.jsonl")",
         "error: job " + dir.At("job.json") + " has no \"serial\": it issues no serials\n"},
        {serialField, "error: job " + dir.At("job.json") +
                          " names neither \"ledger\" nor \"record\": it has no serial ledger\n"},
        {serialField + R"(, "ledger": "none.jsonl")", "error: cannot open the serial ledger " +
                                                          dir.At("none.jsonl") +
                                                          ": No such file or directory\n"},
        {serialField + R"(, "colour": 1)", ""},
    };
    for (const auto& j : jobs) {
        const Ran run = Release({"--release-serial", "1", "--job", WriteJob(j.extra)});
        EXPECT_EQ(run.exit, 3) << j.extra;
        if (!j.err.empty())
            EXPECT_EQ(run.err, j.err);
        else
            EXPECT_NE(run.err.find("unknown field \"colour\""), std::string::npos) << run.err;
    }
    // A release must not create the ledger it fails to find.
    EXPECT_FALSE(std::filesystem::exists(dir.At("none.jsonl")));
    // This job names its serials and a record, so the refusals below come from the arguments. Its
    // ledger was never created, yet the exit is 2 and not the 3 of a ledger that cannot be opened.
    const std::string job = WriteJob(serialField + R"(, "record": "units.jsonl")");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--release-serial", "1"},
             {"--release-serial", "x1", "--job", job},
             {"--release-serial", "-1", "--job", job},
             {"--release-serial", "", "--job", job},
             {"--release-serial", "9007199254740992", "--job", job},
             {"--release-serial", "1", "--job", job, "--quiet"},
             {"--release-serial", "1", "--release-serial", "2", "--job", job}}) {
        const Ran run = Release(args);
        // Every list has at least two entries, so args[1], the first serial given, can name the
        // case.
        EXPECT_EQ(run.exit, 2) << args[1];
        EXPECT_EQ(run.err.rfind("ravezo1r: --release-serial", 0), 0u) << run.err;
    }
}

}  // namespace
