// Reading the rows of a SELECT reply: the one way every window does it.
//
//     RowSet rows(reply);
//     for (int i = 1; i <= rows.count(); ++i) {
//         ReadText(rows.row(i), QStringLiteral("name"), entry.name);
//         ReadInt(rows.row(i), QStringLiteral("ID"), entry.id);
//     }
#pragma once

#include "codec/jsonvalue.h"

class RowSet
{
public:
    // A reply that is not JSON, or whose top level is not an array, has no
    // rows. Array elements that are not objects are rows without columns.
    explicit RowSet(const QString &reply);

    int count() const;
    // Row 1 is the first; outside 1..count() the Nothing value.
    const JsonValue &row(int oneBased) const;

private:
    JsonValue m_root;
};

// The column as text; a missing column reads as the empty text.
void ReadText(const JsonValue &row, const QString &column, QString &target);

// The column as a 32-bit integer (a JSON number or a decimal text). A missing
// column reads as 0; a value that does not convert leaves target unchanged.
void ReadInt(const JsonValue &row, const QString &column, int &target);
