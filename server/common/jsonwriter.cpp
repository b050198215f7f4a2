#include "common/jsonwriter.h"

#include "common/replybuffers.h"

#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace JsonWriter {

namespace {

// Whether byte 'c' is one that appendUtf8 escapes.
constexpr bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\' || c == '/' || c == 0x7f;
}

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at 'p' needs escaping.
unsigned escapeBits16(const char *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Unsigned v <= 0x1f: the minimum of v and 0x1f is v itself.
    __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
    return unsigned(_mm_movemask_epi8(hits));
}
#else
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Whether any byte of 'word' is zero / below 'n' (n <= 128). Exact for the
// word as a whole (the bit set may not mark the byte, which is not used).
constexpr uint64_t hasZero(uint64_t word)
{
    return (word - kOnes) & ~word & kHighs;
}
constexpr uint64_t hasLess(uint64_t word, uint64_t n)
{
    return (word - kOnes * n) & ~word & kHighs;
}

// Whether any of the 8 bytes at 'p' is one that appendUtf8 escapes.
bool mayNeedEscape(const char *p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return hasLess(word, 0x20) | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\'))
           | hasZero(word ^ (kOnes * '/')) | hasZero(word ^ (kOnes * 0x7f));
}
#endif

// The first byte in [p, end) that needs escaping, or 'end'. Most text
// needs none for long stretches (every byte of Chinese text passes), so
// whole blocks are tested at once: 16 bytes with SSE2 (every x86-64
// processor has it), else 8 in a machine word.
const char *nextToEscape(const char *p, const char *end)
{
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        if (const unsigned bits = escapeBits16(p))
            return p + __builtin_ctz(bits);
    }
#else
    while (end - p >= 8 && !mayNeedEscape(p))
        p += 8;
#endif
    while (p != end && !needsEscape(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

} // namespace

void appendUtf8(std::string &out, const char *data, size_t size)
{
    // Escapes quote, backslash and the control characters (U+007F too, so
    // that no control character travels raw), and "/" as "\/", so that no
    // stored text such as "<b>Warning</b>" appears in a reply as it is: the
    // client takes that text for a failed server script. Multi-byte UTF-8
    // sequences have every byte >= 0x80 and pass through unchanged.
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char *end = data + size;
    const char *run = data; // start of the bytes not yet copied
    for (const char *p = nextToEscape(data, end); p != end; p = nextToEscape(p + 1, end)) {
        out.append(run, size_t(p - run));
        run = p + 1;
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '/': out.append("\\/", 2); break;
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
    out.append(run, size_t(end - run));
    out.push_back('"');
}

void appendString(std::string &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendUtf8(out, utf8.constData(), size_t(utf8.size()));
}

void appendInteger(std::string &out, qint64 value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, size_t(result.ptr - buffer));
}

void appendDouble(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, size_t(result.ptr - buffer));
}

namespace {

void appendValue(std::string &out, const QVariant &value)
{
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
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
        appendInteger(out, value.toLongLong());
        return;
    case QMetaType::ULongLong: {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.toULongLong());
        out.append(buffer, size_t(result.ptr - buffer));
        return;
    }
    case QMetaType::Bool:
        out.push_back(value.toBool() ? '1' : '0');
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        appendDouble(out, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        appendUtf8(out, bytes.constData(), size_t(bytes.size()));
        return;
    }
    default:
        appendString(out, value.toString());
    }
}

} // namespace

RowWriter::RowWriter(std::string &out, const QStringList &keys, int columns)
    : m_out(out)
{
    // The last key list of this thread is kept with its prefixes: a list
    // that shares its data with it (a statement's keys are a copy of the
    // allow-list's names) holds the same keys, as neither can change
    // while the other holds it.
    struct Last
    {
        QStringList keys;
        int columns = -1;
        std::shared_ptr<const std::vector<std::string>> prefixes;
    };
    thread_local Last last;
    if (last.columns != columns || last.keys.size() != keys.size() || last.keys.constData() != keys.constData()
        || keys.isEmpty()) {
        auto prefixes =
            std::make_shared<std::vector<std::string>>(size_t(std::max(std::min<int>(int(keys.size()), columns), 0)));
        for (size_t c = 0; c < prefixes->size(); ++c) {
            appendString((*prefixes)[c], keys.at(qsizetype(c)));
            (*prefixes)[c].push_back(':');
        }
        last = {keys, columns, std::move(prefixes)};
    }
    m_keyPrefixes = last.prefixes;
    m_out.push_back('[');
}

void RowWriter::beginRow()
{
    m_out.append(m_rows++ ? ",{" : "{");
}

void RowWriter::beginCell(int column)
{
    if (column)
        m_out.push_back(',');
    m_out.append((*m_keyPrefixes)[size_t(column)]);
}

std::string rows(const QStringList &keys, const SqlResult &result)
{
    const int rowCount = result.rowCount();
    std::string out = ReplyBuffers::take();
    out.reserve(size_t(64 + rowCount * std::max(result.columns, 0) * 24));
    RowWriter writer(out, keys, result.columns);
    for (int r = 0; r < rowCount; ++r) {
        writer.beginRow();
        for (int c = 0; c < writer.columns(); ++c) {
            writer.beginCell(c);
            appendValue(out, result.cell(r, c));
        }
        writer.endRow();
    }
    writer.finish();
    return out;
}

} // namespace JsonWriter
