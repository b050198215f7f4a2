// The search index of an SQLite archive: an FTS5 trigram index over the
// record texts that searches match with LIKE '%...%' (name, diagnosis,
// details, classification), kept in step with the table `info` by
// triggers. A LIKE with a literal run of three or more characters between
// its two '%' signs is answered from the index and checked again with the
// exact condition (see the gateway), so replies stay those of a scan.
//
// The index is an external-content FTS5 table: it keeps only the trigram
// lists, the texts stay in `info` alone. MariaDB archives have no index;
// docs/search.md says why.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

struct DatabaseUrl;
struct ServerConfig;
struct sqlite3;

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

// The tables of the index (the virtual table, its shadow tables and the
// NUL table): a copy of the archive to another back end leaves them out.
QStringList TableNames();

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

// Creates the index and its triggers in 'db' where they are missing and
// fills the index from the rows already there, in one transaction (the
// caller's, when one is open), and the short-texts index where it is
// missing. With 'progress', the filling of a large archive is reported on
// standard error. Does nothing when both are there. False with a reason on
// failure.
bool Ensure(sqlite3 *db, bool progress, QString *error);

// What the server does at start (and "init") with the archive 'archive':
// on SQLite, when 'wanted', makes sure the index exists (building it for
// an archive made before it, logged on standard error). Returns whether the
// gateway may answer searches from it: false for MariaDB and when not
// wanted. On failure returns false with 'error' set.
bool Prepare(const DatabaseUrl &archive, bool wanted, QString *error);

// Prepare for the archive and setting of 'config': sets config.searchIndex
// to whether the gateway may use the index. False (with the reason on
// standard error) when the index cannot be made.
bool Open(ServerConfig &config);

} // namespace SearchIndex
