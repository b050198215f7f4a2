// Parses the token list of one statement into a small syntax tree. The parser
// only checks the grammar of the client's language; names are resolved and
// checked against the allow-list afterwards.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

#include "gateway/gateway.h"
#include "gateway/gateway_lexer.h"

namespace gateway {

// A value written in the statement: qlonglong, double or QString.
struct Literal
{
    QVariant value;
    // An integer beyond 64 bits: 'value' holds it as a double. Whether that
    // refuses the statement or only the write depends on where it stands.
    bool overflow = false;
    bool isString() const { return value.typeId() == QMetaType::QString; }
};

// A column name as written; 'index' is filled in by the validator.
struct ColumnRef
{
    QString word;
    int index = -1;
};

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

struct Condition
{
    // Raw: a condition the server adds (never parsed from a statement):
    // SQL text with '?' placeholders over unquoted column names, and its
    // values.
    enum class Kind { And, Or, Compare, Like, In, Raw };
    Kind kind = Kind::Compare;
    std::vector<Condition> children; // And, Or: two or more
    ColumnRef column;                // Compare, Like, In
    CompareOp op = CompareOp::Equal; // Compare
    Literal value;                   // Compare; Like (always a string)
    QList<qlonglong> items;          // In
    bool itemOverflow = false;       // In: an item beyond 64 bits was left out
    QString rawSql;                  // Raw
    QVariantList rawBinds;           // Raw
};

struct SelectItem
{
    ColumnRef column;
    bool max = false; // MAX(column)
    // A column the server adds after the client's (never parsed): not part
    // of the reply, read back by the server. 'rawSql' (with 'rawBinds'),
    // when set, stands instead of the column.
    bool hidden = false;
    QString rawSql;
    QVariantList rawBinds;
};

struct OrderItem
{
    ColumnRef column;
    bool findInSet = false; // FIND_IN_SET(column, 'list')
    QString setText;        // the list of FIND_IN_SET
    bool descending = false;
};

struct Assignment
{
    ColumnRef column;
    Literal value;                // plain value, or the increment of "c=c+n"
    std::optional<ColumnRef> increment; // set for "c=c+n": the c on the right
};

struct Statement
{
    StatementKind kind = StatementKind::Select;
    QString tableWord;
    bool selectAll = false;
    QList<SelectItem> select;
    std::optional<Condition> where;
    QList<OrderItem> order;
    std::optional<qlonglong> limitOffset;
    std::optional<qlonglong> limitCount;
    QList<Assignment> assignments;
};

struct ParseResult
{
    Statement statement;
    QString error; // empty when the statement parsed
};

// Conditions may nest parentheses this deep; deeper input is refused.
inline constexpr int MaxNesting = 64;

ParseResult Parse(const QList<Token> &tokens);

} // namespace gateway
