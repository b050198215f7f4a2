/*
 * Converts bytes to and from letter-pair text: the encoder writes two letters per byte, and the
 * decoder checks each pair before rebuilding its byte, rejecting the whole text at the first pair
 * outside the range.
 */
#include "codec/letterpairs.h"

QString EncodeLetterPairs(const QByteArray &bytes)
{
    QString text(bytes.size() * 2, Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QChar(u'A' + (b >> 4));
        *out++ = QChar(u'A' + (b & 0x0F));
    }
    return text;
}

std::optional<QByteArray> DecodeLetterPairs(const QString &text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char16_t high = text[2 * i].unicode();
        const char16_t low = text[2 * i + 1].unicode();
        if (high < u'A' || high > u'P' || low < u'A' || low > u'P')
            return std::nullopt;
        // Example: the pair "EB" gives (4 << 4) | 1 = 0x41.
        bytes[i] = char(((high - u'A') << 4) | (low - u'A'));
    }
    return bytes;
}
