// A station's records in a PostgreSQL server of the test's own, as the
// real program sends them against simulated readers: through the server
// stopped and started again, a station killed between its record file and
// the database, a wrong password, and a unit's history across two stations.
// The password shows nowhere: no output, record, spool or command line.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <memory>
#include <set>
#include <thread>

#include "image/ImageIdentity.h"
#include "sim/ReaderSim.h"
#include "sim/UnitPlayer.h"
#include "tests/core/TestCore.h"
#include "tests/support/Faults.h"
#include "tests/support/Observed.h"
#include "tests/support/PgServer.h"
#include "tests/support/RecordSchema.h"
#include "tests/support/TestBuild.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;

constexpr int kTimerScale = 20;

// A port on loopback that nothing listens on now.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The body of GET `path` from the station's service ("" when none came).
std::string HttpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

class StationDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.Problem(), ""); }
    std::string Link(int n) const { return dir.At("fixture") + std::to_string(n); }
    // A job of `fixtures` fixtures whose records go to the server, its
    // password in a file of mode 0600 (`password` unless another is given).
    std::string Job(const std::string& name, int fixtures, const std::string& extra = {},
                    const std::string& password = {}) const {
        const std::string secret = dir.WriteText(name + ".password", (password.empty() ? server.Password() : password) + "\n");
        ::chmod(secret.c_str(), 0600);
        std::string text = R"({"name": "TVK db", "image": "TVK_db.bin", "sha256": ")" + sha256 + R"(", "record": ")" +
                           name + R"(.jsonl", "database": ")" + server.ConnInfo() +
                           R"(", "database_password_file": ")" + name + R"(.password", )" + extra + R"("fixtures": [)";
        for (int n = 1; n <= fixtures; ++n)
            text += std::string(n > 1 ? ", " : "") + R"({"port": ")" + Link(n) + R"(", "label": "F)" +
                    std::to_string(n) + "\"}";
        return dir.WriteText(name + ".json", text + "]}\n");
    }
    testsupport::Launch Station(const std::string& job, const std::string& output) const {
        testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = {"--job", job};
        launch.output = output;
        return launch;
    }
    void Readers(int count, int units) {
        for (int n = 1; n <= count; ++n) {
            readers.push_back(std::make_unique<sim::ReaderSim>());
            readers.back()->Link(Link(n));
            sim::UnitOptions options;
            options.units = units;
            options.gap = 200ms;
            players.push_back(std::make_unique<sim::UnitPlayer>(*readers.back(), options));
        }
    }
    // The record file's unit lines' record_ids, in the file's order, and the database's in its order.
    static std::vector<std::string> FileIds(const std::string& record) {
        std::vector<std::string> ids;
        for (const QJsonObject& u : testsupport::UnitRecords(record)) ids.push_back(u["record_id"].toString().toStdString());
        return ids;
    }
    std::vector<std::string> DatabaseIds() const {
        std::vector<std::string> ids;
        for (const auto& row : server.Query("SELECT record_id FROM ravezo1r.unit_records ORDER BY id"))
            ids.push_back(row.at(0));
        return ids;
    }
    std::size_t DatabaseUnits() const {
        const auto rows = server.Query("SELECT count(*) FROM ravezo1r.unit_records");
        return rows.size() == 1 && rows[0][0].rfind("error", 0) != 0 ? std::stoul(rows[0][0]) : 0;
    }
    // Every process's command line, for the password.
    static std::string CommandLines() {
        std::string all;
        if (DIR* proc = ::opendir("/proc")) {
            while (const dirent* e = ::readdir(proc))
                if (e->d_name[0] >= '0' && e->d_name[0] <= '9') all += ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
            ::closedir(proc);
        }
        return all;
    }
    void ExpectNoPassword(const std::vector<std::string>& files) const {
        for (const std::string& f : files)
            EXPECT_EQ(ReadFile(f).find(server.Password()), std::string::npos) << "the password is in " << f;
    }

    testsupport::TempDir dir;
    testsupport::PgServer server;
    const std::vector<std::uint8_t> bytes = testsupport::Pattern(1500, 23);
    std::string image = dir.Write("TVK_db.bin", bytes);
    std::string sha256 = image::ImageIdentity::Of(bytes, image).sha256;
    std::vector<std::unique_ptr<sim::ReaderSim>> readers;
    std::vector<std::unique_ptr<sim::UnitPlayer>> players;
};

// Sixteen fixtures flash on while the server is stopped for 20 s: the
// station says so once, every record waits and then reaches the database
// exactly once, in the order of the record file, which is whole.
TEST_F(StationDatabaseTest, SixteenFixturesFlashThroughTheDatabaseStoppedAndEveryRecordArrivesOnceInOrder) {
    const std::string job = Job("line", 16), record = dir.At("line.jsonl"), output = dir.At("out");
    Readers(16, 1000);
    testsupport::Program tool(Station(job, output));
    ASSERT_TRUE(testsupport::PollUntil([&] { return DatabaseUnits() >= 16; }, 60s)) << ReadFile(output);
    EXPECT_EQ(CommandLines().find(server.Password()), std::string::npos) << "the password is on a command line";
    ASSERT_TRUE(server.Stop()) << server.Problem();
    const std::size_t before = FileIds(record).size();
    std::this_thread::sleep_for(20s);
    const std::size_t during = FileIds(record).size();
    EXPECT_GT(during, before + 16) << "the fixtures went on while the database was away\n" << ReadFile(output);
    ASSERT_TRUE(server.Start()) << server.Problem();
    ASSERT_TRUE(testsupport::PollUntil([&] { return DatabaseUnits() >= during; }, 60s)) << ReadFile(output);
    tool.Signal(SIGINT);
    EXPECT_LT(tool.Wait(30s).value_or(2000), 1000) << ReadFile(output);

    EXPECT_EQ(DatabaseIds(), FileIds(record)) << "every record once, in the file's order";
    EXPECT_EQ(testsupport::RecordProblems(record), "");
    EXPECT_EQ(server.Query("SELECT count(*) FROM ravezo1r.summaries").at(0).at(0), "1");
    EXPECT_EQ(testsupport::LinesWith(ReadFile(output), "database away").size(), 1u) << ReadFile(output);
    EXPECT_EQ(testsupport::LinesWith(ReadFile(output), "database reached again").size(), 1u) << ReadFile(output);
    ExpectNoPassword({output, record, record + ".spool.jsonl"});
}

// Killed (SIGKILL) with records in the file that the database has not
// committed (it was stopped as they were written; a port's process whose
// supervisor is gone writes its unit's record itself): started again with
// the database up, it sends them first, and each is in the database once.
TEST_F(StationDatabaseTest, AStationKilledBeforeItsInsertSendsTheRecordAfterARestartExactlyOnce) {
    const std::string job = Job("kill", 2), record = dir.At("kill.jsonl");
    Readers(2, 1000);
    std::size_t inFile = 0;
    {
        testsupport::Program tool(Station(job, dir.At("first")));
        ASSERT_TRUE(testsupport::PollUntil([&] { return DatabaseUnits() >= 2; }, 60s)) << ReadFile(dir.At("first"));
        ASSERT_TRUE(server.Stop()) << server.Problem();
        const std::size_t at = FileIds(record).size();
        ASSERT_TRUE(testsupport::PollUntil([&] { return FileIds(record).size() >= at + 3; }, 60s));
        tool.Signal(SIGKILL);
        tool.Wait(10s);
        inFile = FileIds(record).size();
    }
    ASSERT_TRUE(server.Start()) << server.Problem();
    ASSERT_LT(DatabaseUnits(), inFile) << "the records written while it was stopped are not in the database yet";
    players.clear();  // no unit more: only what waits is sent
    const std::string second = dir.At("second");
    testsupport::Program tool(Station(job, second));
    ASSERT_TRUE(testsupport::PollUntil([&] { return DatabaseUnits() >= inFile; }, 60s)) << ReadFile(second);
    tool.Signal(SIGINT);
    tool.Wait(30s);
    EXPECT_EQ(DatabaseIds(), FileIds(record)) << ReadFile(dir.At("first")) << "\n---\n" << ReadFile(second) << "\n---\n"
                                              << ReadFile(record) << "\n---\n" << ReadFile(record + ".spool.jsonl");
    EXPECT_NE(ReadFile(second).find("records from before wait in the spool"), std::string::npos) << ReadFile(second);
}

// A wrong password: the station runs and records, its records wait in the
// spool, it warns once, and it ends as a station ends.
TEST_F(StationDatabaseTest, AWrongPasswordLetsTheStationRunItsRecordsWaitingWithOneWarning) {
    const int port = FreePort();
    const std::string job = Job("wrong", 2, R"("listen": "127.0.0.1:)" + std::to_string(port) + "\", ",
                                "not-the-password"),
                      record = dir.At("wrong.jsonl"), output = dir.At("out");
    Readers(2, 1000);
    testsupport::Program tool(Station(job, output));
    ASSERT_TRUE(testsupport::PollUntil([&] { return FileIds(record).size() >= 4; }, 60s)) << ReadFile(output);
    // Long enough for the sink to have tried again (1 s, 2 s, ...).
    std::this_thread::sleep_for(4s);
    // The station's service says so, with the records waiting.
    const QJsonObject database = QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(port, "/api/v1/station")))
                                     .object()["database"]
                                     .toObject();
    EXPECT_TRUE(database["away"].toBool());
    EXPECT_GE(database["waiting"].toInt(), 4);
    EXPECT_TRUE(database["problem"].toString().contains("password authentication failed"));
    tool.Signal(SIGINT);
    const auto code = tool.Wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(*code, 1000) << "ended by a signal of its own\n" << ReadFile(output);
    const std::string out = ReadFile(output);
    const auto warnings = testsupport::LinesWith(out, "database away");
    ASSERT_EQ(warnings.size(), 1u) << out;
    EXPECT_NE(warnings[0].find("password authentication failed"), std::string::npos) << warnings[0];
    EXPECT_EQ(DatabaseUnits(), 0u);
    // Each unit's line and the summary wait in the spool.
    EXPECT_EQ(testsupport::LinesWith(ReadFile(record + ".spool.jsonl"), "\"record_id\"").size(), FileIds(record).size() + 1);
    EXPECT_NE(out.find("records wait in the spool"), std::string::npos) << out;
    ExpectNoPassword({output, record, record + ".spool.jsonl"});
}

// Two stations with a serial range each from 1000 into one database: the
// history of serial 1000 has both units, oldest first; a record file has its
// own; a serial never flashed is none (exit 1). The README's queries run on
// what they left; a database of a newer schema is refused.
TEST_F(StationDatabaseTest, TheHistoryFindsAUnitAcrossTwoStationsAndANewerSchemaIsRefused) {
    const std::string serial = R"("serial": {"offset": 100, "format": "ascii-dec", "width": 8, "first": 1000, "last": 1999}, )";
    Readers(1, 1000);
    for (const char* name : {"east", "west"}) {
        const std::string output = dir.At(std::string(name) + ".out"), record = dir.At(std::string(name) + ".jsonl");
        testsupport::Program tool(Station(Job(name, 1, serial), output));
        ASSERT_TRUE(testsupport::PollUntil([&] { return FileIds(record).size() >= 2; }, 60s)) << ReadFile(output);
        tool.Signal(SIGINT);
        tool.Wait(30s);
    }
    const std::string pgpass = dir.WriteText("pgpass", "*:*:*:postgres:" + server.Password() + "\n");
    ::chmod(pgpass.c_str(), 0600);
    const auto history = [&](std::vector<std::string> args, const std::string& output) {
        testsupport::Launch launch = testsupport::TestBuildLaunch(RAVEZO1R_TEST_BUILD_PROGRAM, dir.Path(), kTimerScale);
        launch.args = std::move(args);
        launch.env["PGPASSFILE"] = pgpass;
        launch.output = output;
        testsupport::Program tool(launch);
        return tool.Wait(30s).value_or(-1);
    };
    ASSERT_EQ(history({"--history", "1000", "--database", server.ConnInfo()}, dir.At("h1")), 0) << ReadFile(dir.At("h1"));
    const std::vector<std::string> lines = testsupport::LinesWith(ReadFile(dir.At("h1")), "TVK db");
    ASSERT_EQ(lines.size(), 2u) << ReadFile(dir.At("h1"));
    EXPECT_LT(lines[0].substr(0, 24), lines[1].substr(0, 24)) << "oldest first";
    for (const std::string& line : lines) EXPECT_NE(line.find("  F1  TVK db  complete  -  "), std::string::npos) << line;
    EXPECT_EQ(history({"--history", "1000", "--record", dir.At("east.jsonl")}, dir.At("h2")), 0);
    EXPECT_EQ(testsupport::LinesWith(ReadFile(dir.At("h2")), "TVK db"), std::vector<std::string>{lines[0]});
    EXPECT_EQ(history({"--history", "999", "--database", server.ConnInfo()}, dir.At("h3")), 1) << ReadFile(dir.At("h3"));

    // The README's example queries run on the schema, and its unit's history is these two.
    const std::string readme = ReadFile(README);
    const auto begin = readme.find("```sql\n"), end = readme.find("```", begin + 7);
    ASSERT_NE(begin, std::string::npos);
    std::string queries = readme.substr(begin + 7, end - begin - 7), query;
    int run = 0;
    for (std::size_t at = 0, semicolon; (semicolon = queries.find(';', at)) != std::string::npos; at = semicolon + 1) {
        query = queries.substr(at, semicolon - at);
        for (std::size_t p = 0; (p = query.find("SN123", p)) != std::string::npos;) query.replace(p, 5, "1000");
        const auto rows = server.Query(query);
        ASSERT_FALSE(!rows.empty() && rows[0].size() == 1 && rows[0][0].rfind("error", 0) == 0) << query << rows[0][0];
        if (run++ == 0) {
            EXPECT_EQ(rows.size(), 2u) << query;
        }
    }
    EXPECT_EQ(run, 3);

    // A newer tool's schema is refused at the start, before anything is sent.
    server.Query("INSERT INTO ravezo1r.schema_version (version) VALUES (2)");
    const std::string refused = dir.At("newer.out");
    testsupport::Program newer(Station(Job("east", 1, serial), refused));
    EXPECT_EQ(newer.Wait(30s), 3) << ReadFile(refused);
    EXPECT_NE(ReadFile(refused).find("the database's schema is version 2, newer than this tool's 1"), std::string::npos)
        << ReadFile(refused);
}

}  // namespace
