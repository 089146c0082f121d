// The serial ledger: the order serials are issued in, what each outcome
// does with a serial, what a new Open finds after the station is gone, a
// line cut short, the lock between processes, and the range used up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "station/serials/Ledger.h"
#include "tests/core/TestCore.h"

namespace {

using station::serials::Ledger;
using station::serials::SerialFormat;
using station::serials::SerialPlan;
using testsupport::ReadFile;

SerialPlan Plan(std::uint64_t first, std::uint64_t last, std::uint64_t step = 1,
                bool reuseFailed = false) {
    SerialPlan plan;
    plan.format = SerialFormat::U32Le;
    plan.first = first;
    plan.last = last;
    plan.step = step;
    plan.reuseFailed = reuseFailed;
    return plan;
}

class LedgerTest : public ::testing::Test {
protected:
    std::optional<Ledger> Open(const SerialPlan& plan) {
        auto ledger = Ledger::Open(path, plan, problem);
        EXPECT_TRUE(ledger) << problem;
        return ledger;
    }
    std::uint64_t Issue(Ledger& ledger, const std::string& fixture = "A1") {
        const auto n = ledger.Issue(fixture, problem);
        EXPECT_TRUE(n) << problem;
        return n.value_or(0);
    }
    void Append(const std::string& text) const { std::ofstream(path, std::ios::app) << text; }

    testsupport::TempDir dir;
    std::string path = dir.At("line3.serials.jsonl");
    std::string problem;
};

TEST_F(LedgerTest, SerialsAreIssuedInStepsAndEachOutcomeIsKept) {
    auto ledger = Open(Plan(1000, 1012, 4));
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->Next(), 1000u);
    EXPECT_EQ(ledger->Left(), 4u);
    EXPECT_EQ(Issue(*ledger, "A1"), 1000u);
    EXPECT_EQ(Issue(*ledger, "B2"), 1004u);
    EXPECT_EQ(ledger->InDoubt(), (std::vector<std::uint64_t>{1000, 1004}));
    EXPECT_TRUE(ledger->Passed(1000, "A1"));
    EXPECT_TRUE(ledger->Failed(1004, "B2"));  // burnt: failed serials are not reused
    EXPECT_TRUE(ledger->InDoubt().empty());
    EXPECT_EQ(Issue(*ledger), 1008u);
    EXPECT_EQ(ledger->Left(), 1u);
    // An outcome only for a serial in doubt.
    EXPECT_FALSE(ledger->Passed(1000, "A1"));
    EXPECT_NE(ledger->Problem().find("serial 1000 is not in doubt (passed)"), std::string::npos)
        << ledger->Problem();
    EXPECT_FALSE(ledger->Returned(1012, "A1"));

    const std::string text = ReadFile(path);
    EXPECT_NE(text.find(R"({"serial":1000,"event":"issued","time":")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(Z","fixture":"B2"})"
                        "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST_F(LedgerTest, ReturnedAndReusedFailedSerialsGoBackFirstLowestFirst) {
    for (const bool reuseFailed : {false, true}) {
        std::filesystem::remove(path);
        auto ledger = Open(Plan(1, 100, 1, reuseFailed));
        ASSERT_TRUE(ledger);
        for (int i = 0; i < 4; ++i) Issue(*ledger);
        EXPECT_TRUE(ledger->Returned(3, "A1"));
        EXPECT_TRUE(ledger->Failed(2, "A1"));
        EXPECT_TRUE(ledger->Passed(1, "A1"));
        EXPECT_EQ(ledger->Left(), 96u + (reuseFailed ? 2 : 1));
        if (reuseFailed) {
            EXPECT_EQ(Issue(*ledger), 2u);
        }
        EXPECT_EQ(Issue(*ledger), 3u) << "reuse_failed " << reuseFailed;
        EXPECT_EQ(Issue(*ledger), 5u);
    }
}

// The station gone (a crash as much as a stop): a new Open goes on where it
// was; a serial issued without an outcome is in doubt and never issued by
// itself, until it is released; then it goes first.
TEST_F(LedgerTest, ANewOpenGoesOnWhereTheLedgerWas) {
    {
        auto ledger = Open(Plan(10, 50, 10));
        ASSERT_TRUE(ledger);
        for (int i = 0; i < 4; ++i) Issue(*ledger);  // 10 20 30 40
        ledger->Passed(10, "A1");
        ledger->Returned(30, "A1");
        ledger->Failed(40, "A1");
    }
    {
        auto ledger = Open(Plan(10, 50, 10));
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->InDoubt(), (std::vector<std::uint64_t>{20}));
        EXPECT_EQ(ledger->StateOf(40), "failed (burnt: failed serials are not reused)");
        EXPECT_EQ(ledger->Left(), 2u);  // 30 again, 50 fresh
        EXPECT_EQ(Issue(*ledger), 30u);
        EXPECT_EQ(Issue(*ledger), 50u);
        EXPECT_FALSE(ledger->Issue("A1", problem));
        EXPECT_EQ(problem.rfind("serials used up", 0), 0u) << problem;
        EXPECT_NE(problem.find("(3 in doubt: --release-serial gives one back)"), std::string::npos)
            << problem;
        EXPECT_EQ(ledger->Left(), 0u);
    }
    for (std::uint64_t n : {10u, 40u, 60u}) {
        EXPECT_FALSE(Ledger::Release(path, Plan(10, 50, 10), n, problem)) << n;
        EXPECT_NE(problem.find("is not in doubt"), std::string::npos) << problem;
    }
    EXPECT_NE(problem.find("never issued"), std::string::npos) << problem;
    ASSERT_TRUE(Ledger::Release(path, Plan(10, 50, 10), 20, problem)) << problem;
    ASSERT_TRUE(Ledger::Release(path, Plan(10, 50, 10), 30, problem)) << problem;
    EXPECT_NE(ReadFile(path).find(R"({"serial":20,"event":"released","time":")"),
              std::string::npos);
    auto ledger = Open(Plan(10, 50, 10));
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->InDoubt(), (std::vector<std::uint64_t>{50}));
    EXPECT_EQ(Issue(*ledger), 20u);
    EXPECT_EQ(Issue(*ledger), 30u);
    EXPECT_FALSE(ledger->Next());
}

// A power cut mid-write leaves a line without its end: it counts for
// nothing, the next line starts on its own, and the ledger still opens
// once that line is in its middle. Any other line is refused by number.
TEST_F(LedgerTest, ALineCutShortCountsForNothing) {
    {
        auto ledger = Open(Plan(1, 9));
        ASSERT_TRUE(ledger);
        Issue(*ledger);
    }
    Append(R"({"serial":2,"event":"issued","time":"2026-12-18T04:54:27.1)");
    for (int open = 0; open < 2; ++open) {
        auto ledger = Open(Plan(1, 9));
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->InDoubt(),
                  (open == 0 ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(Issue(*ledger), open == 0 ? 2u : 3u);
    }
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("04:54:27.1\n{\"serial\":2,\"event\":\"issued\""), std::string::npos)
        << text;

    Append(
        "{\"serial\":4,\"event\":\"issued\",\"time\":\"t\",\"fixture\":\"A1\"}\nthe shift's "
        "notes\n");
    EXPECT_FALSE(Ledger::Open(path, Plan(1, 9), problem));
    EXPECT_EQ(problem, "the serial ledger " + path + ", line 6: not a ledger line (illegal value)");
    for (const char* line : {R"({"serial":-4,"event":"issued","time":"t","fixture":"A1"})",
                             R"({"serial":4,"event":"lost","time":"t","fixture":"A1"})",
                             R"({"serial":4,"event":"issued","time":"t"})"}) {
        std::filesystem::remove(path);
        Append(std::string(line) + "\n");
        EXPECT_FALSE(Ledger::Open(path, Plan(1, 9), problem)) << line;
        EXPECT_NE(problem.find(", line 1: "), std::string::npos) << problem;
    }
}

// fcntl locks are a process's: the holder must be another process. A
// child holds the lock as a station would; this process is refused by its
// pid, and opens the ledger once the child is gone.
TEST_F(LedgerTest, ALedgerHeldByAnotherProcessIsRefusedNamingItsPid) {
    { ASSERT_TRUE(Open(Plan(1, 9))); }
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls after a fork of a process that may have threads.
        ::close(done[1]);
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    EXPECT_FALSE(Ledger::Open(path, Plan(1, 9), problem));
    EXPECT_EQ(problem, "the serial ledger " + path + " is held by the station with pid " +
                           std::to_string(child));
    EXPECT_FALSE(Ledger::Release(path, Plan(1, 9), 1, problem));
    EXPECT_NE(problem.find("with pid " + std::to_string(child)), std::string::npos) << problem;
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_TRUE(Open(Plan(1, 9)));
}

// In one process a second Open must not even look: closing its descriptor
// would drop the first one's lock.
TEST_F(LedgerTest, ASecondOpenInTheSameProcessIsRefusedAndTheLockStays) {
    auto ledger = Open(Plan(1, 9));
    ASSERT_TRUE(ledger);
    EXPECT_FALSE(Ledger::Open(path, Plan(1, 9), problem));
    EXPECT_EQ(problem, "the serial ledger " + path + " is open in this station already");
    // F_GETLK never reports the caller's own lock: ask from another process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int own = ::open(path.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        ::_exit(own >= 0 && ::fcntl(own, F_SETLK, &probe) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "another process could lock the ledger";
}

TEST_F(LedgerTest, ALinkIsNotFollowedAndAFullDiskIssuesNothing) {
    const std::string target = dir.WriteText("elsewhere.jsonl");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_FALSE(Ledger::Open(path, Plan(1, 9), problem));
    EXPECT_EQ(problem,
              "cannot open the serial ledger " + path + ": a symbolic link, which is not followed");

    testsupport::FullDisk disk(dir.At("full"));
    if (!disk.Problem().empty()) GTEST_SKIP() << disk.Problem();
    const std::string full = dir.At("full/ledger.jsonl");
    auto ledger = Ledger::Open(full, Plan(1, 9), problem);
    ASSERT_TRUE(ledger) << problem;
    EXPECT_FALSE(ledger->Issue("A1", problem));
    EXPECT_EQ(problem, "cannot write the serial ledger " + full + ": No space left on device");
    EXPECT_EQ(ledger->Next(), 1u);
    EXPECT_TRUE(ledger->InDoubt().empty());
    ASSERT_TRUE(disk.Free());
    EXPECT_EQ(ledger->Issue("A1", problem), 1u) << problem;
    ledger.reset();
    auto again = Ledger::Open(full, Plan(1, 9), problem);
    ASSERT_TRUE(again) << problem;
    EXPECT_EQ(again->InDoubt(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(again->Next(), 2u);
}

}  // namespace
