// Letter-pair encoding: each byte as two letters "A".."P", the high nibble
// first, so binary data can be kept as plain text.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

QString EncodeLetterPairs(const QByteArray &bytes);

// The bytes of a letter-pair text; nothing for text the encoder cannot have
// produced: empty, odd length, or a character outside "A".."P".
std::optional<QByteArray> DecodeLetterPairs(const QString &text);
