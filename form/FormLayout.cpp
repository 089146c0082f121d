// Bounds, texts and looks of the window's controls, as the form stores them.
#include "form/RAVezo1rU.h"
#include "protocol/Timeouts.h"
#include "serial/PortName.h"

using namespace toolkit;

namespace {

// Items count from 1 but a control's index from 0, so index 2 is "Com 3". ComboBox1Change and
// RadioGroup1Click add 1 for that reason.
std::vector<std::string> PortItems(int count) {
    std::vector<std::string> items;
    for (int i = 1; i <= count; ++i) items.push_back("Com " + std::to_string(i));
    return items;
}

// The width is passed in, not worked out from the text here, so a changed text needs its width
// looked at again.
void Caution(TLabel& label, int left, int top, int width, const char* text) {
    label.SetBounds(left, top, width, 13);
    label.SetCaption(text);
    label.SetFontColor(clRed);
    label.SetFontBold(true);
    label.SetFontHeight(-11);
}

// Hidden controls still exist and stay in use: LoadFile is given Edit3, and the download is given
// Animate1 and RadioGroup1.
void Hide(std::initializer_list<TControl*> controls) {
    for (TControl* control : controls) control->SetVisible(false);
}

// Stores 19200 baud, 8 data bits and no parity without opening the port. The name is only a start
// value; the two port choosers replace it on Comm1.
void SetPortDefaults(serial::TComm& comm) {
    comm.SetDeviceName("Com3");
    comm.SetBaudRate(serial::br19200);
    comm.SetDatabits(serial::da8);
    comm.SetParity(serial::paNone);
    comm.SetStopbits(serial::sb10);
    comm.SetFlowControl(serial::fcDefault);
}

}  // namespace

// Runs before Wire has attached the handlers, so the texts and selections set here cannot reach
// one of the form's handlers.
void TForm1::LayOut() {
    SetCaption("Tavik f/W download (1c)");
    // Without a system title bar, Panel4 and SpeedButton1 stand in for the caption and the close
    // button.
    SetBorderless(true);
    SetBounds(163, 92, 530, 394);
    SetClientSize(530, 394);
    SetColor(clBtnFace);

    Panel4.SetAlign(TAlign::Top);
    Panel4.SetBounds(0, 0, 530, 25);
    Panel4.SetCaption("    Tavik f/w download(1C)");
    Panel4.SetAlignment(TAlignment::LeftJustify);
    Panel4.SetColor(clNavy);
    Panel4.SetFontColor(clWhite);
    Panel4.SetFontBold(true);
    Panel4.SetFontHeight(-13);
    Panel4.SetBevelInner(TBevelCut::Raised);
    SpeedButton1.SetBounds(506, 0, 25, 25);
    SpeedButton1.SetHint("Exit");
    SpeedButton1.SetShowHint(true);

    // The controls of a group or panel are placed relative to it, not to the window.
    GroupBox2.SetBounds(32, 48, 297, 129);
    Label9.SetBounds(28, 24, 111, 16);
    Label9.SetCaption("Com port selection");
    Label9.SetFontHeight(-13);
    ComboBox1.SetBounds(167, 24, 105, 21);
    ComboBox1.SetItems(PortItems(static_cast<int>(serial::kLastComPort)));
    // Must name the same port as SetPortDefaults, because no change event carries this text to
    // Comm1.
    ComboBox1.SetText("Com 3");
    ComboBox1.SetDropDownCount(6);
    BitBtn1.SetBounds(28, 60, 105, 25);
    BitBtn1.SetCaption("Load File");
    Edit1.SetBounds(167, 60, 105, 24);
    Edit1.SetText("<None file>");
    Edit1.SetEnabled(false);
    Edit1.SetColor(clMenu);
    Edit1.SetFontBold(true);
    Edit1.SetFontHeight(-13);
    Label4.SetBounds(28, 100, 63, 16);
    Label4.SetCaption("Checksum");
    Label4.SetFontColor(clBlack);
    Label4.SetFontHeight(-13);
    Edit4.SetBounds(167, 98, 105, 21);
    Edit4.SetEnabled(false);
    Edit4.SetColor(clActiveBorder);
    Label3.SetBounds(24, 64, 96, 16);
    Label3.SetCaption("Load File Name");
    Label3.SetFontColor(clGreen);
    Label3.SetFontHeight(-13);

    Panel2.SetBounds(360, 56, 137, 121);
    Panel2.SetCaption(" ");
    // Panel2 and Button1 both start disabled, since no file is loaded yet. None of the form's own
    // handlers enables them; both are handed to sequence::LoadFile.
    Panel2.SetEnabled(false);
    // These buttons are not laid out to be seen: BitBtn4 ends at 80 + 75 = 155 in a panel 137
    // wide. Showing one means placing it anew.
    BitBtn2.SetBounds(0, 0, 75, 25);
    BitBtn2.SetCaption("Erase");
    BitBtn3.SetBounds(8, 32, 75, 25);
    BitBtn3.SetCaption("Blank Check");
    BitBtn4.SetBounds(80, 0, 75, 25);
    BitBtn4.SetCaption("Program");
    BitBtn6.SetBounds(88, 72, 75, 25);
    BitBtn6.SetCaption("Read Rev");
    BitBtn7.SetBounds(0, 64, 75, 25);
    BitBtn7.SetCaption("Auto Run");
    BitBtn5.SetBounds(0, 88, 75, 25);
    BitBtn5.SetCaption("Check Sum");
    // Lies over Panel2 but is a child of the form, so it needs its own enabled state and window
    // coordinates.
    Button1.SetBounds(392, 98, 75, 41);
    Button1.SetCaption("Auto Run");
    Button1.SetEnabled(false);
    Button3.SetBounds(392, 120, 75, 41);
    Button3.SetCaption("Exit");

    Panel3.SetBounds(32, 192, 465, 57);
    Panel3.SetCaption(" ");
    Panel3.SetFontColor(clBlue);
    Panel3.SetFontBold(true);
    Panel3.SetFontHeight(-13);
    BitBtn8.SetBounds(448, 200, 75, 25);
    BitBtn8.SetCaption("BitBtn8");
    Panel1.SetBounds(38, 270, 465, 49);
    Panel1.SetCaption("Panel1");
    Gauge1.SetBounds(16, 8, 425, 33);
    Gauge1.SetForeColor(clBlue);
    Gauge1.SetBackColor(clWhite);
    Gauge1.SetMinValue(0);
    Gauge1.SetMaxValue(100);
    Gauge1.SetProgress(0);
    Animate1.SetBounds(488, 218, 32, 32);
    Animate1.SetActive(true);

    RadioGroup1.SetBounds(18, 248, 121, 129);
    RadioGroup1.SetCaption("COM port");
    RadioGroup1.SetItems(PortItems(kRadioPorts));
    // Item 0 reads "Com 1" while the port stays "Com3": the selection is only a start state here.
    RadioGroup1.SetItemIndex(0);
    GroupBox1.SetBounds(192, 256, 305, 73);
    GroupBox1.SetCaption("Check SUM");
    GroupBox1.SetFontColor(clPurple);
    GroupBox1.SetFontBold(true);
    GroupBox1.SetFontHeight(-11);
    Label1.SetBounds(16, 24, 90, 13);
    Label1.SetCaption("Add Check Sum:");
    Label2.SetBounds(16, 48, 90, 13);
    Label2.SetCaption("Xor  Check Sum:");
    Edit2.SetBounds(120, 20, 121, 21);
    Edit2.SetReadOnly(true);
    Edit3.SetBounds(120, 44, 121, 21);
    Edit3.SetReadOnly(true);

    Caution(Label7, 80, 320, 60, "CAUTION:");
    Caution(Label8, 144, 328, 181, "1. Please close all applictaions.");
    Caution(Label5, 144, 344, 262, "2. Never plug out the reader during operation.");
    Caution(Label6, 144, 360, 311, "3. Do not run any other application while downloading.");
    Button2.SetBounds(384, 328, 75, 25);
    Button2.SetCaption("App Mode");
    Button2.SetEnabled(false);

    // Label1 and Edit2 need no entry, being children of GroupBox1. RadioGroup1 and GroupBox1
    // overlap Panel1, so showing either would put it in the gauge's place.
    Hide({&BitBtn2, &BitBtn3, &BitBtn4, &BitBtn6, &BitBtn7, &BitBtn5, &BitBtn8, &Button2, &Button3,
          &RadioGroup1, &GroupBox1, &Label2, &Edit3, &Label3, &Animate1});

    SetPortDefaults(Comm1);
    SetPortDefaults(Comm2);
    // Stopped before the intervals are set, so no tick arrives until an operation starts a timer.
    for (TTimer* timer : {&Timer1, &Timer2, &Timer3}) timer->SetEnabled(false);
    // A Timer1 tick reports a timeout to Line and a Timer2 tick a pacing step, so the wait for a
    // timeout starts out ten times as long as a step.
    Timer1.SetInterval(10000);
    Timer2.SetInterval(1000);
    // The delay and its floor come from the protocol constants, so a change belongs there.
    Timer3.SetInterval(protocol::IntervalOf(protocol::kContinuePromptDelay), protocol::kContinuePromptDelayFloor);

    // "Load File" first, then the other controls an operator reaches, in
    // reading order (the disabled and hidden ones are skipped).
    SetTabOrder({&BitBtn1, &ComboBox1, &Button1});
    // "Continue?" is answered on what the status line and the gauge say, and
    // an error box is read beside the step it ended: no box covers them.
    SetKeptInSight({&Panel3, &Panel1});
}
