/*
 * Sets up one form to run without an operator, with its dialogs, error boxes, port bytes and
 * signals routed to the client, the watch and the trace. The form announces each download to
 * watch_, which keeps the account and hands it on to the client. The trace is opened, the port
 * picked and the file loaded before AutoRun(). Record() then joins the watch's account with the
 * port, the adapter, the image and the host.
 */
#include "headless/Session.h"

#include <unistd.h>

#include "doctor/UsbIdentity.h"
#include "form/RAVezo1rU.h"
#include "headless/Interrupt.h"
#include "headless/WireTrace.h"
#include "ravezo1r/Version.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

namespace headless {
namespace {

// "COM4", any case, 1 ... 16: the item of the port list that the operator would pick.
std::optional<int> PortListIndex(const std::string& port) {
    const std::optional<unsigned long> number = serial::ComPortNumber(port);
    // "COM4" gives 4 and so index 3, as the list counts from 0. For nullopt PickPort() takes the
    // text as a device name instead.
    if (!number || !serial::IsComPort(*number)) return std::nullopt;
    return static_cast<int>(*number) - 1;
}

std::string HostName() {
    char host[256] = {};
    // The array starts zeroed and its last byte is never offered, so even a truncated name is
    // terminated. A failure gives an empty name.
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

}  // namespace

Session::Session(const SessionSettings& settings, SessionClient& client, std::ostream& out, Clock::time_point start)
    : settings_(settings), client_(client), out_(out), start_(start), watch_(client, settings.runsBefore) {
    toolkit::TApplication& app = toolkit::Application();
    auto dialogs = std::make_unique<toolkit::ScriptedDialogs>();
    // loadFrom, when set, is the file actually read, while Identity() still names settings_.file.
    dialogs->OnOpenFile = [this](const toolkit::OpenDialogRequest&) { return settings_.loadFrom.value_or(settings_.file); };
    dialogs->OnMessageBox = [this](const toolkit::MessageBoxRequest& box) {
        // Only a Yes/No box is a question for the client; any other is acknowledged with Ok.
        if (box.buttons != toolkit::TMsgButtons::YesNo) return toolkit::TModalResult::Ok;
        return client_.DownloadAgain() ? toolkit::TModalResult::Yes : toolkit::TModalResult::No;
    };
    app.SetDialogs(std::move(dialogs));
    app.OnErrorBox = [this](const std::exception& error) {
        // Ask once per box: the call uses up the box still owed by a download that ended with an
        // error.
        const bool ofDownload = watch_.TakeErrorBox();
        client_.ErrorBox(error, toolkit::TApplication::ErrorBoxText(error), ofDownload);
    };
    // The hooks above are set first, so a box shown while the form is being built already reaches
    // them.
    form_ = std::make_unique<TForm1>();
    form_->SetDownloadObserver(&watch_);
    form_->VerifyDownload = settings_.verify;
    form_->ReadRevision = settings_.readRevision;
    form_->Comm1.OnTrace = [this](serial::TraceDirection direction, std::span<const std::uint8_t> bytes) {
        if (direction == serial::TraceDirection::Out)
            watch_.OnWrite(bytes.size());
        else
            watch_.OnRead(bytes.size());
        if (trace_) trace_->Record(direction, bytes);
    };
    // Holds a reference to the form's port, so it is made after the form and must be released
    // before it.
    interrupt_ = std::make_unique<Interrupt>(form_->Comm1, [this](int signal) { return Interrupted(signal); });
}

Session::~Session() {
    // The hooks above point into this session: none may outlive it.
    interrupt_.reset();
    form_.reset();
    toolkit::TApplication& app = toolkit::Application();
    app.OnErrorBox = nullptr;
    // Replaces the dialogs whose callbacks captured this session.
    app.SetDialogs(std::make_unique<toolkit::ScriptedDialogs>());
}

bool Session::OpenTrace() {
    if (!settings_.trace) return true;
    trace_ = WireTrace::Open(*settings_.trace, out_, start_);
    // False only when a trace was asked for and could not be opened.
    return trace_ != nullptr;
}

void Session::PickPort() {
    if (const auto index = PortListIndex(settings_.port)) {
        form_->ComboBox1.SetItemIndex(*index);
        form_->ComboBox1Change();
    } else {
        form_->Comm1.SetDeviceName(settings_.port);
    }
}

void Session::LoadFile() { form_->BitBtn1.Click(); }

// Judged by the button that AutoRun() clicks: while it is disabled there is no image to send.
bool Session::Loaded() const { return form_->Button1.Enabled(); }

image::ImageIdentity Session::Identity() const {
    return image::ImageIdentity::Of(form_->Image.Bytes(), settings_.file);
}

void Session::AutoRun() { form_->Button1.Click(); }

const std::string& Session::StatusText() const { return form_->Line.StatusText(); }

records::RunRecord Session::Record(const image::ImageIdentity& image) const {
    // This is the download that ended last, so call it from the client's Ended() or later, not
    // while one is running.
    records::RunRecord record = watch_.Record();
    record.port = settings_.port;
    record.device = serial::ResolveDevice(form_->Comm1.DeviceName());
    // A device without a USB identity leaves the adapter unset.
    if (const auto usb = doctor::UsbIdentityOf(record.device))
        record.adapter = records::Adapter{usb->vid, usb->pid, usb->serial, usb->product};
    record.image = image.path;
    record.size = image.size;
    record.checksum = image.checksum;
    record.sha256 = image.sha256;
    record.tool = kToolVersion;
    record.host = HostName();
    return record;
}

// The port is closed already; the trace's last lines are flushed after the
// front end's own, before the program ends.
int Session::Interrupted(int signal) {
    const int code = client_.Interrupted(signal);
    // Released by hand because the process then ends through _Exit, which would not run the
    // trace's destructor.
    trace_.reset();
    return code;
}

}  // namespace headless
