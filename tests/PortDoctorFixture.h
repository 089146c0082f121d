#pragma once
// Shared by the port doctor suites: scoped variables and directories, a
// made-up machine (sysfs and device directory), and child processes that
// hold a path open until they are killed.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "doctor/PortDoctor.h"
#include "doctor/PortProbe.h"
#include "serial/Comm.h"

namespace doctor::fixture {

namespace fs = std::filesystem;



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

// No RAVEZO1R_COM<n> set for the life of the object (those set inside it
// with an EnvVar of their own come back unset).
class NoComVariables {
public:
    NoComVariables() {
        for (unsigned long n = serial::kFirstComPort; n <= serial::kLastComPort; ++n)
            variables_.push_back(
                std::make_unique<EnvVar>(serial::ComPortVariable(n), std::nullopt));
    }

private:
    std::vector<std::unique_ptr<EnvVar>> variables_;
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
    bool asNobody = false;   // opens as the user nobody (only root can)
};

// A process named `name` that keeps `path` open; returns once it has. It
// keeps none of this process's descriptors: a forked child would otherwise
// hold the master of every pty open here and pass for its server.
inline std::unique_ptr<Child> SpawnHolder(const std::string& path, const std::string& name,
                                          HoldMode mode = {}) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (mode.asNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) return nullptr;
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return nullptr;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here: the parent has threads.
        if (::dup2(ready[1], 3) != 3 || ::close_range(4, ~0U, 0) != 0) ::_exit(1);
        ::prctl(PR_SET_NAME, name.c_str());
        if (mode.asNobody) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(1);
            // A process that changed its user is hidden even from that user's
            // /proc readers until it says otherwise; a terminal program
            // started by the user never changed it.
            ::prctl(PR_SET_DUMPABLE, 1);
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || (mode.lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
            (mode.exclusive && ::ioctl(fd, TIOCEXCL) != 0))
            ::_exit(1);
        if (::write(3, "+", 1) != 1) ::_exit(1);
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

// "name (pid N)", as the doctor names a holder.
inline std::string HolderText(const Child& child, const std::string& name) {
    return name + " (pid " + std::to_string(child.Pid()) + ")";
}

// The error of an open that failed with the system's `code`, and its text.
inline serial::ECommError OpenError(int code) { return serial::ECommError(serial::kErrAccess, code); }
inline std::string OpenFailure(int code) { return OpenError(code).Message(); }

// The message TComm raises when it cannot open `path`, or "" if it opens.
inline std::string OpenMessage(const std::string& path) {
    serial::TComm comm;
    comm.SetDeviceName(path);
    try {
        comm.Open();
    } catch (const serial::ECommError& e) {
        return e.Message();
    }
    return "";
}

// What opening `path` raises, then each of the doctor's hints for it, joined
// by "|"; "" if it opens.
inline std::string OpenAndHints(const std::string& path) {
    serial::TComm comm;
    comm.SetDeviceName(path);
    try {
        comm.Open();
    } catch (const serial::ECommError& e) {
        std::string out = e.Message();
        for (const std::string& hint : doctor::PortHints(path, e)) out += "|" + hint;
        return out;
    }
    return "";
}

// Runs `body` in a child that has become the user nobody and returns what it
// returned, or nullopt when the child could not get there.
inline std::optional<std::string> AsNobody(const std::function<std::string()>& body) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    std::array<int, 2> result{};
    if (::pipe(result.data()) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
        const std::string text = body();
        if (::write(result[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ::_exit(1);
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    std::array<char, 512> chunk{};
    for (ssize_t n; (n = ::read(result[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(result[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// A machine of the test's own: the port doctor reads sysfs from `Sys()` and
// the COM ports' devices come from `Dev()` while this lives. Device nodes
// are plain files: what is listed comes from sysfs, never from the node.
class FakeMachine {
public:
    FakeMachine() {
        fs::create_directories(Sys() / "class/tty");
        fs::create_directories(Dev() / "serial/by-id");
        doctor::probe::SetSysfsRoot(Sys().string());
        serial::SetDeviceDirectory(Dev().string());
    }
    ~FakeMachine() {
        doctor::probe::SetSysfsRoot("");
        serial::SetDeviceDirectory("");
    }
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    fs::path Sys() const { return dir_.Path() / "sys"; }
    fs::path Dev() const { return dir_.Path() / "dev"; }
    std::string Node(const std::string& name) const { return (Dev() / name).string(); }

    struct Usb {
        std::string vendor = "0403";
        std::string product = "6001";
        std::string serial = "";       // "" for none
        std::string productName = "";  // "" for none
        std::string byId = "";         // the name under serial/by-id, "" for none
    };
    // A USB serial adapter on its own USB port: the USB device, its
    // interface, the port the tty hangs off, the tty's class entry, the node.
    void AddUsbTty(const std::string& name, const Usb& usb) {
        const fs::path device = Sys() / "devices/usb1" / ("1-" + std::to_string(++usbPorts_));
        const fs::path port = device / "if0" / name;
        fs::create_directories(port);
        Write(device / "idVendor", usb.vendor);
        Write(device / "idProduct", usb.product);
        if (!usb.serial.empty()) Write(device / "serial", usb.serial);
        if (!usb.productName.empty()) Write(device / "product", usb.productName);
        AddTty(name, port);
        if (!usb.byId.empty())
            fs::create_symlink("../../" + name, Dev() / "serial/by-id" / usb.byId);
    }
    // A UART line of the serial core; `type` 0 is a line without a UART.
    void AddUart(const std::string& name, const std::string& type) {
        const fs::path port = Sys() / "devices/platform/serial8250" / name;
        fs::create_directories(port);
        AddTty(name, port);
        Write(Sys() / "class/tty" / name / "type", type);
    }
    // A tty without hardware (a virtual console): no device link.
    void AddConsole(const std::string& name) {
        fs::create_directories(Sys() / "class/tty" / name);
        Write(Dev() / name, "");
    }

private:
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
    }
    void AddTty(const std::string& name, const fs::path& device) {
        const fs::path entry = Sys() / "class/tty" / name;
        fs::create_directories(entry);
        fs::create_symlink(device, entry / "device");
        std::ofstream(Dev() / name).flush();
    }

    TempDir dir_;
    int usbPorts_ = 0;
};

}  // namespace doctor::fixture
