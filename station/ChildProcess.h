#pragma once
// One port's process under the supervisor: the program itself again, its
// events on a pipe of its own (wire::kEventFd), the supervisor's messages on
// another (wire::kControlFd), and its standard error as the port's lines.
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
    /// The exit code of a process that could not run the program.
    static constexpr int kExecFailed = 127;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Starts `program` with `arguments` (argv[0] included), with
    /// `firstMessage` waiting on its control pipe and a copy of `image` (when
    /// not -1) as wire::kImageFd. It starts with the
    /// supervisor's signal mask and every signal's default action but those
    /// ignored; a supervisor that dies (even by SIGKILL) stops it as SIGTERM
    /// does. False with errno set when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& firstMessage,
               int image = -1);
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !exited_; }
    void Signal(int signal) const;
    /// The process is stopped (SIGSTOP, SIGTSTP, a debugger's stop).
    bool Stopped() const;
    /// Both pipes are at their end: the process has ended or is about to.
    bool PipesClosed() const { return events.fd < 0 && errors.fd < 0; }
    /// Reaps it; its exit code (128 + n for signal n).
    int Reap();
    /// Sends one message line (with its newline); a process that does not
    /// read is not waited for.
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
