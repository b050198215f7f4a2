// Schema versions: init writes the current one; serve refuses an archive
// made before versions were kept (version 1), naming the command that
// upgrades it; upgrade brings it to the current version with its rows
// kept, and again does nothing; an archive of a newer version, or none at
// all, is refused. On SQLite, or on MariaDB when the test run asks for it.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "maintenance/maintenancedb.h"
#include "maintenancefixture.h"
#include "support/serverlauncher.h"

using namespace MaintenanceFixture;

// Runs the binary's init, upgrade and serve commands on their own data folders. It checks the
// stored version through MaintenanceDb, which returns -1 when no single version row can be read.
class TestSchemaVersion : public QObject
{
    Q_OBJECT

    // A data folder and, on MariaDB, a database of its own.
    struct Folder
    {
        QTemporaryDir dir;
        // Holds only the variables a MariaDB run needs; on SQLite it is empty and the data folder
        // alone locates the archive.
        QMap<QString, QString> env;
        DatabaseUrl url;

        QString path() const { return dir.path(); }
        // The arguments go after "--data DIR". The default timeout of 240 seconds allows for slow
        // upgrades; serve calls pass 30 seconds.
        CommandResult run(const QString &command, const QStringList &arguments = {}, int timeoutMs = 240000) const
        {
            return Run(QStringList{command, QStringLiteral("--data"), dir.path()} + arguments, env, timeoutMs);
        }
        // A failed open is logged as a warning and returns false, so the caller's QVERIFY fails
        // with that message in the log.
        bool open(MaintenanceDb &db) const
        {
            QString error;
            const bool ok = db.open(url, MaintenanceDb::Access::ReadWrite, &error);
            if (!ok)
                qWarning("%s", qPrintable(error));
            return ok;
        }
    };

    // On MariaDB the database name gets "_sv" and up to eight hex digits (a value below 2^30), so
    // each folder has its own database. On SQLite the archive is medifolio.db in the temporary
    // directory.
    std::unique_ptr<Folder> folder()
    {
        auto f = std::make_unique<Folder>();
        if (ServerLauncher::mariaDbRequested()) {
            const QString url = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL")
                                + QStringLiteral("_sv%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 16);
            f->env.insert(QStringLiteral("MEDIFOLIO_DB_URL"), url);
            f->env.insert(QStringLiteral("MEDIFOLIO_DB_PASSWORD"), qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD"));
            QString error;
            DatabaseUrl::parse(url, &f->url, &error);
            f->url.password = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD");
        } else {
            f->url = DatabaseUrl::sqliteFile(f->dir.filePath(QStringLiteral("medifolio.db")));
        }
        return f;
    }

    // -1 when the database cannot be opened, the schema_version query fails (for example, the
    // table is missing), or it returns other than one row.
    static int version(const Folder &f)
    {
        MaintenanceDb db;
        QList<QVariantList> rows;
        QString error;
        if (!f.open(db) || !db.select(QStringLiteral("SELECT version FROM schema_version"), {}, &rows, &error)
            || rows.size() != 1)
            return -1;
        return rows.first().value(0).toInt();
    }

private slots:
    void initTestCase()
    {
        // Fails the whole run at once instead of in each test when MariaDB is asked for without a
        // URL.
        if (ServerLauncher::mariaDbRequested() && qEnvironmentVariableIsEmpty("MEDIFOLIO_TEST_MARIADB_URL"))
            QFAIL("MEDIFOLIO_TEST_BACKEND=mariadb but MEDIFOLIO_TEST_MARIADB_URL is not set");
    }

    void initWritesCurrentVersion()
    {
        const auto f = folder();
        const CommandResult init = f->run(QStringLiteral("init"));
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        // The current schema version is 2, and a repeated init must not change it.
        QCOMPARE(version(*f), 2);
        // A second init leaves it as it is.
        QCOMPARE(f->run(QStringLiteral("init")).exitCode, 0);
        QCOMPARE(version(*f), 2);
        // Upgrading an archive already at the current version succeeds and reports "nothing to
        // do".
        const CommandResult upgrade = f->run(QStringLiteral("upgrade"));
        QCOMPARE(upgrade.exitCode, 0);
        QVERIFY2(upgrade.out.contains(QLatin1String("nothing to do")), qPrintable(upgrade.out));
    }

    void olderArchiveRefusedThenUpgraded()
    {
        const auto f = folder();
        QCOMPARE(f->run(QStringLiteral("init")).exitCode, 0);
        // An account whose name holds a quote, a backslash and an emoji, so the upgrade is checked
        // to keep awkward text intact.
        QCOMPARE(f->run(QStringLiteral("add-department"), {QStringLiteral("--name"), QStringLiteral("骨科")}).exitCode, 0);
        QCOMPARE(f->run(QStringLiteral("add-account"), {QStringLiteral("--number"), QStringLiteral("1001"),
                                                        QStringLiteral("--name"), QStringLiteral("张伟 'O\\Brien' 😀"),
                                                        QStringLiteral("--department"), QStringLiteral("1")})
                     .exitCode,
                 0);
        // What the releases before versions left: no version table, no
        // sessions table, no audit trail.
        {
            MaintenanceDb db;
            QVERIFY(f->open(db));
            QString error;
            // Dropping these tables leaves the shape of a version 1 archive. On MariaDB the audit
            // table is dropped from the same database; on SQLite its file is removed below.
            for (const QString &sql : {QStringLiteral("DROP TABLE schema_version"), QStringLiteral("DROP TABLE sessions")})
                QVERIFY2(db.exec(sql, &error), qPrintable(error));
            if (db.isMySql())
                QVERIFY2(db.exec(QStringLiteral("DROP TABLE audit"), &error), qPrintable(error));
        }
        QFile::remove(f->dir.filePath(QStringLiteral("audit.db")));

        // Both auth modes must refuse with exit code 1. The error must name version 1 and the
        // exact upgrade command for this data folder.
        for (const char *auth : {"token", "sessions"}) {
            const CommandResult serve = f->run(QStringLiteral("serve"), {QStringLiteral("--port"), QStringLiteral("0"),
                                                                          QStringLiteral("--auth"), QLatin1String(auth)},
                                               30000);
            QCOMPARE(serve.exitCode, 1);
            QVERIFY2(serve.err.contains(QLatin1String("schema version 1")), qPrintable(serve.err));
            QVERIFY2(serve.err.contains(QStringLiteral("medifolio-server upgrade --data ") + f->path()), qPrintable(serve.err));
        }
        // Still -1, so serve wrote no version table.
        QCOMPARE(version(*f), -1); // refused, never altered

        const CommandResult upgrade = f->run(QStringLiteral("upgrade"));
        QVERIFY2(upgrade.exitCode == 0, qPrintable(upgrade.err));
        // The upgrade reports 1 -> 2 and recreates sessions. The account row survives, and on
        // SQLite audit.db is made again.
        QVERIFY2(upgrade.out.contains(QLatin1String("schema version 1 -> 2")), qPrintable(upgrade.out));
        QCOMPARE(version(*f), 2);
        {
            MaintenanceDb db;
            QVERIFY(f->open(db));
            QStringList tables;
            QString error;
            QVERIFY(db.tables(&tables, &error));
            QVERIFY2(tables.contains(QLatin1String("sessions")), qPrintable(tables.join(',')));
            QList<QVariantList> rows;
            QVERIFY(db.select(QStringLiteral("SELECT docname FROM doctor WHERE number = 1001"), {}, &rows, &error));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().value(0).toString(), QStringLiteral("张伟 'O\\Brien' 😀"));
        }
        if (!ServerLauncher::mariaDbRequested())
            QVERIFY(QFile::exists(f->dir.filePath(QStringLiteral("audit.db"))));
        const CommandResult again = f->run(QStringLiteral("upgrade"));
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains(QLatin1String("nothing to do")), qPrintable(again.out));

        // The upgraded archive must now actually serve in sessions mode.
        ServedFolder served(f->path(), {QStringLiteral("--auth"), QStringLiteral("sessions")}, f->env);
        QVERIFY2(served.isRunning(), qPrintable(served.errorString()));
    }

    void refusedArchives_data()
    {
        // Values above 0 are written into schema_version after init; -1 means no archive at all.
        QTest::addColumn<int>("stored"); // -1: no archive at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("newer than this server") << 99 << QStringLiteral("newer than this server's 2");
        QTest::newRow("no archive") << -1 << QStringLiteral("medifolio-server init --data");
    }

    void refusedArchives()
    {
        QFETCH(int, stored);
        QFETCH(QString, reason);
        const auto f = folder();
        // A stored version is written after init, over the current one.
        if (stored > 0) {
            QCOMPARE(f->run(QStringLiteral("init")).exitCode, 0);
            MaintenanceDb db;
            QVERIFY(f->open(db));
            QString error;
            QVERIFY2(db.exec(QStringLiteral("UPDATE schema_version SET version = ?"), &error, {stored}), qPrintable(error));
        } else if (f->url.kind == DatabaseUrl::Kind::MySQL) {
            // An empty database (a missing one the server reports itself).
            DatabaseUrl server = f->url;
            // Connecting with the database name cleared reaches the server itself, where the empty
            // database is created.
            server.database.clear();
            MaintenanceDb db;
            QString error;
            QVERIFY2(db.open(server, MaintenanceDb::Access::ReadWrite, &error), qPrintable(error));
            QVERIFY2(db.exec(QStringLiteral("CREATE DATABASE ") + f->url.database, &error), qPrintable(error));
        }
        const CommandResult serve = f->run(QStringLiteral("serve"), {QStringLiteral("--port"), QStringLiteral("0")}, 30000);
        QCOMPARE(serve.exitCode, 1);
        QVERIFY2(serve.err.contains(reason), qPrintable(serve.err));
        // Upgrade refuses with the same reason and exit code. A newer version must be left as
        // stored.
        const CommandResult upgrade = f->run(QStringLiteral("upgrade"));
        QCOMPARE(upgrade.exitCode, 1);
        QVERIFY2(upgrade.err.contains(reason), qPrintable(upgrade.err));
        if (stored > 0)
            QCOMPARE(version(*f), stored);
    }
};

QTEST_GUILESS_MAIN(TestSchemaVersion)
#include "tst_schemaversion.moc"
