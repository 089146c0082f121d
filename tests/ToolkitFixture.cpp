/*
 * Registers a test environment that builds the run's one application with scripted dialogs before
 * the first test and destroys it after the last; Dialogs() dereferences a null pointer outside
 * that span.
 */
#include "tests/ToolkitFixture.h"

namespace toolkit::fixture {
namespace {

ScriptedDialogs* scriptedDialogs = nullptr;

// One application for the whole run; Qt allows no second one.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static because Qt refers to argc and argv for as long as the application lives.
        static int argc = 1;
        static char name[] = "toolkit_test";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<TApplication>(argc, argv);
        application_->SetTitle(kTitle);
        auto dialogs = std::make_unique<ScriptedDialogs>();
        scriptedDialogs = dialogs.get();
        application_->SetDialogs(std::move(dialogs));
    }
    void TearDown() override {
        scriptedDialogs = nullptr;
        application_.reset();
    }

private:
    std::unique_ptr<TApplication> application_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

ScriptedDialogs& Dialogs() { return *scriptedDialogs; }

}  // namespace toolkit::fixture
