#include "station/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>

#include "station/wire/Codec.h"

namespace station {
namespace {

// In the child, before exec: the supervisor's handlers would write to its
// own signal pipe, which the child still shares until exec.
void DefaultHandlers() {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0) continue;
        if (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) ::signal(signal, SIG_DFL);
    }
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& firstMessage, int image) {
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
    // Into the empty pipe before anything can be read from it: the process
    // finds its Start first.
    WriteAll(controlPipe[1], firstMessage);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t supervisor = ::getpid();
    // No signal is taken between the fork and the child's own handlers.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_ = ::fork();
    if (pid_ == 0) {
        DefaultHandlers();
        // A supervisor that dies stops its ports as SIGTERM does: ports
        // closed, a download in flight recorded as interrupted.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (::getppid() != supervisor) ::_exit(kExecFailed);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errorPipe[1], 2);
        // Out of the way of the descriptors it is to have, first.
        const int eventCopy = ::fcntl(eventPipe[1], F_DUPFD_CLOEXEC, 10);
        const int controlCopy = ::fcntl(controlPipe[0], F_DUPFD_CLOEXEC, 10);
        const int imageCopy = image >= 0 ? ::fcntl(image, F_DUPFD_CLOEXEC, 10) : -1;
        ::dup2(eventCopy, wire::kEventFd);
        ::dup2(controlCopy, wire::kControlFd);
        if (imageCopy >= 0) ::dup2(imageCopy, wire::kImageFd);
        ::execv(program.c_str(), argv.data());
        ::_exit(kExecFailed);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(eventPipe[1]);
    ::close(errorPipe[1]);
    ::close(controlPipe[0]);
    if (pid_ < 0) {
        ::close(eventPipe[0]);
        ::close(errorPipe[0]);
        ::close(controlPipe[1]);
        errno = forkError;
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
    // A few bytes into a pipe its reader keeps empty: whole or not at all.
    if (::write(control_, line.data(), line.size()) < 0 && errno != EAGAIN) {
        ::close(control_);
        control_ = -1;
    }
}

void ChildProcess::Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
}

bool ChildProcess::Stopped() const {
    if (!Running()) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's name in parentheses, which may hold
    // anything.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'T' || line[close + 2] == 't');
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
