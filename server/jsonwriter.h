// Writes SELECT results as the JSON the client reads: an array with one
// object per row, keys in the order of the select list, integers as
// numbers, texts as strings (UTF-8, every control character and "/"
// escaped), NULL as null.
#pragma once

#include <QStringList>

#include <string>

#include "storage.h"

namespace JsonWriter {

// Appends 'text' as a JSON string literal (quotes included).
void appendString(std::string &out, const QString &text);
// The same for text already in UTF-8.
void appendUtf8(std::string &out, const char *utf8, size_t size);
// Appends an integer in decimal.
void appendInteger(std::string &out, qint64 value);
// Appends a double; null when it is not finite.
void appendDouble(std::string &out, double value);

// The rows of 'result' as a JSON array; 'keys' names the columns in order.
std::string rows(const QStringList &keys, const SqlResult &result);

} // namespace JsonWriter
