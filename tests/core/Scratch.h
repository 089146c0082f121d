#pragma once
// Scratch files and variables that a test sets up and that go with it, and
// the bytes it fills them with.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

/// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    /// The full path of `name` in the directory.
    std::string At(const std::string& name) const { return path_ + "/" + name; }
    /// Writes a file and returns its full path.
    std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const;
    std::string WriteText(const std::string& name, const std::string& text = "") const;

private:
    std::string path_;
};

/// Sets or clears one environment variable for the life of the object, and
/// puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// A full disk: a 64 KiB tmpfs mounted at `path` (a new folder) and filled
/// to its last byte, unmounted when the object goes. Only root can mount
/// one: Problem() says why there is none.
class FullDisk {
public:
    explicit FullDisk(std::string path);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    /// "" once the disk is mounted and full, else why not.
    const std::string& Problem() const { return problem_; }
    /// Makes room again; false when the filler could not be removed.
    bool Free() const;

private:
    std::string path_;
    std::string problem_;
    bool mounted_ = false;
};

/// Bytes that are different from block to block and hold every value.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed = 1);
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace testsupport
