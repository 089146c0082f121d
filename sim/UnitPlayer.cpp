#include "sim/UnitPlayer.h"

#include <unistd.h>

#include <algorithm>

namespace sim {
namespace {

using namespace std::chrono_literals;

// How often the player looks at the reader's records; a unit's download
// takes seconds, so a few milliseconds late is nothing.
constexpr std::chrono::milliseconds kLook{50};

std::size_t AppModes(const std::vector<Exchange>& exchanges) {
    return static_cast<std::size_t>(
        std::count_if(exchanges.begin(), exchanges.end(),
                      [](const Exchange& e) { return e.request == Request::AppMode; }));
}

}  // namespace

UnitPlayer::UnitPlayer(ReaderSim& reader, UnitOptions options)
    : reader_(reader), options_(std::move(options)), thread_([this] { Play(); }) {}

UnitPlayer::~UnitPlayer() {
    stop_ = true;
    thread_.join();
}

bool UnitPlayer::Pause(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kLook, end - now));
    }
    return false;
}

void UnitPlayer::Play() {
    std::size_t seen = AppModes(reader_.Exchanges());
    while (!stop_ && completed_ < options_.units) {
        const std::size_t now = AppModes(reader_.Exchanges());
        if (now == seen) {
            Pause(kLook);
            continue;
        }
        seen = now;
        ++completed_;
        // The tool's last bytes (the application-mode request) are answered
        // before the unit is taken away.
        if (!Pause(200ms)) return;
        Leave();
        if (completed_ >= options_.units) return;  // the last unit leaves for good
        if (!Pause(options_.gap)) return;
        Arrive();
        seen = AppModes(reader_.Exchanges());
    }
}

void UnitPlayer::Leave() {
    if (options_.log) options_.log("unit " + std::to_string(completed_) + " leaves");
    if (options_.silentGap) {
        Behaviour silent;
        silent.silent = true;
        for (std::size_t r = 0; r <= static_cast<std::size_t>(Request::Unknown); ++r)
            reader_.Set(static_cast<Request>(r), silent);
        return;
    }
    reader_.HangUp();  // and the link goes with the line
}

void UnitPlayer::Arrive() {
    reader_.NewUnit();
    if (options_.silentGap) {
        reader_.ResetBehaviours();
        if (options_.restoreBehaviours) options_.restoreBehaviours(reader_);
    } else {
        reader_.Replug();  // points the link at the new line again
    }
    if (options_.log) options_.log("unit " + std::to_string(completed_ + 1) + " arrives");
}

}  // namespace sim
