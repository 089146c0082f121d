#pragma once
// The supervisor's messages to this port's process, read from their pipe as
// they come, between events, and decoded by the one codec.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "station/wire/ControlMessage.h"

class QSocketNotifier;

namespace station::port {

class ControlReader {
public:
    /// Reads `fd` (not owned) whenever it has something; `pending` is what
    /// was read of it already and not yet taken.
    explicit ControlReader(int fd, std::string pending = {});
    ~ControlReader();
    ControlReader(const ControlReader&) = delete;
    ControlReader& operator=(const ControlReader&) = delete;

    /// Each message as it comes; one that cannot be read is said on
    /// standard error and left.
    std::function<void(const wire::ControlMessage& message)> OnMessage;
    /// Takes the whole messages of `pending` now (after OnMessage is set).
    void TakePending();

private:
    void Read();

    int fd_;
    std::string pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

/// Reads the first message from `fd` as the port's process starts, waiting
/// for it: the Start its supervisor sends before anything else. None, with
/// the problem, when the pipe ends first or the line is no Start; what was
/// read beyond it is left in `rest`.
std::optional<wire::Start> ReadStart(int fd, std::string& rest, std::string& problem);

}  // namespace station::port
