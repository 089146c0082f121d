#pragma once
// Shared by the port doctor suites: no COM variables, a made-up machine
// (sysfs and device directory), and the port's own open failures.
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
#include "serial/PortName.h"
#include "tests/core/TestCore.h"

namespace doctor::fixture {

namespace fs = std::filesystem;



using testsupport::AsNobody;
using testsupport::Child;
using testsupport::HolderText;
using testsupport::HoldMode;
using testsupport::ScopedEnv;
using testsupport::SpawnHolder;
using testsupport::TempDir;

// No RAVEZO1R_COM<n> set for the life of the object (those set inside it
// with a ScopedEnv of their own come back unset).
class NoComVariables {
public:
    NoComVariables() {
        for (unsigned long n = serial::kFirstComPort; n <= serial::kLastComPort; ++n)
            variables_.push_back(
                std::make_unique<ScopedEnv>(serial::ComPortVariable(n), std::nullopt));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

// The error of an open that failed with the system's `code`, and its text.
inline serial::ECommError OpenError(int code) { return serial::ECommError(serial::kErrAccess, code); }
inline std::string OpenFailure(int code) { return OpenError(code).Message(); }

// The error TComm raises when it cannot open `path`; nothing if it opens.
inline std::optional<serial::ECommError> ErrorOpening(const std::string& path) {
    serial::TComm comm;
    comm.SetDeviceName(path);
    try {
        comm.Open();
    } catch (const serial::ECommError& e) {
        return e;
    }
    return std::nullopt;
}

// The message of that error, or "" if it opens.
inline std::string OpenMessage(const std::string& path) {
    const std::optional<serial::ECommError> error = ErrorOpening(path);
    return error ? error->Message() : "";
}

// The message, then each of the doctor's hints for it, joined by "|"; "" if
// it opens.
inline std::string OpenAndHints(const std::string& path) {
    const std::optional<serial::ECommError> error = ErrorOpening(path);
    if (!error) return "";
    std::string out = error->Message();
    for (const std::string& hint : doctor::PortHints(path, *error)) out += "|" + hint;
    return out;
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

    fs::path Sys() const { return dir_.At("sys"); }
    fs::path Dev() const { return dir_.At("dev"); }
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
