// The statement gateway: lex, parse, check against the allow-list, then write
// the statement again for the back end. Names in the output come from the
// allow-list (or, for the forum table, from the server's configuration), and
// every value of the statement becomes a bound parameter.
#include "gateway/gateway.h"

#include "gateway/gateway_access.h"
#include "gateway/gateway_lexer.h"
#include "gateway/gateway_parser.h"
#include "gateway/gateway_reasons.h"
#include "gateway/gateway_schema.h"
#include "gateway/searchindexsql.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace gateway;

namespace {

struct Refusal
{
    QString reason;
};

[[noreturn]] void refuse(const QString &reason)
{
    throw Refusal{reason};
}

QString reasonText(const char *reason, const TableRule &table, int column)
{
    QString text = QLatin1StringView(reason);
    text = text.arg(QLatin1StringView(table.name));
    if (column >= 0)
        text = text.arg(table.columnName(column));
    return text;
}

[[noreturn]] void refuse(const char *reason, const TableRule &table, int column = -1)
{
    refuse(reasonText(reason, table, column));
}

// A write whose value the column cannot hold.
struct ValueRefusal
{
    QString reason;
};

[[noreturn]] void refuseValue(const TableRule &table, int column)
{
    throw ValueRefusal{reasonText(reason::ValueDoesNotFit, table, column)};
}

bool inIntRange(qlonglong value)
{
    return value >= IntMin && value <= IntMax;
}

// Resolves every name of the statement against its table and checks what the
// statement does with each column.
class Validator
{
public:
    Validator(Statement &statement, Endpoint reachedBy) : st(statement), endpoint(reachedBy) {}

    const TableRule &run()
    {
        table = FindTable(st.tableWord);
        if (!table)
            refuse(QLatin1StringView(reason::UnknownTable));
        if (table->endpoint != endpoint)
            refuse(reason::WrongEndpoint, *table);
        if (endpoint == Endpoint::Forum && st.kind != StatementKind::Select)
            refuse(QLatin1StringView(reason::ForumLookupOnly));

        bool plain = false, aggregate = false;
        for (SelectItem &item : st.select) {
            resolve(item.column, Read);
            (item.max ? aggregate : plain) = true;
        }
        if (plain && aggregate)
            refuse(QLatin1StringView(reason::MixedAggregate));
        if (st.where) {
            condition(*st.where);
            conditionValues(*st.where);
        }
        for (OrderItem &item : st.order) {
            resolve(item.column, Read);
            if (item.findInSet && item.column.index != table->columnIndex(u"ID"))
                refuse(QLatin1StringView(reason::FindInSetColumn));
        }
        assignments();
        if (endpoint == Endpoint::Forum)
            forumLookup();
        return *table;
    }

private:
    void resolve(ColumnRef &ref, ColumnAccess access)
    {
        ref.index = table->columnIndex(ref.word);
        if (ref.index < 0)
            refuse(reason::UnknownColumn, *table);
        if (table->allows(ref.index, access))
            return;
        if (access == Insert)
            refuse(reason::NotInsertable, *table, ref.index);
        if (access == Update)
            refuse(reason::NotUpdatable, *table, ref.index);
        if (access == Increment)
            refuse(reason::NotIncrementable, *table, ref.index);
        refuse(reason::UnknownColumn, *table);
    }

    void condition(Condition &c)
    {
        for (Condition &child : c.children)
            condition(child);
        if (c.kind != Condition::Kind::And && c.kind != Condition::Kind::Or && c.kind != Condition::Kind::Raw)
            resolve(c.column, Read);
    }

    // Values compared in a condition. A SELECT compares whatever it is
    // given (a key outside a column's range simply matches nothing, the same
    // on every back end), except numbers beyond 64 bits, which no back end
    // binds. An UPDATE aimed at a value its column cannot hold is refused
    // like a write of that value.
    void conditionValues(const Condition &c)
    {
        for (const Condition &child : c.children)
            conditionValues(child);
        const bool update = st.kind == StatementKind::Update;
        switch (c.kind) {
        case Condition::Kind::Compare:
            if (c.value.overflow && !update)
                refuse(QLatin1StringView(reason::NumberRange));
            if (update && !table->column(c.column.index).isText() && !c.value.isString()
                && !numberFits(c.value))
                refuseValue(*table, c.column.index);
            return;
        case Condition::Kind::In:
            if (c.itemOverflow && !update)
                refuse(QLatin1StringView(reason::NumberRange));
            if (update && !table->column(c.column.index).isText()
                && (c.itemOverflow || !std::all_of(c.items.cbegin(), c.items.cend(), inIntRange)))
                refuseValue(*table, c.column.index);
            return;
        default:
            return;
        }
    }

    // Whether a number literal lies within an integer column's range, after
    // rounding as MariaDB rounds a decimal stored in an INT column.
    static bool numberFits(const Literal &literal)
    {
        if (literal.overflow)
            return false;
        if (literal.value.typeId() == QMetaType::Double) {
            const double rounded = std::round(literal.value.toDouble());
            return rounded >= double(IntMin) && rounded <= double(IntMax);
        }
        return inIntRange(literal.value.toLongLong());
    }

    // Puts an assigned value in the form its column stores, or refuses the
    // write when the column cannot hold it: integers within the column's
    // range (a decimal rounded, a text of digits read as its number), texts
    // within the column's length.
    void storable(int column, Literal &literal)
    {
        const ColumnRule &rule = table->column(column);
        if (literal.overflow)
            refuseValue(*table, column);
        if (rule.isText()) {
            if (literal.isString() && !rule.textFits(literal.value.toString()))
                refuseValue(*table, column);
            return;
        }
        qlonglong n = 0;
        if (literal.isString()) {
            bool ok = false;
            n = literal.value.toString().trimmed().toLongLong(&ok, 10);
            if (!ok)
                refuseValue(*table, column);
        } else if (literal.value.typeId() == QMetaType::Double) {
            if (!numberFits(literal))
                refuseValue(*table, column);
            n = qlonglong(std::round(literal.value.toDouble()));
        } else {
            n = literal.value.toLongLong();
        }
        if (!inIntRange(n))
            refuseValue(*table, column);
        literal.value = QVariant(n);
    }

    void assignments()
    {
        const ColumnAccess access = st.kind == StatementKind::Insert ? Insert : Update;
        QSet<int> seen;
        for (Assignment &a : st.assignments) {
            resolve(a.column, access);
            if (seen.contains(a.column.index))
                refuse(reason::AssignedTwice, *table, a.column.index);
            seen.insert(a.column.index);
            if (!a.increment) {
                storable(a.column.index, a.value);
                continue;
            }
            resolve(*a.increment, Read);
            if (a.increment->index != a.column.index)
                refuse(reason::NotIncrementable, *table, a.column.index);
            resolve(a.column, Increment);
            const QVariant &base = table->column(a.column.index).defaultValue;
            if (access == Insert && !base.isValid())
                refuse(reason::NotIncrementable, *table, a.column.index);
            // The increment, and in an INSERT the stored default plus it,
            // must fit the column.
            storable(a.column.index, a.value);
            if (access == Insert && !inIntRange(base.toLongLong() + a.value.value.toLongLong()))
                refuseValue(*table, a.column.index);
        }
    }

    // The forum endpoint serves one statement: the member look-up by user name.
    void forumLookup()
    {
        const bool lookup = std::none_of(st.select.cbegin(), st.select.cend(),
                                         [](const SelectItem &i) { return i.max; });
        const Condition *w = st.where ? &*st.where : nullptr;
        const bool byName = w && w->kind == Condition::Kind::Compare && w->op == CompareOp::Equal
            && w->column.index == table->columnIndex(u"username") && w->value.isString();
        if (!lookup || !byName || !st.order.isEmpty() || st.limitCount)
            refuse(QLatin1StringView(reason::ForumLookupOnly));
    }

    Statement &st;
    Endpoint endpoint;
    const TableRule *table = nullptr;
};

// MySQL's FIND_IN_SET compares the decimal text of ID with each list item, so
// only items in that exact form (no blanks, no leading zeros) can ever match.
std::optional<qlonglong> setItemId(QStringView item)
{
    const QStringView digits = item.startsWith(u'-') ? item.mid(1) : item;
    if (digits.isEmpty() || (digits.startsWith(u'0') && item.size() > 1))
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong id = item.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

// SQLite treats a pattern that ends in a lone escape character as matching
// nothing; MySQL matches a literal backslash there. Escape it to keep MySQL's
// meaning on both back ends.
QString likePattern(const QString &pattern)
{
    qsizetype i = 0;
    while (i < pattern.size()) {
        if (pattern.at(i) != u'\\') {
            ++i;
        } else if (i + 1 < pattern.size()) {
            i += 2;
        } else {
            return pattern + u'\\';
        }
    }
    return pattern;
}

// Whether SQLite may find the rows of 'c' (a condition of `info`) through
// one of the table's indexes other than its ID: a comparison on the first
// column of one (addperson, departmentnum, date), an OR whose every branch
// has one (or an ID comparison), or a condition the server added (its text
// is not looked into).
bool usesSecondaryIndex(const Condition &c, const TableRule &table, bool idCounts)
{
    using Kind = Condition::Kind;
    switch (c.kind) {
    case Kind::And:
        return std::any_of(c.children.cbegin(), c.children.cend(), [&](const Condition &child) {
            return usesSecondaryIndex(child, table, idCounts);
        });
    case Kind::Or:
        // A branch by branch lookup needs every branch to have an index,
        // the ID's included.
        return std::all_of(c.children.cbegin(), c.children.cend(),
                           [&](const Condition &child) { return usesSecondaryIndex(child, table, true); });
    case Kind::Raw:
        return true;
    case Kind::Like:
        return false;
    case Kind::Compare:
    case Kind::In: {
        const QString name = table.columnName(c.column.index);
        return name == u"addperson" || name == u"departmentnum" || name == u"date" || (idCounts && name == u"ID");
    }
    }
    return true;
}

// Whether the index may find the rows of a SELECT itself (ID IN ...), or
// may only spare its LIKEs (+ID IN ...). Finding them gives the rows in ID
// order, which is the scan's order only where the scan reads the table in
// ID order: no index of another column can serve the condition and the
// order is by ID or none.
bool indexMayFindRows(const Statement &st, const TableRule &table)
{
    for (const OrderItem &item : st.order) {
        if (item.findInSet || table.columnName(item.column.index) != u"ID")
            return false;
    }
    return st.where && !usesSecondaryIndex(*st.where, table, false);
}

QString QuotedName(QStringView name, SqlDialect dialect)
{
    const QChar q = dialect == SqlDialect::MySQL ? u'`' : u'"';
    QString inner = name.toString();
    inner.replace(q, QString(2, q));
    return q + inner + q;
}

// The allow-list's column names, plain and quoted for each dialect, made
// once: every statement names many of them ("SELECT *" all), and making
// each anew cost several allocations a column.
struct ColumnNames
{
    QStringList plain;
    QStringList quoted[2]; // by SqlDialect
};

ColumnNames MakeNames(const TableRule &table)
{
    ColumnNames n;
    for (int i = 0; i < table.columns.size(); ++i) {
        n.plain << table.columnName(i);
        n.quoted[int(SqlDialect::SQLite)] << QuotedName(n.plain.last(), SqlDialect::SQLite);
        n.quoted[int(SqlDialect::MySQL)] << QuotedName(n.plain.last(), SqlDialect::MySQL);
    }
    return n;
}

const ColumnNames &NamesOf(const TableRule &table)
{
    static const QHash<const TableRule *, ColumnNames> names = [] {
        QHash<const TableRule *, ColumnNames> all;
        for (const TableRule &t : Tables())
            all.insert(&t, MakeNames(t));
        return all;
    }();
    const auto it = names.constFind(&table);
    if (it != names.cend())
        return it.value();
    // A rule from outside the allow-list's own list: made for this use.
    thread_local ColumnNames made;
    made = MakeNames(table);
    return made;
}

class Emitter
{
public:
    Emitter(const Statement &statement, const TableRule &rule, const GatewayOptions &options)
        : st(statement), table(rule), columnNames(NamesOf(rule)), dialect(options.dialect), forumTable(options.forumTable)
        , searchIndex(options.searchIndex && options.dialect == SqlDialect::SQLite
                      && statement.kind == StatementKind::Select)
    {
    }

    TranslatedStatement run()
    {
        out.kind = st.kind;
        out.table = QLatin1StringView(table.name);
        switch (st.kind) {
        case StatementKind::Select: select(); break;
        case StatementKind::Insert: insert(); break;
        case StatementKind::Update: update(); break;
        }
        return out;
    }

private:
    QString quote(const QString &name) const { return QuotedName(name, dialect); }

    QString column(const ColumnRef &ref) const { return quotedColumn(ref.index); }
    const QString &quotedColumn(int index) const { return columnNames.quoted[int(dialect)].at(index); }

    // MariaDB: the column's text under a binary collation without padding,
    // whatever character set the table uses (a forum table may use another).
    QString exactText(const ColumnRef &ref) const
    {
        return QStringLiteral("CONVERT(") + column(ref) + QStringLiteral(" USING utf8mb4) COLLATE utf8mb4_nopad_bin");
    }

    QString tableName() const
    {
        if (table.endpoint != Endpoint::Forum || forumTable.isEmpty())
            return quote(QLatin1StringView(table.name));
        // The configured forum table may name its database: "forumdb.pre_ucenter_members".
        QStringList parts;
        for (const QString &part : forumTable.split(u'.'))
            parts << quote(part);
        return parts.join(u'.');
    }

    void bind(const QVariant &value)
    {
        out.binds << value;
        sql += u'?';
    }

    void select()
    {
        sql = QStringLiteral("SELECT ");
        QStringList items;
        if (st.selectAll) {
            items << columnNames.quoted[int(dialect)];
            // A copy of the allow-list's own list: the reply writer knows
            // it again by its shared data.
            if (out.replyKeys.isEmpty())
                out.replyKeys = columnNames.plain;
            else
                out.replyKeys << columnNames.plain;
        }
        for (const SelectItem &item : st.select) {
            if (!item.rawSql.isEmpty()) {
                items << item.rawSql;
                out.binds << item.rawBinds;
                continue;
            }
            const QString &name = columnNames.plain.at(item.column.index);
            const QString &quoted = quotedColumn(item.column.index);
            if (item.hidden) {
                items << quoted;
                continue;
            }
            if (item.max) {
                items << QStringLiteral("MAX(") + quoted + u')';
                out.replyKeys << QStringLiteral("MAX(") + name + u')';
            } else {
                items << quoted;
                out.replyKeys << name;
            }
        }
        sql += items.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + tableName();
        const qsizetype afterTable = sql.size();
        const QStringList orderTerms = findInSetJoins();
        indexFindsRows = searchIndex && indexMayFindRows(st, table);
        where();
        // A search the trigram index does not answer, by a LIKE on a short
        // text that every row must satisfy, where the scan reads the table
        // in ID order: SQLite reads the short-texts index instead, which
        // holds the ID first and so comes in the same order. It tests the
        // LIKE on the index's copy of the text and reads a record only
        // where it matches, and it stops at the LIMIT as the scan does.
        if (shortTextLike && indexFindsRows && out.matchBinds.empty())
            sql.insert(afterTable, QStringLiteral(" INDEXED BY ") + QLatin1StringView(SearchIndex::ShortTextsIndexName));
        order(orderTerms);
        if (st.limitCount) {
            sql += QStringLiteral(" LIMIT ");
            bind(*st.limitCount);
            if (st.limitOffset) {
                sql += QStringLiteral(" OFFSET ");
                bind(*st.limitOffset);
            }
        }
        out.sql = sql;
        if (!out.matchBinds.empty()) {
            // Values are always bound, so the candidates' SQL is the only
            // text of this form in the statement.
            out.listedSql = QString(sql).replace(SearchIndex::CandidatesSql(), SearchIndex::ListedCandidatesSql());
            out.scanStopsEarly = st.limitCount.has_value()
                && std::all_of(st.order.cbegin(), st.order.cend(), [this](const OrderItem &item) {
                       return !item.findInSet && table.columnName(item.column.index) == u"ID" && !item.descending;
                   });
            out.limitRows = st.limitCount.value_or(0) + st.limitOffset.value_or(0);
        }
    }

    void insert()
    {
        QStringList names, values;
        for (const Assignment &a : st.assignments) {
            names << column(a.column);
            values << QStringLiteral("?");
            if (a.increment) {
                // "c=c+n" in an INSERT reads the column's default, as MySQL does.
                const qlonglong base = table.columns.at(a.column.index).defaultValue.toLongLong();
                qlonglong sum = 0;
                if (__builtin_add_overflow(base, a.value.value.toLongLong(), &sum))
                    refuse(QLatin1StringView(reason::NumberRange));
                out.binds << sum;
            } else {
                out.binds << a.value.value;
            }
        }
        out.sql = QStringLiteral("INSERT INTO ") + tableName() + QStringLiteral(" (")
            + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
            + values.join(QStringLiteral(", ")) + u')';
    }

    void update()
    {
        sql = QStringLiteral("UPDATE ") + tableName() + QStringLiteral(" SET ");
        for (qsizetype i = 0; i < st.assignments.size(); ++i) {
            const Assignment &a = st.assignments.at(i);
            if (i > 0)
                sql += QStringLiteral(", ");
            sql += column(a.column) + QStringLiteral(" = ");
            if (a.increment)
                sql += column(a.column) + QStringLiteral(" + ");
            bind(a.value.value);
        }
        where();
        out.sql = sql;
    }

    void where()
    {
        if (!st.where)
            return;
        sql += QStringLiteral(" WHERE ");
        combinedCandidates(*st.where);
        if (condition(*st.where, false) > kMaxHeight || maxParens > kMaxParens)
            refuse(QLatin1StringView(reason::TooDeep));
    }

    // SQLite refuses an expression deeper than 1000 levels, and its parser
    // runs out of stack at about 16 levels of "a AND (b OR c AND (...))".
    // "a OR b OR c ..." is as deep as it is long, so a chain of more than
    // kChainWidth terms is written as parenthesised groups of at most
    // kChainWidth (groups of groups for the longest): a level or two more
    // of parentheses, and never deeper than a few hundred levels. A
    // condition nested deeper than that is refused here, on both back ends,
    // rather than failing in the database.
    static constexpr size_t kChainWidth = 64;
    static constexpr int kMaxHeight = 900;
    static constexpr int kMaxParens = 12;

    void open()
    {
        sql += u'(';
        maxParens = std::max(maxParens, ++parens);
    }

    void close()
    {
        sql += u')';
        --parens;
    }

    // Writes the condition; returns the depth of the expression written.
    int condition(const Condition &c, bool insideAnd)
    {
        using Kind = Condition::Kind;
        switch (c.kind) {
        case Kind::And:
        case Kind::Or: {
            const bool grouped = c.kind == Kind::Or && insideAnd;
            if (grouped)
                open();
            const int alternatives = c.kind == Kind::Or ? 1 : 0;
            orDepth += alternatives;
            const int height = chain(c, 0, c.children.size());
            orDepth -= alternatives;
            if (grouped)
                close();
            return height;
        }
        case Kind::Compare: {
            static const char *const ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
            const QLatin1StringView op(ops[int(c.op)]);
            const bool textEquality = dialect == SqlDialect::MySQL && c.value.isString()
                && table.column(c.column.index).isText()
                && (c.op == CompareOp::Equal || c.op == CompareOp::NotEqual);
            if (!textEquality) {
                sql += column(c.column) + op;
                bind(c.value.value);
            } else if (c.op == CompareOp::Equal) {
                // Texts are equal when they are the same characters, as on
                // SQLite: MariaDB's column collation ignores case and
                // trailing blanks and takes all characters beyond the BMP
                // for one. The plain comparison lets an index find the
                // candidates; the binary one keeps the exact matches.
                sql += u'(' + column(c.column) + op;
                bind(c.value.value);
                sql += QStringLiteral(" AND ") + exactText(c.column) + op;
                bind(c.value.value);
                sql += u')';
            } else {
                sql += exactText(c.column) + op;
                bind(c.value.value);
            }
            return kLeafHeight;
        }
        case Kind::Like:
            if (dialect == SqlDialect::MySQL) {
                // Case-insensitive and otherwise exact: MariaDB's collation
                // would also take accented letters for plain ones and every
                // character beyond the BMP for any other. MariaDB reads a
                // backslash in a string literal as an escape, so it needs
                // two for the one escape character. A pattern of characters
                // the collation matches alike is first matched in the
                // column's collation, which finds the same rows and more,
                // without the lower-cased copy of each text (2.5 times
                // faster on long details).
                const QString pattern = likePattern(c.value.value.toString());
                const QList<uint> chars = pattern.toUcs4();
                const bool prefilter = std::all_of(chars.cbegin(), chars.cend(),
                                                   [](uint ch) { return IsCollationSafeOnMariaDb(char32_t(ch)); });
                if (prefilter) {
                    sql += u'(' + column(c.column) + QStringLiteral(" LIKE ");
                    bind(pattern);
                    sql += QStringLiteral(" ESCAPE '\\\\' AND ");
                }
                sql += QStringLiteral("LOWER(") + exactText(c.column) + QStringLiteral(") LIKE LOWER(");
                bind(pattern);
                sql += QStringLiteral(") ESCAPE '\\\\'");
                if (prefilter)
                    sql += u')';
            } else {
                const QString pattern = likePattern(c.value.value.toString());
                indexedCandidates(c);
                sql += column(c.column) + QStringLiteral(" LIKE ");
                bind(pattern);
                sql += QStringLiteral(" ESCAPE '\\'");
            }
            return kLeafHeight;
        case Kind::Raw:
            sql += u'(' + c.rawSql + u')';
            out.binds << c.rawBinds;
            maxParens = std::max(maxParens, parens + 1);
            return kLeafHeight;
        case Kind::In: {
            // The whole list is one bound value, a JSON array, which the
            // database takes apart: the statement's text, and the work of
            // preparing it, are the same for 3 items and for 30,000.
            QString list = QStringLiteral("[");
            for (qsizetype i = 0; i < c.items.size(); ++i) {
                if (i > 0)
                    list += u',';
                list += QString::number(c.items.at(i));
            }
            list += u']';
            sql += column(c.column);
            if (dialect == SqlDialect::MySQL) {
                sql += QStringLiteral(" IN (SELECT in_item FROM JSON_TABLE(");
                bind(list);
                sql += QStringLiteral(", '$[*]' COLUMNS(in_item BIGINT PATH '$')) AS in_items)");
            } else {
                sql += QStringLiteral(" IN (SELECT value FROM json_each(");
                bind(list);
                sql += QStringLiteral("))");
            }
            return kLeafHeight;
        }
        }
        return kLeafHeight;
    }

    // Depth of one comparison, LIKE or IN as SQLite counts it (the operator,
    // its operands, a function around a column).
    static constexpr int kLeafHeight = 3;

    // A search through the index: "col LIKE '%text%'" becomes
    // "ID IN (rows whose col holds text, from the index) AND col LIKE
    // '%text%'". The index finds every row the LIKE matches (it folds case
    // at least as widely as LIKE; rows it cannot read whole are always
    // candidates) and perhaps a few more, which the unchanged LIKE then
    // drops; the two together match exactly the rows the LIKE alone
    // matches, wherever the condition stands in an AND/OR tree (AND binds
    // closer than OR, so no parentheses are needed).
    //
    // The rows must come in the scan's order too. Where the scan reads the
    // whole table in ID order (indexMayFindRows), SQLite may read just the
    // candidates, which come in ID order as well. Elsewhere, and inside any
    // OR (a lookup per OR branch returns the rows branch by branch), the ID
    // is written "+ID", which SQLite never uses to find rows: it keeps the
    // scan's own plan, and the candidates only spare the LIKE its work.
    //
    // Only the first few LIKEs of a statement, and none nested deep in
    // parentheses, use the index: a long chain of them stays the scan it
    // was, within the limits above.
    static constexpr int kMaxIndexedLikes = 16;
    static constexpr int kMaxIndexedParens = 4;

    // The MATCH query for a LIKE the index can answer; empty for any other.
    QString matchQuery(const Condition &c) const
    {
        if (c.kind != Condition::Kind::Like)
            return QString();
        const QString name = table.columnName(c.column.index);
        if (!SearchIndex::Covers(QString::fromLatin1(table.name), name))
            return QString();
        const std::optional<QString> term = SearchIndex::IndexableTerm(likePattern(c.value.value.toString()));
        return term ? SearchIndex::MatchQuery(name, *term) : QString();
    }

    void candidates(const QString &match)
    {
        if (orDepth > 0 || !indexFindsRows)
            sql += u'+';
        sql += tableName() + u'.' + quote(QStringLiteral("ID")) + QStringLiteral(" IN (")
            + SearchIndex::CandidatesSql() + QStringLiteral(") AND ");
        out.matchBinds.push_back(int(out.binds.size()));
        out.binds << match;
    }

    // The LIKEs that every row must satisfy (those ANDed at the top of the
    // condition) look their candidates up together: one MATCH query of
    // all their texts, which the index answers by intersecting its lists,
    // written once before the condition.
    void combinedCandidates(const Condition &where)
    {
        if (!searchIndex)
            return;
        QStringList matches;
        std::vector<const Condition *> pending{&where};
        while (!pending.empty()) {
            const Condition *c = pending.back();
            pending.pop_back();
            if (c->kind == Condition::Kind::And) {
                for (auto it = c->children.crbegin(); it != c->children.crend(); ++it)
                    pending.push_back(&*it);
                continue;
            }
            if (c->kind == Condition::Kind::Like
                && SearchIndex::ShortTextsCover(QString::fromLatin1(table.name), table.columnName(c->column.index)))
                shortTextLike = true;
            const QString match = matchQuery(*c);
            if (match.isEmpty() || indexedLikes >= kMaxIndexedLikes)
                continue;
            ++indexedLikes;
            matches << match;
            combined.insert(c);
        }
        if (!matches.isEmpty())
            candidates(matches.join(QStringLiteral(" AND ")));
    }

    // A LIKE inside an OR: its own candidates, which only spare it the work.
    void indexedCandidates(const Condition &c)
    {
        if (!searchIndex || combined.contains(&c) || indexedLikes >= kMaxIndexedLikes || parens > kMaxIndexedParens)
            return;
        const QString match = matchQuery(c);
        if (match.isEmpty())
            return;
        ++indexedLikes;
        candidates(match);
    }

    // Children [begin, end) of an AND or OR, joined by its operator; see
    // kChainWidth.
    int chain(const Condition &c, size_t begin, size_t end)
    {
        const QString op = c.kind == Condition::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
        const size_t count = end - begin;
        int height = 0;
        if (count <= kChainWidth) {
            for (size_t i = begin; i < end; ++i) {
                if (i > begin)
                    sql += op;
                height = std::max(height, condition(c.children[i], c.kind == Condition::Kind::And));
            }
            return height + int(count);
        }
        const size_t group = (count + kChainWidth - 1) / kChainWidth;
        size_t groups = 0;
        for (size_t at = begin; at < end; at += group) {
            if (at > begin)
                sql += op;
            open();
            height = std::max(height, chain(c, at, std::min(end, at + group)));
            close();
            ++groups;
        }
        return height + int(groups);
    }

    // FIND_IN_SET(ID,'12,7,30'), MySQL's position of the row's ID in the
    // list (0 when it is not there), as a join with the list: one bound
    // JSON array whose element k is the ID at position k+1, or null where
    // the item can never equal an ID. Grouped by ID, a repeated ID keeps its
    // first position and no row is joined twice. The joins come before the
    // WHERE condition, so their binds come first. Returns the ORDER BY term
    // of each FIND_IN_SET (empty where no item can match: every row sorts
    // as 0, no order at all).
    QStringList findInSetJoins()
    {
        QStringList terms;
        for (const OrderItem &item : st.order) {
            if (!item.findInSet) {
                terms << QString();
                continue;
            }
            QString list = QStringLiteral("[");
            bool any = false;
            const QStringList parts = item.setText.split(u',');
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    list += u',';
                const std::optional<qlonglong> id = setItemId(parts.at(i));
                list += id ? QString::number(*id) : QStringLiteral("null");
                any = any || id.has_value();
            }
            list += u']';
            if (!any) {
                terms << QString();
                continue;
            }
            const QString alias = quote(QStringLiteral("fis%1").arg(++joins));
            sql += QStringLiteral(" LEFT JOIN (");
            if (dialect == SqlDialect::MySQL) {
                sql += QStringLiteral("SELECT fis_key, MIN(fis_pos) AS fis_pos FROM JSON_TABLE(");
                bind(list);
                sql += QStringLiteral(", '$[*]' COLUMNS(fis_pos FOR ORDINALITY, fis_key BIGINT PATH '$')) "
                                      "AS fis_items GROUP BY fis_key");
            } else {
                sql += QStringLiteral("SELECT value AS fis_key, MIN(key) + 1 AS fis_pos FROM json_each(");
                bind(list);
                sql += QStringLiteral(") GROUP BY value");
            }
            sql += QStringLiteral(") AS ") + alias + QStringLiteral(" ON ") + alias + QStringLiteral(".")
                + quote(QStringLiteral("fis_key")) + QStringLiteral(" = ") + tableName() + u'.' + column(item.column);
            terms << QStringLiteral("COALESCE(") + alias + u'.' + quote(QStringLiteral("fis_pos"))
                    + QStringLiteral(", 0)");
        }
        return terms;
    }

    void order(const QStringList &findInSetTerms)
    {
        QString terms;
        for (qsizetype i = 0; i < st.order.size(); ++i) {
            const OrderItem &item = st.order.at(i);
            QString term = item.findInSet ? findInSetTerms.at(i) : column(item.column);
            if (term.isEmpty())
                continue;
            if (item.descending)
                term += QStringLiteral(" DESC");
            terms += (terms.isEmpty() ? QString() : QStringLiteral(", ")) + term;
        }
        if (!terms.isEmpty())
            sql += QStringLiteral(" ORDER BY ") + terms;
    }

    const Statement &st;
    const TableRule &table;
    const ColumnNames &columnNames;
    SqlDialect dialect;
    QString forumTable;
    QString sql;
    int joins = 0;
    bool searchIndex = false; // LIKEs may look their candidates up in the index
    int indexedLikes = 0;
    int orDepth = 0; // ORs around the condition being written
    bool indexFindsRows = false; // see indexMayFindRows
    bool shortTextLike = false;  // a LIKE on a short text ANDed at the top of the condition
    QSet<const Condition *> combined; // LIKEs whose candidates combinedCandidates looked up
    int parens = 0;    // parentheses of the condition open at this point
    int maxParens = 0; // the most open at once
    TranslatedStatement out;
};

} // namespace

GatewayResult TranslateStatement(QByteArrayView utf8, Endpoint endpoint, const GatewayOptions &options)
{
    GatewayResult result;
    if (utf8.size() > StatementLimits::MaxBytes) {
        result.reason = QLatin1StringView(reason::TooLong);
        return result;
    }
    if (!IsWellFormedUtf8(utf8)) {
        result.reason = QLatin1StringView(reason::NotUtf8);
        return result;
    }
    return TranslateStatement(QString::fromUtf8(utf8), endpoint, options);
}

GatewayResult TranslateStatement(const QString &statement, Endpoint endpoint,
                                 const GatewayOptions &options)
{
    GatewayResult result;
    // A UTF-16 unit is at most three bytes of UTF-8: count exactly only
    // near the limit.
    if (statement.size() > StatementLimits::MaxBytes
        || (statement.size() * 3 > StatementLimits::MaxBytes
            && QStringView(statement).toUtf8().size() > StatementLimits::MaxBytes)) {
        result.reason = QLatin1StringView(reason::TooLong);
        return result;
    }
    const LexResult lexed = Lex(statement);
    if (!lexed.error.isEmpty()) {
        result.reason = lexed.error;
        return result;
    }
    ParseResult parsed = Parse(lexed.tokens);
    if (!parsed.error.isEmpty()) {
        result.reason = parsed.error;
        return result;
    }
    try {
        const TableRule &table = Validator(parsed.statement, endpoint).run();
        if (options.account) {
            AccessPlan plan = ApplyAccessRules(parsed.statement, table, *options.account);
            if (!plan.refusal.isEmpty()) {
                // A read the rules refuse names something no account may
                // read; a write is refused as the database refuses one.
                result.reason = plan.refusal;
                result.statement.kind = parsed.statement.kind;
                result.statement.table = QLatin1StringView(table.name);
                result.rightsRefused = parsed.statement.kind != StatementKind::Select;
                return result;
            }
            result.statement = Emitter(parsed.statement, table, options).run();
            result.statement.auditColumns = plan.auditColumns;
            result.statement.insertRecord = plan.insertRecord;
            if (plan.check) {
                const TranslatedStatement check = Emitter(*plan.check, *plan.checkTable, options).run();
                result.statement.check.sql = check.sql;
                result.statement.check.binds = check.binds;
                result.statement.check.aggregate = plan.aggregate;
            }
        } else {
            result.statement = Emitter(parsed.statement, table, options).run();
            result.statement.insertRecord = ImageRecordOf(parsed.statement, table);
            if (options.hashPasswords)
                result.statement.passwordBind = PasswordBindOf(parsed.statement, table);
        }
        result.ok = true;
    } catch (const Refusal &r) {
        result.reason = r.reason;
    } catch (const ValueRefusal &r) {
        result.valueRefused = true;
        result.reason = r.reason;
        result.statement.kind = parsed.statement.kind;
        if (const TableRule *table = FindTable(parsed.statement.tableWord))
            result.statement.table = QLatin1StringView(table->name);
    }
    return result;
}

bool IsCollationSafeOnMariaDb(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x00, 0x4A},     {0x4C, 0x6A},     {0x6C, 0x7F},     // ASCII but K and k
        {0x3000, 0x303F},                                     // CJK symbols and punctuation
        {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},                   // CJK ideographs
        {0xFF01, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, // fullwidth forms but letters
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const auto &range) { return c >= range.first && c <= range.second; });
}
