#include "station/ChildProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace station {

bool ChildProcess::Start(const std::vector<std::string>& arguments, const sigset_t& original) {
    int eventPipe[2], errorPipe[2];
    if (::pipe2(eventPipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        ::close(eventPipe[0]);
        ::close(eventPipe[1]);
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
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errorPipe[1], 2);
        if (eventPipe[1] == kEventFd)
            ::fcntl(kEventFd, F_SETFD, 0);
        else
            ::dup2(eventPipe[1], kEventFd);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(kExecFailed);
    }
    ::close(eventPipe[1]);
    ::close(errorPipe[1]);
    if (pid_ < 0) {
        ::close(eventPipe[0]);
        ::close(errorPipe[0]);
        return false;
    }
    exited_ = false;
    events = LinePipe{eventPipe[0], {}};
    errors = LinePipe{errorPipe[0], {}};
    return true;
}

void ChildProcess::Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
}

int ChildProcess::Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 3;
}

}  // namespace station
