#pragma once
// The station's image, read once at its start: its bytes in a sealed memory
// file that no one can change, handed to every port's process (on
// wire::kImageFd) for each of its units, so that a file replaced on disk
// during a shift never reaches a unit of this station.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace station {

class SealedImage {
public:
    /// The bytes in a memory file sealed against writing, growing and
    /// shrinking; none, with the reason, when the system cannot make one.
    static std::unique_ptr<SealedImage> Of(std::span<const std::uint8_t> bytes, std::string& problem);
    ~SealedImage();
    SealedImage(const SealedImage&) = delete;
    SealedImage& operator=(const SealedImage&) = delete;

    /// Its descriptor (close-on-exec; a port's process gets a copy of its own).
    int Fd() const { return fd_; }

private:
    explicit SealedImage(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace station
