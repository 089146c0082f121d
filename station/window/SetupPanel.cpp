#include "station/window/SetupPanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <fstream>
#include <iterator>

#include "doctor/PortDoctor.h"
#include "image/ImageIdentity.h"
#include "serial/PortName.h"
#include "station/window/PlainText.h"

namespace station::window {
namespace {

QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string Str(const QString& text) { return text.toStdString(); }

// What a COM name reaches now, in a few words: "/dev/ttyUSB0, USB serial
// adapter, vendor 0403 ...", "missing".
std::string Reaches(const doctor::PortReport& r) {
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

    column->addWidget(PlainLabel(new QLabel("Fixtures: tick each port a fixture is on, and give it a label")));
    ports_ = new QTableWidget(0, kColumns);
    ports_->setHorizontalHeaderLabels({"Use", "Port", "Reaches", "Label"});
    ports_->verticalHeader()->hide();
    ports_->horizontalHeader()->setSectionResizeMode(kReaches, QHeaderView::Stretch);
    ports_->horizontalHeader()->setSectionResizeMode(kUse, QHeaderView::ResizeToContents);
    ports_->horizontalHeader()->setSectionResizeMode(kPort, QHeaderView::ResizeToContents);
    ports_->setColumnWidth(kLabel, 160);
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

    ShowError = [this](const std::string& text) { PlainErrorBox(this, window()->windowTitle(), Text(text)); };
    connect(browseImage, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Image", image_->text(), "Images (*.bin);;All files (*)");
        if (!path.isEmpty()) image_->setText(path);
    });
    connect(browseRecord, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Record file", record_->text(),
                                                          "Records (*.jsonl);;All files (*)", nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
        if (!path.isEmpty()) record_->setText(path);
    });
    connect(openJob, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Open job", {}, "Jobs (*.json);;All files (*)");
        if (!path.isEmpty()) emit OpenJob(path);
    });
    connect(saveJob, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save job", {}, "Jobs (*.json)");
        if (path.isEmpty()) return;
        std::string problem;
        if (!SaveJob(Str(path), problem)) ShowError(problem);
    });
}

void SetupPanel::AddPort(const std::string& port, const std::string& reaches) {
    const int row = ports_->rowCount();
    ports_->insertRow(row);
    auto* use = new QTableWidgetItem;
    use->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    use->setCheckState(Qt::Unchecked);
    ports_->setItem(row, kUse, use);
    for (const auto& [column, text] : {std::pair{kPort, port}, std::pair{kReaches, reaches}}) {
        auto* item = new QTableWidgetItem(Text(text));
        item->setFlags(Qt::ItemIsEnabled);
        item->setToolTip(PlainToolTip(Text(text)));
        ports_->setItem(row, column, item);
    }
    ports_->setItem(row, kLabel, new QTableWidgetItem);
}

std::optional<Job> SetupPanel::CurrentJob(std::string& problem) const {
    Job job;
    job.name = Str(name_->text().trimmed());
    job.image = Str(image_->text().trimmed());
    job.verify = verify_->isChecked();
    if (!record_->text().trimmed().isEmpty()) job.record = Str(record_->text().trimmed());
    for (int row = 0; row < ports_->rowCount(); ++row) {
        if (ports_->item(row, kUse)->checkState() != Qt::Checked) continue;
        job.fixtures.push_back({Str(ports_->item(row, kPort)->text()), Str(ports_->item(row, kLabel)->text().trimmed())});
    }
    if (job.image.empty()) {
        problem = "choose the image";
        return std::nullopt;
    }
    if (job.fixtures.empty()) {
        problem = "tick at least one fixture's port";
        return std::nullopt;
    }
    std::ifstream in(job.image, std::ios::binary);
    if (!in) {
        problem = "cannot read the image " + job.image;
        return std::nullopt;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    job.sha256 = image::ImageIdentity::Of(bytes, job.image).sha256;
    return job;
}

std::optional<StationSetup> SetupPanel::Setup(std::string& problem) const {
    const std::optional<Job> job = CurrentJob(problem);
    if (!job) return std::nullopt;
    return StationSetup{StationOptions(*job), job->name, Labels(*job)};
}

bool SetupPanel::SaveJob(const std::string& path, std::string& problem) const {
    std::optional<Job> job = CurrentJob(problem);
    if (!job) return false;
    if (job->name.empty()) {
        problem = "give the job a name";
        return false;
    }
    return WriteJob(*job, path, problem);
}

}  // namespace station::window
