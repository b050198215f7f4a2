/*
 * Picks the back end for a database URL, maps the two failures whose reply words would mislead to
 * fixed answers, and supplies the default multi-row write and JSON SELECT. Both defaults go
 * through the virtual run(), so a back end that overrides only run() still gets them. When a
 * JsonRows is destroyed, its JSON buffer goes back to ReplyBuffers.
 */
#include "storage/storage.h"

#include <algorithm>

#include "common/jsonwriter.h"
#include "common/replybuffers.h"
#include "storage/mysqlstorage.h"
#include "storage/sqlitestorage.h"

static void initServerResources()
{
    // The schema scripts live in a static library: register them explicitly.
    Q_INIT_RESOURCE(server_schema);
}

std::unique_ptr<Storage> Storage::open(const DatabaseUrl &url)
{
    // Runs on every open(), before either back end is constructed, so the schema resources are
    // registered whichever back end is chosen.
    initServerResources();
    // Only the MySQL kind is checked; every other kind falls through to SQLite.
    if (url.kind == DatabaseUrl::Kind::MySQL)
        return std::make_unique<MysqlStorage>(url);
    return std::make_unique<SqliteStorage>(url);
}

const FailureAnswer *AnswerForFailure(StorageFailure failure)
{
    // These are function-local statics, so the returned pointers stay valid for the rest of the
    // program and callers may keep them.
    static const FailureAnswer timedOut{503, "statement timed out", "statement timed out"};
    static const FailureAnswer unknown{503, "outcome unknown", "connection lost after the write was sent"};
    switch (failure) {
    case StorageFailure::TimedOut: return &timedOut;
    case StorageFailure::OutcomeUnknown: return &unknown;
    // None and Error keep their reply words, so they get no fixed answer.
    case StorageFailure::None:
    case StorageFailure::Error: return nullptr;
    }
    // Reached only for a value outside the enum's named ones.
    return nullptr;
}

bool Storage::runEach(const QString &sql, const QList<QVariantList> &rows, QString *error)
{
    // Stops at the first failing list of values; rows run before it are not undone here.
    for (const QVariantList &binds : rows) {
        const SqlResult result = run(StatementKind::Insert, sql, binds);
        if (!result.ok) {
            *error = result.error;
            return false;
        }
    }
    return true;
}

JsonRows::~JsonRows()
{
    ReplyBuffers::give(std::move(json));
}

JsonRows Storage::selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys)
{
    JsonRows out;
    const SqlResult result = run(StatementKind::Select, sql, binds);
    out.ok = result.ok;
    out.failure = result.failure;
    out.error = result.error;
    out.rows = result.rowCount();
    if (out.ok && out.rows > 0) {
        out.json = JsonWriter::rows(keys, result);
        // Example: 3 keys and 5 result columns give extraColumns 2, so columns 3 and 4 go to
        // extra. Fewer columns than keys clamps to 0.
        out.extraColumns = std::max(0, result.columns - int(keys.size()));
        out.extra.reserve(size_t(out.rows) * size_t(out.extraColumns));
        for (int r = 0; r < out.rows; ++r) {
            // Filled row by row, so row r's first extra value sits at extra[r * extraColumns].
            for (int c = result.columns - out.extraColumns; c < result.columns; ++c)
                out.extra.push_back(result.cell(r, c).toLongLong());
        }
    }
    return out;
}
