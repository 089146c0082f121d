#pragma once
// One port's process under the supervisor: the program itself again with a
// single --port, its events on a pipe of its own (descriptor 3) and its
// standard error as the port's lines.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

namespace station {

/// Lines as they come, a piece at a time, from one pipe.
struct LinePipe {
    int fd = -1;
    std::string pending;

    /// Reads what is there and hands over each whole line; false at the
    /// end of the pipe (the last piece, if any, is handed over as a line).
    template <class OnLine>
    bool Drain(OnLine&& onLine);
};

class ChildProcess {
public:
    /// The descriptor on which a port's process writes its events.
    static constexpr int kEventFd = 3;
    /// The descriptor on which it reads the supervisor's messages.
    static constexpr int kControlFd = 4;
    /// The exit code of a process that could not run the program.
    static constexpr int kExecFailed = 127;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Starts `program` with `arguments` (argv[0] included). The signal
    /// mask that the supervisor blocks for its signalfd is inherited through
    /// exec: `original` is restored in the child first. A supervisor that
    /// dies (even by SIGKILL) stops it as SIGTERM does. False with errno set
    /// when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, const sigset_t& original);
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !exited_; }
    void Signal(int signal) const;
    /// Both pipes are at their end: the process has ended or is about to.
    bool PipesClosed() const { return events.fd < 0 && errors.fd < 0; }
    /// Reaps it; its exit code (128 + n for signal n).
    int Reap();
    /// Sends one message line; a process that does not read is not waited for.
    void Send(const std::string& line);

    LinePipe events, errors;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int control_ = -1;  // the writing end of its messages
};

template <class OnLine>
bool LinePipe::Drain(OnLine&& onLine) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        if (!pending.empty()) onLine(pending);
        pending.clear();
        ::close(fd);
        fd = -1;
        return false;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        onLine(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return true;
}

}  // namespace station
