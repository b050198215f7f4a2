// The storage interface of the record server: one interface, with SQLite
// (built in, the default) and MariaDB behind it. Statements arrive as
// SQL with '?' placeholders and their values; values never become SQL text.
// Each worker thread gets its own connection, opened on first use.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

#include "common/dburl.h"
#include "common/sqlresult.h"
#include "gateway/statementkind.h"

// The answer to a statement whose failure the reply words would misstate: a
// time-out ("adderror" would say the data was refused, an empty row set that
// nothing matched) and a write whose outcome is unknown (the user must look
// before entering it again). Null for every other outcome, which keeps its
// reply word.
struct FailureAnswer
{
    int status;
    const char *body;
    const char *note; // for the log
};
const FailureAnswer *AnswerForFailure(StorageFailure failure);

// A SELECT answered as the JSON reply text.
struct JsonRows
{
    JsonRows() = default;
    JsonRows(JsonRows &&) = default;
    JsonRows &operator=(JsonRows &&) = default;
    JsonRows(const JsonRows &) = delete;
    JsonRows &operator=(const JsonRows &) = delete;
    // Hands the JSON's buffer, where it still holds one, back for the next
    // reply (ReplyBuffers): rows read for the server's own use (a search's
    // candidates) would otherwise free it, and the reply after them would
    // start in fresh memory.
    ~JsonRows();

    bool ok = false;
    StorageFailure failure = StorageFailure::None; // set when !ok
    QString error; // driver message, for the server log only
    int rows = 0;
    std::string json; // the JSON array; empty when no row matched
    // Result columns beyond the keys are not written: their values, as
    // integers, row by row ('extraColumns' per row).
    int extraColumns = 0;
    std::vector<qint64> extra;
};

enum class SchemaKind { Archive, Forum, Audit };

class Storage
{
public:
    virtual ~Storage() = default;

    // Opens the database described by 'url' (no connection is made yet).
    static std::unique_ptr<Storage> open(const DatabaseUrl &url);

    virtual SqlDialect dialect() const = 0;
    virtual QString describe() const = 0;

    // Opens the calling thread's connection; false with a reason when the
    // database cannot be reached.
    virtual bool check(QString *error) = 0;

    // Creates the tables and indexes of 'kind' where they are missing. The
    // forum member table gets the name 'forumTable'.
    virtual bool createSchema(SchemaKind kind, const QString &forumTable, QString *error) = 0;

    // Runs one statement on the calling thread's connection. SELECT reads
    // all rows; INSERT reports the new ID; UPDATE the affected row count.
    virtual SqlResult run(StatementKind kind, const QString &sql, const QVariantList &binds) = 0;

    // Runs a SELECT and writes its rows as the JSON reply, 'keys' naming the
    // columns (further columns are read into JsonRows::extra). The default goes through run(); a back end may write the JSON
    // straight from its own row buffers.
    virtual JsonRows selectJson(const QString &sql, const QVariantList &binds, const QStringList &keys);

    // Runs one INSERT or UPDATE once for each list of values. False with
    // the driver's reason at the first that fails. The default runs them
    // one by one; a back end may hold them in one transaction (SQLite: all
    // or none, one commit).
    virtual bool runEach(const QString &sql, const QList<QVariantList> &rows, QString *error);

    // Reads of the calling thread from beginReads() to endReads(), or to
    // the thread's next write, see one snapshot of the database in one
    // read transaction. A back end that gains nothing from it ignores both.
    virtual void beginReads() {}
    virtual void endReads() {}
};

// beginReads() for the life of the object.
class ReadsTogether
{
public:
    explicit ReadsTogether(Storage &storage) : m_storage(storage) { m_storage.beginReads(); }
    ~ReadsTogether() { m_storage.endReads(); }
    ReadsTogether(const ReadsTogether &) = delete;
    ReadsTogether &operator=(const ReadsTogether &) = delete;

private:
    Storage &m_storage;
};
