// Bad input never hurts, while the fixtures change meanwhile: malformed
// requests, unknown paths and methods, bodies and lines over 4 KiB, silent
// clients, more than 32 connections, a WebSocket that never reads. Each gets
// its error or is closed; every other answer stays right.
#include <gtest/gtest.h>

#include <QTimer>

#include "tests/service/BadInput.h"
#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

TEST(ServiceInputTest, BadInputGetsItsErrorOrIsClosedAndNothingElseChanges) {
    ServiceBench bench;
    FakeSource& s = bench.source;
    s.Start();
    for (std::size_t i = 0; i < 4; ++i) s.Waiting(i);
    // The fixtures change all along: gauges move, units end.
    int tick = 0;
    QTimer changes;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        const std::size_t f = static_cast<std::size_t>(tick % 4);
        const int percent = (tick / 4) % 6 * 20;
        if (percent < 100) {
            s.Programming(f, percent);
        } else {
            s.Ends(f, f % 2 ? "failed" : "complete", "program", "TimeOut");
            s.Waiting(f);
        }
        ++tick;
    });
    changes.start(20);
    const Where& http = bench.http;
    std::vector<std::pair<std::string, std::string>> documents;
    // A good answer among the bad ones says what the station shows.
    const auto stationRight = [&] {
        const HttpAnswer a = Get(http, "/api/v1/station");
        const QJsonObject t = a.json.value("totals").toObject();
        documents.emplace_back("stationAnswer", a.body);
        return a.status == 200 && t.value("units").toInt() == t.value("passed").toInt() + t.value("failed").toInt() &&
               a.json.value("fixtures").toInt() == 4;
    };

    ThrowBadInput(http, bench.control, stationRight, documents);

    changes.stop();
    EXPECT_TRUE(stationRight());
    const HttpAnswer totals = Get(http, "/api/v1/station");
    const station::Figures figures = s.Model()->Totals(station::Clock::now());
    EXPECT_EQ(totals.json.value("totals").toObject().value("units").toInt(), figures.units);
    EXPECT_GT(figures.units, 10);
    const HttpAnswer metrics = Get(http, "/metrics");
    const std::size_t turned = metrics.body.find("\nravezo1r_service_turned_away_total ");
    ASSERT_NE(turned, std::string::npos) << metrics.body;
    EXPECT_GE(std::stoi(metrics.body.substr(turned + 36)), 2) << metrics.body;
    EXPECT_EQ(SchemaProblems(documents), "");
}

}  // namespace
}  // namespace servicetest
