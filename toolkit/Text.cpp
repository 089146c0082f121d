/*
 * Converts bytes to display text and back; the Latin-1 fallback does not round-trip: byte E9
 * returns as C3 A9.
 */
#include "toolkit/Text.h"

#include <QByteArray>
#include <QStringDecoder>

namespace toolkit {

QString DisplayText(std::string_view bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString runs the decoder, so hasError() must come after it.
    QString text = utf8.decode(view);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(view);
}

std::string TypedText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace toolkit
