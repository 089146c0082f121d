/*
 * Gives a test surroundings that it can change and that are put back when the objects go: a
 * folder, an environment variable, a small disk with no room left. The constructors make the
 * change and the destructors undo it. FullDisk reports a failure as text, so a test can look at
 * it, while TempDir throws. Pattern and Hex make repeatable bytes and show them.
 */
#include "tests/core/Scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

FullDisk::FullDisk(std::string path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
        problem_ = "needs root to mount a small tmpfs for a full disk";
        return;
    }
    if (::mkdir(path_.c_str(), 0700) != 0 || ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") != 0) {
        problem_ = "cannot mount a tmpfs at " + path_ + ": " + std::strerror(errno);
        return;
    }
    // Set before the filling, so the destructor unmounts the disk even when the filler cannot be
    // made.
    mounted_ = true;
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
        problem_ = "cannot fill " + path_ + ": " + std::strerror(errno);
        return;
    }
    const std::string chunk(4096, 'x');
    // Sixteen chunks of 4096 bytes make the 64 KiB; the next write fails for want of space and
    // ends the loop.
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
}

FullDisk::~FullDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool FullDisk::Free() const { return ::unlink((path_ + "/filler").c_str()) == 0; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravezo1r-test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const std::string path = At(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempDir::WriteText(const std::string& name, const std::string& text) const {
    return Write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied into a string, because the pointer from getenv may not outlive the setenv below.
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat after a short period.
        // With seed 0 the state starts at 1 and becomes 1015568748, so the first byte is 60.
        // Overflow wraps at 2^32, as defined for unsigned numbers.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Two digits, a space and the closing NUL. The last space is taken off at the end, so 0A and
    // FF give "0A FF".
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(b));
        text += cell;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace testsupport
