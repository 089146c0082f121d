// The window as the operator finds it, the port choice and "Load File".
#include <QWidget>

#include <sys/stat.h>

#include <optional>

#include "sequence/LoadFile.h"
#include "tests/AppFixture.h"

namespace {

using toolkit::clBlue;
using toolkit::clRed;

// Checks the window before the operator has touched it: closed port, disabled buttons, stopped
// timers, then the place of each listed control.
TEST_F(AppTest, StartsAtItsPlaceWithItsControlsInTheirInitialState) {
    EXPECT_EQ(form->Left(), 163);
    EXPECT_EQ(form->Top(), 92);
    EXPECT_EQ(form->Width(), 530);
    EXPECT_EQ(form->Height(), 394);
    EXPECT_EQ(form->Widget()->windowTitle().toStdString(), kApplicationTitle);
    EXPECT_TRUE(form->Widget()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->ComboBox1.Text(), "Com 3");
    // One item per port; the port choice test uses the indexes 0 to 15.
    EXPECT_EQ(form->ComboBox1.Items().size(), 16u);
    EXPECT_EQ(form->Comm1.DeviceName(), "Com3");
    EXPECT_FALSE(form->Comm1.Enabled());
    EXPECT_FALSE(form->Button1.Enabled());
    EXPECT_FALSE(form->Panel2.Enabled());
    EXPECT_EQ(form->Gauge1.PercentDone(), 0);
    EXPECT_EQ(form->Panel3.Caption(), " ");
    EXPECT_EQ(form->Panel3.FontColor(), clBlue);
    EXPECT_EQ(form->Edit1.Text(), "<None file>");
    EXPECT_FALSE(form->Edit1.Enabled());
    EXPECT_EQ(form->RadioGroup1.Columns(), 1);
    EXPECT_EQ(form->RadioGroup1.ItemIndex(), 0);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_FALSE(form->Timer3.Enabled());

    // Left and top count from the parent's corner, not the window's, so the parent is part of each
    // row.
    struct Placement {
        toolkit::TControl* control;
        toolkit::TControl* parent;
        int left, top, width, height;
        bool visible;
    };
    TForm1& f = *form;
    // Hidden controls are listed too: they keep their parent, place and size although the operator
    // does not see them.
    const Placement placements[] = {
        {&f.Panel4, &f, 0, 0, 530, 25, true},        {&f.SpeedButton1, &f.Panel4, 506, 0, 25, 25, true},
        {&f.GroupBox2, &f, 32, 48, 297, 129, true},   {&f.Label9, &f.GroupBox2, 28, 24, 111, 16, true},
        {&f.ComboBox1, &f.GroupBox2, 167, 24, 105, 21, true}, {&f.BitBtn1, &f.GroupBox2, 28, 60, 105, 25, true},
        {&f.Edit1, &f.GroupBox2, 167, 60, 105, 24, true}, {&f.Label4, &f.GroupBox2, 28, 100, 63, 16, true},
        {&f.Edit4, &f.GroupBox2, 167, 98, 105, 21, true}, {&f.Panel2, &f, 360, 56, 137, 121, true},
        {&f.Button1, &f, 392, 98, 75, 41, true},      {&f.Panel3, &f, 32, 192, 465, 57, true},
        {&f.Panel1, &f, 38, 270, 465, 49, true},      {&f.Gauge1, &f.Panel1, 16, 8, 425, 33, true},
        {&f.Label7, &f, 80, 320, 60, 13, true},       {&f.Label8, &f, 144, 328, 181, 13, true},
        {&f.Label5, &f, 144, 344, 262, 13, true},     {&f.Label6, &f, 144, 360, 311, 13, true},
        {&f.BitBtn2, &f.Panel2, 0, 0, 75, 25, false}, {&f.BitBtn3, &f.Panel2, 8, 32, 75, 25, false},
        {&f.BitBtn4, &f.Panel2, 80, 0, 75, 25, false}, {&f.BitBtn6, &f.Panel2, 88, 72, 75, 25, false},
        {&f.BitBtn7, &f.Panel2, 0, 64, 75, 25, false}, {&f.BitBtn5, &f.Panel2, 0, 88, 75, 25, false},
        {&f.BitBtn8, &f, 448, 200, 75, 25, false},    {&f.Button2, &f, 384, 328, 75, 25, false},
        {&f.Button3, &f, 392, 120, 75, 41, false},    {&f.RadioGroup1, &f, 18, 248, 121, 129, false},
        {&f.GroupBox1, &f, 192, 256, 305, 73, false}, {&f.Label3, &f.GroupBox2, 24, 64, 96, 16, false},
    };
    for (const auto& p : placements) {
        SCOPED_TRACE(p.control->Name());
        EXPECT_EQ(p.control->Widget()->parentWidget(), p.parent->Widget());
        EXPECT_EQ(p.control->Left(), p.left);
        EXPECT_EQ(p.control->Top(), p.top);
        // Labels grow to fit their text where the fallback font runs wider.
        if (dynamic_cast<toolkit::TLabel*>(p.control)) {
            EXPECT_GE(p.control->Width(), p.width);
            EXPECT_GE(p.control->Height(), p.height);
        } else {
            EXPECT_EQ(p.control->Width(), p.width);
            EXPECT_EQ(p.control->Height(), p.height);
        }
        EXPECT_EQ(p.control->Visible(), p.visible);
    }
    for (toolkit::TLabel* caution : {&f.Label7, &f.Label8, &f.Label5, &f.Label6}) {
        EXPECT_EQ(caution->FontColor(), clRed);
        EXPECT_TRUE(caution->FontBold());
    }
    // Captions are compared character by character, spelling and leading spaces included.
    EXPECT_EQ(f.Label8.Caption(), "1. Please close all applictaions.");
    EXPECT_EQ(f.Panel4.Caption(), "    Tavik f/w download(1C)");
}

// Covers both ways to choose a port. Index n stands for port n + 1 in either control, but the
// combo box writes "COM12" in capitals where the radio group writes "Com3".
TEST_F(AppTest, PortChoiceSetsTheDeviceName) {
    struct Case {
        bool combo;
        int index;
        const char* deviceName;
    };
    const Case cases[] = {{true, 11, "COM12"}, {true, 0, "COM1"}, {true, 15, "COM16"}, {false, 2, "Com3"},
                          {false, 5, "Com6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceName);
        // A marker that no choice produces, so each case must write the name itself and cannot
        // pass on the one before.
        form->Comm1.SetDeviceName("unchanged");
        if (c.combo) {
            form->ComboBox1.SetItemIndex(c.index);
            // The handler is called directly here; for the radio group, setting the index must be
            // enough.
            form->ComboBox1Change();
        } else {
            form->RadioGroup1.SetItemIndex(c.index);
        }
        EXPECT_EQ(form->Comm1.DeviceName(), c.deviceName);
    }
    // Typed text that names no item changes nothing.
    form->Comm1.SetDeviceName("unchanged");
    form->ComboBox1.SetText("Com 99");
    form->ComboBox1Change();
    EXPECT_EQ(form->Comm1.DeviceName(), "unchanged");
}

TEST_F(AppTest, LoadFileShowsNameSizeAndChecksumAndEnablesAutoRun) {
    // A longer image goes first, so bytes left over from it would show up in the checksum of the
    // shorter one.
    Load(testsupport::Pattern(1000), "TVK_first.bin");
    std::vector<std::uint8_t> bytes(300);
    // The cast keeps the low byte, so the values wrap: i = 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    Load(bytes, "TVK_300.bin");

    EXPECT_TRUE(dialogs->Boxes().empty());
    ASSERT_EQ(dialogs->OpenRequests().size(), 2u);
    // The first request is the one checked, before any file has been chosen in this window.
    EXPECT_EQ(dialogs->OpenRequests()[0].fileName, sequence::kInitialFileName);
    EXPECT_EQ(dialogs->OpenRequests()[0].filter, "Binary File(*bin)|*bin");
    EXPECT_EQ(form->Edit1.Text(), "TVK_300.bin");
    EXPECT_EQ(form->Panel3.Caption(), "File size in bytes: 300");
    EXPECT_EQ(form->Panel3.FontColor(), clBlue);
    EXPECT_TRUE(form->Panel3.Visible());
    EXPECT_EQ(form->Edit4.Text(), image::ChecksumText(bytes));  // only the new, shorter image counts
    // The low byte of the size in hexadecimal: 300 is 0x012C, so SizeHi is 0x01 and SizeLo 0x2C.
    EXPECT_EQ(form->Edit3.Text(), "2C");
    EXPECT_EQ(form->Image.ImageSize, 300);
    EXPECT_EQ(form->Image.SizeHi, 0x01);
    EXPECT_EQ(form->Image.SizeLo, 0x2C);
    EXPECT_TRUE(form->Button1.Enabled());
    EXPECT_TRUE(form->Panel2.Enabled());
    EXPECT_FALSE(form->Comm1.Enabled());  // the port check closes the port again
}

// The upper limit itself must be accepted; the next test refuses one byte more.
TEST_F(AppTest, TheLargestImageLoads) {
    Load(std::vector<std::uint8_t>(262144, 0xFF));
    EXPECT_EQ(form->Panel3.Caption(), "File size in bytes: 262144");
    // A checksum of "0000" is a valid result here, not a sign that none was computed.
    EXPECT_EQ(form->Edit4.Text(), "0000");
    // 262144 is 0x40000, whose low 16 bits are zero. The two size bytes therefore cannot tell this
    // image from an empty one, and only the full size does.
    EXPECT_EQ(form->Image.SizeHi, 0x00);
    EXPECT_EQ(form->Image.SizeLo, 0x00);
}

// The cases share one window and run in order, each starting from what the one before left, so a
// refused file that disturbed the loaded image would also show in later rows.
TEST_F(AppTest, RejectedFilesLeaveTheLoadedImageAlone) {
    const auto good = testsupport::Pattern(300);
    Load(good, "TVK_good.bin");
    const std::string checksum = form->Edit4.Text();
    // One byte over the largest size that loads.
    dir.Write("TVK_big.bin", std::vector<std::uint8_t>(262145, 1));
    dir.Write("TVK_empty.bin", {});
    ::mkdir((dir.At("TVK_dir.bin")).c_str(), 0755);

    struct Case {
        const char* name;
        // What the file dialog returns; nullopt stands for the operator cancelling it.
        std::optional<std::string> answer;
        const char* box;      // nullptr: no error box
        const char* status;   // nullptr: the status panel is hidden
        toolkit::TColor color;
    };
    // A wrong size is reported in red on the status panel without a box, while a file that cannot
    // be opened gets an error box and a hidden panel. The row after the red ones expects blue, so
    // a new attempt must reset the colour.
    const Case cases[] = {
        {"oversized", dir.At("TVK_big.bin"), nullptr, sequence::kFileSizeError, clRed},
        {"empty", dir.At("TVK_empty.bin"), nullptr, sequence::kFileSizeError, clRed},
        {"missing", dir.At("TVK_none.bin"), "File not found.", nullptr, clBlue},
        {"directory", dir.At("TVK_dir.bin"), "File access denied.", nullptr, clBlue},
        {"cancelled", std::nullopt, nullptr, nullptr, clBlue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the boxes of the row before, so the count below belongs to this one.
        dialogs->Clear();
        dialogs->SetNextFileName(c.answer);
        form->BitBtn1.Click();
        if (c.box) {
            // Must stop the test on failure, because the next lines read the first box.
            ASSERT_EQ(dialogs->Boxes().size(), 1u);
            EXPECT_EQ(dialogs->Boxes()[0].text, c.box);
            EXPECT_EQ(dialogs->Boxes()[0].caption, kApplicationTitle);
        } else {
            EXPECT_TRUE(dialogs->Boxes().empty());
        }
        EXPECT_EQ(form->Panel3.Visible(), c.status != nullptr);
        if (c.status) {
            EXPECT_EQ(form->Panel3.Caption(), c.status);
        }
        EXPECT_EQ(form->Panel3.FontColor(), c.color);
        // From here on the expectations are the same for each row: name, checksum, size and button
        // still belong to the good file.
        EXPECT_EQ(form->Edit1.Text(), "TVK_good.bin");
        EXPECT_EQ(form->Edit4.Text(), checksum);
        EXPECT_EQ(form->Image.ImageSize, 300);
        EXPECT_TRUE(form->Button1.Enabled());
    }
}

// The port is tried before the file dialog opens, so a missing port gives one error box and no
// open request.
TEST_F(AppTest, LoadFileWithAMissingPortShowsTheErrorAndNoDialog) {
    // The window starts on "Com3", which is looked up under the capitalised variable name; the
    // path it is given does not exist.
    const testsupport::ScopedEnv missing("RAVEZO1R_COM3", dir.At("no-such-port"));
    form->BitBtn1.Click();
    ASSERT_EQ(dialogs->Boxes().size(), 1u);
    EXPECT_EQ(dialogs->Boxes()[0].caption, kApplicationTitle);
    // Error 2 is the system's code for a file or device that does not exist.
    EXPECT_EQ(dialogs->Boxes()[0].text, "Error accessing specified device (Error: 2) ");
    EXPECT_EQ(dialogs->Boxes()[0].icon, toolkit::TMsgIcon::Stop);
    EXPECT_TRUE(dialogs->OpenRequests().empty());
    EXPECT_FALSE(form->Button1.Enabled());
}

TEST_F(AppTest, TheExitButtonClosesTheWindow) {
    form->SpeedButton1.Click();
    EXPECT_TRUE(form->Closed());
}

TEST_F(AppTest, FocusGoesToLoadFileWhenTheWindowFirstBecomesActive) {
    form->Show();
    // The window becomes active through the event loop some time after Show() returns, so the
    // focus is waited for instead of being checked at once.
    EXPECT_TRUE(testsupport::RunUntil([&] { return form->BitBtn1.Focused(); }, std::chrono::seconds(2)));
}

}  // namespace
