// Conversion between text and the ANSI code page of the target systems (GBK).
#pragma once

#include <QByteArray>
#include <QString>

// Character by character: a character with a double-byte GBK code gives its
// two bytes, lead byte first; any other character gives the low byte of its
// UTF-16 code unit (the ASCII code for ASCII characters).
QByteArray ToGbk(const QString &text);

// GBK bytes to text; a byte sequence that is not GBK gives U+FFFD for its
// first byte and decoding goes on after it.
QString FromGbk(const QByteArray &bytes);
