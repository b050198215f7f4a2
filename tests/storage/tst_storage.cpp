// The SQLite back end below the gateway: the statement cache's bounds, the
// server's own LIKE against SQLite's built-in one, and statements stopped
// at their time limit on both of the back end's paths.
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

#include "common/dburl.h"
#include "gateway/gateway.h"
#include "storage/sqlitestorage.h"
#include "storage/statementcache.h"
#include "storage/storage.h"

class TstStorage : public QObject
{
    Q_OBJECT

private slots:
    void statementCacheBounded();
    void likeAsSqliteHasIt();
    void sqliteStorageLimits();
};

void TstStorage::statementCacheBounded()
{
    struct Counted
    {
        explicit Counted(int *count) : live(count) { ++*live; }
        ~Counted() { --*live; }
        int *live;
    };
    int live = 0;
    StatementCache<std::unique_ptr<Counted>> cache;
    const auto add = [&](const QString &sql) { return cache.add(sql, std::make_unique<Counted>(&live)); };
    Counted *first = add("SELECT 1");
    for (int i = 0; i < 1000; ++i) {
        add(QString("SELECT %1 ").arg(i) + QString(i % 50 * 100, u'x'));
        QCOMPARE(cache.find("SELECT 1"), first); // used again and again: kept
        QVERIFY(cache.count() <= decltype(cache)::kMaxCount);
        QVERIFY(cache.textLength() <= decltype(cache)::kMaxText);
        QCOMPARE(size_t(live), cache.count());
    }
    QVERIFY(!cache.find("SELECT 0 ")); // the least recently used went first
    // A text over the kept length runs once and is not kept.
    const QString huge(decltype(cache)::kMaxKeptText + 1, u'y');
    QVERIFY(add(huge));
    QVERIFY(!cache.find(huge));
    cache.clear();
    QCOMPARE(live, 0);
}

// The server's own LIKE answers as SQLite's built-in one on every pattern
// of letters in both cases, wildcards, escapes and non-ASCII characters.
void TstStorage::likeAsSqliteHasIt()
{
    sqlite3 *builtin = nullptr, *own = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &builtin), SQLITE_OK);
    QCOMPARE(sqlite3_open(":memory:", &own), SQLITE_OK);
    const auto guard = qScopeGuard([&] {
        sqlite3_close(builtin);
        sqlite3_close(own);
    });
    qint64 deadline = 0;
    bool expired = false;
    QVERIFY(SqliteStorage::installLike(own, &deadline, &expired));
    const auto like = [](sqlite3 *db, const QByteArray &text, const QByteArray &pattern, bool escape) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, escape ? "SELECT ? LIKE ? ESCAPE '\\'" : "SELECT ? LIKE ?", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(stmt);
        const int result = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return result;
    };
    const QList<QByteArray> alphabet = {"a", "A", "b", "%", "_", "\\", "\xE7\x97\x85", "\xC3\xA9", "\xC3\x89", "-"};
    QRandomGenerator random(42);
    const auto word = [&](int maxLength) {
        QByteArray w;
        const int n = int(random.bounded(maxLength + 1));
        for (int i = 0; i < n; ++i)
            w += alphabet.at(int(random.bounded(int(alphabet.size()))));
        return w;
    };
    int matches = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray text = word(8), pattern = word(6);
        const bool escape = i % 2;
        const int expected = like(builtin, text, pattern, escape);
        QCOMPARE(like(own, text, pattern, escape), expected);
        matches += expected == 1;
    }
    QVERIFY2(matches > 500, qPrintable(QString::number(matches)));
    // Past the built-in one's pattern limit of 50,000 bytes.
    const QByteArray details = QString(20000, u'病').toUtf8();
    QCOMPARE(like(own, "x" + details + "y", "%" + details + "%", true), 1);
    QCOMPARE(like(own, "x" + details.chopped(3) + "y", "%" + details + "%", true), 0);
    // Many '%' over a long text: no exponential search.
    QCOMPARE(like(own, QByteArray(20000, 'a'), "%a%a%a%a%a%a%a%a%a%b", true), 0);
}

// Through the SQLite back end: a statement is stopped at its time limit and
// answered as timed out, on both of the back end's paths, and the next
// statement runs; a search for a whole details text is answered.
void TstStorage::sqliteStorageLimits()
{
    QTemporaryDir dir;
    DatabaseUrl url;
    QString error;
    QVERIFY(DatabaseUrl::parse("sqlite:" + dir.filePath("a.db") + "?statement_timeout_ms=200", &url, &error));
    const std::unique_ptr<Storage> storage = Storage::open(url);
    QVERIFY2(storage->createSchema(SchemaKind::Archive, "me_ucenter_members", &error), qPrintable(error));

    const QString endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
    QElapsedTimer timer;
    timer.start();
    const SqlResult viaQt = storage->run(StatementKind::Select, endless, {});
    QVERIFY(!viaQt.ok);
    QCOMPARE(viaQt.failure, StorageFailure::TimedOut);
    const JsonRows native = storage->selectJson(endless, {}, {"n"});
    QVERIFY(!native.ok);
    QCOMPARE(native.failure, StorageFailure::TimedOut);
    QVERIFY2(timer.elapsed() < 30000, "stopped long after the limit");
    const SqlResult invalid = storage->run(StatementKind::Select, "SELECT * FROM no_such_table", {});
    QCOMPARE(invalid.failure, StorageFailure::Error);

    const QString details = QString(20000, u'病');
    const GatewayResult insert =
        TranslateStatement("INSERT INTO info SET name='x',tag='前" + details + "后'", Endpoint::Archive);
    QVERIFY(insert.ok);
    const SqlResult inserted = storage->run(insert.statement.kind, insert.statement.sql, insert.statement.binds);
    QVERIFY2(inserted.ok, qPrintable(inserted.error));
    const GatewayResult search = TranslateStatement("SELECT ID FROM info WHERE tag LIKE '%" + details + "%'", Endpoint::Archive);
    QVERIFY(search.ok);
    const JsonRows found = storage->selectJson(search.statement.sql, search.statement.binds, search.statement.replyKeys);
    QVERIFY2(found.ok, qPrintable(found.error));
    QCOMPARE(found.rows, 1);
    const SqlResult foundViaQt = storage->run(StatementKind::Select, search.statement.sql, search.statement.binds);
    QVERIFY2(foundViaQt.ok, qPrintable(foundViaQt.error));
    QCOMPARE(foundViaQt.rowCount(), 1);
}

QTEST_GUILESS_MAIN(TstStorage)
#include "tst_storage.moc"
