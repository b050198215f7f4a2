/*
 * Implements JsonValue, a tagged union whose kind selects the live member: a placement-constructed
 * QString for text, a shared reference-counted Container for objects and arrays, or a scalar.
 * Copies share a container by raising its count. Moves hand over the string or container and leave
 * the source as Nothing, so only one holder ends it. release() is where the live member ends, and
 * the assignments rebuild through the copy and move constructors. Conversions never throw: a kind
 * that does not fit gives 0, false or an empty result, with ok reporting success where offered.
 */
#include "codec/jsonvalue.h"
#include "codec/jsonvalue_p.h"

#include <QLocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Strips only space, tab, CR and LF from both ends; any other white space stays and makes a later
// number parse fail.
QStringView Trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A decimal 32-bit integer: optional sign, then digits only.
bool ParseDecimalInt(QStringView text, qint32 &result)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // A lone sign or empty text is not a number.
    if (i == text.size())
        return false;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        // The bound is max + 1 so that "-2147483648" survives the loop and becomes the minimum
        // after negation; "2147483648" also passes here but fails the check after the sign.
        // Stopping early also keeps long digit runs from overflowing qint64.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max())
        return false;
    result = qint32(value);
    return true;
}

} // namespace

JsonValue JsonValue::makeEmpty() noexcept
{
    JsonValue v;
    v.m_kind = Kind::Empty;
    return v;
}

JsonValue JsonValue::makeNull() noexcept
{
    JsonValue v;
    v.m_kind = Kind::Null;
    return v;
}

JsonValue::JsonValue(const JsonValue &other) noexcept : m_kind(other.m_kind)
{
    switch (m_kind) {
    case Kind::Text:
        new (&m_text) QString(other.m_text);
        break;
    case Kind::Object:
    case Kind::Array:
        m_container = other.m_container;
        // Copies share one container; the count keeps it alive until the last holder releases it.
        m_container->ref.ref();
        break;
    default:
        std::memcpy(&m_real, &other.m_real, sizeof m_real); // whichever scalar is stored
        break;
    }
}

JsonValue::JsonValue(JsonValue &&other) noexcept : m_kind(other.m_kind)
{
    switch (m_kind) {
    case Kind::Text:
        new (&m_text) QString(std::move(other.m_text));
        // The moved-from string is ended here and its kind set to Nothing below, so other's
        // destructor does not end it a second time.
        other.m_text.~QString();
        break;
    case Kind::Object:
    case Kind::Array:
        m_container = other.m_container;
        break;
    default:
        std::memcpy(&m_real, &other.m_real, sizeof m_real);
        break;
    }
    other.m_kind = Kind::Nothing;
}

JsonValue &JsonValue::operator=(const JsonValue &other) noexcept
{
    if (this != &other) {
        // Copying first keeps other alive even when it lives inside this value's container, which
        // the move below releases.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept
{
    if (this != &other) {
        // Take the value first: other may live inside what this one releases.
        JsonValue taken(std::move(other));
        release();
        // Rebuilding in place through the move constructor sets the kind and the live member
        // together.
        new (this) JsonValue(std::move(taken));
    }
    return *this;
}

JsonValue::~JsonValue()
{
    release();
}

void JsonValue::release() noexcept
{
    switch (m_kind) {
    case Kind::Text:
        m_text.~QString();
        break;
    case Kind::Object:
    case Kind::Array:
        // Only the last holder deletes the container.
        if (!m_container->ref.deref())
            delete m_container;
        break;
    default:
        break;
    }
    // Leaving Nothing behind makes a second release, such as the destructor after an assignment,
    // do nothing.
    m_kind = Kind::Nothing;
}

QString JsonValue::toText() const
{
    switch (m_kind) {
    case Kind::Text:
        return m_text;
    case Kind::Int:
        return QString::number(m_int);
    case Kind::Real:
        // Shortest text that reads back to the same double, e.g. 0.1 gives "0.1".
        return QString::number(m_real, 'g', QLocale::FloatingPointShortest);
    case Kind::Bool:
        return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return QString();
    }
}

qint32 JsonValue::toInt(bool *ok) const
{
    qint32 result = 0;
    bool converted = false;
    switch (m_kind) {
    case Kind::Int:
        result = m_int;
        converted = true;
        break;
    case Kind::Real:
        // Only whole, finite values in range convert: 3.0 gives 3, while 3.5 or 1e10 gives 0 with
        // ok false.
        if (std::isfinite(m_real) && m_real == std::trunc(m_real)
            && m_real >= std::numeric_limits<qint32>::min()
            && m_real <= std::numeric_limits<qint32>::max()) {
            result = qint32(m_real);
            converted = true;
        }
        break;
    case Kind::Text:
        converted = ParseDecimalInt(Trimmed(m_text), result);
        if (!converted)
            result = 0;
        break;
    default:
        break;
    }
    if (ok)
        *ok = converted;
    return result;
}

double JsonValue::toReal(bool *ok) const
{
    double result = 0;
    bool converted = false;
    switch (m_kind) {
    case Kind::Real:
        result = m_real;
        converted = true;
        break;
    case Kind::Int:
        result = m_int;
        converted = true;
        break;
    case Kind::Text:
        // The C locale fixes "." as the decimal point whatever the system locale is.
        result = QLocale::c().toDouble(Trimmed(m_text), &converted);
        if (!converted)
            result = 0;
        break;
    default:
        break;
    }
    if (ok)
        *ok = converted;
    return result;
}

bool JsonValue::toBool() const
{
    // Text is never read as a boolean: the string "true" gives false.
    if (m_kind == Kind::Bool)
        return m_bool;
    if (m_kind == Kind::Int)
        return m_int != 0;
    return false;
}

int JsonValue::size() const
{
    // Scalars, text, Null, Empty and Nothing all have size 0.
    if (m_kind == Kind::Object || m_kind == Kind::Array)
        return int(m_container->values.size());
    return 0;
}

const JsonValue &JsonValue::at(int oneBased) const
{
    // Indexing starts at 1; a bad index or a non-array gives Nothing, while value() gives Empty
    // for a missing key, so callers can tell the two apart.
    static const JsonValue nothing;
    if (m_kind != Kind::Array || oneBased < 1 || size_t(oneBased) > m_container->values.size())
        return nothing;
    return m_container->values[size_t(oneBased - 1)];
}

const JsonValue &JsonValue::value(const QString &key) const
{
    static const JsonValue empty = makeEmpty();
    if (m_kind != Kind::Object)
        return empty;
    // A negative index from find means the key is absent.
    const int i = m_container->find(key);
    return i < 0 ? empty : m_container->values[size_t(i)];
}

bool JsonValue::contains(const QString &key) const
{
    return m_kind == Kind::Object && m_container->find(key) >= 0;
}

QStringList JsonValue::keys() const
{
    if (m_kind != Kind::Object)
        return {};
    // Keys are copied in the order the container holds them.
    return QStringList(m_container->keys.begin(), m_container->keys.end());
}
