#pragma once
// Reading an image file: the size limits, the access check and the read,
// into an image of its own (the one loaded before stays until this one is
// taken).
#include <string>

#include "image/Image.h"

namespace image {

enum class ReadOutcome {
    Loaded,       // `into` holds the file, its size bytes set
    SizeError,    // 0 bytes, more than kMaxImageSize, or no file of its own (a device, FIFO, socket)
    AccessCheck,  // the second open, for writing, failed
    Empty,        // the file had shrunk to nothing by the time it was read
};

/// How an image file is opened: as "Load File" opens it, for reading and
/// writing and with the access check; or for reading only, for an image
/// that the one who runs the station must not be able to change (an
/// approved job's under a station policy).
enum class ImageAccess { ReadWrite, ReadOnly };

/// Reads the image file at `path` into `into` (left alone unless Loaded).
/// Errors of the file routines raise EInOutError (a missing file, a
/// directory, a file that may not be written unless `access` is ReadOnly).
ReadOutcome ReadImageFile(const std::string& path, TImage& into, ImageAccess access = ImageAccess::ReadWrite);

}  // namespace image
