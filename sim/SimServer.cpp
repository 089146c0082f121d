// The serving thread of the simulated reader: one poll over the master, the
// wake-up eventfd and an absolute-deadline timer, so it sleeps whenever
// nothing is due and wakes at the deadline of the next byte that matters.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "sim/ReaderSimImpl.h"
#include "sim/Sha256.h"

namespace sim {
namespace {

constexpr std::size_t kIoChunk = 4096;
// Flood bytes: not one of the reader's answers, so a tool can never take
// them for "^", "!", "+" or ":".
constexpr std::uint8_t kFloodByte = '~';
// At line rate the flood keeps a few bytes scheduled ahead, so that each one
// continues the burst of the one before instead of starting a late new one.
constexpr std::size_t kFloodAhead = 4;
constexpr std::size_t kLoggedBytes = 12;
// At line rate the thread wakes this much before a deadline and waits out the
// rest on the clock: waking from a long sleep takes 100-300 us on a loaded or
// virtual machine, and an answer that leaves that late is an error of the
// emulated line, charged to the tool as a slow turnaround.
constexpr std::chrono::microseconds kWakeLead{400};

std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            out += c;
        } else {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02X", byte);
            out += hex.data();
        }
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    const std::size_t shown = std::min(bytes.size(), kLoggedBytes);
    for (std::size_t i = 0; i < shown; ++i) {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), "%02X", bytes[i]);
        if (i > 0) out += ' ';
        out += hex.data();
    }
    if (shown < bytes.size()) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace

void ReaderSim::Impl::Serve() {
    // poll() itself never times out: deadlines are on the timerfd, which
    // fires at its absolute time without the timer slack of poll timeouts.
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const auto now = Clock::now();
        ProcessInput(now);
        WriteOutput(now);
        const std::optional<Clock::time_point> deadline = NextDeadline();
        const bool early = options_.lineRate && deadline.has_value();
        ArmTimer(timer_.Get(), early ? std::optional(*deadline - kWakeLead) : deadline);

        std::array<pollfd, 3> fds{};
        fds[0] = {wake_.Get(), POLLIN, 0};
        fds[1] = {timer_.Get(), POLLIN, 0};
        nfds_t count = 2;
        if (pty_.master.Open()) {
            short events = POLLIN;
            if (outputBlocked_) events |= POLLOUT;
            fds[2] = {pty_.master.Get(), events, 0};
            count = 3;
        }
        const std::uint64_t generation = generation_;
        std::vector<std::string> lines;
        lines.swap(pendingLog_);
        const auto log = lines.empty() ? nullptr : log_;
        lock.unlock();
        if (log) {
            for (const std::string& line : lines) log(line);
        }
        const int ready = ::poll(fds.data(), count, -1);
        if (early && ready > 0 && (fds[1].revents & POLLIN) != 0) WaitOut(*deadline);
        lock.lock();
        servedGeneration_ = generation_;
        changed_.notify_all();
        if (ready < 0) continue;  // EINTR: look again
        if ((fds[0].revents & POLLIN) != 0) DrainWake(wake_.Get());
        // revents of a master that was closed (or replaced) meanwhile say
        // nothing about the current one.
        if (count < 3 || generation != generation_ || !pty_.master.Open()) continue;
        const short revents = fds[2].revents;
        if ((revents & POLLOUT) != 0) outputBlocked_ = false;
        if ((revents & POLLIN) != 0 && !ReadInput(Clock::now())) {
            LoseLine();
        } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (revents & POLLIN) == 0) {
            LoseLine();
        }
    }
}

void ReaderSim::Impl::WaitOut(Clock::time_point deadline) {
    // Bounded by kWakeLead (the timer fired at deadline - kWakeLead), and
    // called without the mutex, so the API is never held up by it.
    while (Clock::now() < deadline) {
    }
}

void ReaderSim::Impl::LoseLine() {
    // Our own slave fd should make this impossible; if the master reports a
    // hang-up anyway, polling it again would return at once, for ever.
    CloseLine("line lost: the master reports a hang-up");
}

bool ReaderSim::Impl::ReadInput(Clock::time_point now) {
    std::array<std::uint8_t, kIoChunk> buffer{};
    for (;;) {
        const ssize_t got = ::read(pty_.master.Get(), buffer.data(), buffer.size());
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (got <= 0) return false;  // EIO: no slave open at all
        lastActivity_ = now;
        for (ssize_t i = 0; i < got; ++i) {
            const std::uint8_t value = buffer[static_cast<std::size_t>(i)];
            // At line rate the byte arrives when its last bit would have.
            inQueue_.push_back({value, options_.lineRate ? rxClock_.Schedule(now) : now});
        }
        if (static_cast<std::size_t>(got) < buffer.size()) return true;
    }
}

void ReaderSim::Impl::ProcessInput(Clock::time_point now) {
    while (!hungUp_ && !inQueue_.empty() && inQueue_.front().at <= now) {
        unconsumed_.push_back(inQueue_.front());
        inQueue_.pop_front();
        lastActivity_ = now;
        bool open = true;
        for (const Frame& frame : protocol_.Feed(unconsumed_.back().value)) {
            open = HandleFrame(frame);
            if (!open) break;
        }
        if (open) CheckPendingHangUp();
    }
}

const Behaviour& ReaderSim::Impl::BehaviourFor(Request request) const {
    if (request == Request::Block) {
        const auto it = blockBehaviours_.find(protocol_.BlockIndex());
        if (it != blockBehaviours_.end()) return it->second;
    }
    return behaviours_[static_cast<std::size_t>(request)];
}

void ReaderSim::Impl::RecordUpTo(std::size_t count) {
    count = std::min(count, unconsumed_.size());
    if (count <= recorded_) return;
    received_.insert(received_.end(), unconsumed_.begin() + static_cast<long>(recorded_),
                     unconsumed_.begin() + static_cast<long>(count));
    recorded_ = count;
    changed_.notify_all();
}

void ReaderSim::Impl::Consume(std::size_t count) {
    RecordUpTo(count);
    unconsumed_.erase(unconsumed_.begin(), unconsumed_.begin() + static_cast<long>(count));
    recorded_ -= count;
}

bool ReaderSim::Impl::AnyFrameHangUp() const {
    for (std::size_t i = 0; i < behaviours_.size(); ++i) {
        if (static_cast<Request>(i) != Request::Block && behaviours_[i].hangUpAfter) return true;
    }
    return false;
}

bool ReaderSim::Impl::HandleFrame(const Frame& frame) {
    const std::size_t size = frame.bytes.size();
    if (frame.stray) {
        Consume(size);
        return true;
    }
    const Behaviour& behaviour = BehaviourFor(frame.request);
    if (behaviour.hangUpAfter) {
        const auto after = static_cast<std::size_t>(std::max(0, *behaviour.hangUpAfter));
        if (after <= size) {
            HangUpInside(frame.request, after);
            return false;
        }
    }
    const Clock::time_point at = unconsumed_.at(size - 1).at;
    Consume(size);

    bool refuse = false;
    const int block = protocol_.BlockIndex();
    if (frame.request == Request::Block) {
        if (block != attemptBlock_) {
            attemptBlock_ = block;
            attempts_ = 0;
        }
        ++attempts_;
        refuse = behaviour.plusForever || attempts_ <= behaviour.plusCount;
    }
    // Overrides change only what is sent back: the reader still does what
    // the request asked (but a "+" from plusCount means the block was not taken).
    const std::string normal = protocol_.Answer(frame, refuse, behaviour.storeWrong);
    if (frame.request == Request::Program && frame.checkOk) attemptBlock_ = -1;
    std::string answer;
    if (!behaviour.silent) answer = refuse ? normal : behaviour.reply.value_or(normal);

    Exchange exchange{frame.request, frame.bytes, answer, at, frame.request == Request::Block ? block : -1, {}, {}};
    if (frame.request == Request::AppMode) {
        const std::vector<std::uint8_t> stored = protocol_.Programmed();
        exchange.storedSize = stored.size();
        exchange.storedSha256 = Sha256Hex(stored);
    }
    exchanges_.push_back(std::move(exchange));
    changed_.notify_all();
    SendAnswer(answer, at + behaviour.delay);
    if (!behaviour.followUp.empty())
        SendLate(behaviour.followUp, at + behaviour.delay + behaviour.followUpDelay);
    if (behaviour.flood) flood_ = true;

    std::string line =
        Name(frame.request, block) + ": " + Hex(frame.bytes) + " -> \"" + Printable(answer) + "\"";
    if (behaviour.delay.count() > 0) {
        line += " after " + std::to_string(behaviour.delay.count() / 1000) + " ms";
    }
    if (!behaviour.followUp.empty()) line += ", then \"" + Printable(behaviour.followUp) + "\"";
    if (behaviour.flood) line += ", then a flood";
    Log(std::move(line));
    return true;
}

std::string ReaderSim::Impl::Name(Request request, int block) {
    std::string name = RequestName(request);
    if (request == Request::Block) {
        // Appended piece by piece: " " + a temporary inserts at its front,
        // which g++'s fortified release build flags with -Wrestrict.
        name += ' ';
        name += std::to_string(block);
    }
    return name;
}

void ReaderSim::Impl::HangUpInside(Request request, std::size_t after) {
    // As if the rest had never reached the reader.
    RecordUpTo(after);
    CloseLine("hang-up after " + std::to_string(after) + " bytes of " +
              Name(request, protocol_.BlockIndex()));
}

bool ReaderSim::Impl::CheckPendingHangUp() {
    const ReaderProtocol::Partial pending = protocol_.Pending();
    if (!pending.request) {
        // A request frame does not tell its kind before its fifth byte; while
        // a hang-up inside one is asked for, its bytes are held back so that
        // only those before the hang-up point get recorded.
        if (!AnyFrameHangUp()) RecordUpTo(unconsumed_.size());
        return true;
    }
    const Behaviour& behaviour = BehaviourFor(*pending.request);
    const auto after = static_cast<std::size_t>(std::max(0, behaviour.hangUpAfter.value_or(0)));
    if (!behaviour.hangUpAfter || after > pending.size) {
        RecordUpTo(unconsumed_.size());
        return true;
    }
    HangUpInside(*pending.request, after);
    return false;
}

void ReaderSim::Impl::SendAnswer(const std::string& text, Clock::time_point decision) {
    for (const char c : text) {
        const auto value = static_cast<std::uint8_t>(c);
        Enqueue({value, options_.lineRate ? txClock_.Schedule(decision) : decision, false});
    }
}

void ReaderSim::Impl::SendLate(const std::string& text, Clock::time_point due) {
    // Off the line clock: a late byte must not push back the answers that
    // are scheduled before it is due.
    const auto byteTime = options_.lineRate ? txClock_.Duration(1) : std::chrono::nanoseconds(0);
    for (const char c : text) {
        due += byteTime;
        Enqueue({static_cast<std::uint8_t>(c), due, false});
    }
}

void ReaderSim::Impl::Enqueue(OutByte byte) {
    // Kept in order of due time (equal times in order of sending), so that a
    // late follow-up never holds back what is due before it.
    const auto at = std::upper_bound(outQueue_.begin(), outQueue_.end(), byte.due,
                                     [](Clock::time_point due, const OutByte& queued) { return due < queued.due; });
    outQueue_.insert(at, byte);
    lastActivity_ = Clock::now();
}

void ReaderSim::Impl::TopUpFlood(Clock::time_point now) {
    if (!flood_ || hungUp_) return;
    if (options_.lineRate) {
        while (outQueue_.size() < kFloodAhead) Enqueue({kFloodByte, txClock_.Schedule(now), true});
        return;
    }
    if (!outQueue_.empty() || outputBlocked_) return;
    // As fast as the pty takes them: write until it refuses, then POLLOUT.
    const std::array<std::uint8_t, kIoChunk> chunk = [] {
        std::array<std::uint8_t, kIoChunk> bytes{};
        bytes.fill(kFloodByte);
        return bytes;
    }();
    while (!outputBlocked_) {
        const ssize_t written = ::write(pty_.master.Get(), chunk.data(), chunk.size());
        if (written < static_cast<ssize_t>(chunk.size())) outputBlocked_ = true;
    }
}

void ReaderSim::Impl::WriteOutput(Clock::time_point now) {
    if (hungUp_ || !pty_.master.Open()) return;
    TopUpFlood(now);
    std::array<std::uint8_t, kIoChunk> buffer{};
    while (!outputBlocked_ && !outQueue_.empty() && outQueue_.front().due <= now) {
        std::size_t count = 0;
        while (count < buffer.size() && count < outQueue_.size() && outQueue_[count].due <= now) {
            buffer[count] = outQueue_[count].value;
            ++count;
        }
        if (options_.lineRate) NoteLateness(Clock::now() - outQueue_.front().due);
        const ssize_t written = ::write(pty_.master.Get(), buffer.data(), count);
        if (written < 0) {
            outputBlocked_ = true;  // EAGAIN: the tool has not read its input
            break;
        }
        outQueue_.erase(outQueue_.begin(), outQueue_.begin() + written);
        lastActivity_ = Clock::now();
        if (static_cast<std::size_t>(written) < count) outputBlocked_ = true;
        TopUpFlood(now);
    }
}

void ReaderSim::Impl::NoteLateness(Clock::duration late) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
    const auto last = static_cast<long long>(lateness_.size() - 1);
    ++lateness_[static_cast<std::size_t>(std::clamp<long long>(micros, 0, last))];
    ++lateWrites_;
    worstLateness_ = std::max(worstLateness_, late);
}

ReaderSim::Lateness ReaderSim::Impl::OutputLateness() const {
    std::lock_guard lock(mutex_);
    Lateness result;
    result.writes = lateWrites_;
    if (lateWrites_ == 0) return result;
    // The smallest lateness that at least the given share of writes kept to.
    const auto within = [this](std::size_t share) {
        const std::size_t wanted = (lateWrites_ * share + 99) / 100;
        std::size_t seen = 0;
        for (std::size_t micros = 0; micros < lateness_.size(); ++micros) {
            seen += lateness_[micros];
            if (seen >= wanted) return std::chrono::microseconds(micros);
        }
        return std::chrono::microseconds(lateness_.size() - 1);
    };
    result.median = within(50);
    result.p99 = within(99);
    result.worst = std::chrono::duration_cast<std::chrono::microseconds>(worstLateness_);
    return result;
}

std::size_t ReaderSim::Impl::NextSignificantInput() const {
    // Inside a frame of known length and kind nothing happens until its last
    // byte (or a hang-up point) arrives: sleeping through the bytes before it
    // saves a wake-up per byte at line rate. Their records get their times
    // on the line all the same; they only show up a little later.
    const ReaderProtocol::Partial pending = protocol_.Pending();
    if (!pending.request || pending.expected == 0) return 0;
    std::size_t significant = pending.expected;
    const Behaviour& behaviour = BehaviourFor(*pending.request);
    if (behaviour.hangUpAfter) {
        const auto after = static_cast<std::size_t>(std::max(0, *behaviour.hangUpAfter));
        if (after > pending.size) significant = std::min(significant, after);
    }
    // Without the byte that matters yet, catch up with what has come so far.
    return std::min(significant - pending.size - 1, inQueue_.size() - 1);
}

std::optional<ReaderSim::Impl::Clock::time_point> ReaderSim::Impl::NextDeadline() const {
    if (hungUp_) return std::nullopt;
    std::optional<Clock::time_point> deadline;
    if (!inQueue_.empty()) deadline = inQueue_[NextSignificantInput()].at;
    if (!outputBlocked_ && !outQueue_.empty()) {
        const auto due = outQueue_.front().due;
        if (!deadline || due < *deadline) deadline = due;
    }
    return deadline;
}

void ReaderSim::Impl::Log(std::string line) {
    if (!log_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    std::array<char, 24> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "[%10.6f] ",
                  static_cast<double>(elapsed.count()) / 1e6);
    pendingLog_.push_back(stamp.data() + line);
}

}  // namespace sim
