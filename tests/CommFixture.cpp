// The one Qt application of the serial suites, with scripted dialogs so that
// no test leaves a modal box waiting for a person.
#include <gtest/gtest.h>

#include <memory>

#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        app_ = std::make_unique<toolkit::TApplication>(argc_, argv_);
        app_->SetTitle("ZIZODU1Z");
        // No test may leave a real modal box waiting for a person.
        app_->SetDialogs(std::make_unique<toolkit::ScriptedDialogs>());
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[12] = "serial_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<toolkit::TApplication> app_;
};
const auto* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
