#include "tests/support/Faults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/TestSupport.h"
#include "toolkit/Timer.h"

namespace testsupport {
namespace {

constexpr uid_t kNobody = 65534;

// A child reports one int through a pipe; -1 when it died first.
int ReadReport(int fd) {
    int value = -1;
    ssize_t got = 0;
    do {
        got = ::read(fd, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof value) ? value : -1;
}

void Report(int fd, int value) {
    (void)!::write(fd, &value, sizeof value);
}

// Runs in a forked child: only system calls from here on.
int OpenAndLock(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
    return 0;
}

}  // namespace

sim::Behaviour Answer(std::string text, std::chrono::microseconds delay) {
    sim::Behaviour b;
    b.reply = std::move(text);
    b.delay = delay;
    return b;
}

sim::Behaviour Silence() {
    sim::Behaviour b;
    b.silent = true;
    return b;
}

sim::Behaviour Late(std::chrono::microseconds delay) {
    sim::Behaviour b;
    b.delay = delay;
    return b;
}

sim::Behaviour HangUpAfter(int bytes) {
    sim::Behaviour b;
    b.hangUpAfter = bytes;
    return b;
}

sim::Behaviour PlusTimes(int count) {
    sim::Behaviour b;
    b.plusCount = count;
    return b;
}

sim::Behaviour PlusForever() {
    sim::Behaviour b;
    b.plusForever = true;
    return b;
}

sim::Behaviour AnswerTwice(std::string extra, std::chrono::microseconds gap) {
    sim::Behaviour b;
    b.followUp = std::move(extra);
    b.followUpDelay = gap;
    return b;
}

ScaledTimers::ScaledTimers(int divisor) : divisor_(divisor) { toolkit::SetTimerScale(divisor); }
ScaledTimers::~ScaledTimers() { toolkit::SetTimerScale(1); }

std::chrono::milliseconds ScaledTimers::Scaled(std::chrono::milliseconds real) const {
    return toolkit::ScaledInterval(real);
}

std::chrono::microseconds InTime(std::chrono::milliseconds limit) {
    return std::max(std::chrono::milliseconds(0), limit - kSlack);
}

std::chrono::microseconds TooLate(std::chrono::milliseconds limit) { return limit + kSlack; }

PortHolder::PortHolder(const std::string& path) {
    int report[2];
    int release[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(release) != 0) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ == 0) {
        ::close(report[0]);
        ::close(release[1]);
        Report(report[1], OpenAndLock(path.c_str()));
        char byte = 0;
        (void)!::read(release[0], &byte, 1);  // until the parent lets go (or dies)
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    holding_ = ReadReport(report[0]) == 0;
    ::close(report[0]);
    release_ = release[1];
}

PortHolder::~PortHolder() {
    if (child_ <= 0) return;
    ::close(release_);
    int status = 0;
    ::waitpid(child_, &status, 0);
}

int OpenFromAnotherProgram(const std::string& path, bool asNobody) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(255);
        ::_exit(OpenAndLock(path.c_str()));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CanRunAsNobody() { return ::geteuid() == 0; }

void SpoilLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    ::tcgetattr(fd, &tio);
    tio.c_iflag |= ICRNL | IXON | IXOFF;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_cflag |= CRTSCTS;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    const bool ok = ::tcsetattr(fd, TCSANOW, &tio) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot set the line of " + path);
}

std::size_t OpenFdCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace testsupport
