/*
 * Collects a job from a form: name, image, verify choice, record file, and a table of ports whose
 * ticked rows become the fixtures. Setup and SaveJob both go through CurrentJob, which reads the
 * widgets and checks the image and the ports afresh. The image line and the "Saved as" column are
 * therefore previews, and no job is built from their text. Saving from the button runs through
 * SaveJobAs, which asks for the path, confirms a replacement where needed, and reports either an
 * error or JobSaved.
 */
#include "station/window/SetupPanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "doctor/PortDoctor.h"
#include "serial/PortName.h"
#include "station/window/ElidedLabel.h"
#include "station/window/PlainText.h"
#include "station/window/SetupChecks.h"

namespace station::window {
namespace {

std::string Str(const QString& text) { return text.toStdString(); }

// What a COM name reaches now, in a few words: "/dev/ttyUSB0, USB serial
// adapter, vendor 0403 ...", "missing".
std::string Reaches(const doctor::PortReport& r) {
    // Empty parts are left out together with their separators, so a port with nothing but a kind
    // reads "DEVICE: KIND".
    std::string text = r.device + (r.mapped ? " (mapped)" : "") + ": " + r.kind;
    if (!r.usb.empty()) text += ", " + r.usb;
    if (!r.server.empty()) text += " of " + r.server;
    if (!r.holders.empty()) text += ", held by " + r.holders;
    return text;
}

QPushButton* Button(const char* text) {
    auto* button = new QPushButton(text);
    button->setMinimumHeight(32);
    return button;
}

// A new table item can be edited by default; setting ItemIsEnabled alone takes that away, and
// selection and ticking with it.
QTableWidgetItem* ReadOnly(const std::string& text) {
    auto* item = new QTableWidgetItem(Text(text));
    item->setFlags(Qt::ItemIsEnabled);
    item->setToolTip(PlainToolTip(Text(text)));
    return item;
}

// ".json" unless the name ends in it: "Open job…" lists *.json, and a name
// with a dot of its own ("tvk200-2.4") is no job file either.
QString JobFileName(const QString& path) {
    // The ending is added, never put in place of another: "tvk200-2.4" becomes "tvk200-2.4.json".
    // The result can thus differ from the path picked in the dialog, which SaveJobAs has to allow
    // for.
    return path.endsWith(".json", Qt::CaseInsensitive) ? path : path + ".json";
}

}  // namespace

SetupPanel::SetupPanel(bool verify, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit;
    name_->setPlaceholderText("the job's name, as the operators see it");
    form->addRow("Job name", name_);

    auto* imageRow = new QHBoxLayout;
    image_ = new QLineEdit;
    auto* browseImage = Button("Browse\xE2\x80\xA6");
    imageRow->addWidget(image_, 1);
    imageRow->addWidget(browseImage);
    form->addRow("Image", imageRow);
    // What the job will hold of the image, or why it cannot hold it.
    // One line: a long path in it loses its middle (the whole text is in
    // its tool tip, and in the error box of Start and Save).
    imageInfo_ = new ElidedLabel(Qt::ElideMiddle);
    imageInfo_->hide();
    form->addRow("", imageInfo_);

    verify_ = new QCheckBox("Verify every unit against the reader's checksum");
    verify_->setChecked(verify);
    form->addRow("", verify_);

    auto* recordRow = new QHBoxLayout;
    record_ = new QLineEdit;
    record_->setPlaceholderText("none: no record file");
    auto* browseRecord = Button("Browse\xE2\x80\xA6");
    recordRow->addWidget(record_, 1);
    recordRow->addWidget(browseRecord);
    form->addRow("Record file", recordRow);
    column->addLayout(form);

    column->addWidget(PlainLabel(new QLabel(
        "Fixtures: tick each port a fixture is on, and give it a label (a COM name's is the COM name without one); "
        "\"Saved as\" is the device the job will name")));
    ports_ = new QTableWidget(0, kColumns);
    ports_->setHorizontalHeaderLabels({"Use", "Port", "Reaches", "Label", "Saved as"});
    ports_->verticalHeader()->hide();
    ports_->horizontalHeader()->setSectionResizeMode(kReaches, QHeaderView::Stretch);
    ports_->horizontalHeader()->setSectionResizeMode(kSaved, QHeaderView::Stretch);
    ports_->horizontalHeader()->setSectionResizeMode(kUse, QHeaderView::ResizeToContents);
    ports_->horizontalHeader()->setSectionResizeMode(kPort, QHeaderView::ResizeToContents);
    ports_->setColumnWidth(kLabel, 160);
    // Each COM number gets a row, even one that reaches nothing; AddPort makes that row impossible
    // to tick.
    for (unsigned long n = serial::kFirstComPort; n <= serial::kLastComPort; ++n) {
        const std::string port = "COM" + std::to_string(n);
        AddPort(port, Reaches(doctor::InspectPort(port)));
    }
    // A device no COM name reaches is taken by its stable by-id name.
    for (const doctor::UnreachedDevice& d : doctor::UnreachedDevices())
        AddPort(d.byId.empty() ? d.device : d.byId,
                "no COM name reaches it" + (d.usb.empty() ? std::string() : ": " + d.usb));
    column->addWidget(ports_, 1);

    auto* buttons = new QHBoxLayout;
    auto* openJob = Button("Open job\xE2\x80\xA6");
    auto* saveJob = Button("Save job\xE2\x80\xA6");
    buttons->addWidget(openJob);
    buttons->addStretch(1);
    buttons->addWidget(saveJob);
    column->addLayout(buttons);

    // These three are members so that they can be replaced. SaveJobAs takes an empty PickSavePath
    // as cancelled and an empty ConfirmReplace as a no; ShowError must be set, as it is called
    // without a test.
    ShowError = [this](const std::string& text) { PlainErrorBox(this, window()->windowTitle(), Text(text)); };
    PickSavePath = [this] { return QFileDialog::getSaveFileName(this, "Save job", {}, "Jobs (*.json)"); };
    ConfirmReplace = [this](const QString& path) {
        QMessageBox box(QMessageBox::Question, window()->windowTitle(), path + " is there already. Replace it?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        // Enter pressed without reading the question keeps the file.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    // Also runs when Browse sets the text. A path being typed is checked at each change, so it
    // shows an error until it is complete.
    connect(image_, &QLineEdit::textChanged, this, [this] { ShowImage(); });
    // Only the tick and the label change what "Saved as" says. Without the column test, other
    // cells would start the device lookup too.
    connect(ports_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == kUse || item->column() == kLabel) ShowSaved(item->row());
    });
    connect(browseImage, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Image", image_->text(), "Images (*.bin);;All files (*)");
        if (!path.isEmpty()) image_->setText(path);
    });
    connect(browseRecord, &QPushButton::clicked, this, [this] {
        // Picking a record file writes nothing, so the dialog's question about replacing an
        // existing one would mislead.
        const QString path = QFileDialog::getSaveFileName(this, "Record file", record_->text(),
                                                          "Records (*.jsonl);;All files (*)", nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty()) record_->setText(path);
    });
    connect(openJob, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Open job", {}, "Jobs (*.json);;All files (*)");
        if (!path.isEmpty()) emit OpenJob(path);
    });
    connect(saveJob, &QPushButton::clicked, this, [this] { SaveJobAs(); });
}

void SetupPanel::AddPort(const std::string& port, const std::string& reaches) {
    // Storing an item makes the table emit itemChanged, and ShowSaved needs all the cells of its
    // row; the signals stay blocked until the row is complete.
    const QSignalBlocker quiet(ports_);
    const int row = ports_->rowCount();
    ports_->insertRow(row);
    auto* use = new QTableWidgetItem;
    use->setCheckState(Qt::Unchecked);
    // A name that reaches no device now cannot be ticked: a job would name
    // nothing.
    std::string problem;
    // Only whether there is a device counts here, and the name found is dropped: ShowSaved and
    // CurrentJob ask again, since devices come and go after the row was made.
    if (SavedPort(port, problem)) {
        use->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    } else {
        use->setFlags(Qt::NoItemFlags);
        use->setToolTip(PlainToolTip(Text(problem)));
    }
    ports_->setItem(row, kUse, use);
    ports_->setItem(row, kPort, ReadOnly(port));
    ports_->setItem(row, kReaches, ReadOnly(reaches));
    // Keeps the default flags, which makes it the one cell of the row where text can be typed.
    ports_->setItem(row, kLabel, new QTableWidgetItem);
    ports_->setItem(row, kSaved, ReadOnly(""));
}

// The label typed, without spaces around it. When that is empty, a COM name stands in for it: a
// row for COM3 gives "COM3", while a row for a device path gives "", which ShowSaved shows as "no
// label".
std::string SetupPanel::Label(int row) const {
    const std::string label = Str(ports_->item(row, kLabel)->text().trimmed());
    const std::string port = Str(ports_->item(row, kPort)->text());
    return label.empty() && serial::ComPortNumber(port) ? port : label;
}

void SetupPanel::ShowSaved(int row) {
    std::string text;
    // An unticked row leaves the text empty, which wipes what an earlier tick had put there.
    if (ports_->item(row, kUse)->checkState() == Qt::Checked) {
        std::string problem;
        if (const std::optional<std::string> saved = SavedPort(Str(ports_->item(row, kPort)->text()), problem)) {
            const std::string label = Label(row);
            text = *saved + (label.empty() ? std::string("   no label") : "   label \"" + label + "\"");
        } else {
            // Reached when the device was there as the row was made and has gone since.
            text = "nothing: " + problem;
        }
    }
    // Setting the text and the tool tip would each emit itemChanged again, from inside the handler
    // of that same signal.
    const QSignalBlocker quiet(ports_);
    QTableWidgetItem* item = ports_->item(row, kSaved);
    item->setText(Text(text));
    item->setToolTip(PlainToolTip(Text(text)));
}

void SetupPanel::ShowImage() {
    const std::string path = Str(image_->text().trimmed());
    std::string problem;
    // An empty field is not checked, as nothing has been chosen yet, and its line is hidden below.
    // The access is the default one, as in CurrentJob, so the preview refuses what Start and Save
    // would refuse.
    const std::optional<image::ImageIdentity> identity = path.empty() ? std::nullopt : CheckImage(path, problem);
    if (identity) {
        // Large enough for any size: at most 20 characters for a long long, 6 for " bytes" and the
        // closing zero make 27 of 32.
        char size[32];
        std::snprintf(size, sizeof size, "%lld bytes", static_cast<long long>(identity->size));
        imageInfo_->SetFullText(Text(std::string(size) + "   checksum " + identity->checksum + "   sha256 " + identity->sha256));
        // Takes away the red that an earlier refusal may have left.
        imageInfo_->setStyleSheet({});
    } else {
        imageInfo_->SetFullText(Text(problem));
        imageInfo_->setStyleSheet("color: #c5221f;");
    }
    imageInfo_->setVisible(!path.empty());
}

// Builds the job from the form as it stands, or returns nothing with the first reason found. The
// tests for a missing image and missing ticks come before CheckImage, which has to read the whole
// file.
std::optional<Job> SetupPanel::CurrentJob(std::string& problem) const {
    Job job;
    job.name = Str(name_->text().trimmed());
    job.image = Str(image_->text().trimmed());
    job.verify = verify_->isChecked();
    // A field that is empty or holds only spaces leaves `record` unset instead of naming a file
    // with an empty path.
    if (!record_->text().trimmed().isEmpty()) job.record = Str(record_->text().trimmed());
    std::vector<int> ticked;
    for (int row = 0; row < ports_->rowCount(); ++row)
        if (ports_->item(row, kUse)->checkState() == Qt::Checked) ticked.push_back(row);
    if (job.image.empty()) {
        problem = "choose the image";
        return std::nullopt;
    }
    if (ticked.empty()) {
        problem = "tick at least one fixture's port";
        return std::nullopt;
    }
    const std::optional<image::ImageIdentity> identity = CheckImage(job.image, problem);
    if (!identity) return std::nullopt;
    // The hash of the file as it is at this moment; JobList compares it with the image's hash when
    // it lists the job, and refuses the job if the image has changed since.
    job.sha256 = identity->sha256;
    // The devices as the names reach them now, not the names.
    for (const int row : ticked) {
        const std::optional<std::string> port = SavedPort(Str(ports_->item(row, kPort)->text()), problem);
        // One ticked port without a device refuses the whole job, so no fixture is left out
        // silently.
        if (!port) return std::nullopt;
        job.fixtures.push_back({*port, Label(row)});
    }
    return job;
}

// Turns the form into what a station starts from, without writing a job file. A missing name is
// let through here, whereas SaveJob refuses it.
std::optional<StationSetup> SetupPanel::Setup(std::string& problem) const {
    const std::optional<Job> job = CurrentJob(problem);
    if (!job) return std::nullopt;
    return StationSetup{StationOptions(*job), job->name, Labels(*job), job->serial, LedgerPathOf(*job)};
}

bool SetupPanel::SaveJob(const std::string& path, std::string& problem) const {
    std::optional<Job> job = CurrentJob(problem);
    if (!job) return false;
    // Tested after CurrentJob, so a missing image or port is reported before a missing name.
    if (job->name.empty()) {
        problem = "give the job a name";
        return false;
    }
    return WriteJob(*job, path, problem);
}

void SetupPanel::SaveJobAs() {
    const QString picked = PickSavePath ? PickSavePath() : QString();
    if (picked.isEmpty()) return;
    // For "a" typed and "a.json" there already, the two paths differ and ConfirmReplace asks. For
    // "a.json" typed they are equal, and there is no second question.
    const QString path = JobFileName(picked);
    // The dialog asked about replacing the name as typed, not this one.
    if (path != picked && QFileInfo::exists(path) && !(ConfirmReplace && ConfirmReplace(path))) return;
    std::string problem;
    if (!SaveJob(Str(path), problem)) {
        ShowError(problem);
        return;
    }
    // Sent only once the file is written; a failure has shown its reason and returned above.
    emit JobSaved(path);
}

}  // namespace station::window
