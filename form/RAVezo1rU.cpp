/*
 * Connects the window's controls, port and timers to the operations that do the work. The
 * constructor lays out the controls, attaches the handlers and then sets the start state, in that
 * order. Clicks go to the protocol and sequence functions, while received characters and the ticks
 * of Timer1 and Timer2 go to Line, the session those operations share. A whole download runs
 * through download_, whose steps call the same handlers as the buttons.
 */
#include "form/RAVezo1rU.h"

#include "sequence/LoadFile.h"
#include "protocol/Programming.h"
#include "serial/PortName.h"
#include "toolkit/Application.h"

TForm1* Form1 = nullptr;

// Runs before the toolkit base and the members exist: code called during construction may read the
// pointer but not yet use the controls.
detail::Form1Slot::Form1Slot(TForm1* form) { Form1 = form; }

TForm1::TForm1() : detail::Form1Slot(this), toolkit::TForm("Form1") {
    LayOut();
    Wire();
    FormCreate();
}

TForm1::~TForm1() {
    // Line is declared after Comm1 and so destroyed before it; closing the port here stops
    // reception while its handler can still reach Line.
    Comm1.Close();
    // A form created later may have taken the pointer over, and then it must stay.
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::Wire() {
    OnFirstActivate = [this] { FormActivate(); };
    SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
    ComboBox1.OnChange = [this] { ComboBox1Change(); };
    RadioGroup1.OnClick = [this] { RadioGroup1Click(); };
    BitBtn1.OnClick = [this] { BitBtn1Click(); };
    Button1.OnClick = [this] { Button1Click(); };
    BitBtn2.OnClick = [this] { BitBtn2Click(); };
    BitBtn3.OnClick = [this] { BitBtn3Click(); };
    BitBtn4.OnClick = [this] { BitBtn4Click(); };
    BitBtn5.OnClick = [this] { BitBtn5Click(); };
    BitBtn6.OnClick = [this] { BitBtn6Click(); };
    BitBtn7.OnClick = [this] { BitBtn7Click(); };
    BitBtn8.OnClick = [this] { BitBtn8Click(); };
    Button2.OnClick = [this] { Button2Click(); };
    Comm1.OnRxChar = [this](serial::TComm& sender, int count) { Comm1RxChar(sender, count); };
    Timer1.OnTimer = [this] { Timer1Timer(); };
    Timer2.OnTimer = [this] { Timer2Timer(); };
    Timer3.OnTimer = [this] { Timer3Timer(); };
}

void TForm1::FormCreate() {
    // The radio group raises 0 columns to 1, and item 0 is already selected,
    // so no click follows and the port keeps the name "Com3".
    RadioGroup1.SetColumns(0);
    RadioGroup1.SetItemIndex(0);
}

void TForm1::FormActivate() {
    BitBtn1.SetFocus();
}

void TForm1::SpeedButton1Click() { Close(); }

void TForm1::ComboBox1Change() {
    const int index = ComboBox1.ItemIndex();
    // The sign test comes first because -1 means no item. Index 2 gives "COM3".
    if (index >= 0 && serial::IsComPort(static_cast<unsigned long>(index) + 1))
        Comm1.SetDeviceName("COM" + std::to_string(index + 1));
}

void TForm1::RadioGroup1Click() {
    const int index = RadioGroup1.ItemIndex();
    if (index >= 0 && index < kRadioPorts) Comm1.SetDeviceName("Com" + std::to_string(index + 1));
}

void TForm1::BitBtn1Click() {
    // The braces fill the struct by position, and Edit1, Edit3 and Edit4 share a type, so a swap
    // would still compile.
    sequence::LoadFile({Line, openfilebox, Edit1, Edit3, Edit4, Panel2, Button1, Image});
}

void TForm1::Button1Click() { sequence::AutoDownload(download_); }

void TForm1::BitBtn2Click() { protocol::Erase(Line); }
void TForm1::BitBtn3Click() { protocol::BlankCheck(Line); }
// The forwarder is built on each call, so an observer set after construction is still used.
void TForm1::BitBtn4Click() { protocol::Program(Line, Gauge1, Image, sequence::BlockForwarder(download_.observer)); }
void TForm1::BitBtn5Click() { protocol::ChecksumQuery(Line, Edit4, Button2); }
void TForm1::BitBtn6Click() { protocol::RevisionQuery(Line); }
void TForm1::BitBtn7Click() { protocol::PushBootMode(Line); }
void TForm1::BitBtn8Click() { protocol::NineQuery(Line); }
void TForm1::Button2Click() { protocol::AppMode(Line); }
void TForm1::VerifyStep() { protocol::VerifyChecksum(Line, Edit4, sequence::VerifyForwarder(download_.observer)); }

void TForm1::RevisionStep() { protocol::CollectRevision(Line, sequence::RevisionForwarder(download_.observer)); }

void TForm1::Comm1RxChar(serial::TComm& /*sender: Comm1*/, int count) { Line.Received(count); }
void TForm1::Timer1Timer() { Line.TimedOut(); }
void TForm1::Timer2Timer() { Line.Paced(); }

void TForm1::Timer3Timer() {
    // The two callbacks are the ways on from the prompt: another download, or closing the window.
    sequence::ContinuePrompt(download_, [this] { Button1Click(); }, [this] { Close(); });
}
