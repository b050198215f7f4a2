// Writes SELECT results as the JSON the client reads: an array with one
// object per row, keys in the order of the select list, integers as
// numbers, texts as strings (UTF-8, every control character and "/"
// escaped), NULL as null.
#pragma once

#include <QStringList>

#include <string>
#include <memory>
#include <vector>

#include "common/sqlresult.h"

namespace JsonWriter {

// Appends 'text' as a JSON string literal (quotes included).
void appendString(std::string &out, const QString &text);
// The same for text already in UTF-8.
void appendUtf8(std::string &out, const char *utf8, size_t size);
// Appends an integer in decimal.
void appendInteger(std::string &out, qint64 value);
// Appends a double; null when it is not finite.
void appendDouble(std::string &out, double value);

// Writes the array of row objects into a text, one cell at a time, for a
// result read row by row (SQLite's native rows, Qt Sql's values alike).
// Each key is written once, as '"key":', and copied into every row; only
// the columns that have a key are written.
class RowWriter
{
public:
    // Starts the array in 'out'; 'columns' is the number of result columns.
    RowWriter(std::string &out, const QStringList &keys, int columns);

    // The number of columns written per row.
    int columns() const { return int(m_keyPrefixes->size()); }
    // The number of rows begun.
    int rows() const { return m_rows; }

    void beginRow();
    // Writes the separator and the key of cell 'column' of the current
    // row; the caller then appends its value.
    void beginCell(int column);
    void endRow() { m_out.push_back('}'); }
    // Closes the array.
    void finish() { m_out.push_back(']'); }

private:
    std::string &m_out;
    // '"key":' of each column, shared with the thread's last writer of the
    // same key list (most statements name the same columns).
    std::shared_ptr<const std::vector<std::string>> m_keyPrefixes;
    int m_rows = 0;
};

// The rows of 'result' as a JSON array; 'keys' names the columns in order.
std::string rows(const QStringList &keys, const SqlResult &result);

} // namespace JsonWriter
