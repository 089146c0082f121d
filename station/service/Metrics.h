#pragma once
// The station's metrics in Prometheus' text format (GET /metrics), named by
// its conventions: counters end in _total, values are in base units
// (seconds, bytes), what varies is a label (fixture: its position from 1),
// one ravezo1r_build_info carries the version. Everything comes from the
// station's model but what the model does not keep: the bytes its units
// took, its port errors and its units' durations, which the Tally counts as
// the model changes. They all start again with the station.
#include <QObject>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/service/ServiceSource.h"

namespace station::service {

/// The upper bounds of the unit duration histogram's buckets, in seconds.
inline constexpr std::array<double, 10> kDurationBuckets{5, 10, 20, 30, 45, 60, 90, 120, 300, 600};

class Tally : public QObject {
    Q_OBJECT
public:
    explicit Tally(ServiceSource& source, QObject* parent = nullptr);

    struct PerFixture {
        std::uint64_t bytesSent = 0;   // image bytes its units took
        std::uint64_t portErrors = 0;  // times its port stopped opening
        std::array<std::uint64_t, kDurationBuckets.size()> buckets{};  // not cumulative
        std::uint64_t durations = 0;
        double durationSum = 0;
        // What the model showed last.
        int bytes = 0;
        bool portError = false;
    };
    const std::vector<PerFixture>& Fixtures() const { return fixtures_; }

private:
    void OnChanged();
    void OnUnitEnded(quint64 sequence);
    void StartAgainIfRestarted();

    ServiceSource& source_;
    std::optional<std::chrono::system_clock::time_point> started_;
    std::vector<PerFixture> fixtures_;
};

/// The service's own figures beside the station's.
struct ServiceFigures {
    int connections = 0;
    int streams = 0;
    std::uint64_t turnedAway = 0;
    std::uint64_t closed = 0;
    std::uint64_t events = 0;
};

/// The whole exposition, for the station `source` shows now.
std::string MetricsText(const ServiceSource& source, const Tally& tally, const ServiceFigures& service,
                        const std::string& version);

}  // namespace station::service
