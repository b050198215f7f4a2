#include "codec/jsonreader.h"
#include "codec/jsonvalue_p.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

QString &LastError()
{
    static QString text;
    return text;
}

// Deeper nesting than this ends the enclosing object or array instead of
// growing the call stack without bound.
constexpr int MaxDepth = 512;

// Key predictions are kept for this many member positions.
constexpr size_t MaxPredictedKeys = 64;

bool IsWhite(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsNumberChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e'
           || c == u'E';
}

} // namespace

// One parse: a cursor over the UTF-16 text, moving forward only.
class JsonParser
{
public:
    explicit JsonParser(const QString &text)
        : m_text(text), m_s(reinterpret_cast<const char16_t *>(text.constData())),
          m_n(text.size()), m_error(LastError())
    {
    }

    JsonValue parse()
    {
        m_error.clear();
        skipSeparators();
        if (m_pos < m_n && m_s[m_pos] == u'{')
            return readObject();
        if (m_pos < m_n && m_s[m_pos] == u'[')
            return readArray();
        m_error = QStringLiteral("Invalid JSON");
        return JsonValue();
    }

private:
    // Space, tab, line breaks, parentheses and comments; a "/" or "*" that
    // does not start a comment is skipped too.
    void skipSeparators()
    {
        while (m_pos < m_n) {
            const char16_t c = m_s[m_pos];
            if (c > u'/')
                return;
            switch (c) {
            case u' ':
            case u'\t':
            case u'\r':
            case u'\n':
            case u'(':
            case u')':
            case u'*':
                ++m_pos;
                break;
            case u'/':
                if (m_pos + 1 < m_n && m_s[m_pos + 1] == u'/') {
                    m_pos += 2;
                    while (m_pos < m_n && m_s[m_pos] != u'\r' && m_s[m_pos] != u'\n')
                        ++m_pos;
                } else if (m_pos + 1 < m_n && m_s[m_pos + 1] == u'*') {
                    m_pos += 2;
                    while (m_pos < m_n && !(m_s[m_pos] == u'*' && m_pos + 1 < m_n
                                            && m_s[m_pos + 1] == u'/'))
                        ++m_pos;
                    m_pos = m_pos < m_n ? m_pos + 2 : m_n; // an open comment runs to the end
                } else {
                    ++m_pos;
                }
                break;
            default:
                return;
            }
        }
    }

    void addLine(const QString &line)
    {
        m_error += line;
        m_error += QLatin1String("\r\n");
    }

    // Up to count characters from the current position.
    QString upcoming(qsizetype count) const
    {
        return m_text.mid(m_pos, count);
    }

    QString rest() const
    {
        return m_text.mid(m_pos);
    }

    QString positionText() const
    {
        return QString::number(m_pos + 1);
    }

    // Reads the value at the current position. Returns false with a failure
    // description when the value cannot be used; the enclosing object or
    // array then ends.
    bool readValue(JsonValue &out, QString &failure)
    {
        skipSeparators();
        if (m_pos >= m_n) {
            out = JsonValue::makeEmpty(); // the text ended inside a value
            return true;
        }
        switch (m_s[m_pos]) {
        case u'{':
        case u'[':
            if (m_depth >= MaxDepth) {
                m_tooDeep = true;
                failure = QStringLiteral("Nesting too deep");
                return false;
            }
            ++m_depth;
            out = m_s[m_pos] == u'{' ? readObject() : readArray();
            --m_depth;
            return true;
        case u'"':
        case u'\'':
            out = JsonValue(readString());
            return true;
        case u't':
        case u'f':
            out = readBoolean();
            return true;
        case u'n':
            out = readNull();
            return true;
        default:
            return readNumber(out, failure);
        }
    }

    JsonValue readObject()
    {
        auto *c = new JsonValue::Container;
        JsonValue result(c, JsonValue::Kind::Object);
        c->keys.reserve(m_lastObjectSize);
        c->values.reserve(m_lastObjectSize);
        ++m_pos; // past "{"
        // True while this object's keys so far are exactly m_keys[0..i): then
        // a predicted key needs no duplicate check when the predictions are
        // known to be distinct that far. A nested object or array may change
        // m_keys, so a container value ends it.
        bool aligned = true;
        for (;;) {
            skipSeparators();
            if (m_pos < m_n && m_s[m_pos] == u'}')
                break;
            if (m_pos < m_n && m_s[m_pos] == u',') {
                ++m_pos;
                skipSeparators();
            }
            const size_t i = c->keys.size();
            KeyOrigin origin = KeyOrigin::Other;
            QString key = readKey(i, origin);
            aligned = aligned && origin != KeyOrigin::Other;
            // Decided before the value is read, since a nested value may change m_keys.
            const bool known = aligned && origin == KeyOrigin::Predicted && i < m_distinctKeys;
            const bool extendsDistinct = aligned && !known && m_distinctKeys == i;
            JsonValue value;
            QString failure;
            if (!readValue(value, failure)) {
                addLine(failure + QLatin1String(": ") + key);
                return result;
            }
            if (value.isObject() || value.isArray())
                aligned = false;
            if (!known) {
                if (c->find(key) >= 0) {
                    addLine(QLatin1String("Duplicate key: ") + key);
                    return result;
                }
                if (extendsDistinct && aligned)
                    ++m_distinctKeys;
            }
            c->addMember(std::move(key), std::move(value));
            if (m_tooDeep)
                return result; // the nesting limit ends every level
        }
        ++m_pos; // past "}"
        m_lastObjectSize = c->keys.size();
        return result;
    }

    JsonValue readArray()
    {
        auto *c = new JsonValue::Container;
        JsonValue result(c, JsonValue::Kind::Array);
        ++m_pos; // past "["
        for (;;) {
            skipSeparators();
            if (m_pos < m_n && m_s[m_pos] == u']')
                break;
            if (m_pos < m_n && m_s[m_pos] == u',') {
                ++m_pos;
                skipSeparators();
            }
            const qsizetype start = m_pos;
            JsonValue value;
            QString failure;
            if (!readValue(value, failure)) {
                addLine(failure + QLatin1String(": ") + upcoming(20));
                return result;
            }
            if (m_pos == start) {
                // A malformed literal or the end of the text: nothing was
                // read, and trying again would read nothing again.
                addLine(QLatin1String("Value expected: ") + upcoming(20));
                return result;
            }
            c->values.push_back(std::move(value));
            if (m_tooDeep)
                return result; // the nesting limit ends every level
        }
        ++m_pos; // past "]"
        return result;
    }

    // Double-quoted, single-quoted or bare; white space inside is dropped and
    // the position ends after the colon.
    // Where readKey's result came from, for the duplicate check.
    enum class KeyOrigin {
        Other,     // not kept in m_keys
        Stored,    // now kept in m_keys[memberIndex], replacing another key
        Predicted, // the key already kept in m_keys[memberIndex]
    };

    QString readKey(size_t memberIndex, KeyOrigin &origin)
    {
        skipSeparators();
        // Fast path: a double-quoted key of plain characters followed by ":".
        if (m_pos < m_n && m_s[m_pos] == u'"') {
            const qsizetype begin = m_pos + 1;
            qsizetype end = begin;
            while (end < m_n) {
                const char16_t c = m_s[end];
                if (c == u'"' || c == u'\'' || c == u':' || IsWhite(c))
                    break;
                ++end;
            }
            if (end < m_n && m_s[end] == u'"') {
                const qsizetype saved = m_pos;
                m_pos = end + 1;
                skipSeparators();
                if (m_pos < m_n && m_s[m_pos] == u':') {
                    ++m_pos;
                    return predictedKey(memberIndex, begin, end, origin);
                }
                m_pos = saved;
            }
        }
        origin = KeyOrigin::Other;
        return readKeySlowly();
    }

    // Rows repeat the same keys in the same order: reuse the key seen at this
    // member position last time instead of allocating it again.
    QString predictedKey(size_t memberIndex, qsizetype begin, qsizetype end, KeyOrigin &origin)
    {
        const qsizetype length = end - begin;
        if (memberIndex < m_keys.size()) {
            QString &known = m_keys[memberIndex];
            if (known.size() == length
                && std::memcmp(known.constData(), m_s + begin, size_t(length) * 2) == 0) {
                origin = KeyOrigin::Predicted;
                return known;
            }
            known = QString(reinterpret_cast<const QChar *>(m_s + begin), length);
            m_distinctKeys = std::min(m_distinctKeys, memberIndex);
            origin = KeyOrigin::Stored;
            return known;
        }
        if (memberIndex == m_keys.size() && memberIndex < MaxPredictedKeys) {
            m_keys.emplace_back(reinterpret_cast<const QChar *>(m_s + begin), length);
            m_distinctKeys = std::min(m_distinctKeys, memberIndex);
            origin = KeyOrigin::Stored;
            return m_keys.back();
        }
        origin = KeyOrigin::Other;
        return QString(reinterpret_cast<const QChar *>(m_s + begin), length);
    }

    QString readKeySlowly()
    {
        bool inDouble = false;
        bool inSingle = false;
        m_buffer.clear();
        while (m_pos < m_n) {
            const char16_t c = m_s[m_pos];
            if (c == u'"' || c == u'\'') {
                bool &flag = c == u'"' ? inDouble : inSingle;
                ++m_pos;
                if (flag) {
                    skipSeparators();
                    if (m_pos >= m_n || m_s[m_pos] != u':') {
                        const QString key = bufferText();
                        addLine(QLatin1String("Invalid Key at position ") + positionText()
                                + QLatin1String(" : ") + key);
                        return key;
                    }
                }
                flag = !flag;
            } else if (c == u':') {
                ++m_pos;
                if (!inDouble && !inSingle)
                    return bufferText();
                m_buffer.push_back(c);
            } else {
                ++m_pos;
                if (!IsWhite(c))
                    m_buffer.push_back(c);
            }
        }
        return bufferText();
    }

    QString bufferText() const
    {
        return QString(reinterpret_cast<const QChar *>(m_buffer.data()), qsizetype(m_buffer.size()));
    }

    // The position is on the opening quote; only the same kind of quote
    // closes the string. A string cut off by the end of the text keeps what
    // was gathered.
    QString readString()
    {
        const char16_t quote = m_s[m_pos];
        ++m_pos;
        const qsizetype end = findQuoteOrBackslash(m_pos, quote);
        if (end >= m_n || m_s[end] == quote) {
            // No escapes: build the text straight from the reply.
            QString text(reinterpret_cast<const QChar *>(m_s + m_pos), end - m_pos);
            m_pos = end < m_n ? end + 1 : m_n;
            return text;
        }
        m_buffer.assign(m_s + m_pos, m_s + end);
        m_pos = end;
        while (m_pos < m_n) {
            const char16_t c = m_s[m_pos];
            if (c == quote) {
                ++m_pos;
                break;
            }
            if (c != u'\\') {
                // Copy the run up to the next quote or backslash at once.
                const qsizetype runEnd = findQuoteOrBackslash(m_pos + 1, quote);
                m_buffer.insert(m_buffer.end(), m_s + m_pos, m_s + runEnd);
                m_pos = runEnd;
                continue;
            }
            ++m_pos; // past the backslash
            if (m_pos >= m_n)
                break;
            switch (m_s[m_pos]) {
            case u'"':
            case u'\\':
            case u'/':
            case u'\'':
                m_buffer.push_back(m_s[m_pos]);
                ++m_pos;
                break;
            case u'b':
                m_buffer.push_back(8);
                ++m_pos;
                break;
            case u'f':
                m_buffer.push_back(12);
                ++m_pos;
                break;
            case u'n':
                m_buffer.push_back(10);
                ++m_pos;
                break;
            case u'r':
                m_buffer.push_back(13);
                ++m_pos;
                break;
            case u't':
                m_buffer.push_back(9);
                ++m_pos;
                break;
            case u'u': {
                ++m_pos;
                // The longest run of hexadecimal digits among the next four
                // characters; the four are passed over whatever they are.
                const qsizetype limit = std::min(m_pos + 4, m_n);
                char16_t code = 0;
                for (qsizetype i = m_pos; i < limit; ++i) {
                    const char16_t h = m_s[i];
                    int digit;
                    if (h >= u'0' && h <= u'9')
                        digit = h - u'0';
                    else if (h >= u'a' && h <= u'f')
                        digit = h - u'a' + 10;
                    else if (h >= u'A' && h <= u'F')
                        digit = h - u'A' + 10;
                    else
                        break;
                    code = char16_t(code * 16 + digit);
                }
                m_buffer.push_back(code);
                m_pos = limit;
                break;
            }
            default:
                // No escape letter: the backslash is dropped and the
                // character is read again as an ordinary one.
                break;
            }
        }
        return bufferText();
    }

    // Position of the first quote or backslash from i on, or the end. Text
    // columns are long, so eight characters are compared at a time.
    qsizetype findQuoteOrBackslash(qsizetype i, char16_t quote) const
    {
#ifdef __SSE2__
        const __m128i quotes = _mm_set1_epi16(short(quote));
        const __m128i backslashes = _mm_set1_epi16(short(u'\\'));
        for (; i + 8 <= m_n; i += 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_s + i));
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(chunk, quotes),
                                              _mm_cmpeq_epi16(chunk, backslashes));
            const unsigned mask = unsigned(_mm_movemask_epi8(hits));
            if (mask != 0)
                return i + std::countr_zero(mask) / 2;
        }
#endif
        while (i < m_n && m_s[i] != quote && m_s[i] != u'\\')
            ++i;
        return i;
    }

    JsonValue readBoolean()
    {
        if (matches(u"true", 4)) {
            m_pos += 4;
            return JsonValue(true);
        }
        if (matches(u"false", 5)) {
            m_pos += 5;
            return JsonValue(false);
        }
        addLine(QLatin1String("Invalid Boolean at position ") + positionText()
                + QLatin1String(" : ") + rest());
        return JsonValue(false);
    }

    JsonValue readNull()
    {
        if (matches(u"null", 4)) {
            m_pos += 4;
            return JsonValue::makeNull();
        }
        addLine(QLatin1String("Invalid null value at position ") + positionText()
                + QLatin1String(" : ") + rest());
        return JsonValue::makeEmpty();
    }

    bool matches(const char16_t *word, qsizetype length) const
    {
        return m_n - m_pos >= length && std::memcmp(m_s + m_pos, word, size_t(length) * 2) == 0;
    }

    // Gathers "+-0123456789.eE"; with ".", "e" or "E" the text is a real,
    // otherwise a 32-bit integer. A number cut off by the end of the text is
    // the empty value.
    bool readNumber(JsonValue &out, QString &failure)
    {
        const qsizetype begin = m_pos;
        bool isReal = false;
        while (m_pos < m_n && IsNumberChar(m_s[m_pos])) {
            const char16_t c = m_s[m_pos];
            if (c == u'.' || c == u'e' || c == u'E')
                isReal = true;
            ++m_pos;
        }
        if (m_pos >= m_n) {
            out = JsonValue::makeEmpty();
            return true;
        }
        const qsizetype length = m_pos - begin;
        if (length == 0) {
            failure = QStringLiteral("Invalid number");
            return false;
        }
        if (!isReal)
            return convertInteger(begin, length, out, failure);

        // All gathered characters are ASCII.
        std::string ascii(size_t(length), '\0');
        for (qsizetype i = 0; i < length; ++i)
            ascii[size_t(i)] = char(m_s[begin + i]);
        const char *first = ascii.data();
        const char *last = first + ascii.size();
        if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
            ++first; // from_chars takes no plus sign
        double value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::result_out_of_range) {
            failure = QStringLiteral("Number out of range");
            return false;
        }
        if (ec != std::errc() || ptr != last) {
            failure = QStringLiteral("Invalid number");
            return false;
        }
        out = JsonValue(value);
        return true;
    }

    bool convertInteger(qsizetype begin, qsizetype length, JsonValue &out, QString &failure)
    {
        qsizetype i = begin;
        const qsizetype end = begin + length;
        bool negative = false;
        if (m_s[i] == u'+' || m_s[i] == u'-') {
            negative = m_s[i] == u'-';
            ++i;
        }
        if (i == end) {
            failure = QStringLiteral("Invalid number");
            return false;
        }
        qint64 value = 0;
        for (; i < end; ++i) {
            const char16_t c = m_s[i];
            if (c < u'0' || c > u'9') {
                failure = QStringLiteral("Invalid number");
                return false;
            }
            if (value <= qint64(1) << 32)
                value = value * 10 + (c - u'0');
        }
        if (negative)
            value = -value;
        if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
            failure = QStringLiteral("Number out of range");
            return false;
        }
        out = JsonValue(qint32(value));
        return true;
    }

    const QString &m_text;
    const char16_t *m_s;
    qsizetype m_n;
    qsizetype m_pos = 0;
    QString &m_error;
    int m_depth = 0;
    bool m_tooDeep = false;
    size_t m_lastObjectSize = 0;
    std::vector<char16_t> m_buffer;
    std::vector<QString> m_keys; // key predictions by member position
    size_t m_distinctKeys = 0;   // m_keys[0..m_distinctKeys) are pairwise distinct
};

JsonValue ParseJson(const QString &text)
{
    return JsonParser(text).parse();
}

QString JsonLastError()
{
    return LastError();
}
