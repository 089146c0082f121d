// The metrics: what the station counted, in Prometheus' text format as
// promtool checks it, and scraped by a real Prometheus (on loopback, in a
// scratch folder) whose query API gives the unit counter back.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>

#include <map>
#include <sstream>

#include "ravezo1r/Version.h"
#include "tests/service/ServiceBench.h"

namespace servicetest {
namespace {

// Each sample of an exposition: "name{labels}" to its value.
std::map<std::string, std::string> Samples(const std::string& text) {
    // Keyed by the text before the value, labels included, so a lookup must spell the labels in
    // the order the service writes them.
    std::map<std::string, std::string> samples;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Split at the last space, not the first: a label value may itself contain spaces, while
        // the value after it has none.
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = line.substr(space + 1);
    }
    return samples;
}

// A shift: a pass, two failures, a port that stopped opening twice, a unit
// in flight at 40 %.
void Shift(FakeSource& s) {
    // Indices here count from 0 and the metrics' fixture labels from 1, so index 2 is read back as
    // fixture="3".
    s.Start();
    for (std::size_t i = 0; i < 4; ++i) s.Waiting(i);
    // Two gauge steps of one unit: the sent bytes must follow the gauge to 3000, not add 1500 and
    // 3000 together.
    s.Programming(2, 50);
    s.Programming(2, 100);
    // No Waiting() follows, so this fixture still shows "remove" when the metrics are read.
    s.Ends(2, "complete", "completion");
    // Each failed unit stops at 50 %, 1500 bytes, so the two together bring this fixture's sent
    // bytes to 3000.
    for (int n = 0; n < 2; ++n) {
        s.Programming(3, 50);
        s.Ends(3, "failed", "verify", "Checksum mismatch");
        s.Waiting(3);
    }
    s.PortError(0, "Error accessing specified device (Error: 16) ", "held by minicom");
    // Waiting in between makes the second port error a new one, which brings the count to 2.
    s.Waiting(0);
    s.PortError(0, "Error accessing specified device (Error: 16) ", "held by minicom");
    // Left without an end: it adds 1200 sent bytes (40 % of 3000) and the state "downloading", but
    // no finished unit.
    s.Programming(1, 40);
}

TEST(ServiceMetricsTest, TheMetricsSayWhatTheStationCountedAsPromtoolWantsThem) {
    ServiceBench bench;
    Shift(bench.source);
    const HttpAnswer metrics = Get(bench.http, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    // promtool reads the exposition from standard input. Its lint remarks count as failures too,
    // hence the check below that it printed nothing.
    const ProgramRun check = RunProgram("promtool", {"check", "metrics"}, metrics.body);
    EXPECT_EQ(check.code, 0) << check.out << "\n" << metrics.body;
    EXPECT_EQ(check.out, "");

    auto samples = Samples(metrics.body);
    // The histogram's buckets are cumulative: the two failed units' durations sum to 25 s, none is
    // within 10 s and both are within 20 s, so le="20" and le="+Inf" each hold 2.
    const std::pair<std::string, std::string> expected[] = {
        {R"(ravezo1r_build_info{version=")" + std::string(kToolVersion) + R"("})", "1"},
        {R"(ravezo1r_units_total{fixture="3",result="passed"})", "1"},
        {R"(ravezo1r_units_total{fixture="4",result="failed"})", "2"},
        {R"(ravezo1r_units_total{fixture="4",result="passed"})", "0"},
        {R"(ravezo1r_sent_bytes_total{fixture="3"})", "3000"},
        {R"(ravezo1r_sent_bytes_total{fixture="4"})", "3000"},
        {R"(ravezo1r_sent_bytes_total{fixture="2"})", "1200"},
        {R"(ravezo1r_port_errors_total{fixture="1"})", "2"},
        {R"(ravezo1r_port_errors_total{fixture="2"})", "0"},
        {R"(ravezo1r_fixture_state{fixture="1",state="port-error"})", "1"},
        {R"(ravezo1r_fixture_state{fixture="2",state="downloading"})", "1"},
        {R"(ravezo1r_fixture_state{fixture="2",state="waiting"})", "0"},
        {R"(ravezo1r_fixture_state{fixture="3",state="remove"})", "1"},
        {R"(ravezo1r_unit_duration_seconds_bucket{fixture="4",le="10"})", "0"},
        {R"(ravezo1r_unit_duration_seconds_bucket{fixture="4",le="20"})", "2"},
        {R"(ravezo1r_unit_duration_seconds_bucket{fixture="4",le="+Inf"})", "2"},
        {R"(ravezo1r_unit_duration_seconds_sum{fixture="4"})", "25"},
        {R"(ravezo1r_unit_duration_seconds_count{fixture="4"})", "2"},
        {R"(ravezo1r_records_kept)", "0"},
        {R"(ravezo1r_station_running)", "1"},
        {R"(ravezo1r_fixture_info{fixture="4",port="COM8",device="/dev/ttyUSB3",label="spare"})", "1"},
    };
    // operator[] gives an empty string for a sample that is absent, so a missing series fails here
    // under its own name, even where "0" is expected.
    for (const auto& [name, value] : expected) EXPECT_EQ(samples[name], value) << name;

    // They start again with the station, as its figures do.
    bench.source.Start();
    // A counter must be present and read "0" after the restart; a series that vanished would read
    // as empty and fail.
    samples = Samples(Get(bench.http, "/metrics").body);
    EXPECT_EQ(samples[R"(ravezo1r_units_total{fixture="3",result="passed"})"], "0");
    EXPECT_EQ(samples[R"(ravezo1r_sent_bytes_total{fixture="3"})"], "0");
    EXPECT_EQ(samples[R"(ravezo1r_fixture_state{fixture="3",state="starting"})"], "1");
}

// Port 0 lets the system pick a free port. The probe closes as it goes out of scope, which leaves
// the number for Prometheus to listen on.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The value of a Prometheus query's one sample, "" for none.
std::string Query(QNetworkAccessManager& network, quint16 port, const std::string& query) {
    QUrl url(QString("http://127.0.0.1:%1/api/v1/query").arg(port));
    // PromQL's braces, quotes and equals signs have to be percent-encoded to pass as one query
    // parameter.
    url.setQuery(QString("query=") + QUrl::toPercentEncoding(QString::fromStdString(query)));
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    testsupport::RunUntil([&] { return reply->isFinished(); }, 5s);
    // A refused connection or a body that is not JSON ends as an empty object and so as "", which
    // lets callers poll while Prometheus is still starting.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonArray result = answer.value("data").toObject().value("result").toArray();
    if (result.isEmpty()) return {};
    // Prometheus gives an instant sample as a pair, the time and then the value as a string, so
    // index 1 is compared as text.
    return result[0].toObject().value("value").toArray()[1].toString().toStdString();
}

// Polls the query API until the sum reaches the shift's three finished units, then ends the unit
// left in flight and waits for four.
TEST(ServiceMetricsTest, ARealPrometheusScrapesTheUnitCounter) {
    ServiceBench bench;
    Shift(bench.source);
    testsupport::TempDir dir;
    const quint16 port = FreePort();
    dir.WriteText("prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                    "scrape_configs:\n  - job_name: station\n    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" + std::to_string(bench.http.port) + "']\n");
    QProcess prometheus;
    // Error output joins standard output, so the readAll() in the failure message shows what
    // Prometheus complained of.
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    // Below the suites that time the reader's answers, as the browser is.
    prometheus.start("nice", {"-n", "5", "prometheus", QString::fromStdString("--config.file=" + dir.At("prometheus.yml")),
                                    QString::fromStdString("--storage.tsdb.path=" + dir.At("data")),
                                    QString("--web.listen-address=127.0.0.1:%1").arg(port), "--log.level=warn"});
    ASSERT_TRUE(prometheus.waitForStarted(10000));
    QNetworkAccessManager network;
    // Summed over fixtures and results: one pass and two failures make 3, and the unit still in
    // flight is not counted.
    const std::string units = "sum(ravezo1r_units_total)";
    EXPECT_TRUE(testsupport::RunUntil([&] { return Query(network, port, units) == "3"; }, 30s))
        << Query(network, port, units) << "\n" << prometheus.readAll().toStdString();
    // A unit more, scraped within a few seconds.
    bench.source.Programming(1, 100);
    // Ends the unit the shift left at 40 %, so the sum goes from 3 to 4 and fixture 2 gets its
    // first pass.
    bench.source.Ends(1, "complete", "completion");
    EXPECT_TRUE(testsupport::RunUntil([&] { return Query(network, port, units) == "4"; }, 15s))
        << Query(network, port, units);
    EXPECT_EQ(Query(network, port, R"(ravezo1r_units_total{fixture="2",result="passed"})"), "1");
    prometheus.terminate();
    // Waits for the exit because Prometheus keeps its data in the scratch folder, which is removed
    // when the test returns.
    prometheus.waitForFinished(10000);
}

}  // namespace
}  // namespace servicetest
