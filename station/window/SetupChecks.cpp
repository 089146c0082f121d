#include "station/window/SetupChecks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image/ImageFile.h"
#include "serial/PortName.h"

namespace station::window {
namespace {

// The download window's own words for the same refusals (sequence/LoadFile.h,
// which the station window does not link), so that an engineer who knows
// them from the bench knows these.
constexpr const char* kFileSizeError = "File size error";
constexpr const char* kOpenFileError = "Open File Error";

std::string KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "no regular file";
}

// Why ReadImageFile found no size it takes, from a look at the file (it may
// have changed since; the reason is for the engineer, the refusal stands).
std::string SizeReason(const std::string& path) {
    const std::string rejected = std::string(" (") + kFileSizeError + ")";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "cannot be looked at: " + std::string(std::strerror(errno)) + rejected;
    if (!S_ISREG(info.st_mode)) return "is " + KindOf(info.st_mode) + ", not a file" + rejected;
    if (info.st_size == 0) return "is empty" + rejected;
    return "is " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(image::kMaxImageSize) +
           " an image may have" + rejected;
}

}  // namespace

std::optional<image::ImageIdentity> CheckImage(const std::string& path, std::string& problem, image::ImageAccess access) {
    // The very read of "Load File": it looks before it opens, and opens
    // without waiting.
    image::TImage image;
    image::ReadOutcome outcome = image::ReadOutcome::Empty;
    try {
        outcome = image::ReadImageFile(path, image, access);
    } catch (const image::EInOutError& error) {
        problem = "cannot read the image " + path + ": " + error.Message();
        return std::nullopt;
    }
    switch (outcome) {
        case image::ReadOutcome::Loaded: return image::ImageIdentity::Of(image.Bytes(), path);
        case image::ReadOutcome::SizeError: problem = "the image " + path + " " + SizeReason(path); break;
        case image::ReadOutcome::AccessCheck:
            problem = "the image " + path + " may not be opened for writing (" + kOpenFileError + ")";
            break;
        case image::ReadOutcome::Empty: problem = "the image " + path + " is empty"; break;
    }
    return std::nullopt;
}

std::optional<std::string> SavedPort(const std::string& port, std::string& problem) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::absolute(serial::ResolveDevice(port), error);
    const std::string device = error ? serial::ResolveDevice(port) : resolved.string();
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        problem = port + " reaches no device: " + device + " is not there";
        return std::nullopt;
    }
    if (!S_ISCHR(info.st_mode)) {
        problem = port + " reaches no device: " + device + " is " + KindOf(info.st_mode);
        return std::nullopt;
    }
    // The same node, whatever the path to it: by its device number.
    const std::filesystem::path byId = serial::DeviceDirectory() + "/serial/by-id";
    if (resolved.parent_path() == byId) return device;
    std::vector<std::string> links;
    for (const auto& entry : std::filesystem::directory_iterator(byId, error)) links.push_back(entry.path().string());
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) {
        struct stat target {};
        if (::stat(link.c_str(), &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == info.st_rdev)
            return link;
    }
    return device;
}

}  // namespace station::window
