#include "gateway/searchindexsql.h"

#include <QLatin1StringView>

namespace SearchIndex {

namespace {

bool isOneOf(QStringView column, const auto &names)
{
    for (const char *name : names) {
        if (column == QLatin1StringView(name))
            return true;
    }
    return false;
}

} // namespace

QString CandidatesSql()
{
    return QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? UNION ALL SELECT ID FROM %2")
        .arg(QLatin1StringView(TableName), QLatin1StringView(NulTableName));
}

QString ListedCandidatesSql()
{
    return QStringLiteral("SELECT value FROM json_each(?) UNION ALL SELECT ID FROM %1")
        .arg(QLatin1StringView(NulTableName));
}

QString IndexedIdsSql()
{
    return QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? AND rowid > ? ORDER BY rowid LIMIT ?")
        .arg(QLatin1StringView(TableName));
}

bool Covers(QStringView table, QStringView column)
{
    return table == u"info" && isOneOf(column, Columns);
}

bool ShortTextsCover(QStringView table, QStringView column)
{
    return table == u"info" && isOneOf(column, ShortColumns);
}

std::optional<QString> IndexableTerm(QStringView pattern)
{
    // The pattern as LIKE reads it (escape character '\'): '%', then the
    // literal characters, then '%' to the end; any '_' or inner '%' is a
    // wildcard the index cannot answer.
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    if (i >= n || pattern.at(i) != u'%')
        return std::nullopt;
    while (i < n && pattern.at(i) == u'%')
        ++i;
    QString term;
    qsizetype characters = 0;
    bool closed = false;
    while (i < n) {
        QChar c = pattern.at(i);
        if (closed) {
            if (c != u'%')
                return std::nullopt;
            ++i;
            continue;
        }
        if (c == u'%') {
            closed = true;
            ++i;
            continue;
        }
        if (c == u'_')
            return std::nullopt;
        if (c == u'\\') {
            if (i + 1 >= n)
                return std::nullopt; // a lone escape at the end: LIKE matches nothing
            c = pattern.at(++i);
        }
        if (c.unicode() == 0)
            return std::nullopt;
        term += c;
        // A surrogate pair is one character to LIKE and to the tokenizer.
        if (c.isHighSurrogate() && i + 1 < n && pattern.at(i + 1).isLowSurrogate()) {
            term += pattern.at(++i);
        }
        ++characters;
        ++i;
    }
    if (!closed || characters < 3)
        return std::nullopt;
    return term;
}

QString MatchQuery(QStringView column, QStringView term)
{
    QString phrase = term.toString();
    phrase.replace(u'"', QStringLiteral("\"\""));
    return u'{' + column.toString() + QStringLiteral("} : \"") + phrase + u'"';
}

} // namespace SearchIndex
