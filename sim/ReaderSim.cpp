// The API side of the simulated reader: every call takes the one mutex, and
// wakes the serving thread when what it does changes what the thread waits for.
#include "sim/ReaderSim.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <stdexcept>

#include "sim/ReaderSimImpl.h"

namespace sim {

ReaderSim::Impl::Impl(Options options)
    : options_(std::move(options)),
      pty_(OpenPty()),
      wake_(OpenWakeFd()),
      timer_(OpenTimerFd()),
      start_(Clock::now()),
      lastActivity_(start_),
      protocol_(options_),
      rxClock_(options_.baud),
      txClock_(options_.baud) {
    thread_ = std::thread([this] { Serve(); });
}

ReaderSim::Impl::~Impl() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake(wake_.Get());
    thread_.join();
    if (!linkPath_.empty()) RemoveLink(linkPath_, pty_.slavePath);
}

std::string ReaderSim::Impl::SlavePath() const {
    std::lock_guard lock(mutex_);
    return pty_.slavePath;
}

void ReaderSim::Impl::Link(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!linkPath_.empty() && linkPath_ != path) RemoveLink(linkPath_, pty_.slavePath);
    PointLink(path, pty_.slavePath);
    linkPath_ = path;
}

void ReaderSim::Impl::Set(Request request, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviours_[static_cast<std::size_t>(request)] = std::move(behaviour);
}

void ReaderSim::Impl::SetBlock(int n, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    blockBehaviours_[n] = std::move(behaviour);
}

void ReaderSim::Impl::ResetBehaviours() {
    std::lock_guard lock(mutex_);
    behaviours_ = {};
    blockBehaviours_.clear();
}

void ReaderSim::Impl::Inject(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (hungUp_) return;
    SendAnswer(bytes, Clock::now());
    Wake(wake_.Get());
}

void ReaderSim::Impl::SetFlood(bool on) {
    std::lock_guard lock(mutex_);
    flood_ = on;
    if (!on) std::erase_if(outQueue_, [](const OutByte& byte) { return byte.flood; });
    Wake(wake_.Get());
}

void ReaderSim::Impl::HangUp() {
    std::unique_lock lock(mutex_);
    if (hungUp_) return;
    CloseLine("hang-up (asked)");
    WakeAndWaitServed(lock);
}

void ReaderSim::Impl::Replug() {
    std::unique_lock lock(mutex_);
    if (!hungUp_) {
        CloseLine("hang-up (before replug)");
        WakeAndWaitServed(lock);
    }
    pty_ = OpenPty();
    ++generation_;
    hungUp_ = false;
    outputBlocked_ = false;
    rxClock_.Reset();
    txClock_.Reset();
    if (!linkPath_.empty()) PointLink(linkPath_, pty_.slavePath);
    Log("replugged: " + pty_.slavePath);
    Wake(wake_.Get());
}

void ReaderSim::Impl::NewUnit() {
    std::lock_guard lock(mutex_);
    protocol_ = ReaderProtocol(options_);
    RecordUpTo(unconsumed_.size());  // a frame cut off stays in the records
    unconsumed_.clear();
    recorded_ = 0;
    attemptBlock_ = -1;
    attempts_ = 0;
    Log("a new unit");
}

bool ReaderSim::Impl::HungUp() const {
    std::lock_guard lock(mutex_);
    return hungUp_;
}

std::vector<RxByte> ReaderSim::Impl::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Exchange> ReaderSim::Impl::Exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

void ReaderSim::Impl::ClearRecords() {
    std::lock_guard lock(mutex_);
    received_.clear();
    exchanges_.clear();
}

bool ReaderSim::Impl::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool ReaderSim::Impl::WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return exchanges_.size() >= count; });
}

bool ReaderSim::Impl::WaitIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
    // Not every change this waits for is signalled (a byte unread on the
    // master, a queue drained), so it looks again every few milliseconds.
    // The quiet counts from the call at the earliest: bytes written just
    // before it may take a moment to cross the pty.
    constexpr std::chrono::milliseconds kLookAgain{5};
    std::unique_lock lock(mutex_);
    const auto called = Clock::now();
    const auto deadline = called + timeout;
    for (;;) {
        const auto now = Clock::now();
        if (!Busy() && now - std::max(lastActivity_, called) >= quiet) return true;
        if (now >= deadline) return false;
        changed_.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
}

bool ReaderSim::Impl::Busy() const {
    if (hungUp_ || !pty_.master.Open()) return false;  // nothing can come or go
    if (flood_ || !inQueue_.empty() || !outQueue_.empty()) return true;
    // Bytes the tool wrote that the serving thread has not read yet.
    int unread = 0;
    return ::ioctl(pty_.master.Get(), FIONREAD, &unread) == 0 && unread > 0;
}

std::vector<std::uint8_t> ReaderSim::Impl::Memory() const {
    std::lock_guard lock(mutex_);
    return protocol_.Memory();
}

ReaderSim::LineSettings ReaderSim::Impl::Line() const {
    std::lock_guard lock(mutex_);
    if (!pty_.master.Open()) throw std::runtime_error("reader-sim: line is hung up");
    return ReadLineSettings(pty_.master.Get());
}

void ReaderSim::Impl::SetLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

void ReaderSim::Impl::CloseLine(const std::string& why) {
    // A real unplug takes the device node with it: a link left pointing at
    // the freed pty would lead the next opener to whatever pty gets its
    // number. Replug points it at the new line.
    if (!linkPath_.empty()) RemoveLink(linkPath_, pty_.slavePath);
    pty_.master.Reset();
    pty_.slave.Reset();
    hungUp_ = true;
    ++generation_;
    inQueue_.clear();
    unconsumed_.clear();
    recorded_ = 0;
    outQueue_.clear();
    protocol_.DropLine();
    Log(why);
    changed_.notify_all();
}

void ReaderSim::Impl::WakeAndWaitServed(std::unique_lock<std::mutex>& lock) {
    // The thread may be inside poll() on the old master, which keeps the file
    // open until poll returns; wait for it so the tool sees the hang-up as
    // soon as this call is back.
    Wake(wake_.Get());
    changed_.wait(lock, [&] { return servedGeneration_ == generation_ || stop_; });
}

// ---- public API ---------------------------------------------------------------

ReaderSim::ReaderSim(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
ReaderSim::~ReaderSim() = default;
std::string ReaderSim::SlavePath() const {
    return impl_->SlavePath();
}
void ReaderSim::Link(const std::string& path) {
    impl_->Link(path);
}
void ReaderSim::Set(Request request, Behaviour behaviour) {
    impl_->Set(request, std::move(behaviour));
}
void ReaderSim::SetBlock(int n, Behaviour behaviour) {
    impl_->SetBlock(n, std::move(behaviour));
}
void ReaderSim::ResetBehaviours() {
    impl_->ResetBehaviours();
}
void ReaderSim::Inject(const std::string& bytes) {
    impl_->Inject(bytes);
}
void ReaderSim::SetFlood(bool on) {
    impl_->SetFlood(on);
}
void ReaderSim::HangUp() {
    impl_->HangUp();
}
void ReaderSim::Replug() {
    impl_->Replug();
}
void ReaderSim::NewUnit() {
    impl_->NewUnit();
}
bool ReaderSim::HungUp() const {
    return impl_->HungUp();
}
std::vector<RxByte> ReaderSim::Received() const {
    return impl_->Received();
}
std::vector<Exchange> ReaderSim::Exchanges() const {
    return impl_->Exchanges();
}
void ReaderSim::ClearRecords() {
    impl_->ClearRecords();
}
std::vector<std::uint8_t> ReaderSim::Memory() const {
    return impl_->Memory();
}
ReaderSim::Lateness ReaderSim::OutputLateness() const {
    return impl_->OutputLateness();
}
ReaderSim::LineSettings ReaderSim::Line() const {
    return impl_->Line();
}
void ReaderSim::SetLog(std::function<void(const std::string&)> log) {
    impl_->SetLog(std::move(log));
}

std::vector<std::uint8_t> ReaderSim::ReceivedBytes() const {
    std::vector<std::uint8_t> bytes;
    for (const RxByte& byte : impl_->Received()) bytes.push_back(byte.value);
    return bytes;
}

bool ReaderSim::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->WaitForBytes(count, timeout);
}

bool ReaderSim::WaitForExchanges(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->WaitForExchanges(count, timeout);
}

bool ReaderSim::WaitIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const {
    return impl_->WaitIdle(quiet, timeout);
}

}  // namespace sim
