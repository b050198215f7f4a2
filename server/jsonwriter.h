// Writes SELECT results as the JSON the client reads: an array with one
// object per row, keys in the order of the select list, integers as
// numbers, texts as strings (UTF-8, every control character escaped),
// NULL as null.
#pragma once

#include <QByteArray>
#include <QStringList>

#include "storage.h"

namespace JsonWriter {

// Appends 'text' as a JSON string literal (quotes included).
void appendString(QByteArray &out, const QString &text);

// The rows of 'result' as a JSON array; 'keys' names the columns in order.
QByteArray rows(const QStringList &keys, const SqlResult &result);

} // namespace JsonWriter
