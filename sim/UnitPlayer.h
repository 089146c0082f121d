#pragma once
// Units coming and going at a production station, played on one simulated
// reader: after each completed download (the application-mode request) the
// unit leaves for a gap, silent or unplugged (the reader's link goes with
// its line), then a fresh unit with blank memory arrives, until the given
// number has been served.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "sim/ReaderSim.h"

namespace sim {

struct UnitOptions {
    int units = 1;                        // units to serve, the first already there
    std::chrono::milliseconds gap{3000};  // between a unit leaving and the next arriving
    bool silentGap = false;               // leave by silence instead of by unplugging
    /// Puts the reader's own behaviours back after a silent gap (which
    /// silences every request).
    std::function<void(ReaderSim&)> restoreBehaviours;
    /// One line per unit that leaves or arrives (reader-sim's output), from
    /// the player's thread.
    std::function<void(const std::string&)> log;
};

class UnitPlayer {
public:
    /// Starts watching `reader`, which must outlive the player.
    UnitPlayer(ReaderSim& reader, UnitOptions options);
    /// Stops at once, wherever the play is.
    ~UnitPlayer();
    UnitPlayer(const UnitPlayer&) = delete;
    UnitPlayer& operator=(const UnitPlayer&) = delete;

    /// Units whose download completed so far.
    int Completed() const { return completed_; }

private:
    void Play();
    bool Pause(std::chrono::milliseconds duration);  // false when stopped
    void Leave();
    void Arrive();

    ReaderSim& reader_;
    const UnitOptions options_;
    std::atomic<bool> stop_{false};
    std::atomic<int> completed_{0};
    std::thread thread_;
};

}  // namespace sim
