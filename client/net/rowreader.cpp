#include "net/rowreader.h"

#include "codec/jsonreader.h"

RowSet::RowSet(const QString &reply) : m_root(ParseJson(reply)) {}

int RowSet::count() const
{
    return m_root.isArray() ? m_root.size() : 0;
}

const JsonValue &RowSet::row(int oneBased) const
{
    return m_root.at(oneBased); // Nothing unless the top level is an array
}

void ReadText(const JsonValue &row, const QString &column, QString &target)
{
    target = row.value(column).toText();
}

void ReadInt(const JsonValue &row, const QString &column, int &target)
{
    const JsonValue &value = row.value(column);
    if (value.isEmpty()) {
        target = 0; // missing column (or an empty value)
        return;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok)
        target = number;
}
