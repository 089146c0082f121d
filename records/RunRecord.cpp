#include "records/RunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace records {
namespace {

void AppendCodePoint(std::string& out, std::uint32_t c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
        out += escape;
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of `text` if it is valid UTF-8.
bool DecodeUtf8(const std::string& text, std::u32string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
        std::uint32_t c = length == 1 ? b : b & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next >> 6) != 0x2) return false;
            c = (c << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out += c;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string ByteString(const std::string& bytes) {
    std::string out = "\"";
    for (char b : bytes) AppendCodePoint(out, static_cast<unsigned char>(b));
    return out + "\"";
}

std::string PathString(const std::string& path) {
    std::u32string points;
    if (!DecodeUtf8(path, points)) return ByteString(path);
    std::string out = "\"";
    for (char32_t c : points) AppendCodePoint(out, c);
    return out + "\"";
}

std::string OrNull(const std::optional<std::string>& bytes) { return bytes ? ByteString(*bytes) : "null"; }

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string ToJsonLine(const RunRecord& r) {
    const double seconds = std::chrono::duration<double>(r.end - r.start).count();
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
    std::string adapter = "null";
    if (r.adapter)
        adapter = "{\"vid\":" + ByteString(r.adapter->vid) + ",\"pid\":" + ByteString(r.adapter->pid) +
                  ",\"serial\":" + ByteString(r.adapter->serial) + ",\"product\":" + ByteString(r.adapter->product) +
                  "}";
    std::string line = "{";
    line += "\"time\":\"" + IsoTime(r.start) + "\"";
    line += ",\"end\":\"" + IsoTime(r.end) + "\"";
    line += ",\"seconds\":" + std::string(secondsText);
    line += ",\"port\":" + PathString(r.port);
    line += ",\"device\":" + PathString(r.device);
    line += ",\"adapter\":" + adapter;
    line += ",\"image\":" + PathString(r.image);
    line += ",\"size\":" + std::to_string(r.size);
    line += ",\"checksum\":" + ByteString(r.checksum);
    line += ",\"sha256\":" + ByteString(r.sha256);
    line += ",\"result\":" + ByteString(r.result);
    line += ",\"status\":" + ByteString(r.status);
    line += ",\"failed_step\":" + OrNull(r.failedStep);
    line += ",\"verified\":" + std::string(r.verified ? (*r.verified ? "true" : "false") : "null");
    line += ",\"reader_checksum\":" + OrNull(r.readerChecksum);
    line += ",\"blocks\":" + std::to_string(r.blocks);
    line += ",\"resends\":" + std::to_string(r.resends);
    line += ",\"bytes_sent\":" + std::to_string(r.bytesSent);
    line += ",\"bytes_received\":" + std::to_string(r.bytesReceived);
    line += ",\"run\":" + std::to_string(r.run);
    line += ",\"tool\":" + ByteString(r.tool);
    line += ",\"host\":" + PathString(r.host);
    return line + "}\n";
}

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RecordFile>(new RecordFile(fd));
}

RecordFile::~RecordFile() { ::close(fd_); }

bool RecordFile::Append(const std::string& line, std::string& reason) {
    ssize_t n = 0;
    do {
        n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<std::size_t>(n) != line.size()) {
        reason = n < 0 ? std::strerror(errno) : "the line was cut short";
        return false;
    }
    if (::fsync(fd_) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace records
