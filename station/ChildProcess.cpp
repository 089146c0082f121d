#include "station/ChildProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace station {

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const sigset_t& original) {
    int eventPipe[2], errorPipe[2], controlPipe[2];
    if (::pipe2(eventPipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        ::close(eventPipe[0]);
        ::close(eventPipe[1]);
        return false;
    }
    if (::pipe2(controlPipe, O_CLOEXEC) != 0) {
        for (int fd : {eventPipe[0], eventPipe[1], errorPipe[0], errorPipe[1]}) ::close(fd);
        return false;
    }
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t supervisor = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A supervisor that dies stops its ports as SIGTERM does: ports
        // closed, a download in flight recorded as interrupted.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != supervisor) ::_exit(kExecFailed);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errorPipe[1], 2);
        // Out of the way of the two descriptors it is to have, first.
        const int eventCopy = ::fcntl(eventPipe[1], F_DUPFD_CLOEXEC, 10);
        const int controlCopy = ::fcntl(controlPipe[0], F_DUPFD_CLOEXEC, 10);
        ::dup2(eventCopy, kEventFd);
        ::dup2(controlCopy, kControlFd);
        ::execv(program.c_str(), argv.data());
        ::_exit(kExecFailed);
    }
    ::close(eventPipe[1]);
    ::close(errorPipe[1]);
    ::close(controlPipe[0]);
    if (pid_ < 0) {
        ::close(eventPipe[0]);
        ::close(errorPipe[0]);
        ::close(controlPipe[1]);
        return false;
    }
    ::fcntl(controlPipe[1], F_SETFL, O_NONBLOCK);
    if (control_ >= 0) ::close(control_);
    control_ = controlPipe[1];
    exited_ = false;
    events = LinePipe{eventPipe[0], {}};
    errors = LinePipe{errorPipe[0], {}};
    return true;
}

ChildProcess::~ChildProcess() {
    for (int fd : {events.fd, errors.fd, control_})
        if (fd >= 0) ::close(fd);
}

void ChildProcess::Send(const std::string& line) {
    if (control_ < 0 || !Running()) return;
    const std::string message = line + "\n";
    // A few bytes into an empty pipe: whole or not at all.
    if (::write(control_, message.data(), message.size()) < 0 && errno != EAGAIN) {
        ::close(control_);
        control_ = -1;
    }
}

void ChildProcess::Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
}

int ChildProcess::Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 3;
}

}  // namespace station
