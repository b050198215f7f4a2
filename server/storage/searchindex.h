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

#include "gateway/searchindexsql.h"

struct DatabaseUrl;
struct sqlite3;

namespace SearchIndex {

// The tables of the index (the virtual table, its shadow tables and the
// NUL table): a copy of the archive to another back end leaves them out.
QStringList TableNames();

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

} // namespace SearchIndex
