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

/// Reads the image file at `path` into `into` (left alone unless Loaded).
/// Errors of the file routines raise EInOutError (a missing file, a
/// directory, a file that may not be written).
ReadOutcome ReadImageFile(const std::string& path, TImage& into);

}  // namespace image
