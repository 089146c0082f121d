#pragma once
// The main window: every control of the tool and the handlers that wire them
// to the operations. Handlers stay thin; the work is in image/, protocol/ and
// sequence/, which get the controls they touch as references.
#include <memory>

#include "image/Image.h"
#include "protocol/LineSession.h"
#include "protocol/Operations.h"
#include "sequence/AutoDownload.h"
#include "serial/Comm.h"
#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Timer.h"

class TForm1;

/// The hidden radio group's ports: "Com1" ... "Com6".
inline constexpr int kRadioPorts = 6;

namespace detail {
/// First base of the form: assigns Form1 before any control is constructed.
struct Form1Slot {
    explicit Form1Slot(TForm1* form);
};
}  // namespace detail

class TForm1 : private detail::Form1Slot, public toolkit::TForm {
public:
    TForm1();
    ~TForm1() override;

    // Imitation title bar with the exit button.
    toolkit::TPanel Panel4{"Panel4", this};
    toolkit::TSpeedButton SpeedButton1{"SpeedButton1", &Panel4};
    // Port and file.
    toolkit::TGroupBox GroupBox2{"GroupBox2", this};
    toolkit::TLabel Label9{"Label9", &GroupBox2};
    toolkit::TComboBox ComboBox1{"ComboBox1", &GroupBox2};
    toolkit::TBitBtn BitBtn1{"BitBtn1", &GroupBox2};
    toolkit::TEdit Edit1{"Edit1", &GroupBox2};
    toolkit::TLabel Label4{"Label4", &GroupBox2};
    toolkit::TEdit Edit4{"Edit4", &GroupBox2};
    toolkit::TLabel Label3{"Label3", &GroupBox2};
    // Service panel with the hidden operation buttons, and "Auto Run" over it.
    toolkit::TPanel Panel2{"Panel2", this};
    toolkit::TBitBtn BitBtn2{"BitBtn2", &Panel2};
    toolkit::TBitBtn BitBtn3{"BitBtn3", &Panel2};
    toolkit::TBitBtn BitBtn4{"BitBtn4", &Panel2};
    toolkit::TBitBtn BitBtn6{"BitBtn6", &Panel2};
    toolkit::TBitBtn BitBtn7{"BitBtn7", &Panel2};
    toolkit::TBitBtn BitBtn5{"BitBtn5", &Panel2};
    toolkit::TButton Button1{"Button1", this};
    toolkit::TButton Button3{"Button3", this};
    // Status and progress.
    toolkit::TPanel Panel3{"Panel3", this};
    toolkit::TBitBtn BitBtn8{"BitBtn8", this};
    toolkit::TPanel Panel1{"Panel1", this};
    toolkit::TGauge Gauge1{"Gauge1", &Panel1};
    toolkit::TAnimate Animate1{"Animate1", this};
    // Second port choice and checksum group, both hidden.
    toolkit::TRadioGroup RadioGroup1{"RadioGroup1", this};
    toolkit::TGroupBox GroupBox1{"GroupBox1", this};
    toolkit::TLabel Label1{"Label1", &GroupBox1};
    toolkit::TLabel Label2{"Label2", &GroupBox1};
    toolkit::TEdit Edit2{"Edit2", &GroupBox1};
    toolkit::TEdit Edit3{"Edit3", &GroupBox1};
    // Caution lines.
    toolkit::TLabel Label7{"Label7", this};
    toolkit::TLabel Label8{"Label8", this};
    toolkit::TLabel Label5{"Label5", this};
    toolkit::TLabel Label6{"Label6", this};
    toolkit::TButton Button2{"Button2", this};

    // Components without a window. Comm2 carries the same settings and is
    // never opened.
    toolkit::TOpenDialog openfilebox;
    serial::TComm Comm1;
    serial::TComm Comm2;
    toolkit::TTimer Timer1;
    toolkit::TTimer Timer2;
    toolkit::TTimer Timer3;

    // Shared state of the operations: ReplyText, OpDone, PaceFlag and the
    // status door, over Comm1, Timer1, Timer2 and Panel3.
    protocol::LineSession Line{Comm1, Timer1, Timer2, Panel3};
    image::TImage Image;  // ImageBuf, ImageSize, SizeHi, SizeLo
    /// Started with --verify: every download is checked against the
    /// reader's checksum before "Download Complete".
    bool VerifyDownload = false;
    /// A job's "read_revision": every download asks the reader for its
    /// revision before it is switched to application mode.
    bool ReadRevision = false;
    /// Whoever keeps records of the downloads (the headless front ends)
    /// hears them, and every status text, here; the window sets none.
    void SetDownloadObserver(sequence::DownloadObserver* observer) {
        download_.observer = observer;
        Line.SetStatusListener(observer);
    }

    void FormCreate();
    void FormActivate();
    void SpeedButton1Click();
    void ComboBox1Change();
    void RadioGroup1Click();
    void BitBtn1Click();
    void Button1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void BitBtn8Click();
    void Button2Click();
    void VerifyStep();
    void RevisionStep();
    void Comm1RxChar(serial::TComm& sender, int count);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();

private:
    void LayOut();
    void Wire();
    // What the download touches; its steps are the form's own handlers.
    sequence::DownloadScope download_{.line = Line,
                                      .timer3 = Timer3,
                                      .gauge = Gauge1,
                                      .busy = Animate1,
                                      .exitButton = SpeedButton1,
                                      .portList = ComboBox1,
                                      .portGroup = RadioGroup1,
                                      .loadFile = BitBtn1,
                                      .autoRun = Button1,
                                      .servicePanel = Panel2,
                                      .serviceButtons = {&BitBtn2, &BitBtn3, &BitBtn4, &BitBtn5, &BitBtn6},
                                      .erase = [this] { BitBtn2Click(); },
                                      .blankCheck = [this] { BitBtn3Click(); },
                                      .program = [this] { BitBtn4Click(); },
                                      .appMode = [this] { Button2Click(); },
                                      .verify = VerifyDownload,
                                      .verifyStep = [this] { VerifyStep(); },
                                      .readRevision = ReadRevision,
                                      .revisionStep = [this] { RevisionStep(); }};
};

/// The one main window; assigned before the form's own construction runs.
extern TForm1* Form1;
