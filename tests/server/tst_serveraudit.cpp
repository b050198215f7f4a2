// The audit trail of a server in session mode: a session scripted as the
// client sends it (sign in, list, open a record with its images, edit it,
// add an image, classify it, sign out), then "medifolio-server audit" by
// account and by record prints exactly those rows, newest first, and no
// value, password, session or key. Then the trail's guarantees: a statement
// whose row cannot be written is answered 503 and not with its rows; the
// hash chain of two server copies writing at once verifies, and a row
// edited or removed in the database is named by "audit --verify"; pruning
// keeps it verifiable; "audit --denied" shows a burst of refusals; the
// client address comes from X-Forwarded-For only through a trusted proxy.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "images/imagecache.h"
#include "serverclient.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

namespace {

const QString kPassword = QStringLiteral("秘密口令Xy9");
const QString kSecretName = QStringLiteral("病人姓名甲");
const QString kClassification = QStringLiteral("骨折股骨颈");

// A photo as the client uploads it: first byte the mask, the rest of the
// JPEG after its first byte xor-ed with it.
QByteArray maskedPhoto(int width, int height, int seed)
{
    return MaskStoredImage(RealData::CameraPhotoJpeg(width, height, seed), quint8(0x40 + seed));
}

QString recordInsert(const QString &name, int adder, int secret)
{
    return QStringLiteral("INSERT INTO info SET name='%1',sex=1,age=42,number='123',type=1,secret=%2,"
                          "zhenduan='诊断',tag='%3',departmentnum=1,docname='医生',addperson=%4,"
                          "changenum=changenum+1,date='2026-05-06'")
        .arg(name)
        .arg(secret)
        .arg(ServerClient::escape(RealData::LongChineseText(2000)))
        .arg(adder);
}

struct AuditRow
{
    QString account;
    QString kind;
    QString table;
    QString ids;
    bool operator==(const AuditRow &o) const
    {
        return account == o.account && kind == o.kind && table == o.table && ids == o.ids;
    }
};

char *toString(const AuditRow &row)
{
    return QTest::toString(QStringLiteral("%1 %2 %3 [%4]").arg(row.account, row.kind, row.table, row.ids));
}

// A session server with account 101 (department 1) signed in, and one
// record of its own.
struct SessionFixture
{
    QString session;
    int record = 0;
};

bool setUp(ServerLauncher &server, SessionFixture *fixture, QString *error)
{
    if (!server.isRunning()) {
        *error = server.errorString();
        return false;
    }
    if (!TestArchive::Seed(server, {{QStringLiteral("骨科"), QStringLiteral("GK"), 1}}, {}, error))
        return false;
    if (server.admin({"add-account", "--number", "101", "--name", "张伟", "--department", "1", "--password",
                      kPassword})
        != 0) {
        *error = QStringLiteral("add-account failed");
        return false;
    }
    fixture->record = TestArchive::Insert(server, recordInsert(QStringLiteral("记录"), 101, 0));
    const TestArchive::SignInReply signIn = TestArchive::SignIn(server, 2, QStringLiteral("101"), kPassword);
    fixture->session = signIn.session();
    if (fixture->record <= 0 || signIn.result() != u"ok") {
        *error = QStringLiteral("no record or no session");
        return false;
    }
    return true;
}

const QString kList = QStringLiteral("SELECT ID,name FROM info WHERE del=0");

// "audit --verify": its exit code and output.
int verify(const ServerLauncher &server, QString *text)
{
    return server.admin({QStringLiteral("audit"), QStringLiteral("--verify")}, text);
}

// Runs SQL on the audit trail's database as its administrator would, with
// the database's own client: the sqlite3 shell on audit.db, the mariadb
// client on the archive database (named by "audit --verify"). Rows come
// back tab-separated, one a line.
QString trailSql(const ServerLauncher &server, const QString &sql, int *code = nullptr)
{
    QProcess client;
    if (server.usesMariaDb()) {
        QString text;
        verify(server, &text);
        static const QRegularExpression database(QStringLiteral("^audit trail: mysql://[^/]+/(\\w+)$"),
                                                 QRegularExpression::MultilineOption);
        client.setProcessEnvironment(MariaDbCli::environment());
        client.start(QStringLiteral("mariadb"), MariaDbCli::connection() + QStringList{QStringLiteral("-D"),
                                                                                       database.match(text).captured(1),
                                                                                       QStringLiteral("-e"), sql});
    } else {
        client.start(QStringLiteral("sqlite3"),
                     {QStringLiteral("-batch"), QStringLiteral("-noheader"), QStringLiteral("-separator"),
                      QStringLiteral("\t"), QDir(server.dataDir()).filePath(QStringLiteral("audit.db")), sql});
    }
    client.waitForFinished(30000);
    if (code)
        *code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    if (client.exitCode() != 0)
        qWarning() << "trail SQL" << sql << client.readAllStandardError();
    QString out = QString::fromUtf8(client.readAllStandardOutput());
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

// A row's hash as the trail defines it: SHA-256 over a version tag, the
// hash of the row before and the row's fields (ID, at, account, address,
// kind, tbl, ids, records, note), each as its length, ':', itself and a
// line break. Stored trails are checked against this form.
QByteArray chainHash(const QByteArray &prev, const QList<QByteArray> &fields)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("medifolio-audit-1\n"));
    for (const QByteArray &field : QList<QByteArray>{prev} + fields)
        hash.addData(QByteArray::number(field.size()) + ':' + field + '\n');
    return hash.result().toHex();
}

} // namespace

class TestServerAudit : public QObject
{
    Q_OBJECT

private:
    // The rows "audit" prints for these arguments, checking the header, the
    // time and the address of each.
    QList<AuditRow> audit(const ServerLauncher &server, const QStringList &arguments, QString *text)
    {
        QList<AuditRow> rows;
        const int code = server.admin(QStringList{QStringLiteral("audit")} + arguments, text);
        if (code != 0) {
            qWarning() << "audit" << arguments << "exited" << code << *text;
            return rows;
        }
        QStringList lines = text->split(u'\n', Qt::SkipEmptyParts);
        if (lines.isEmpty() || lines.takeFirst() != u"at\taccount\taddress\tkind\ttbl\tids") {
            qWarning() << "no header:" << *text;
            return rows;
        }
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        for (const QString &line : lines) {
            const QStringList f = line.split(u'\t');
            if (f.size() != 6 || !time.match(f.at(0)).hasMatch() || f.at(2) != u"127.0.0.1") {
                qWarning() << "malformed row:" << line;
                return {};
            }
            rows << AuditRow{f.at(1), f.at(3), f.at(4), f.at(5)};
        }
        return rows;
    }

private slots:
    void scriptedSession()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QString error;
        QVERIFY2(TestArchive::Seed(server, {{QStringLiteral("骨科"), QStringLiteral("GK"), 1}},
                                   {{102, QStringLiteral("李娜"), 1, 0}}, &error),
                 qPrintable(error));
        QCOMPARE(server.admin({"add-account", "--number", "101", "--name", "张伟", "--department", "1", "--password",
                               kPassword}),
                 0);
        ServerClient http(server);

        // The fixture, with the operator key: 101's record with one image,
        // a shared and a private record of 102.
        const int record = TestArchive::Insert(server, recordInsert(kSecretName, 101, 0));
        const int shared = TestArchive::Insert(server, recordInsert(QStringLiteral("共享"), 102, 1));
        const int hidden = TestArchive::Insert(server, recordInsert(QStringLiteral("私有"), 102, 0));
        QVERIFY(record > 0 && shared > 0 && hidden > 0);
        const QByteArray first = maskedPhoto(800, 600, 1);
        const int image = TestArchive::Insert(
            server, QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='第一张',filelen=%2,imgorder=1,"
                                   "imgdate='2026-05-06',addperson=101")
                        .arg(record)
                        .arg(first.size()));
        QVERIFY(image > 0);
        const QString upload = QStringLiteral("/medfoldir/img.php?date=202605&pid=%1&imgid=%2").arg(record);
        QCOMPARE(http.post(upload.arg(image), server.token().toLatin1() + first).text(), QString::number(first.size()));

        // The session, after a mistyped password.
        QCOMPARE(TestArchive::SignIn(server, 2, QStringLiteral("101"), kPassword + u'x').result(),
                 QStringLiteral("denied"));
        const TestArchive::SignInReply signIn = TestArchive::SignIn(server, 2, QStringLiteral("101"), kPassword);
        QCOMPARE(signIn.result(), QStringLiteral("ok"));
        const QString session = signIn.session();
        const auto send = [&](const QString &sql) { return TestArchive::SessionStatement(server, session, sql).text; };
        const QString list = send(QStringLiteral(
            "SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR departmentnum=1)) "
            "or (secret=0 AND addperson=101)))"));
        QCOMPARE(QJsonDocument::fromJson(list.toUtf8()).array().size(), 2);
        QVERIFY(send(QStringLiteral("SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID=%1 "
                                    "AND del=0 ORDER BY imgorder")
                         .arg(record))
                    .startsWith(u'['));
        const HttpReply download =
            http.post(QStringLiteral("/medfoldir/image/202605/%1/%2.jpg").arg(record).arg(image), session.toLatin1());
        QCOMPARE(download.body, first);
        // A crafted delete of 102's private record: answered as for a record
        // that does not exist, and nothing changed.
        QCOMPARE(send(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(hidden)), QStringLiteral("updateok"));
        QCOMPARE(send(QStringLiteral("UPDATE info SET name='%1',sex=2,age=43,number='9',type=2,secret=0,zhenduan='d',"
                                     "tag='%2',departmentnum=1,docname='x',addperson=101,changenum=changenum+1 WHERE ID=%3")
                          .arg(kSecretName, ServerClient::escape(RealData::LongChineseText(20000, 3)))
                          .arg(record)),
                 QStringLiteral("updateok"));
        const QByteArray second = maskedPhoto(1600, 1200, 2);
        const QString added = send(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='第二张',filelen=%2,"
                                                  "imgorder=2,imgdate='2026-05-07',addperson=101")
                                       .arg(record)
                                       .arg(second.size()));
        QVERIFY2(added.startsWith(u"new"), qPrintable(added));
        const int image2 = added.mid(3).toInt();
        QCOMPARE(http.post(upload.arg(image2), session.toLatin1() + second).text(), QString::number(second.size()));
        QCOMPARE(send(QStringLiteral("UPDATE info SET treetype='%1' WHERE ID=%2").arg(kClassification).arg(record)),
                 QStringLiteral("updateok"));
        QCOMPARE(TestArchive::SessionForm(server, QStringLiteral("signout.php"), session.toLatin1()).text,
                 QStringLiteral(R"({"result":"ok"})"));
        // Every row was committed before its reply.

        const QString r = QString::number(record), i1 = QString::number(image), i2 = QString::number(image2);
        QString text;
        const QList<AuditRow> byAccount = audit(server, {QStringLiteral("--account"), QStringLiteral("101")}, &text);
        const QList<AuditRow> expectAccount = {
            {"101", "signout", "doctor", ""},
            {"101", "update", "info", r},
            {"101", "image-write", "saveimg", i2},
            {"101", "insert", "saveimg", i2},
            {"101", "update", "info", r},
            {"101", "update", "info", ""},
            {"101", "image-read", "saveimg", i1},
            {"101", "read", "saveimg", i1},
            {"101", "read", "info", r + u',' + QString::number(shared)},
            {"101", "signin", "doctor", ""},
            {"101", "signin-denied", "doctor", ""},
        };
        QCOMPARE(byAccount, expectAccount);
        QString all = text;

        // The record's rows, the fixture's (operator key, account -1) included.
        const QList<AuditRow> byRecord = audit(server, {QStringLiteral("--record"), r}, &text);
        QList<AuditRow> sessionRows, operatorRows;
        for (const AuditRow &row : byRecord)
            (row.account == u"-1" ? operatorRows : sessionRows) << row;
        const QList<AuditRow> expectSession = {
            {"101", "update", "info", r},
            {"101", "image-write", "saveimg", i2},
            {"101", "insert", "saveimg", i2},
            {"101", "update", "info", r},
            {"101", "image-read", "saveimg", i1},
            {"101", "read", "saveimg", i1},
            {"101", "read", "info", r + u',' + QString::number(shared)},
        };
        QCOMPARE(sessionRows, expectSession);
        QCOMPARE(byRecord.mid(0, sessionRows.size()), sessionRows); // newest first: the session came last
        const QList<AuditRow> expectOperator = {
            {"-1", "image-write", "saveimg", i1},
            {"-1", "insert", "saveimg", i1},
            {"-1", "insert", "info", r},
        };
        QCOMPARE(operatorRows, expectOperator);
        all += text;
        // Only the hidden record's own rows: its ID as a whole item, not a digit of another.
        QCOMPARE(audit(server, {QStringLiteral("--record"), QString::number(hidden)}, &text),
                 (QList<AuditRow>{{"-1", "insert", "info", QString::number(hidden)}}));
        all += text;

        // No values, no password, no session, no key.
        for (const QString &secret : {kPassword, kPassword + u'x', kSecretName, kClassification, session, server.token(),
                                      QStringLiteral("第二张"), QStringLiteral("诊断")})
            QVERIFY2(!all.contains(secret), qPrintable(secret));
    }

    // Fail closed: while the trail cannot be written (audit.db write-locked
    // by another connection; on MariaDB the table renamed away) a statement
    // is answered 503 "audit unavailable", not with its rows, and leaves no
    // row; once it can, 200 again.
    void failClosed()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        SessionFixture f;
        QString error;
        QVERIFY2(setUp(server, &f, &error), qPrintable(error));
        const auto list = [&] { return TestArchive::SessionStatement(server, f.session, kList); };
        TestArchive::HttpText reply = list();
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.text.contains(QString::number(f.record)), qPrintable(reply.text));

        QProcess holder; // SQLite: a shell holding the write lock
        if (server.usesMariaDb()) {
            int code = -1;
            trailSql(server, QStringLiteral("RENAME TABLE audit TO audit_away"), &code);
            QCOMPARE(code, 0);
        } else {
            const QString file = QDir(server.dataDir()).filePath(QStringLiteral("audit.db"));
            holder.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
            QVERIFY(holder.waitForStarted());
            // The server's writer may hold the lock for a moment: wait for it.
            holder.write(".timeout 10000\nBEGIN IMMEDIATE;\nINSERT INTO audit_head (id, last_id, hash) VALUES (99, 0, '');\n");
            holder.waitForBytesWritten(5000);
            // Locked once another writer is refused at once.
            QDeadlineTimer deadline(10000);
            int code = 0;
            while (code == 0 && !deadline.hasExpired()) {
                QProcess probe;
                probe.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, QStringLiteral("BEGIN IMMEDIATE;")});
                probe.waitForFinished(10000);
                code = probe.exitCode();
            }
            QVERIFY2(code != 0, "the shell did not take the write lock");
        }
        reply = list();
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.text, QStringLiteral("audit unavailable"));

        if (server.usesMariaDb()) {
            int code = -1;
            trailSql(server, QStringLiteral("RENAME TABLE audit_away TO audit"), &code);
            QCOMPARE(code, 0);
        } else {
            holder.write("ROLLBACK;\n.quit\n");
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(10000));
        }
        reply = list();
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.text.contains(QString::number(f.record)));
        // Two reads answered, two rows; the refused one left none.
        QString text;
        const QList<AuditRow> rows = audit(server, {QStringLiteral("--account"), QStringLiteral("101")}, &text);
        QCOMPARE(std::count_if(rows.begin(), rows.end(), [](const AuditRow &r) { return r.kind == u"read"; }), 2);
        QCOMPARE(verify(server, &text), 0);
    }

    // Two server copies on one database write one chain at once; "audit
    // --verify" finds it intact, then names the row edited in the
    // database, and the gap a removed row leaves.
    void chainAcrossCopies()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        SessionFixture f;
        QString error;
        QVERIFY2(setUp(server, &f, &error), qPrintable(error));
        QProcess copy;
        const int copyPort = server.startCopy(copy, QDir(server.dataDir()).filePath(QStringLiteral("copy.log")), &error);
        QVERIFY2(copyPort > 0, qPrintable(error));

        constexpr int kThreads = 4, kEach = 30;
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const int port = (t + i) % 2 == 0 ? server.port() : copyPort;
                    if (TestArchive::Statement(port, f.session, kList).contains(QString::number(f.record)))
                        ++answered;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        copy.terminate();
        copy.waitForFinished(10000);
        QCOMPARE(answered.load(), kThreads * kEach);

        QString text;
        QCOMPARE(verify(server, &text), 0);
        static const QRegularExpression intact(QStringLiteral("chain intact: (\\d+) rows \\(IDs 1 to (\\d+)\\)"));
        const QRegularExpressionMatch m = intact.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const int rows = m.captured(1).toInt();
        // The fixture's rows, the sign-in and every statement.
        QVERIFY2(rows >= kThreads * kEach + 2 && m.captured(2).toInt() == rows, qPrintable(text));
        QVERIFY(!text.contains(u"carry no hash"));

        // A row edited in the database: named by its ID.
        const int edited = rows / 2;
        const QString ids = trailSql(server, QStringLiteral("SELECT ids FROM audit WHERE ID = %1").arg(edited));
        trailSql(server, QStringLiteral("UPDATE audit SET ids = '999' WHERE ID = %1").arg(edited));
        QCOMPARE(verify(server, &text), 1);
        QVERIFY2(text.contains(QStringLiteral("broken at row %1: its fields do not match its hash").arg(edited)),
                 qPrintable(text));
        trailSql(server, QStringLiteral("UPDATE audit SET ids = '%1' WHERE ID = %2").arg(ids).arg(edited));
        QCOMPARE(verify(server, &text), 0);

        // The newest rows removed: the chain head still names the last one.
        trailSql(server, QStringLiteral("DELETE FROM audit WHERE ID >= %1").arg(rows - 1));
        QCOMPARE(verify(server, &text), 1);
        QVERIFY2(text.contains(QStringLiteral("broken at row %1: the chain head names row %2: rows %1 to %2 are "
                                              "missing")
                                   .arg(rows - 1)
                                   .arg(rows)),
                 qPrintable(text));

        // A row removed: the row after the gap, and the gap, are named.
        trailSql(server, QStringLiteral("DELETE FROM audit WHERE ID = %1").arg(edited));
        QCOMPARE(verify(server, &text), 1);
        QVERIFY2(text.contains(QStringLiteral("broken at row %1: its predecessor is not row %2: rows %3 to %3 are "
                                              "missing")
                                   .arg(edited + 1)
                                   .arg(edited - 1)
                                   .arg(edited)),
                 qPrintable(text));
    }

    // Rows older than audit_keep_days are pruned; the pruning is a row of
    // the chain, and --verify still proves the rest.
    void pruning()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        SessionFixture f;
        QString error;
        QVERIFY2(setUp(server, &f, &error), qPrintable(error));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(TestArchive::SessionStatement(server, f.session, kList).status, 200);
        server.stop();

        // The fixture: the first 4 rows written 200 days ago (their times
        // changed and the chain written again over them).
        const QString old = QDateTime::currentDateTimeUtc().addDays(-200).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QStringList lines = trailSql(server, QStringLiteral("SELECT ID, at, account, address, kind, tbl, ids, "
                                                                  "records, note FROM audit ORDER BY ID"))
                                      .split(u'\n');
        QVERIFY(lines.size() >= 8);
        QByteArray prev(64, '0');
        QString updates;
        for (const QString &line : lines) {
            QList<QByteArray> fields;
            for (const QString &field : line.split(u'\t'))
                fields << field.toUtf8();
            QCOMPARE(fields.size(), 9);
            if (fields.at(0).toInt() <= 4)
                fields[1] = old.toUtf8();
            const QByteArray hash = chainHash(prev, fields);
            updates += QStringLiteral("UPDATE audit SET at = '%1', prev = '%2', hash = '%3' WHERE ID = %4;\n")
                           .arg(QString::fromUtf8(fields.at(1)), QString::fromLatin1(prev), QString::fromLatin1(hash),
                                QString::fromUtf8(fields.at(0)));
            prev = hash;
        }
        updates += QStringLiteral("UPDATE audit_head SET hash = '%1' WHERE id = 1;").arg(QString::fromLatin1(prev));
        int code = -1;
        trailSql(server, updates, &code);
        QCOMPARE(code, 0);
        QString text;
        QCOMPARE(verify(server, &text), 0);

        QCOMPARE(server.admin({"audit", "--prune", "--audit-keep-days", "179"}, &text), 2);
        QCOMPARE(server.admin({"audit", "--prune", "--audit-keep-days", "190"}, &text), 0);
        QVERIFY2(text.contains(u"4 rows written before") && text.contains(u"1 pruning rows"), qPrintable(text));
        QCOMPARE(trailSql(server, QStringLiteral("SELECT MIN(ID), COUNT(*) FROM audit WHERE kind <> 'prune'")),
                 QStringLiteral("5\t%1").arg(lines.size() - 4));
        QCOMPARE(trailSql(server, QStringLiteral("SELECT account, kind, tbl, note FROM audit WHERE kind = 'prune'")),
                 QStringLiteral("0\tprune\taudit\trows=4;first=1;last=4;last_at=%1;last_hash=").arg(old)
                     + trailSql(server, QStringLiteral("SELECT prev FROM audit WHERE ID = 5")));
        QCOMPARE(verify(server, &text), 0);
        QVERIFY2(text.contains(u"the chain starts after pruning: rows up to ID 4 were pruned"), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("chain intact: %1 rows").arg(lines.size() - 4 + 1)), qPrintable(text));
        // Nothing more is old enough.
        QCOMPARE(server.admin({"audit", "--prune"}, &text), 0);
        QVERIFY2(text.startsWith(u"0 rows"), qPrintable(text));

        // Oldest rows removed without a pruning row: the chain says so.
        trailSql(server, QStringLiteral("DELETE FROM audit WHERE ID = 5"));
        QCOMPARE(verify(server, &text), 1);
        QVERIFY2(text.contains(u"broken at row 6: the row before it is missing"), qPrintable(text));
    }

    // A trail written before the chain (no hash columns, no head) gains
    // them when a server starts on it; its rows are not checked, and
    // --verify says so.
    void unchainedTrailUpgraded()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        SessionFixture f;
        QString error;
        QVERIFY2(setUp(server, &f, &error), qPrintable(error));
        server.stop();
        const QString oldTable =
            server.usesMariaDb()
                ? QStringLiteral("CREATE TABLE audit (ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, at VARCHAR(19) NOT "
                                 "NULL, account INT NOT NULL, address VARCHAR(64) NOT NULL DEFAULT '', kind VARCHAR(32) "
                                 "NOT NULL, tbl VARCHAR(32) NOT NULL DEFAULT '', ids MEDIUMTEXT NOT NULL, records "
                                 "MEDIUMTEXT NOT NULL, KEY audit_account (account, ID)) ENGINE=InnoDB DEFAULT "
                                 "CHARSET=ascii COLLATE=ascii_bin")
                : QStringLiteral("CREATE TABLE audit (ID INTEGER PRIMARY KEY, at TEXT NOT NULL, account INTEGER NOT "
                                 "NULL, address TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, tbl TEXT NOT NULL DEFAULT "
                                 "'', ids TEXT NOT NULL DEFAULT '', records TEXT NOT NULL DEFAULT '')");
        int code = -1;
        trailSql(server,
                 QStringLiteral("DROP TABLE audit; DROP TABLE audit_head; %1; "
                                "INSERT INTO audit (at, account, address, kind, tbl, ids, records) VALUES "
                                "('2026-01-02 03:04:05', 101, '127.0.0.1', 'read', 'info', '1', ''), "
                                "('2026-01-02 03:04:06', 101, '127.0.0.1', 'signout', 'doctor', '', '');")
                     .arg(oldTable),
                 &code);
        QCOMPARE(code, 0);

        QProcess copy;
        const int port = server.startCopy(copy, QDir(server.dataDir()).filePath(QStringLiteral("copy.log")), &error);
        QVERIFY2(port > 0, qPrintable(error));
        for (int i = 0; i < 3; ++i)
            QVERIFY(TestArchive::Statement(port, f.session, kList).contains(QString::number(f.record)));
        copy.terminate();
        copy.waitForFinished(10000);
        QString text;
        QCOMPARE(verify(server, &text), 0);
        QVERIFY2(text.contains(u"2 rows written before the chain (up to ID 2) carry no hash; checking starts after them"),
                 qPrintable(text));
        QVERIFY2(text.contains(u"chain intact: 3 rows (IDs 3 to 5)"), qPrintable(text));
        // The old rows are still listed.
        QCOMPARE(audit(server, {QStringLiteral("--account"), QStringLiteral("101")}, &text).size(), 5);
    }

    // "audit --denied": a run of refused statements of one account, with
    // its times, count and address.
    void deniedBursts()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        SessionFixture f;
        QString error;
        QVERIFY2(setUp(server, &f, &error), qPrintable(error));
        // Attempts to set a password through statements: refused, audited.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(TestArchive::SessionStatement(server, f.session,
                                                   QStringLiteral("UPDATE doctor SET pw='x%1' WHERE number=101").arg(i))
                         .text,
                     QStringLiteral("updateerror"));
        QString text;
        QCOMPARE(server.admin({"audit", "--denied"}, &text), 0);
        QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("account\tfirst\tlast\tcount\taddresses"));
        const QStringList burst = lines.at(1).split(u'\t');
        QCOMPARE(burst.size(), 5);
        QCOMPARE(burst.at(0), QStringLiteral("101"));
        QVERIFY(QDateTime::fromString(burst.at(1), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        QVERIFY(burst.at(1) <= burst.at(2));
        QCOMPARE(burst.at(3), QStringLiteral("4"));
        QCOMPARE(burst.at(4), QStringLiteral("127.0.0.1"));
        // Fewer refusals than asked for are no burst.
        QCOMPARE(server.admin({"audit", "--denied", "--min", "5"}, &text), 0);
        QCOMPARE(text.trimmed(), QStringLiteral("account\tfirst\tlast\tcount\taddresses"));
    }

    // The client address in the trail: from X-Forwarded-For when the peer
    // is a trusted proxy (the rightmost hop that is not itself one); the
    // peer's own when the header is malformed or the peer not trusted.
    void forwardedFor_data()
    {
        QTest::addColumn<QString>("proxies");
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QString>("address");
        const QString trusted = QStringLiteral("10.0.0.0/8, 127.0.0.1");
        QTest::newRow("client") << trusted << QList<QByteArray>{"X-Forwarded-For: 203.0.113.7"}
                                << QStringLiteral("203.0.113.7");
        QTest::newRow("through another proxy")
            << trusted << QList<QByteArray>{"X-Forwarded-For: 198.51.100.1, 203.0.113.7, 10.1.2.3"}
            << QStringLiteral("203.0.113.7");
        QTest::newRow("two headers") << trusted
                                     << QList<QByteArray>{"X-Forwarded-For: 198.51.100.1", "x-forwarded-for: 10.9.9.9"}
                                     << QStringLiteral("198.51.100.1");
        QTest::newRow("IPv6") << trusted << QList<QByteArray>{"X-Forwarded-For: 2001:DB8::1"}
                              << QStringLiteral("2001:db8::1");
        QTest::newRow("all hops trusted") << trusted << QList<QByteArray>{"X-Forwarded-For: 10.0.0.5, 10.0.0.6"}
                                          << QStringLiteral("10.0.0.5");
        QTest::newRow("malformed") << trusted << QList<QByteArray>{"X-Forwarded-For: 203.0.113.7, evil"}
                                   << QStringLiteral("127.0.0.1");
        QTest::newRow("with a port") << trusted << QList<QByteArray>{"X-Forwarded-For: 203.0.113.7:4444"}
                                     << QStringLiteral("127.0.0.1");
        QTest::newRow("empty") << trusted << QList<QByteArray>{"X-Forwarded-For: "} << QStringLiteral("127.0.0.1");
        QTest::newRow("untrusted peer") << QStringLiteral("10.0.0.0/8, ::1")
                                        << QList<QByteArray>{"X-Forwarded-For: 203.0.113.7"}
                                        << QStringLiteral("127.0.0.1");
        QTest::newRow("no proxies") << QString() << QList<QByteArray>{"X-Forwarded-For: 203.0.113.7"}
                                    << QStringLiteral("127.0.0.1");
    }

    void forwardedFor()
    {
        QFETCH(QString, proxies);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, address);
        QStringList arguments{QStringLiteral("--auth"), QStringLiteral("sessions")};
        if (!proxies.isEmpty())
            arguments << QStringLiteral("--trusted-proxies") << proxies;
        ServerLauncher server(ServerLauncher::Empty, arguments);
        SessionFixture f;
        QString error;
        QVERIFY2(setUp(server, &f, &error), qPrintable(error));
        ServerClient http(server);
        const HttpReply reply = http.rawPost("/medfoldir/medifolio.php",
                                             QList<QByteArray>{"Content-Type: text/plain; charset=UTF-8"} + headers,
                                             (f.session + kList).toUtf8());
        QCOMPARE(reply.status, 200);
        QCOMPARE(trailSql(server, QStringLiteral("SELECT address FROM audit WHERE kind = 'read' AND account = 101")),
                 address);
    }

    void badTrustedProxies()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions"),
                                                      QStringLiteral("--trusted-proxies"),
                                                      QStringLiteral("10.0.0.0/8, 10.0.0.0/33")});
        QVERIFY(!server.isRunning());
        QVERIFY2(server.errorString().contains(u"'10.0.0.0/33' is not an address or CIDR prefix"),
                 qPrintable(server.errorString()));
    }

    void commandArguments()
    {
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), QStringLiteral("sessions")});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        server.stop();
        QString text;
        QCOMPARE(server.admin({"audit", "--account", "101", "--record", "1"}, &text), 2);
        QCOMPARE(server.admin({"audit"}, &text), 2);
        QCOMPARE(server.admin({"audit", "--record", "x"}, &text), 2);
        QCOMPARE(server.admin({"audit", "--verify", "--denied"}, &text), 2);
        QCOMPARE(server.admin({"audit", "--denied", "--min", "0"}, &text), 2);
        QCOMPARE(server.admin({"audit", "--account", "101"}, &text), 0);
        QCOMPARE(text.trimmed(), QStringLiteral("at\taccount\taddress\tkind\ttbl\tids"));
        // A fresh trail: nothing chained yet, nothing to prune.
        QCOMPARE(server.admin({"audit", "--verify"}, &text), 0);
        QVERIFY2(text.contains(u"chain intact: no chained rows"), qPrintable(text));
        QCOMPARE(server.admin({"audit", "--prune"}, &text), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerAudit)
#include "tst_serveraudit.moc"
