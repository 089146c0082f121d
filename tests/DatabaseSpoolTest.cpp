// The database's spool at its crash points, and what the station takes as
// a database: a connection string without a password, a password file of
// the user's own alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "records/database/ConnInfo.h"
#include "records/database/Spool.h"
#include "tests/core/TestCore.h"

namespace {

using records::database::Spool;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Waiting(const std::string& record) {
    std::string reason;
    const auto spool = Spool::Open(record, reason);
    EXPECT_TRUE(spool) << reason;
    return spool ? std::vector<std::string>(spool->Waiting().begin(), spool->Waiting().end())
                 : std::vector<std::string>{};
}

TEST(DatabaseSpool, WhatTheDatabaseHasNotCommittedWaitsAcrossARestartInOrder) {
    testsupport::TempDir dir;
    const std::string record = dir.At("units.jsonl");
    std::string reason;
    {
        auto spool = Spool::Open(record, reason);
        ASSERT_TRUE(spool) << reason;
        for (const char* line : {"{\"n\":1}\n", "{\"n\":2}\n", "{\"n\":3}"}) ASSERT_TRUE(spool->Append(line, reason));
        ASSERT_TRUE(spool->Committed(1, reason)) << reason;
        // Killed here: 2 and 3 are in the spool, not in the database.
    }
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}"}));
    {
        auto spool = Spool::Open(record, reason);
        ASSERT_TRUE(spool->Committed(2, reason)) << reason;
        // Everything committed: the spool is emptied, the marker back at 0.
        struct stat st {};
        ASSERT_EQ(::stat(spool->Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        ASSERT_TRUE(spool->Append("{\"n\":4}", reason));
    }
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{"{\"n\":4}"}));
}

// The crash points the marker's rule covers: a marker that lags behind (a
// commit whose marker was never written, or emptied between the marker and
// the spool) sends again what the database has, which record_id makes one
// row; a line cut short at the end counts for nothing, now or later.
TEST(DatabaseSpool, AMarkerThatLagsSendsAgainAndALineCutShortIsLeftOut) {
    testsupport::TempDir dir;
    const std::string record = dir.At("units.jsonl");
    dir.WriteText("units.jsonl.spool.jsonl", "{\"n\":1}\n{\"n\":2}\n{\"n\":");
    dir.WriteText("units.jsonl.spool.done", "8\n");  // past line 1
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{"{\"n\":2}"}));
    std::string reason;
    {
        auto spool = Spool::Open(record, reason);
        ASSERT_TRUE(spool->Append("{\"n\":3}", reason));
    }
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}"}));
    // A marker beyond the spool (the spool emptied by hand): all of it again.
    dir.WriteText("units.jsonl.spool.done", "100000\n");
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

// Lines the record file got after the spool's last (killed between the two,
// or written by a port's process whose supervisor was gone) are spooled at
// the next start: after the last line waiting, or after the last committed
// once the spool was emptied; never the file's past before any spooling.
TEST(DatabaseSpool, RecordLinesAfterTheSpoolsLastAreTakenAtTheNextStart) {
    testsupport::TempDir dir;
    const std::string record = dir.At("units.jsonl");
    const auto line = [](const char* id) { return std::string("{\"unit\":null,\"record_id\":\"") + id + "\"}"; };
    dir.WriteText("units.jsonl", line("a") + "\n" + line("b") + "\n" + line("c") + "\n");
    EXPECT_EQ(Waiting(record), std::vector<std::string>{}) << "a first start sends none of the file's past";
    std::string reason;
    {
        auto spool = Spool::Open(record, reason);
        ASSERT_TRUE(spool->Append(line("b"), reason));
    }
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{line("b"), line("c")}));
    {
        auto spool = Spool::Open(record, reason);
        ASSERT_TRUE(spool->Committed(2, reason)) << reason;
    }
    dir.WriteText("units.jsonl", ReadText(record) + line("d") + "\n");
    EXPECT_EQ(Waiting(record), (std::vector<std::string>{line("d")}));
}

TEST(DatabaseTarget, AConnectionStringWithAPasswordIsRefusedWithoutRepeatingIt) {
    const struct {
        const char* conninfo;
        bool refused;
    } cases[] = {
        {"host=/run/postgresql dbname=line3 user=station", false},
        {"postgresql://station@db.plant.example:5432/line3?sslmode=require", false},
        {"host=db dbname=line3 password=s3cret-Pw", true},
        {"postgresql://station:s3cret-Pw@db/line3", true},
        {"postgresql://station@db/line3?password=s3cret-Pw", true},
        {"host=db passwort=s3cret-Pw", true},  // not an option libpq knows
        {"", true},
    };
    for (const auto& c : cases) {
        const auto problem = records::database::ConnInfoProblem(c.conninfo);
        EXPECT_EQ(problem.has_value(), c.refused) << c.conninfo;
        if (problem) {
            EXPECT_EQ(problem->find("s3cret-Pw"), std::string::npos) << *problem;
        }
    }
}

TEST(DatabaseTarget, APasswordFileIsTakenOnlyAsTheUsersOwnOfMode0600) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteText("db.password", "s3cret-Pw\nignored\n");
    std::string problem;
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_FALSE(records::database::ReadPasswordFile(file, problem));
    EXPECT_NE(problem.find("may be read by others"), std::string::npos) << problem;
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    problem.clear();
    EXPECT_EQ(records::database::ReadPasswordFile(file, problem).value_or(""), "s3cret-Pw") << problem;
    const std::string link = dir.At("link.password");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(records::database::ReadPasswordFile(link, problem));
    EXPECT_NE(problem.find("symbolic link"), std::string::npos) << problem;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(records::database::ReadPasswordFile(file, problem));
        EXPECT_NE(problem.find("not this user's own"), std::string::npos) << problem;
    }
}

}  // namespace
