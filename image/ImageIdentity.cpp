/*
 * Builds an image's identity from its bytes in memory and the file name given, then words it for
 * display or compares it with expected values. The file itself is not read here, so the hash and
 * checksum describe exactly the bytes passed in.
 */
#include "image/ImageIdentity.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <filesystem>

#include "image/Image.h"

namespace image {

ImageIdentity ImageIdentity::Of(std::span<const std::uint8_t> bytes, const std::string& file) {
    ImageIdentity identity;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    identity.sha256 = digest.toHex().toStdString();
    std::error_code ignored;
    // The path is normalised as text only, so symbolic links stay unresolved; with the error code,
    // a failure yields an empty path instead of an exception.
    identity.path = std::filesystem::absolute(file, ignored).lexically_normal().string();
    identity.size = static_cast<std::int64_t>(bytes.size());
    identity.checksum = ChecksumText(bytes);
    return identity;
}

std::string ImageIdentity::Name() const { return std::filesystem::path(path).filename().string(); }

std::string ImageIdentity::Line() const {
    return "image " + path + ": " + std::to_string(size) + " bytes, checksum " + checksum + ", sha256 " + sha256;
}

std::optional<std::string> ImageIdentity::Mismatch(const std::optional<std::string>& expectChecksum,
                                                   const std::optional<std::string>& expectSha256) const {
    // Compared as exact text, so "009c" does not match "009C". When both values differ, only the
    // checksum is reported.
    if (expectChecksum && *expectChecksum != checksum)
        return "image checksum " + checksum + ", expected " + *expectChecksum;
    if (expectSha256 && *expectSha256 != sha256) return "image sha256 " + sha256 + ", expected " + *expectSha256;
    return std::nullopt;
}

}  // namespace image
