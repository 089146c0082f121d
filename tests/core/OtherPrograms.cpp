/*
 * Plays the other programs that may use a serial port, by forking children of the test process,
 * and measures that process's own descriptors, memory and processor time. The children answer in
 * two ways: through a pipe, when the parent needs a signal that they are ready or a text, and
 * through the exit status, when a small number is enough. What a child needs from the user
 * database is looked up before the fork. Where a child is to be nobody, it changes user before it
 * touches the device or runs the given function, so the kernel judges it by nobody's rights.
 */
#include "tests/core/OtherPrograms.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

// Runs in a forked child: only system calls from here on.
int OpenAndLock(const char* path) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the tty from
    // becoming the child's controlling terminal. The descriptor is left open: the lock goes with
    // it when the child exits.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
    return 0;
}

struct Ids {
    uid_t uid;
    gid_t gid;
};

std::optional<Ids> Nobody() {
    // getpwnam returns static storage and is not async-signal-safe, so the ids are copied out
    // here, before any fork.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    return Ids{nobody->pw_uid, nobody->pw_gid};
}

// In a forked child: becomes `ids` for good, or says why not.
bool Become(const Ids& ids) {
    // The order matters: once setuid has given up root, the kernel refuses to change the groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(ids.gid) == 0 && ::setuid(ids.uid) == 0;
}

}  // namespace

void Child::Stop() {
    // A pid of -1 or 0 must not reach kill(), which would take it for every process it may signal,
    // or for its own group. Setting -1 below makes a second Stop, such as the destructor's, do
    // nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::unique_ptr<Child> SpawnHolder(const std::string& path, const std::string& name, HoldMode mode) {
    Ids ids{0, 0};
    if (mode.asNobody) {
        const std::optional<Ids> nobody = Nobody();
        if (!nobody) return nullptr;
        ids = *nobody;
    }
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here: the parent has threads.
        if (::dup2(ready[1], 3) != 3 || ::close_range(4, ~0U, 0) != 0) ::_exit(1);
        ::prctl(PR_SET_NAME, name.c_str());
        if (mode.asNobody) {
            if (!Become(ids)) ::_exit(1);
            // A process that changed its user is hidden even from that user's
            // /proc readers until it says otherwise; a terminal program
            // started by the user never changed it.
            ::prctl(PR_SET_DUMPABLE, 1);
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // TIOCEXCL makes later opens of the tty fail with EBUSY, except for a privileged process.
        if (fd < 0 || (mode.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
            (mode.exclusive && ::ioctl(fd, TIOCEXCL) != 0))
            ::_exit(1);
        // Sent after the open and the locks, so a parent that has read the byte knows the device
        // is held.
        if (::write(3, "+", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    auto child = std::make_unique<Child>(pid);
    char byte = 0;
    // A child that gave up closes the pipe by exiting, and read() returns 0. That works because
    // the parent closed its own write end above. On failure `child` still kills and reaps the
    // process as it goes.
    const bool up = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up) return nullptr;
    return child;
}

std::string HolderText(const Child& child, const std::string& name) {
    return name + " (pid " + std::to_string(child.Pid()) + ")";
}

int OpenFromAnotherProgram(const std::string& path, bool asNobody) {
    const std::optional<Ids> nobody = asNobody ? Nobody() : std::nullopt;
    if (asNobody && !nobody) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // 255 is no errno on Linux, so it cannot be mistaken for a result of OpenAndLock.
        if (nobody && !Become(*nobody)) ::_exit(255);
        ::_exit(OpenAndLock(path.c_str()));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CanRunAsNobody() { return ::geteuid() == 0 && Nobody().has_value(); }

std::optional<std::string> AsNobody(const std::function<std::string()>& body) {
    const std::optional<Ids> nobody = Nobody();
    if (!nobody) return std::nullopt;
    std::array<int, 2> result{};
    if (::pipe(result.data()) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        if (!Become(*nobody)) ::_exit(1);
        // Runs in the child's copy of memory: of what `body` does there, only the returned text
        // reaches the caller.
        const std::string text = body();
        if (::write(result[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    std::array<char, 512> chunk{};
    // Read to the end before waitpid: a text larger than the pipe's buffer would block the child
    // while the parent waited for its exit.
    for (ssize_t n; (n = ::read(result[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(result[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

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
    // Counts the descriptor that the iterator itself holds on the folder, so compare two counts
    // and do not read one as exact.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    // statm counts in pages: 2500 resident pages of 4096 bytes are 10240000 bytes.
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace testsupport
