#pragma once
// The process's one way of taking signals (SIGINT, SIGTERM, SIGHUP, and
// SIGWINCH for a terminal's table): each handed to the event loop's thread
// as an ordinary event, so that the handler may close the port and print as
// any other code does; the signal handler itself only writes the signal's
// number to a pipe. Works in whichever thread the system picks for the
// signal, so nothing needs blocking before Qt starts a thread.
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace toolkit {

class SignalWatcher {
public:
    /// Catches the signals `numbers` from now on; one watcher per process.
    explicit SignalWatcher(std::initializer_list<int> numbers);
    /// Puts the signals' default actions back.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    /// Runs on the event loop's thread while messages are processed (in a
    /// wait, a modal box or the message loop), with the signal's number, once
    /// for each signal taken, in their order.
    std::function<void(int signal)> OnSignal;

private:
    void Drain();

    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<int> signals_;
};

/// Opens /dev/null onto every one of the descriptors 0, 1 and 2 that is
/// closed, so that a device opened later can never become standard output.
void OpenMissingStandardDescriptors();

}  // namespace toolkit
