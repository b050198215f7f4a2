// MD5 message digest (RFC 1321).
#pragma once

#include <QByteArray>
#include <QString>

// The 16 digest bytes of data.
QByteArray Md5Digest(const QByteArray &data);

// The digest of text taken as GBK bytes (see ToGbk), as 32 lower-case
// hexadecimal digits.
QString Md5Hex(const QString &text);
