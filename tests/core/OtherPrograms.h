#pragma once
// Other programs on a port, as forked children of the test, and the test
// process's own resources.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// ---- Other programs on a port ----------------------------------------------------

/// A forked process, killed and reaped when the object goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_;
};

struct HoldMode {
    bool lock = true;        // flock(LOCK_EX), as the port does
    bool exclusive = false;  // TIOCEXCL, as the port does
    bool asNobody = false;   // opens as the user nobody (only root can)
};

/// A process named `name` that keeps `path` open; returns once it has, or
/// nullptr when it could not. It keeps none of this process's descriptors: a
/// forked child would otherwise hold the master of every pty open here and
/// pass for its server.
std::unique_ptr<Child> SpawnHolder(const std::string& path, const std::string& name, HoldMode mode = {});
/// "name (pid N)", as the port doctor names a holder.
std::string HolderText(const Child& child, const std::string& name);

/// Another program opening the device and taking the lock that the port
/// takes: 0 when both succeed, else the errno of the step that failed.
/// asNobody runs it as the unprivileged user nobody (only possible as root).
int OpenFromAnotherProgram(const std::string& path, bool asNobody);
/// Whether the suites can run another program as nobody.
bool CanRunAsNobody();
/// Runs `body` in a child that has become the user nobody and returns what
/// it returned, or nullopt when the child could not get there.
std::optional<std::string> AsNobody(const std::function<std::string()>& body);

/// Leaves the device the way a fresh or misused tty is: cooked, echoing,
/// CR/LF translation, XON/XOFF and RTS/CTS on, 9600 baud. A tool that does
/// not set its line itself then shows it.
void SpoilLine(const std::string& path);

// ---- The process's own resources -------------------------------------------------

/// Open file descriptors of this process.
std::size_t OpenFdCount();
/// Resident memory of this process in bytes.
std::size_t ResidentBytes();
/// Processor time of this process so far, in seconds.
double CpuSeconds();

}  // namespace testsupport
