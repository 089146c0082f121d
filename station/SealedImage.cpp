/*
 * Copies the given bytes into a memory file and then seals it, so that the object handed back owns
 * a descriptor whose contents and size stay fixed until the destructor closes it.
 */
#include "station/SealedImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

std::unique_ptr<SealedImage> SealedImage::Of(std::span<const std::uint8_t> bytes, std::string& problem) {
    const int fd = ::memfd_create("ravezo1r-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        problem = std::string("cannot keep the image in memory: ") + std::strerror(errno);
        return nullptr;
    }
    // Owned from here on: each early return below closes the descriptor through the destructor.
    std::unique_ptr<SealedImage> image(new SealedImage(fd));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so each turn goes on from `done`.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = std::string("cannot keep the image in memory: ") + std::strerror(errno);
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    // Must follow the last write, which F_SEAL_WRITE would refuse; F_SEAL_SEAL then bars further
    // seals.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        problem = std::string("cannot seal the image in memory: ") + std::strerror(errno);
        return nullptr;
    }
    return image;
}

SealedImage::~SealedImage() { ::close(fd_); }

}  // namespace station
