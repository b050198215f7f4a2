// Concurrent writes to one SQLite archive through the storage layer, as the
// server's threads send them: statements that arrive together are committed
// together, yet each keeps its own outcome. A failing statement changes
// nothing and takes no other with it, a counter raised from many threads
// loses no step, every insert gets an ID of its own, and the texts arrive
// whole.
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/dburl.h"
#include "storage/storage.h"
#include "support/realdata.h"

class TstSqliteWrites : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void concurrentWritesKeepTheirOwnOutcome();
    void failingBatchWriteChangesNothing();
    void timedOutWriteTakesNoOtherWithIt();

private:
    qint64 count(const QString &sql, const QVariantList &binds = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Storage> m_storage;
};

void TstSqliteWrites::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_storage = Storage::open(DatabaseUrl::sqliteFile(m_dir->filePath(QStringLiteral("medifolio.db"))));
    QString error;
    QVERIFY2(m_storage->createSchema(SchemaKind::Archive, QStringLiteral("me_ucenter_members"), &error),
             qPrintable(error));
}

void TstSqliteWrites::cleanup()
{
    m_storage.reset();
    m_dir.reset();
}

qint64 TstSqliteWrites::count(const QString &sql, const QVariantList &binds)
{
    const SqlResult result = m_storage->run(StatementKind::Select, sql, binds);
    return result.ok && result.rowCount() == 1 ? result.cell(0, 0).toLongLong() : -1;
}

void TstSqliteWrites::concurrentWritesKeepTheirOwnOutcome()
{
    // One record whose counter every thread raises.
    const SqlResult counter =
        m_storage->run(StatementKind::Insert, QStringLiteral("INSERT INTO info (name, changenum) VALUES (?, 0)"),
                       {QStringLiteral("计数")});
    QVERIFY(counter.ok);

    const QString details = RealData::LongChineseText(RealData::kDetailsLimit);
    const QStringList hostile = RealData::HostileTexts();
    constexpr int kThreads = 16, kRounds = 40;
    struct Outcome
    {
        std::vector<qint64> insertIds;
        int updates = 0;
        int accountsAdded = 0;
        int accountsRefused = 0;
        int wrongAnswers = 0;
    };
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Outcome &o = outcomes[size_t(t)];
            for (int i = 0; i < kRounds; ++i) {
                const QString name = hostile.at((t + i) % hostile.size()) + QString::number(t * 1000 + i);
                const SqlResult inserted = m_storage->run(
                    StatementKind::Insert,
                    QStringLiteral("INSERT INTO info (name, tag, addperson, changenum) VALUES (?, ?, ?, 1)"),
                    {name, details, 100 + t});
                if (inserted.ok && inserted.insertId > 0)
                    o.insertIds.push_back(inserted.insertId);
                else
                    ++o.wrongAnswers;
                const SqlResult raised = m_storage->run(
                    StatementKind::Update, QStringLiteral("UPDATE info SET changenum=changenum+1 WHERE ID=?"),
                    {counter.insertId});
                if (raised.ok && raised.rowsAffected == 1)
                    ++o.updates;
                else
                    ++o.wrongAnswers;
                // Account numbers are unique: every thread tries the same
                // 40 numbers, so only one of the 16 tries of each succeeds.
                const SqlResult account = m_storage->run(
                    StatementKind::Insert, QStringLiteral("INSERT INTO doctor (number, docname) VALUES (?, ?)"),
                    {5000 + i, QStringLiteral("医生%1").arg(t)});
                if (account.ok)
                    ++o.accountsAdded;
                else if (account.failure == StorageFailure::Error)
                    ++o.accountsRefused;
                else
                    ++o.wrongAnswers;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    std::set<qint64> ids;
    int updates = 0, added = 0, refused = 0;
    for (const Outcome &o : outcomes) {
        QCOMPARE(o.wrongAnswers, 0);
        ids.insert(o.insertIds.begin(), o.insertIds.end());
        updates += o.updates;
        added += o.accountsAdded;
        refused += o.accountsRefused;
    }
    QCOMPARE(int(ids.size()), kThreads * kRounds);
    QCOMPARE(updates, kThreads * kRounds);
    QCOMPARE(added, kRounds);
    QCOMPARE(refused, (kThreads - 1) * kRounds);

    // What the answers said is what is stored.
    QCOMPARE(count(QStringLiteral("SELECT changenum FROM info WHERE ID=?"), {counter.insertId}),
             qint64(kThreads * kRounds));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM info WHERE addperson>=100")), qint64(kThreads * kRounds));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM doctor")), qint64(kRounds));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM info WHERE addperson>=100 AND tag=?"), {details}),
             qint64(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
        const QString name = hostile.at(t % hostile.size()) + QString::number(t * 1000);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM info WHERE name=? AND ID=?"),
                       {name, outcomes[size_t(t)].insertIds.front()}),
                 qint64(1));
    }
}

void TstSqliteWrites::failingBatchWriteChangesNothing()
{
    // Lists of rows written all or nothing (runEach), from many threads at
    // once beside single statements: a list with a duplicate account number
    // leaves no row of its own and takes nothing else with it.
    constexpr int kThreads = 12;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QList<QVariantList> rows;
            for (int k = 0; k < 5; ++k)
                rows.append(QVariantList{t * 100 + k, QStringLiteral("医生%1-%2").arg(t).arg(k)});
            // Odd threads repeat their first number: their whole list fails.
            if (t % 2 == 1)
                rows.append(QVariantList{t * 100, QStringLiteral("重复")});
            QString error;
            const bool ok =
                m_storage->runEach(QStringLiteral("INSERT INTO doctor (number, docname) VALUES (?, ?)"), rows, &error);
            if (ok != (t % 2 == 0) || (!ok && error.isEmpty()))
                ++wrong;
            const SqlResult single = m_storage->run(
                StatementKind::Insert, QStringLiteral("INSERT INTO info (name, addperson) VALUES (?, ?)"),
                {RealData::HostileLine(), t});
            if (!single.ok)
                ++wrong;
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM doctor")), qint64(kThreads / 2 * 5));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM doctor WHERE number % 200 >= 100")), qint64(0));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM info")), qint64(kThreads));
}

void TstSqliteWrites::timedOutWriteTakesNoOtherWithIt()
{
    // A write stopped at its time limit rolls back the transaction it runs
    // in: the writes committed together with it must still be stored (run
    // again), and each answered as it ended.
    DatabaseUrl url = DatabaseUrl::sqliteFile(m_dir->filePath(QStringLiteral("medifolio.db")));
    url.statementTimeoutMs = 150;
    std::unique_ptr<Storage> limited = Storage::open(url);
    // Counts far past the limit, then would insert one row.
    const QString endless = QStringLiteral(
        "INSERT INTO info (name) WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<1000000000) "
        "SELECT 'endless' FROM c WHERE i=1000000000");
    std::atomic<bool> stop{false};
    std::atomic<int> timedOut{0}, wrong{0}, stored{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 4; ++i) {
            const SqlResult r = limited->run(StatementKind::Insert, endless, {});
            if (!r.ok && r.failure == StorageFailure::TimedOut)
                ++timedOut;
            else
                ++wrong;
        }
        stop = true;
    });
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                const SqlResult r = limited->run(
                    StatementKind::Insert, QStringLiteral("INSERT INTO info (name, tag) VALUES (?, ?)"),
                    {QStringLiteral("病人%1").arg(t), RealData::HostileLine()});
                if (r.ok)
                    ++stored;
                else
                    ++wrong;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(timedOut.load(), 4);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(stored.load() > 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM info")), qint64(stored.load()));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM info WHERE name='endless'")), qint64(0));
}

QTEST_GUILESS_MAIN(TstSqliteWrites)
#include "tst_sqlitewrites.moc"
