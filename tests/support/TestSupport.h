#pragma once
// Shared by the suites: one application per test process, scripted dialogs,
// bounded waits that process messages, and scratch files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"

namespace testsupport {

using namespace std::chrono_literals;

/// The process's application object, titled "ZIZODU1Z" as the tool's.
toolkit::TApplication& App();
/// Installs a fresh set of scripted dialogs and returns it.
toolkit::ScriptedDialogs& FreshDialogs();

/// How late a loaded machine may be in waking a thread or firing a timer.
/// Every timed check leaves this much either way: an answer meant to come in
/// time comes this much before its limit, a late one this much after it, and
/// a measured wait may differ this much from what it should be.
inline constexpr std::chrono::milliseconds kSlack{250};

/// Whether `elapsed` is `expected` within kSlack either way (or within
/// `below` and `above` of it).
::testing::AssertionResult TookAbout(std::chrono::duration<double> elapsed, std::chrono::milliseconds expected,
                                     std::chrono::milliseconds below = kSlack,
                                     std::chrono::milliseconds above = kSlack);

/// Processes messages until done() holds or the timeout passes; true if done.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
/// Processes messages for a while.
void RunFor(std::chrono::milliseconds duration);

/// Seconds since start.
double SecondsSince(std::chrono::steady_clock::time_point start);

/// Bytes that are different from block to block and hold every value.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed = 1);
std::string Hex(std::span<const std::uint8_t> bytes);

/// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    /// Writes a file and returns its full path.
    std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const;

private:
    std::string path_;
};

}  // namespace testsupport
