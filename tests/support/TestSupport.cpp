/*
 * Gives the suites one lazily created application, waits that pump its event loop, and helpers for
 * test bytes and scratch files. FreshDialogs and RunUntil go through App(), so a test need not
 * create the application first. Handlers run on the waiting thread, inside RunUntil, while it
 * polls its condition. The registered environment destroys the application after the tests, which
 * ends the life of its dialogs too.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

std::unique_ptr<toolkit::TApplication>& TheApplication() {
    static std::unique_ptr<toolkit::TApplication> application;
    return application;
}

// The application goes when the tests are done, before the exit handlers:
// destroyed among them, it outlived statics of Qt's own that its input
// devices still need, and the process crashed on its way out.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { TheApplication().reset(); }
};

// Registered during static initialisation, before the tests run; googletest owns the environment
// and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

toolkit::TApplication& App() {
    // Static because QApplication keeps referring to argc and argv for its whole life, beyond this
    // call.
    static int argc = 1;
    static char name[] = "ravezo1r-test";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<toolkit::TApplication>& application = TheApplication();
    if (!application) {
        application = std::make_unique<toolkit::TApplication>(argc, argv);
        application->SetTitle("ZIZODU1Z");
    }
    return *application;
}

// The application owns the dialogs, so the reference is valid only until they are replaced, by
// another call here for instance.
toolkit::ScriptedDialogs& FreshDialogs() {
    auto dialogs = std::make_unique<toolkit::ScriptedDialogs>();
    toolkit::ScriptedDialogs& ref = *dialogs;
    App().SetDialogs(std::move(dialogs));
    return ref;
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    App();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A tick makes sure the blocking wait below wakes up to look at the clock.
    QTimer tick;
    tick.start(5);
    for (;;) {
        if (done()) return true;
        // One last look, as the condition may have come true since the check above.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void RunFor(std::chrono::milliseconds duration) {
    RunUntil([] { return false; }, duration);
}

::testing::AssertionResult TookAbout(std::chrono::duration<double> elapsed, std::chrono::milliseconds expected,
                                     std::chrono::milliseconds below, std::chrono::milliseconds above) {
    // With 500 ms expected and 250 ms either way, 0.25 to 0.75 s pass, both ends included.
    const std::chrono::duration<double> low = expected - below;
    const std::chrono::duration<double> high = expected + above;
    if (elapsed >= low && elapsed <= high) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "took " << elapsed.count() << " s, not " << low.count() << " ... "
                                         << high.count() << " s";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest merely alternates.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(b));
        text += cell;
    }
    // Drops the last separator, so two bytes give "0A FF"; pop_back on an empty string would be
    // undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravezo1r-test.XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence a writable string that then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace testsupport
