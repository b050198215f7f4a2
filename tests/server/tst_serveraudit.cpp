// The audit trail of a server in session mode: a session scripted as the
// client sends it (sign in, list, open a record with its images, edit it,
// add an image, classify it, sign out), then "medifolio-server audit" by
// account and by record prints exactly those rows, newest first, and no
// value, password, session or key.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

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
        // A crafted delete of 102's private record: refused, and kept.
        QCOMPARE(send(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(hidden)), QStringLiteral("updateerror"));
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
        // Rows are written in batches, and all of them at shutdown.
        server.stop();

        const QString r = QString::number(record), i1 = QString::number(image), i2 = QString::number(image2);
        QString text;
        const QList<AuditRow> byAccount = audit(server, {QStringLiteral("--account"), QStringLiteral("101")}, &text);
        const QList<AuditRow> expectAccount = {
            {"101", "signout", "doctor", ""},
            {"101", "update", "info", r},
            {"101", "image-write", "saveimg", i2},
            {"101", "insert", "saveimg", i2},
            {"101", "update", "info", r},
            {"101", "denied", "info", QString::number(hidden)},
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
                 (QList<AuditRow>{{"101", "denied", "info", QString::number(hidden)},
                                  {"-1", "insert", "info", QString::number(hidden)}}));
        all += text;

        // No values, no password, no session, no key.
        for (const QString &secret : {kPassword, kPassword + u'x', kSecretName, kClassification, session, server.token(),
                                      QStringLiteral("第二张"), QStringLiteral("诊断")})
            QVERIFY2(!all.contains(secret), qPrintable(secret));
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
        QCOMPARE(server.admin({"audit", "--account", "101"}, &text), 0);
        QCOMPARE(text.trimmed(), QStringLiteral("at\taccount\taddress\tkind\ttbl\tids"));
    }
};

QTEST_GUILESS_MAIN(TestServerAudit)
#include "tst_serveraudit.moc"
