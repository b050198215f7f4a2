// The SQL-text side of the search index (searchindex.h): the names of its
// tables, the columns it covers, and the SQL and MATCH queries the gateway
// writes to read it. Nothing here opens a database.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace SearchIndex {

// The virtual table.
inline constexpr char TableName[] = "info_fts";
// A B-tree index of `info` by ID with its short texts (name and
// diagnosis): a search the trigram index cannot answer (a text of one or
// two characters, inner wildcards) reads this index, a few MB, in ID order,
// and only the records whose texts match, where a scan would read every
// record with its details.
inline constexpr char ShortTextsIndexName[] = "info_short_texts";
// The IDs of the records with a NUL in an indexed text: the tokenizer reads
// a text only up to its first NUL, so these are always candidates.
inline constexpr char NulTableName[] = "info_fts_nul";

// The indexed columns of `info`, in the order of the index's columns.
inline constexpr const char *Columns[] = {"name", "zhenduan", "tag", "treetype"};
// The columns of the short-texts index: those of the search window that
// hold a few characters each.
inline constexpr const char *ShortColumns[] = {"name", "zhenduan"};

// A SELECT of the IDs of the candidate rows for one MATCH query (its one
// '?'): those the index finds, and those it cannot read whole.
QString CandidatesSql();
// The same with the IDs the index finds given as a JSON array of integers
// (its one '?') in place of the MATCH query.
QString ListedCandidatesSql();
// A SELECT of the IDs the index finds for one MATCH query (first '?'),
// above the second '?', in ID order, at most the third '?' of them (-1: all).
QString IndexedIdsSql();

// Whether column 'column' of table 'table' is in the index.
bool Covers(QStringView table, QStringView column);

// Whether column 'column' of table 'table' is in the short-texts index.
bool ShortTextsCover(QStringView table, QStringView column);

// The literal text of a LIKE pattern of the form '%text%' (escape
// character '\'), when that text is at least three characters long, holds
// no other unescaped '%' or '_' and no NUL; nullopt otherwise (the search
// then scans).
std::optional<QString> IndexableTerm(QStringView pattern);

// The FTS5 query that finds the rows whose 'column' holds 'term': the term
// as one quoted phrase (double quotes doubled), limited to the column.
QString MatchQuery(QStringView column, QStringView term);

} // namespace SearchIndex
