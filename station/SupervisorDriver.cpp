/*
 * Turns Qt events into supervisor calls and brings the Qt side back in line after each one. A
 * readable descriptor, a signal and the restart timer all end in Refresh, which lets the
 * supervisor do what is due, matches the notifiers to its descriptors, sets the timer anew and
 * reports the end once. Refresh does nothing before Start or after Done.
 */
#include "station/SupervisorDriver.h"

#include <QSocketNotifier>
#include <algorithm>

namespace station {

SupervisorDriver::SupervisorDriver(Supervisor& supervisor, QObject* parent) : QObject(parent), supervisor_(supervisor) {
    restart_.setSingleShot(true);
    gather_.setSingleShot(true);
    gather_.setInterval(static_cast<int>(kGatherInterval.count()));
    connect(&restart_, &QTimer::timeout, this, [this] { Refresh(); });
    connect(&gather_, &QTimer::timeout, this, [this] { WatchAgain(); });
}

SupervisorDriver::~SupervisorDriver() = default;

void SupervisorDriver::Start() {
    started_ = true;
    supervisor_.Start();
    Refresh();
}

void SupervisorDriver::Signal(int signal) {
    supervisor_.Signal(signal);
    Refresh();
}

void SupervisorDriver::Readable(int fd) {
    // Off before the read and until gather_ fires: data arriving meanwhile stays in the pipe, and
    // an enabled notifier would wake the loop for it at once.
    if (const auto at = notifiers_.find(fd); at != notifiers_.end()) at->second->setEnabled(false);
    supervisor_.Readable(fd);
    Refresh();
    // Not restarted while it runs, or steady events would keep putting off WatchAgain.
    if (!gather_.isActive()) gather_.start();
}

void SupervisorDriver::WatchAgain() {
    for (auto& [fd, notifier] : notifiers_) notifier->setEnabled(true);
}

// Restarts first (a process started now has descriptors to watch), then
// one notifier per descriptor: a descriptor the supervisor closed loses its
// notifier before the loop could poll it again.
void SupervisorDriver::Refresh() {
    if (!started_ || done_) return;
    const std::optional<Clock::time_point> due = supervisor_.Tick(Clock::now());
    const std::vector<int> fds = supervisor_.Descriptors();
    for (auto at = notifiers_.begin(); at != notifiers_.end();) {
        if (std::find(fds.begin(), fds.end(), at->first) == fds.end())
            at = notifiers_.erase(at);
        else
            ++at;
    }
    for (int fd : fds) {
        if (notifiers_.count(fd)) continue;
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, fd] { Readable(fd); });
        notifiers_.emplace(fd, std::move(notifier));
    }
    if (due) {
        // Rounded up, because a timer that fires early finds nothing due: 0.4 ms left gives 1 ms,
        // a time already past gives 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        restart_.start(static_cast<int>(std::max<long long>(0, wait)));
    } else {
        restart_.stop();
    }
    if (supervisor_.Done()) {
        done_ = true;
        notifiers_.clear();
        restart_.stop();
        gather_.stop();
        emit Done();
    }
}

}  // namespace station
