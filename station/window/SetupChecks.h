#pragma once
// What the setup panel takes into a job, checked as the station would check
// it, before anything is read or saved: the image as "Load File" takes it,
// and the device that a ticked fixture's port name reaches now.
#include <optional>
#include <string>

#include "image/ImageFile.h"
#include "image/ImageIdentity.h"

namespace station::window {

/// The image at `path` (its size, checksum and SHA-256), or nothing with the
/// reason: refused as "Load File" refuses it — anything but a regular file
/// (a device, a FIFO or a socket is looked at and never opened: /dev/zero
/// would be read for ever, a FIFO wait for a writer), no bytes, more than
/// image::kMaxImageSize, a file that may not be opened for writing — and
/// then a file that cannot be read. The reason names the path:
/// "the image PATH is a FIFO, not a file (File size error)". With
/// ImageAccess::ReadOnly a file that may not be written is taken (an
/// approved job's image, which its operator cannot write).
std::optional<image::ImageIdentity> CheckImage(const std::string& path, std::string& problem,
                                               image::ImageAccess access = image::ImageAccess::ReadWrite);

/// What a fixture ticked under `port` (a COM name, or a device path) is
/// saved as, so that a job means the same device wherever it is run,
/// whatever RAVEZO1R_COMn says there: a link in <dev>/serial/by-id/ that
/// leads to the device the name reaches now, where there is one, else the
/// absolute path that the name resolves to. Nothing, with the reason, when
/// the name reaches no device (nothing there, or no character device).
std::optional<std::string> SavedPort(const std::string& port, std::string& problem);

}  // namespace station::window
