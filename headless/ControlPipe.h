#pragma once
// The station supervisor's messages to this port's process, read from their
// pipe as they come, between events.
#include <functional>
#include <memory>
#include <string>

#include "records/ControlMessage.h"

class QSocketNotifier;

namespace headless {

class ControlPipe {
public:
    /// Reads `fd` (not owned) whenever it has something.
    explicit ControlPipe(int fd);
    ~ControlPipe();
    ControlPipe(const ControlPipe&) = delete;
    ControlPipe& operator=(const ControlPipe&) = delete;

    std::function<void(records::ControlMessage message)> OnMessage;

private:
    void Read();

    int fd_;
    std::string pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace headless
