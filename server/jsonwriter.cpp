/*
 * Serialises a SqlResult into a JSON array of objects. rows writes each key once as a quoted
 * prefix. appendValue then turns every cell's QVariant into a number, 0/1, null or a string, and
 * every string passes through appendEscapedUtf8. The whole answer is built in one QByteArray.
 */
#include "jsonwriter.h"

#include <QVariant>

#include <cmath>

namespace JsonWriter {

namespace {

// Escapes UTF-8 bytes: quote, backslash and C0 controls (U+007F too, so
// that no control character travels raw). Multi-byte sequences have every
// byte >= 0x80 and pass through unchanged.
void appendEscapedUtf8(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    // Bytes that need no escape are copied in runs. Each escape first flushes the pending run,
    // then skips past the escaped byte itself.
    const char *run = p; // start of the bytes not yet copied
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f)
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(u, 6);
        }
        }
    }
    out.append(run, end - run);
    out.append('"');
}

void appendValue(QByteArray &out, const QVariant &value)
{
    // A null variant becomes null before its type is looked at.
    if (value.isNull()) {
        out.append("null", 4);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out.append(QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out.append(QByteArray::number(value.toULongLong()));
        return;
    case QMetaType::Bool:
        // Booleans are written as the numbers 1 and 0, not as true and false.
        out.append(value.toBool() ? "1" : "0");
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Seventeen significant digits let a double be read back as the same value. NaN and
        // infinities, which JSON cannot hold, become null.
        if (std::isfinite(d))
            out.append(QByteArray::number(d, 'g', 17));
        else
            out.append("null", 4);
        return;
    }
    case QMetaType::QByteArray:
        // Byte arrays go out as they are, taken to be UTF-8 already. Every other type goes through
        // its text form.
        appendEscapedUtf8(out, value.toByteArray());
        return;
    default:
        appendEscapedUtf8(out, value.toString().toUtf8());
    }
}

} // namespace

void appendString(QByteArray &out, const QString &text)
{
    appendEscapedUtf8(out, text.toUtf8());
}

QByteArray rows(const QStringList &keys, const SqlResult &result)
{
    // Each key is written once, as '"key":', and copied into every row.
    const int columns = std::min<int>(int(keys.size()), result.columns);
    QList<QByteArray> keyPrefixes;
    keyPrefixes.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        QByteArray prefix;
        appendString(prefix, keys.at(c));
        prefix.append(':');
        keyPrefixes.append(prefix);
    }

    const int rowCount = result.rowCount();
    QByteArray out;
    // Reserves about 24 bytes per cell: 100 rows of 5 columns reserve 64 + 100 * 5 * 24 = 12064
    // bytes. An empty result yields just [].
    out.reserve(64 + rowCount * columns * 24);
    out.append('[');
    for (int r = 0; r < rowCount; ++r) {
        if (r)
            out.append(',');
        out.append('{');
        for (int c = 0; c < columns; ++c) {
            if (c)
                out.append(',');
            out.append(keyPrefixes.at(c));
            appendValue(out, result.cell(r, c));
        }
        out.append('}');
    }
    out.append(']');
    return out;
}

} // namespace JsonWriter
