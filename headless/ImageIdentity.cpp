/*
 * Hashes the loaded image's bytes, keeps the digest beside the path, size and checksum, and
 * compares digest and checksum with what a run expects.
 */
#include "headless/ImageIdentity.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <filesystem>

namespace headless {

ImageIdentity ImageIdentity::Of(const image::TImage& image, const std::string& file, const std::string& checksum) {
    ImageIdentity identity;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(image.Bytes().data(), static_cast<qsizetype>(image.Bytes().size())),
        QCryptographicHash::Sha256);
    identity.sha256 = digest.toHex().toStdString();
    std::error_code ignored;
    // With the error_code overload a failure does not throw: the path comes out empty and the
    // other fields still hold.
    identity.path = std::filesystem::absolute(file, ignored).lexically_normal().string();
    identity.size = image.ImageSize;
    identity.checksum = checksum;
    return identity;
}

std::string ImageIdentity::Line() const {
    return "image " + path + ": " + std::to_string(size) + " bytes, checksum " + checksum + ", sha256 " + sha256;
}

// Both compares are exact text, so an expected digest must be in lower case, as toHex gives it.
// When both differ, only the checksum is reported.
std::optional<std::string> ImageIdentity::Mismatch(const records::RunOptions& options) const {
    if (options.expectChecksum && *options.expectChecksum != checksum)
        return "image checksum " + checksum + ", expected " + *options.expectChecksum;
    if (options.expectSha256 && *options.expectSha256 != sha256)
        return "image sha256 " + sha256 + ", expected " + *options.expectSha256;
    return std::nullopt;
}

}  // namespace headless
