// The live event stream: a message per change of what a fixture shows, the
// gauge at most twice a second per fixture, results, warnings, the totals,
// and a hello again when the station starts again; every message valid
// against the schema.
#include <gtest/gtest.h>

#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

using namespace std::chrono;

std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

TEST(ServiceEventsTest, EveryChangeIsOneMessageAndTheGaugeKeepsItsPace) {
    ServiceBench bench;
    FakeSource& s = bench.source;
    EventClient events(bench.http);
    auto hello = events.WaitFor("hello");
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->value("started").isNull());
    EXPECT_TRUE(hello->value("fixtures").toArray().isEmpty());

    s.Start();
    hello = events.WaitFor("hello", 1);
    ASSERT_TRUE(hello);
    const std::string started = Str(hello->value("started"));
    EXPECT_FALSE(started.empty());
    ASSERT_EQ(hello->value("fixtures").toArray().size(), 4);
    EXPECT_EQ(Str(hello->value("fixtures").toArray()[0].toObject().value("face").toObject().value("word")),
              "STARTING");

    std::size_t mark = events.Messages().size();
    s.Waiting(1);
    const auto waiting = events.WaitFor("fixture", mark, 2);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(Str(waiting->value("fixture").toObject().value("state")), "waiting");
    EXPECT_EQ(Str(waiting->value("fixture").toObject().value("face").toObject().value("word")), "WAITING FOR UNIT");
    // One change, one message: nothing about the fixtures that did not change.
    testsupport::RunFor(300ms);
    EXPECT_EQ(events.Messages().size(), mark + 1);

    // The transfer's gauge, moved every 20 ms for a second and a half: at
    // most one message per half second, and the last figure gets through.
    mark = events.Messages().size();
    s.Programming(1, 1);
    // Its steps, then its first gauge, at once.
    ASSERT_TRUE(events.WaitFor("gauge", mark, 2));
    testsupport::RunFor(600ms);
    mark = events.Messages().size();
    const auto begin = steady_clock::now();
    for (int percent = 2; percent <= 77; ++percent) {
        s.Programming(1, percent);
        testsupport::RunFor(20ms);
    }
    ASSERT_TRUE(events.WaitFor("gauge", mark, 2));
    ASSERT_TRUE(testsupport::RunUntil([&] {
        const QJsonObject& m = events.Messages().back();
        return Str(m.value("type")) == "gauge" && m.value("percent").toInt() == 77;
    })) << events.Texts().back();
    const double seconds = duration<double>(steady_clock::now() - begin).count();
    int gauges = 0;
    for (std::size_t i = mark; i < events.Messages().size(); ++i) {
        const QJsonObject& m = events.Messages()[i];
        EXPECT_EQ(Str(m.value("type")), "gauge") << events.Texts()[i];
        EXPECT_EQ(m.value("fixture").toInt(), 2);
        ++gauges;
    }
    EXPECT_GE(gauges, 2);
    EXPECT_LE(gauges, static_cast<int>(seconds / 0.5) + 1) << "in " << seconds << " s";

    // A result: the fixture (PASS, remove), the unit, the totals.
    mark = events.Messages().size();
    s.Ends(1, "complete", "completion", "", "SN-1");
    const auto pass = events.WaitFor("fixture", mark, 2);
    const auto unit = events.WaitFor("unit", mark);
    const auto totals = events.WaitFor("station", mark);
    ASSERT_TRUE(pass && unit && totals);
    EXPECT_EQ(Str(pass->value("fixture").toObject().value("face").toObject().value("word")), "PASS");
    EXPECT_EQ(Str(unit->value("unit").toObject().value("unit")), "SN-1");
    EXPECT_EQ(unit->value("unit").toObject().value("sequence").toInt(), 1);
    EXPECT_EQ(totals->value("station").toObject().value("totals").toObject().value("passed").toInt(), 1);

    // Warnings as they begin: a port error, three failures in a row.
    mark = events.Messages().size();
    s.PortError(0, "Error accessing specified device (Error: 16) ", "held by minicom (pid 4242)");
    const auto portError = events.WaitFor("warning", mark, 1);
    ASSERT_TRUE(portError);
    EXPECT_EQ(Str(portError->value("warning")), "port-error");
    EXPECT_EQ(Str(portError->value("text")), "Error accessing specified device (Error: 16) ");
    for (int n = 0; n < 3; ++n) {
        s.Programming(3, 50);
        s.Ends(3, "failed", "verify", "Checksum mismatch");
    }
    const auto check = events.WaitFor("warning", mark, 4);
    ASSERT_TRUE(check);
    EXPECT_EQ(Str(check->value("warning")), "check-fixture");
    EXPECT_EQ(Str(check->value("text")), "3 failed units in a row");

    // The station starts again: a hello with its new start, then its news.
    mark = events.Messages().size();
    s.Start();
    const auto again = events.WaitFor("hello", mark);
    ASSERT_TRUE(again);
    EXPECT_NE(Str(again->value("started")), started);
    s.Waiting(0);
    ASSERT_TRUE(events.WaitFor("fixture", mark, 1));
    for (std::size_t i = mark; i < events.Messages().size(); ++i)
        EXPECT_EQ(Str(events.Messages()[i].value("started")), Str(again->value("started")));

    // A second client gets the station as it is now.
    EventClient late(bench.http);
    const auto now = late.WaitFor("hello");
    ASSERT_TRUE(now);
    EXPECT_EQ(Str(now->value("fixtures").toArray()[0].toObject().value("state")), "waiting");

    std::vector<std::pair<std::string, std::string>> documents;
    for (const std::string& text : events.Texts()) documents.emplace_back("event", text);
    EXPECT_EQ(SchemaProblems(documents), "");
}

TEST(ServiceEventsTest, OnlyTheEventStreamIsAWebSocket) {
    ServiceBench bench;
    bench.source.Start();
    EventClient elsewhere(bench.http, "/api/v1/station");
    testsupport::RunUntil([&] { return elsewhere.Socket().state() == QAbstractSocket::UnconnectedState; });
    EXPECT_TRUE(elsewhere.Messages().empty());
    EXPECT_NE(elsewhere.Socket().state(), QAbstractSocket::ConnectedState);
    const HttpAnswer plain = Get(bench.http, "/api/v1/events");
    EXPECT_EQ(plain.status, 426);
    EXPECT_EQ(Code(plain), "upgrade-required");
}

}  // namespace
}  // namespace servicetest
