#pragma once
// The whole window on the simulated reader: COM3 is mapped to the reader's
// pseudo-terminal, as `make demo` does it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "form/RAVezo1rU.h"
#include "sim/ReaderSim.h"
#include "tests/core/TestCore.h"

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::App();
        dialogs = &testsupport::FreshDialogs();
        reader = std::make_unique<sim::ReaderSim>(ReaderOptions());
        reader->Link(dir.At("COM3"));
        com3.emplace("RAVEZO1R_COM3", dir.At("COM3"));
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        reader.reset();
        com3.reset();
    }
    virtual sim::Options ReaderOptions() const { return {}; }

    /// "Load File" answered with a file of these bytes.
    void Load(const std::vector<std::uint8_t>& bytes, const std::string& name = "TVK_test.bin") {
        dialogs->SetNextFileName(dir.Write(name, bytes));
        form->BitBtn1.Click();
    }

    /// The idle state after a failed run: port released, controls back, no
    /// timer left to paint over the message.
    void ExpectIdleAfterFailure(const char* text) {
        EXPECT_EQ(form->Panel3.Caption(), text);
        EXPECT_EQ(form->Panel3.FontColor(), toolkit::clRed);
        EXPECT_FALSE(form->Comm1.Enabled());
        EXPECT_TRUE(form->Button1.Enabled());
        EXPECT_TRUE(form->BitBtn1.Enabled());
        EXPECT_TRUE(form->ComboBox1.Enabled());
        EXPECT_TRUE(form->SpeedButton1.Enabled());
        EXPECT_FALSE(form->Timer1.Enabled());
        EXPECT_FALSE(form->Timer2.Enabled());
        EXPECT_FALSE(form->Timer3.Enabled());
        EXPECT_FALSE(form->Animate1.Visible());
        EXPECT_EQ(form->Line.OpDone, 0);
    }

    testsupport::TempDir dir;
    std::optional<testsupport::ScopedEnv> com3;
    toolkit::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<sim::ReaderSim> reader;
    std::unique_ptr<TForm1> form;
};
