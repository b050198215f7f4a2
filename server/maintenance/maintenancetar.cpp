/*
 * Builds and parses ustar headers by hand, one 512-byte block per file. putOctal and putSize fill
 * numeric fields and readNumber reads them back. TarWriter::addFile writes a header, then streams
 * the content from a callback while hashing it, and pads to a whole block; finish appends the end
 * marker. TarReader::next parses and checks one header, and readContent must follow it for the
 * same entry, because it consumes the content and padding that stand before the next header.
 */
#include "maintenance/maintenancetar.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <cstring>

namespace {

constexpr qint64 kBlock = 512;

// The value is written as width - 1 octal digits and a NUL. For example, width 8 and 0644 give
// "0000644" and a NUL.
void putOctal(char *field, int width, qint64 value)
{
    // width - 1 digits and a NUL.
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    std::memcpy(field, digits.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

void putSize(char *field, qint64 size)
{
    // Eleven octal digits reach at most 2^33 - 1, that is 8 GiB minus one byte, so sizes from 8
    // GiB up need the binary form.
    if (size < (qint64(1) << 33)) {
        putOctal(field, 12, size);
        return;
    }
    // Base-256: the first byte's high bit set, the value big-endian.
    std::memset(field, 0, 12);
    field[0] = char(0x80);
    // Bytes 4 to 11 hold the low 64 bits, most significant first, and bytes 1 to 3 stay zero. For
    // a size of 2^33, field[7] is 0x02 and the other bytes after the 0x80 are zero.
    for (int i = 11; i >= 4; --i) {
        field[i] = char(size & 0xFF);
        size >>= 8;
    }
}

qint64 readNumber(const char *field, int width, bool *ok)
{
    *ok = true;
    // In binary form the marker byte itself is skipped. The guard stops before a shift could pass
    // 2^63: a value of at most 2^54 shifted by 8 stays under 2^63.
    if (quint8(field[0]) & 0x80) {
        qint64 value = 0;
        for (int i = 1; i < width; ++i) {
            if (value > (qint64(1) << 54)) {
                *ok = false;
                return 0;
            }
            value = (value << 8) | quint8(field[i]);
        }
        return value;
    }
    // Octal form: leading spaces, then digits, then only NULs or spaces. At least one digit is
    // required, so an all-space or all-NUL field fails. For example, "0000644" followed by a NUL
    // gives 420.
    qint64 value = 0;
    int i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + (field[i] - '0');
        any = true;
    }
    for (; i < width; ++i) {
        if (field[i] != '\0' && field[i] != ' ') {
            *ok = false;
            return 0;
        }
    }
    *ok = any;
    return value;
}

} // namespace

bool TarWriter::write(const char *data, qint64 size, QString *error)
{
    if (m_out->write(data, size) != size) {
        *error = QStringLiteral("cannot write the archive: %1").arg(m_out->errorString());
        return false;
    }
    // The count grows only after a complete write, so written() is the length of the stream so
    // far.
    m_written += size;
    return true;
}

bool TarWriter::addFile(const QString &name, qint64 size, const std::function<qint64(char *, qint64)> &read,
                        QByteArray *sha256, QString *error)
{
    // The 100 and 155 limits apply to UTF-8 bytes, not to characters.
    const QByteArray path = name.toUtf8();
    char header[kBlock] = {};
    // Names up to 100 bytes go whole into 'name'; longer ones are split at
    // a '/' into 'prefix' (155) and 'name'.
    if (path.size() <= 100) {
        std::memcpy(header, path.constData(), size_t(path.size()));
    } else {
        // Searching backwards from index 155 keeps the prefix at 155 bytes or fewer. A cut of 0 or
        // -1 leaves no usable prefix. For example, a 180-byte path with its last suitable '/' at
        // 120 gives a 120-byte prefix and a 59-byte name.
        const qsizetype cut = path.lastIndexOf('/', 155);
        if (cut <= 0 || path.size() - cut - 1 > 100) {
            *error = QStringLiteral("name too long for the archive: %1").arg(name);
            return false;
        }
        std::memcpy(header, path.constData() + cut + 1, size_t(path.size() - cut - 1));
        std::memcpy(header + 345, path.constData(), size_t(cut));
    }
    // Mode 0644, owner and group 0, and the current time as modification time.
    putOctal(header + 100, 8, 0644);
    putOctal(header + 108, 8, 0);
    putOctal(header + 116, 8, 0);
    putSize(header + 124, size);
    putOctal(header + 136, 12, QDateTime::currentSecsSinceEpoch());
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum is summed with its own 8 bytes counted as spaces. It is stored as six digits, a
    // NUL and a space, and next() mirrors this.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : header)
        sum += quint8(c);
    putOctal(header + 148, 7, sum);
    header[155] = ' ';
    if (!write(header, kBlock, error))
        return false;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 n = read(buffer.data(), qMin<qint64>(buffer.size(), size - done));
        if (n < 0) {
            *error = QStringLiteral("cannot read %1").arg(name);
            return false;
        }
        // A source that ends early ends the loop here, and the size check below reports it.
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), n));
        if (!write(buffer.constData(), n, error))
            return false;
        done += n;
    }
    char extra = 0;
    // The one-byte read after 'size' bytes detects content that grew while it was copied; a
    // shorter source leaves 'done' below 'size'.
    if (done != size || read(&extra, 1) != 0) {
        *error = QStringLiteral("%1 changed its size while it was copied").arg(name);
        return false;
    }
    if (sha256)
        *sha256 = hash.result().toHex();
    // The content is padded to a whole block. For example, 1000 bytes need 24 zero bytes, while
    // 1024 bytes need none.
    const qint64 pad = (kBlock - size % kBlock) % kBlock;
    static const char zeros[kBlock] = {};
    return write(zeros, pad, error);
}

bool TarWriter::addBytes(const QString &name, const QByteArray &bytes, QString *error, QByteArray *sha256)
{
    qint64 offset = 0;
    // The lambda advances 'offset' by reference. Once all bytes have been handed out it returns 0,
    // which satisfies addFile's end probe.
    return addFile(
        name, bytes.size(),
        [&](char *buffer, qint64 max) {
            const qint64 n = qMin<qint64>(max, bytes.size() - offset);
            std::memcpy(buffer, bytes.constData() + offset, size_t(n));
            offset += n;
            return n;
        },
        sha256, error);
}

bool TarWriter::finish(QString *error)
{
    static const char zeros[2 * kBlock] = {};
    // The end marker is 1024 zero bytes.
    return write(zeros, 2 * kBlock, error);
}

bool TarReader::next(Entry *entry, bool *end, QString *error)
{
    *end = false;
    char header[kBlock];
    const qint64 got = m_in->read(header, kBlock);
    if (got == 0) {
        *end = true; // an archive cut after its last file: the manifest check decides
        return false;
    }
    if (got != kBlock) {
        *error = QStringLiteral("the archive ends inside a header");
        return false;
    }
    bool zero = true;
    for (char c : header)
        zero = zero && c == 0;
    // Only the first zero block is read; the second, if present, stays unread.
    if (zero) {
        *end = true;
        return false;
    }
    bool ok = false;
    const qint64 stored = readNumber(header + 148, 8, &ok);
    unsigned sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? unsigned(' ') : quint8(header[i]);
    if (!ok || stored != qint64(sum)) {
        *error = QStringLiteral("damaged archive header (checksum)");
        return false;
    }
    entry->size = readNumber(header + 124, 12, &ok);
    if (!ok || entry->size < 0) {
        *error = QStringLiteral("damaged archive header (size)");
        return false;
    }
    // A NUL type byte is the older mark for a regular file and is read as '0'.
    entry->type = header[156] == '\0' ? '0' : header[156];
    const QByteArray name(header, qstrnlen(header, 100));
    const QByteArray prefix(header + 345, qstrnlen(header + 345, 155));
    // A name that fills all 100 bytes has no NUL, and qstrnlen caps it. The prefix, when present,
    // is joined back with '/'.
    entry->name = QString::fromUtf8(prefix.isEmpty() ? name : prefix + '/' + name);
    return true;
}

bool TarReader::readContent(const Entry &entry, const std::function<bool(const char *, qint64)> &piece,
                            QString *error)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 left = entry.size;
    while (left > 0) {
        const qint64 n = m_in->read(buffer.data(), qMin<qint64>(buffer.size(), left));
        // A read error (-1) and an early end (0) are both reported as a truncated entry.
        if (n <= 0) {
            *error = QStringLiteral("the archive ends inside %1").arg(entry.name);
            return false;
        }
        // When 'piece' returns false, the method stops without setting an error of its own; the
        // callback is expected to have set it.
        if (!piece(buffer.constData(), n))
            return false;
        left -= n;
    }
    const qint64 pad = (kBlock - entry.size % kBlock) % kBlock;
    // The padding is consumed so that the stream stands at the next header for the following
    // next().
    if (pad > 0 && m_in->read(buffer.data(), pad) != pad) {
        *error = QStringLiteral("the archive ends inside %1").arg(entry.name);
        return false;
    }
    return true;
}
