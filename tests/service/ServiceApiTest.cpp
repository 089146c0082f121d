// The read-only API through a scripted shift of a fake station: every answer
// valid against the schema, and saying what the station shows.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "station/FixtureFace.h"
#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

using station::ColoursOf;
using station::Tone;

// toString gives an empty string for a value that is not a string, so a null, a number or an
// absent field compares as "" here.
std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

// Each answer with the $defs name it must be valid against.
struct Answers {
    // Pairs of a definition name and the raw body, in the form SchemaProblems takes, so the whole
    // list goes to the validator in one run at the end.
    std::vector<std::pair<std::string, std::string>> documents;
    // Hands the answer back unchanged, so a request can be recorded and checked in one expression.
    // The body is recorded whatever its status, which is why error answers are added under
    // "errorAnswer".
    HttpAnswer Add(const std::string& definition, const HttpAnswer& answer) {
        documents.emplace_back(definition, answer.body);
        return answer;
    }
};

// Walks one station through a shift in order: not started, programming, ended units, a restart and
// the end. Later expectations count on the earlier steps, so a unit added or moved here changes
// the totals, the sequence numbers and the last results checked further down.
TEST(ServiceApiTest, AShiftsAnswersAreValidAndSayWhatTheStationShows) {
    ServiceBench bench;
    Answers answers;
    const Where& http = bench.http;

    // Before the station starts: no fixtures, nulls, no start.
    HttpAnswer station = answers.Add("stationAnswer", Get(http, "/api/v1/station"));
    // An assertion, not an expectation: without a first good answer the checks that follow would
    // only repeat the same failure.
    ASSERT_EQ(station.status, 200) << station.body;
    EXPECT_TRUE(station.json.value("started").isNull());
    EXPECT_EQ(station.json.value("fixtures").toInt(), 0);
    answers.Add("fixturesAnswer", Get(http, "/api/v1/fixtures"));
    EXPECT_EQ(answers.Add("errorAnswer", Get(http, "/api/v1/fixtures/1")).status, 404);

    bench.source.Start();
    FakeSource& s = bench.source;
    // The fake counts fixtures from 0, the API from 1: s.Programming(1, 40) is seen at
    // /api/v1/fixtures/2.
    for (std::size_t i = 0; i < 4; ++i) s.Waiting(i);
    answers.Add("fixturesAnswer", Get(http, "/api/v1/fixtures"));
    s.Programming(1, 40);
    s.Programming(2, 100);
    // The first unit to end, so it gets sequence 1; the three failures after it get 2, 3 and 4. In
    // this test a unit is put in programming before it ends.
    s.Ends(2, "complete", "completion", "", "SN-0001");
    for (int n = 0; n < 3; ++n) {  // the spare fails thrice: check the fixture
        s.Programming(3, 50);
        s.Ends(3, "failed", "verify", "Checksum mismatch: reader 9BC3, image 9B36");
    }
    // The trailing blank in the problem text is deliberate input: the fixture's answer is compared
    // with it below, blank included.
    s.PortError(0, "Error accessing specified device (Error: 16) ", "held by minicom (pid 4242)");

    station = answers.Add("stationAnswer", Get(http, "/api/v1/station"));
    const QJsonObject totals = station.json.value("totals").toObject();
    // One pass on fixture 3 and three failures on fixture 4 make 4 units. The unit still
    // programming on fixture 2 is not counted, nor is the port error on fixture 1.
    EXPECT_EQ(totals.value("units").toInt(), 4);
    EXPECT_EQ(totals.value("passed").toInt(), 1);
    EXPECT_EQ(totals.value("failed").toInt(), 3);
    // The yield is a fraction, not a percentage: 1 passed of 4 units is 0.25.
    EXPECT_NEAR(totals.value("yield").toDouble(), 0.25, 1e-9);
    // Nothing in this test sets the job, the image or the record's name; these values have to
    // agree with what the fake station reports.
    EXPECT_EQ(Str(station.json.value("job")), "TVK-200 line 3");
    EXPECT_EQ(Str(station.json.value("image").toObject().value("name")), "TVK_2.1.bin");
    EXPECT_EQ(Str(station.json.value("image").toObject().value("checksum")), "9B36");
    EXPECT_EQ(Str(station.json.value("record")), "units.jsonl");
    EXPECT_TRUE(station.json.value("running").toBool());
    // Kept to be compared with the start given after the restart, which must differ.
    const std::string started = Str(station.json.value("started"));
    EXPECT_FALSE(started.empty());

    const HttpAnswer fixtures = answers.Add("fixturesAnswer", Get(http, "/api/v1/fixtures"));
    const QJsonArray list = fixtures.json.value("fixtures").toArray();
    ASSERT_EQ(list.size(), 4);
    // Each fixture as its tile shows it: state, words, colours from the faces.
    const struct {
        // One row for each fixture, in the order of the list. The tone stands for a pair of
        // colours looked up with ColoursOf, so a change of palette there needs no change in this
        // table.
        const char* state;
        const char* word;
        Tone tone;
        const char* instruction;
    } expected[] = {
        {"port-error", "PORT ERROR", Tone::Problem, ""},
        {"downloading", "PROGRAMMING", Tone::Busy, ""},
        {"remove", "PASS", Tone::Pass, "REMOVE THE UNIT"},
        {"remove", "FAIL", Tone::Fail, "REMOVE THE UNIT"},
    };
    for (int i = 0; i < 4; ++i) {
        const QJsonObject f = list[i].toObject();
        const QJsonObject face = f.value("face").toObject();
        SCOPED_TRACE(i);
        EXPECT_EQ(f.value("fixture").toInt(), i + 1);
        EXPECT_EQ(Str(f.value("state")), expected[i].state);
        EXPECT_EQ(Str(face.value("word")), expected[i].word);
        EXPECT_EQ(Str(face.value("instruction")), expected[i].instruction);
        EXPECT_EQ(Str(face.value("background")), ColoursOf(expected[i].tone).background);
        EXPECT_EQ(Str(face.value("text")), ColoursOf(expected[i].tone).text);
    }
    const QJsonObject programming = list[1].toObject();
    EXPECT_EQ(Str(programming.value("step")), "program");
    // The percentage is given twice, in the progress and in the face, and both must say the 40
    // handed to Programming.
    EXPECT_EQ(programming.value("progress").toObject().value("percent").toInt(), 40);
    EXPECT_EQ(programming.value("face").toObject().value("percent").toInt(), 40);
    const QJsonObject portError = list[0].toObject();
    EXPECT_EQ(Str(portError.value("problem")), "Error accessing specified device (Error: 16) ");
    EXPECT_EQ(Str(portError.value("hint")), "held by minicom (pid 4242)");
    const QJsonObject failing = list[3].toObject();
    // The flag, too, stands both on the fixture and in its face. It is expected here after three
    // failures in a row on this fixture.
    EXPECT_TRUE(failing.value("check_fixture").toBool());
    EXPECT_TRUE(failing.value("face").toObject().value("check_fixture").toBool());
    EXPECT_EQ(Str(failing.value("last").toObject().value("step")), "verify");
    EXPECT_EQ(Str(failing.value("last").toObject().value("reason")), "Checksum mismatch: reader 9BC3, image 9B36");
    EXPECT_EQ(failing.value("failed").toInt(), 3);

    // A fixture by its position or its label, the same; one that is not there.
    const HttpAnswer byPosition = answers.Add("fixtureAnswer", Get(http, "/api/v1/fixtures/4"));
    const HttpAnswer byLabel = answers.Add("fixtureAnswer", Get(http, "/api/v1/fixtures/spare"));
    // Compared byte for byte: the answer may not show by which of the two names the fixture was
    // asked for.
    EXPECT_EQ(byPosition.body, byLabel.body);
    EXPECT_EQ(Str(byLabel.json.value("fixture").toObject().value("port")), "COM8");
    // Positions run from 1 to 4, so 5 is just past the end and 0 just before the start. The last
    // path shows that the result below an unknown fixture gives the same error.
    for (const char* missing : {"/api/v1/fixtures/5", "/api/v1/fixtures/0", "/api/v1/fixtures/nobody",
                                "/api/v1/fixtures/5/result"}) {
        const HttpAnswer answer = answers.Add("errorAnswer", Get(http, missing));
        EXPECT_EQ(answer.status, 404) << missing;
        EXPECT_EQ(Str(answer.json.value("error").toObject().value("code")), "unknown-fixture") << missing;
    }

    // Last results: a pass with its unit's identity, a failure, busy, none.
    const HttpAnswer passed = answers.Add("resultAnswer", Get(http, "/api/v1/fixtures/3/result"));
    EXPECT_EQ(Str(passed.json.value("result").toObject().value("result")), "complete");
    EXPECT_EQ(Str(passed.json.value("result").toObject().value("unit")), "SN-0001");
    const HttpAnswer failed = answers.Add("resultAnswer", Get(http, "/api/v1/fixtures/spare/result"));
    EXPECT_EQ(Str(failed.json.value("result").toObject().value("step")), "verify");
    // Fixture 2 is still at 40 percent and has ended no unit. Its result is null like that of
    // fixture 1 below, and the busy flag is what tells the two apart.
    const HttpAnswer busy = answers.Add("resultAnswer", Get(http, "/api/v1/fixtures/2/result"));
    EXPECT_TRUE(busy.json.value("busy").toBool());
    EXPECT_TRUE(busy.json.value("result").isNull());
    const HttpAnswer none = answers.Add("resultAnswer", Get(http, "/api/v1/fixtures/left/result"));
    EXPECT_TRUE(none.json.value("result").isNull());
    EXPECT_FALSE(none.json.value("busy").toBool());

    // The last units, newest first, and those since a sequence number.
    const HttpAnswer units = answers.Add("unitsAnswer", Get(http, "/api/v1/units"));
    const QJsonArray all = units.json.value("units").toArray();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(units.json.value("last").toInt(), 4);
    // Newest first: index 0 holds sequence 4 and index 3 holds sequence 1, the pass on fixture 3.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i].toObject().value("sequence").toInt(), 4 - i);
    EXPECT_EQ(Str(all[3].toObject().value("name")), "COM7");  // fixture 3 has no label: its port
    // The number given is itself left out: since=2 gives units 4 and 3, so index 1 is unit 3.
    const HttpAnswer since = answers.Add("unitsAnswer", Get(http, "/api/v1/units?since=2"));
    ASSERT_EQ(since.json.value("units").toArray().size(), 2);
    EXPECT_EQ(since.json.value("units").toArray()[1].toObject().value("sequence").toInt(), 3);
    EXPECT_EQ(answers.Add("errorAnswer", Get(http, "/api/v1/units?since=two")).status, 400);

    // The station starts again: another start, the sequence from 1 again.
    s.Start();
    // After the restart a single unit runs and ends, so it is number 1 of the new start.
    s.Waiting(2);
    s.Programming(2, 100);
    s.Ends(2, "error", "program", "port process ended by signal 9");
    // A client that still holds number 3 from the former start gets no units, as 1 is not above 3.
    // The changed start and the lower last number are how it can tell that its number is out of
    // date.
    const HttpAnswer again = answers.Add("unitsAnswer", Get(http, "/api/v1/units?since=3"));
    EXPECT_NE(Str(again.json.value("started")), started);
    EXPECT_EQ(again.json.value("last").toInt(), 1);
    EXPECT_TRUE(again.json.value("units").toArray().isEmpty());
    const HttpAnswer error = answers.Add("resultAnswer", Get(http, "/api/v1/fixtures/3/result"));
    EXPECT_EQ(Str(error.json.value("result").toObject().value("result")), "error");
    bench.source.End();
    const HttpAnswer ended = answers.Add("stationAnswer", Get(http, "/api/v1/station"));
    EXPECT_FALSE(ended.json.value("running").toBool());

    // Comparing with "" makes a failure print what the validator said.
    EXPECT_EQ(SchemaProblems(answers.documents), "");
}

// Shows that the check closing the shift test can fail at all; a schema that let anything through
// would leave that one green.
TEST(ServiceApiTest, TheSchemaRefusesWhatTheAnswersMustNotBe) {
    // The validator itself: an answer that lacks a field, or has one too
    // many, or a state no fixture has, is refused.
    EXPECT_NE(SchemaProblems({{"stationAnswer", R"({"api":1,"started":null,"running":false})"}}), "");
    EXPECT_NE(SchemaProblems({{"errorAnswer",
                               R"({"api":1,"started":null,"running":false,"error":{"code":"x","text":""},"more":1})"}}),
              "");
    // The fields are those of a gauge event, with a percentage one above 100.
    EXPECT_NE(SchemaProblems({{"gaugeEvent", R"({"api":1,"started":null,"running":true,"type":"gauge","fixture":1,)"
                                             R"("percent":101,"bytes":0,"of":0,"bytes_per_second":0,"seconds_left":0})"}}),
              "");
}

}  // namespace
}  // namespace servicetest
