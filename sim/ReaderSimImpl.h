#pragma once
// Inside of ReaderSim: the state that the API and the serving thread share.
// One mutex guards all of it; the thread drops it only while it polls.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/LineClock.h"
#include "sim/Pty.h"
#include "sim/ReaderProtocol.h"
#include "sim/ReaderSim.h"

namespace sim {

class ReaderSim::Impl {
public:
    using Clock = std::chrono::steady_clock;

    explicit Impl(Options options);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // What the API calls; each takes the mutex itself.
    std::string SlavePath() const;
    void Link(const std::string& path);
    void Set(Request request, Behaviour behaviour);
    void SetBlock(int n, Behaviour behaviour);
    void ResetBehaviours();
    void Inject(const std::string& bytes);
    void SetFlood(bool on);
    void HangUp();
    void Replug();
    bool HungUp() const;
    void NewUnit();
    std::vector<RxByte> Received() const;
    std::vector<Exchange> Exchanges() const;
    void ClearRecords();
    bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;
    std::vector<std::uint8_t> Memory() const;
    Lateness OutputLateness() const;
    LineSettings Line() const;
    void SetLog(std::function<void(const std::string&)> log);

private:
    struct OutByte {
        std::uint8_t value;
        Clock::time_point due;  // write it to the master at this time
        bool flood;
    };

    // Serving thread (called with the mutex held).
    void Serve();
    static void WaitOut(Clock::time_point deadline);
    void ProcessInput(Clock::time_point now);
    bool HandleFrame(const Frame& frame);
    bool CheckPendingHangUp();
    void HangUpInside(Request request, std::size_t after);
    static std::string Name(Request request, int block);
    const Behaviour& BehaviourFor(Request request) const;
    void RecordUpTo(std::size_t count);
    void Consume(std::size_t count);
    bool AnyFrameHangUp() const;
    bool ReadInput(Clock::time_point now);  // false: the line is lost
    void LoseLine();
    void WriteOutput(Clock::time_point now);
    void NoteLateness(Clock::duration late);
    void TopUpFlood(Clock::time_point now);
    std::size_t NextSignificantInput() const;
    std::optional<Clock::time_point> NextDeadline() const;
    void SendAnswer(const std::string& text, Clock::time_point decision);
    void SendLate(const std::string& text, Clock::time_point due);
    void Enqueue(OutByte byte);
    void Log(std::string line);

    // Either side.
    bool Busy() const;
    void CloseLine(const std::string& why);
    void WakeAndWaitServed(std::unique_lock<std::mutex>& lock);

    const Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Pty pty_;
    Fd wake_;
    Fd timer_;
    std::uint64_t generation_ = 0;        // bumped whenever the master fd changes
    std::uint64_t servedGeneration_ = 0;  // the generation the thread last polled
    bool hungUp_ = false;
    bool stop_ = false;
    std::string linkPath_;
    Clock::time_point start_;
    Clock::time_point lastActivity_;  // a byte read, parsed, queued or written

    ReaderProtocol protocol_;
    LineClock rxClock_;
    LineClock txClock_;
    std::deque<RxByte> inQueue_;  // read from the master, not yet "arrived" on the line
    // Fed to the parser but not yet part of a completed frame; the first
    // recorded_ of them are in received_ already.
    std::deque<RxByte> unconsumed_;
    std::size_t recorded_ = 0;
    std::deque<OutByte> outQueue_;
    bool outputBlocked_ = false;  // the master took no more: wait for POLLOUT
    bool flood_ = false;
    // Writes at line rate by lateness in whole microseconds; the last bucket
    // holds everything later than the others.
    std::array<std::uint32_t, 10'001> lateness_{};
    std::size_t lateWrites_ = 0;
    Clock::duration worstLateness_{};

    std::vector<RxByte> received_;
    std::vector<Exchange> exchanges_;
    std::array<Behaviour, kRequestCount> behaviours_{};
    std::map<int, Behaviour> blockBehaviours_;
    int attemptBlock_ = -1;  // block whose attempts are counted for plusCount
    int attempts_ = 0;

    std::function<void(const std::string&)> log_;
    std::vector<std::string> pendingLog_;

    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace sim
