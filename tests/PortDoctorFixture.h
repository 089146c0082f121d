#pragma once
// Shared by the port doctor suites: scoped variables and directories, and
// child processes that hold a path open until they are killed.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/PortDoctor.h"

namespace headless::fixture {

namespace fs = std::filesystem;
using headless::InspectPort;
using headless::PortHints;

// Sets or clears one variable for the life of the object.
class EnvVar {
public:
    EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "port-doctor-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }
    std::string File(const std::string& name, const std::string& text = "") const {
        std::ofstream(path_ / name) << text;
        return (path_ / name).string();
    }

private:
    fs::path path_;
};

// A forked process, killed and reaped when the object goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return pid_; }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

struct HoldMode {
    bool lock = true;        // flock(LOCK_EX), as TComm does
    bool exclusive = false;  // TIOCEXCL, as TComm does
};

// A process named `name` that keeps `path` open; returns once it has.
inline std::unique_ptr<Child> SpawnHolder(const std::string& path, const std::string& name,
                                          HoldMode mode = {}) {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_NAME, name.c_str());
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || (mode.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
            (mode.exclusive && ::ioctl(fd, TIOCEXCL) != 0))
            ::_exit(1);
        if (::write(ready[1], "+", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    auto child = std::make_unique<Child>(pid);
    char byte = 0;
    const bool up = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up) return nullptr;
    return child;
}

}  // namespace headless::fixture
