// Commands for test equipment, over HTTP and the control port, and who may
// give them: none without the station's token or with a wrong one; every
// refusal of the station answered with its code; every command taken logged
// with its peer, never the token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

using station::CommandAnswer;
using station::HoldFixture;
using station::ReleaseFixture;
using station::ResumeFixture;
using station::StartUnit;
using station::StopStation;

// Sends a table of commands over HTTP, then looks at what reached the fake station, what was
// logged and what a refusal by the station turns into. The order of the table matters: the
// commands and log lines are checked by index afterwards.
TEST(ServiceCommandTest, HttpCommandsNeedTheTokenAndCarryTheStationsAnswer) {
    ServiceBench bench;
    bench.source.Start();
    const std::string token = bench.Token();
    // The length is settled first because a case below cuts the token to 63 characters, which must
    // leave it exactly one short.
    ASSERT_EQ(token.size(), 64u);  // 256 bits, in hex
    const Where& http = bench.http;
    // The token with its first digit another: wrong by one character.
    const std::string wrong = (token[0] == '0' ? "1" : "0") + token.substr(1);
    const struct {
        const char* target;
        const char* body;
        // Absent and empty are two cases: nullopt sends no Authorization header, an empty string
        // sends "Bearer" with no token behind it. Both must give 401.
        std::optional<std::string> token;
        int status;
        const char* code;  // "" when taken
    } cases[] = {
        {"/api/v1/fixtures/3/start", "", std::nullopt, 401, "unauthorized"},
        {"/api/v1/fixtures/3/start", "", wrong, 401, "unauthorized"},
        {"/api/v1/fixtures/3/start", "", token.substr(0, 63), 401, "unauthorized"},
        {"/api/v1/stop", "", std::string(), 401, "unauthorized"},
        {"/api/v1/fixtures/3/start", R"({"unit":"SN123"})", token, 200, ""},
        {"/api/v1/fixtures/right/hold", "", token, 200, ""},
        {"/api/v1/fixtures/2/resume", "", token, 200, ""},
        {"/api/v1/stop", "", token, 200, ""},
        {"/api/v1/fixtures/right/release", R"({"by":"Jane Doe"})", token, 200, ""},
        {"/api/v1/fixtures/right/release", "", token, 400, "bad-request"},
        {"/api/v1/fixtures/right/release", R"({"by":"Jane","at":"now"})", token, 400, "bad-request"},
        {"/api/v1/fixtures/9/start", "", token, 404, "unknown-fixture"},
        {"/api/v1/fixtures/3/start", R"({"unit":"SN 123"})", token, 400, "bad-request"},
        {"/api/v1/fixtures/3/start", R"({"unit":"SN123","colour":"red"})", token, 400, "bad-request"},
        {"/api/v1/fixtures/3/start", "[1]", token, 400, "bad-request"},
    };
    std::vector<std::pair<std::string, std::string>> documents;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + std::string(" ") + c.body);
        const HttpAnswer answer = Post(http, c.target, c.body, c.token);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Code gives "" when the answer has no error, which is what a taken command must show.
        EXPECT_EQ(Code(answer), c.code);
        EXPECT_EQ(answer.json.value("taken").toBool(), std::string(c.code).empty());
        // HTTP asks that a 401 name the scheme to authenticate with.
        if (answer.status == 401) {
            EXPECT_EQ(answer.headers.at("www-authenticate"), "Bearer");
        }
        // Taken and refused answers alike must fit the one definition, so both kinds are recorded
        // under the same name.
        documents.emplace_back("commandAnswer", answer.body);
    }
    // The station got the five taken, as commands of its own.
    ASSERT_EQ(bench.source.commands.size(), 5u);
    const auto* start = std::get_if<StartUnit>(&bench.source.commands[0]);
    ASSERT_TRUE(start);
    // Position 3 in the path arrives as index 2.
    EXPECT_EQ(start->fixture, 2u);
    EXPECT_EQ(start->unit, "SN123");
    // Held by its label "right" and resumed by its position 2, the same fixture arrives as index 1
    // both times.
    EXPECT_EQ(std::get<HoldFixture>(bench.source.commands[1]).fixture, 1u);
    EXPECT_EQ(std::get<ResumeFixture>(bench.source.commands[2]).fixture, 1u);
    EXPECT_TRUE(std::holds_alternative<StopStation>(bench.source.commands[3]));
    EXPECT_EQ(std::get<ReleaseFixture>(bench.source.commands[4]).fixture, 1u);
    EXPECT_EQ(std::get<ReleaseFixture>(bench.source.commands[4]).by, "Jane Doe");
    ASSERT_EQ(bench.source.logs.size(), 5u);
    // The log gives the position with the label in brackets, or the port where the label is empty:
    // fixture 3 is "3 (COM7)", fixture 2 is "2 (right)".
    EXPECT_EQ(bench.source.logs[0], "command START 3 (COM7) unit=SN123 from 127.0.0.1 (http)");
    EXPECT_EQ(bench.source.logs[1], "command HOLD 2 (right) from 127.0.0.1 (http)");

    // A refusal of the station is answered with its code, never queued.
    const struct {
        // The codes the station may refuse with and the HTTP status for each: a conflict with its
        // present state is 409, a fixture it does not know is 404.
        const char* code;
        int status;
    } refusals[] = {{"busy", 409}, {"port-error", 409}, {"held", 409}, {"no-unit", 409}, {"stopped", 409},
                    {"unknown-fixture", 404}};
    for (const auto& r : refusals) {
        // The hook refers to `r`, so it holds good for this turn of the loop alone and is replaced
        // in the next. A command that is to reach the station after the loop needs a hook of its
        // own first.
        bench.source.answer = [&](const station::StationCommand&) {
            return CommandAnswer{false, r.code, std::string("the station says ") + r.code};
        };
        const HttpAnswer answer = Post(http, "/api/v1/fixtures/1/start", "", token);
        // The request itself is the same valid one each time, so the status can come only from the
        // code in the station's answer.
        EXPECT_EQ(answer.status, r.status) << r.code;
        EXPECT_EQ(Code(answer), r.code);
        EXPECT_EQ(answer.json.value("error").toObject().value("text").toString().toStdString(),
                  std::string("the station says ") + r.code);
        documents.emplace_back("commandAnswer", answer.body);
    }
    // Still the five from the table, after six refusals.
    EXPECT_EQ(bench.source.logs.size(), 5u);  // refused: not logged as taken

    // A command is a POST; reading is a GET.
    const HttpAnswer get = Get(http, "/api/v1/fixtures/1/start");
    // HTTP requires a 405 to list the permitted methods in Allow, so the header is checked both
    // ways round.
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.headers.at("allow"), "POST");
    documents.emplace_back("errorAnswer", get.body);
    // Sent with the right token, so that the refusal is about the method and not about who asks.
    const HttpAnswer post = Post(http, "/api/v1/station", "", token);
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers.at("allow"), "GET");

    // The token is said nowhere: not in an answer, a log line or at the start.
    for (const char* target : {"/api/v1/station", "/api/v1/fixtures", "/metrics", "/", "/page.js"})
        EXPECT_EQ(Get(http, target).body.find(token), std::string::npos) << target;
    // A search for the whole token, after commands were taken and refused, so that both paths had
    // the chance to write it.
    for (const std::string& line : bench.source.logs) EXPECT_EQ(line.find(token), std::string::npos);
    for (const std::string& line : bench.service.StartLines()) EXPECT_EQ(line.find(token), std::string::npos);
    EXPECT_EQ(SchemaProblems(documents), "");
}

// Holds one conversation on a single connection and compares everything received with the
// transcript so far. Permission belongs to the connection: RESULT is answered before AUTH, START
// is not, and after the right token commands are taken without giving it again.
TEST(ServiceCommandTest, TheControlPortSpeaksOneLineForEachLine) {
    ServiceBench bench;
    bench.source.Start();
    FakeSource& s = bench.source;
    // Sets up one fixture for each RESULT answer: 1 has passed, 2 has failed, 3 is in flight and 4
    // has ended nothing, hence PASS, FAIL, BUSY and NONE below.
    for (std::size_t i = 0; i < 4; ++i) s.Waiting(i);
    s.Programming(0, 100);
    s.Ends(0, "complete", "completion", "", "SN-7");
    s.Programming(1, 50);
    s.Ends(1, "failed", "program", "TimeOut");
    s.Programming(2, 30);
    const std::string token = bench.Token();

    Connection c(bench.control);
    ASSERT_TRUE(c.Connected());
    // Each line sent and the answer it gets, in order.
    const std::pair<std::string, std::string> transcript[] = {
        {"START 3 unit=SN123", "ERR unauthorized a command needs the station's token"},
        {"RESULT 1", "PASS seconds=12.5 unit=SN-7"},
        {"RESULT right", "FAIL program TimeOut"},
        {"RESULT 3", "BUSY"},
        {"RESULT 4", "NONE"},
        {"RESULT 5", "ERR unknown-fixture no fixture 5 (the station has 4)"},
        {"AUTH nonsense", "ERR unauthorized that is not the station's token"},
        {"AUTH " + token, "OK"},
        {"START 4 unit=SN123", "OK"},
        {"start spare", "OK"},
        {"HOLD 2", "OK"},
        {"RESUME 2", "OK"},
        {"RELEASE right Jane  Doe ", "OK"},
        {"RELEASE right", "ERR bad-command RELEASE takes a fixture and who releases it: RELEASE <n> <name>"},
        {"STOP", "OK"},
        {"START 9", "ERR unknown-fixture no fixture 9 (the station has 4)"},
        {"START 4 unit=", "ERR bad-command START's second word is unit=<id>"},
        {"START 4 serial=1", "ERR bad-command START's second word is unit=<id>"},
        {"HOLD", "ERR bad-command HOLD takes a fixture: HOLD <n>"},
        {"FLASH 4", "ERR unknown-command no such command (AUTH, START, HOLD, RESUME, RELEASE, STOP, RESULT, EVENTS): FLASH"},
        {"", "ERR bad-command an empty line"},
        {"EVENTS", "OK"},
    };
    std::string expected;
    for (const auto& [line, answer] : transcript) {
        // Lines go out here with "\r\n" and further down with "\n" alone; the port has to take
        // both.
        c.Send(line + "\r\n");
        // The whole text is waited for, not the one answer, because an "OK" from an earlier line
        // would satisfy the wait at once.
        expected += answer + "\n";
        ASSERT_TRUE(c.WaitFor(expected)) << line << "\n" << c.Received();
    }
    // The wait is met as soon as the text is contained; equality shows that nothing else was sent
    // before, between or after.
    EXPECT_EQ(c.Received(), expected);
    // START 4, start spare, HOLD, RESUME, RELEASE and STOP. The START before AUTH and the
    // malformed lines have left no command behind.
    ASSERT_EQ(s.commands.size(), 6u);
    EXPECT_EQ(std::get<StartUnit>(s.commands[0]).unit, "SN123");
    // The line sent ends in a blank, which is dropped, while the two blanks between the names
    // stay.
    EXPECT_EQ(std::get<ReleaseFixture>(s.commands[4]).by, "Jane  Doe") << "the rest of the line, its inner spaces kept";
    // Sent as "start spare": the verb in lower case and the fixture by label, index 3.
    EXPECT_EQ(std::get<StartUnit>(s.commands[1]).fixture, 3u);
    // The first entry is the START given after AUTH, so the one refused for lack of a token was
    // not logged.
    EXPECT_EQ(s.logs[0], "command START 4 (spare) unit=SN123 from 127.0.0.1 (control port)");

    // A refusal is the station's code and text; the subscription's lines
    // come as units end, whoever started them.
    s.answer = [](const station::StationCommand&) { return CommandAnswer{false, "busy", "a unit is in flight"}; };
    // The connection is already subscribed, so answers and events now share one stream, and the
    // expected text grows by both in order.
    c.Send("START 3\n");
    expected += "ERR busy a unit is in flight\n";
    ASSERT_TRUE(c.WaitFor(expected)) << c.Received();
    // The reason holds a real escape character. The line must carry it as the four visible
    // characters \x1b, so that text from a device cannot act on a terminal that shows it.
    s.Ends(2, "failed", "verify", "Checksum mismatch: reader 9BC3\x1b[8m, image 9B36");
    expected += "EVENT 3 FAIL verify Checksum mismatch: reader 9BC3\\x1b[8m, image 9B36\n";
    ASSERT_TRUE(c.WaitFor(expected)) << c.Received();
    s.Programming(3, 100);
    // The subscription is still in force after the first event: one EVENTS line is enough for both
    // units.
    s.Ends(3, "complete", "completion", "", "SN123");
    expected += "EVENT 4 PASS seconds=12.5 unit=SN123\n";
    ASSERT_TRUE(c.WaitFor(expected)) << c.Received();
    EXPECT_EQ(c.Received(), expected);

    // Three wrong tokens and the connection is closed.
    Connection guess(bench.control);
    // Sent without waiting between them, so the service may find several lines in one read and
    // must still answer them one by one.
    for (int i = 0; i < 3; ++i) guess.Send("AUTH guess" + std::to_string(i) + "\n");
    // Waiting for the close first makes the text below final: the third answer has to arrive
    // before the connection goes, and nothing can follow it.
    EXPECT_TRUE(guess.WaitClosed());
    EXPECT_EQ(guess.Received(),
              "ERR unauthorized that is not the station's token\nERR unauthorized that is not the station's token\n"
              "ERR unauthorized that is not the station's token; closing\n");
    // Here the token itself was sent as a line, in AUTH, so the log must not simply repeat the
    // lines received.
    for (const std::string& line : s.logs) EXPECT_EQ(line.find(token), std::string::npos);
}

}  // namespace
}  // namespace servicetest
