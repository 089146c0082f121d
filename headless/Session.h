#pragma once
// The very same window and handlers on Qt's offscreen platform, driven the
// way an operator drives them: the form with its dialogs answered, its error
// boxes and the operator's signals handed to a front end, the download's own
// account kept, the wire traced. Two front ends drive it: the plain
// headless download (HeadlessRun.h) and a station port's process
// (station/port/PortProcess.h).
#include <chrono>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "headless/DownloadWatch.h"
#include "image/ImageIdentity.h"
#include "records/RunRecord.h"
#include "sequence/DownloadObserver.h"

class TForm1;

namespace headless {

class Interrupt;
class WireTrace;

/// What a front end of the session hears and is asked, besides everything a
/// download announces (the observer's methods, each after the session's
/// DownloadWatch has taken it in).
class SessionClient : public sequence::DownloadObserver {
public:
    /// The form shows an error box with `text`; `ofDownload`: it is the
    /// download's own, whose end has been or will be announced.
    virtual void ErrorBox(const std::exception& error, const std::string& text, bool ofDownload) = 0;
    /// "Continue?": true to download again.
    virtual bool DownloadAgain() = 0;
    /// SIGINT, SIGTERM or SIGHUP: the port has been closed as a normal close
    /// closes it; the front end says its last words and returns the code the
    /// program ends with, at once.
    virtual int Interrupted(int signal) = 0;
};

struct SessionSettings {
    std::string port;  // "COM4" (any case) or a device path
    std::string file;  // the image, as "Load File" is to pick it; its records name it
    bool verify = false;
    std::optional<std::string> trace;  // a file, or "-" for `out`
    /// What "Load File" reads instead, when the image's bytes were handed
    /// over ("/proc/self/fd/5"); the records still name `file`.
    std::optional<std::string> loadFrom;
    /// Downloads run before this session (a port's process started again
    /// numbers its downloads on from there).
    int runsBefore = 0;
    /// Every download asks the reader for its revision (its record's
    /// reader_revision).
    bool readRevision = false;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;

    /// Makes the form and takes over the application's dialogs and error
    /// box until it is destroyed; the application object must exist. A
    /// trace "-" goes to `out`, which times its lines from `start`.
    Session(const SessionSettings& settings, SessionClient& client, std::ostream& out, Clock::time_point start);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Opens the trace that was asked for; false when it cannot be made
    /// (said on standard error).
    bool OpenTrace();
    /// Picks the port as the operator would: its item of the port list, or
    /// the device path.
    void PickPort();
    /// "Load File" (the port is opened and closed as a check).
    void LoadFile();
    /// "Load File" took the image: "Auto Run" is enabled.
    bool Loaded() const;
    /// The image loaded: its path, size, checksum and SHA-256.
    image::ImageIdentity Identity() const;
    /// "Auto Run".
    void AutoRun();
    /// The download that just ended, as the watch kept it, with what the
    /// port (its device and adapter) and the image are, the tool and the host.
    records::RunRecord Record(const image::ImageIdentity& image) const;
    /// The status panel's text now (a download cut short is recorded with it).
    const std::string& StatusText() const;

    TForm1& Form() { return *form_; }
    DownloadWatch& Watch() { return watch_; }

private:
    int Interrupted(int signal);

    const SessionSettings settings_;
    SessionClient& client_;
    std::ostream& out_;
    Clock::time_point start_;
    DownloadWatch watch_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<WireTrace> trace_;
    std::unique_ptr<Interrupt> interrupt_;
};

}  // namespace headless
