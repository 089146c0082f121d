#pragma once
// Small files the station reads whole and writes whole: a job, its order
// file. A reader sees the old file or the new one, never half of one.
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace station {

/// The whole file, if it is a regular file of at most `maxSize` bytes;
/// otherwise none and the reason ("it is not a regular file", the system's
/// text). Opened without blocking: a FIFO at the path is refused, not waited on.
/// With `seen` (what lstat said of the path when it was checked), a symbolic
/// link at the path is not followed and the file read must be that very
/// file ("it was replaced while it was read").
std::optional<std::string> ReadSmallFile(const std::string& path, long maxSize, std::string& reason,
                                         const struct stat* seen = nullptr);

/// Writes `text` to `path` with `mode` through a temporary file beside it,
/// synced, renamed over the path, and the folder synced. False with the
/// system's reason; the temporary file is gone then.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode, std::string& reason);

}  // namespace station
