// One value of a parsed server reply: nothing, empty, null, boolean, 32-bit
// integer, real, text, ordered object or 1-based array.
//
// Values are read-only once parsed. Text is held as an implicitly shared
// QString; objects and arrays share one reference-counted container, so a copy
// costs a reference count and never copies rows.
#pragma once

#include <QString>
#include <QStringList>

class JsonValue
{
public:
    enum class Kind : quint8 {
        Nothing, // no value at all: what ParseJson gives for text that is not JSON
        Empty,   // malformed literal, text ended inside a value, or a missing key
        Null,
        Bool,
        Int,
        Real,
        Text,
        Object,
        Array,
    };

    JsonValue() noexcept : m_real(0), m_kind(Kind::Nothing) {}
    explicit JsonValue(bool value) noexcept : m_bool(value), m_kind(Kind::Bool) {}
    explicit JsonValue(qint32 value) noexcept : m_int(value), m_kind(Kind::Int) {}
    explicit JsonValue(double value) noexcept : m_real(value), m_kind(Kind::Real) {}
    explicit JsonValue(QString text) noexcept : m_text(std::move(text)), m_kind(Kind::Text) {}
    static JsonValue makeEmpty() noexcept;
    static JsonValue makeNull() noexcept;

    JsonValue(const JsonValue &other) noexcept;
    JsonValue(JsonValue &&other) noexcept;
    JsonValue &operator=(const JsonValue &other) noexcept;
    JsonValue &operator=(JsonValue &&other) noexcept;
    ~JsonValue();

    Kind kind() const { return m_kind; }
    bool isNothing() const { return m_kind == Kind::Nothing; }
    bool isEmpty() const { return m_kind == Kind::Empty; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }

    // Text: the text itself; Int and Real: their decimal form; Bool: "true" or
    // "false"; anything else: the empty text.
    QString toText() const;
    // Int; Text holding a decimal 32-bit integer (surrounding blanks allowed);
    // Real with an integral value in range. Anything else fails: *ok is false
    // and the result is 0.
    qint32 toInt(bool *ok = nullptr) const;
    // Real, Int, or Text holding a decimal number; anything else fails.
    double toReal(bool *ok = nullptr) const;
    // Bool; Int is true when not 0; anything else is false.
    bool toBool() const;

    // Number of elements of an array or members of an object; 0 otherwise.
    int size() const;
    // Array element, counting from 1. Past either end, or on a value that is
    // not an array, the Nothing value.
    const JsonValue &at(int oneBased) const;
    // Object member by exact key. A missing key, or a value that is not an
    // object, gives the Empty value.
    const JsonValue &value(const QString &key) const;
    const JsonValue &operator[](const QString &key) const { return value(key); }
    bool contains(const QString &key) const;
    // Object keys in the order of the text.
    QStringList keys() const;

private:
    friend class JsonParser;
    struct Container;

    JsonValue(Container *container, Kind kind) noexcept : m_container(container), m_kind(kind) {}
    Container *container() const { return m_container; }
    void release() noexcept;

    union {
        bool m_bool;
        qint32 m_int;
        double m_real;
        Container *m_container;
        QString m_text;
    };
    Kind m_kind;
};
