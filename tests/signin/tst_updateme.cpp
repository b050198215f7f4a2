/*
 * Tests the update check. Each case either writes a version file into the launched server's data
 * folder or points the forum base at a local FaultServer. It then runs one UpDateMe check through
 * RunCheck and inspects three results: the message boxes the recorder caught, how often GetUpdate
 * fired, and the stored newest version. Before every test, init points the client back at the
 * shared server, clears the stored newest version and drops recorded boxes, so no case sees
 * another's leftovers. The about-box case reads the newest version that a check would leave
 * behind.
 */
#include "signinfixture.h"

#include "app/appglobals.h"
#include "net/hc.h"
#include "signin/frmabout.h"
#include "signin/updateme.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Upper bound in milliseconds for one check's reply, so a check that never answers fails the test
// after 20 seconds instead of hanging it.
const int kWait = 20000;

// Runs one check and waits until its reply (or failure) has been handled.
bool RunCheck(UpDateMe &check)
{
    HC *channel = check.findChild<HC *>();
    // Both spies are attached before StartSearch, so a reply that arrives at once is still
    // counted.
    QSignalSpy success(channel, &HC::ResponseSuccess);
    QSignalSpy failure(channel, &HC::ResponseError);
    check.StartSearch(RecordServerBase(), 1, 0, 1);
    // qWaitFor keeps the event loop running, which the network reply needs in order to be
    // delivered; the result is false only when neither signal fired within kWait.
    return QTest::qWaitFor([&] { return success.count() + failure.count() > 0; }, kWait);
}

} // namespace

class TstUpDateMe : public QObject
{
    Q_OBJECT

private:
    MsgBoxRecorder boxes;
    // Started once in initTestCase and shared by every test, so each test rewrites what it needs
    // instead of restarting the server.
    std::unique_ptr<ServerLauncher> server;

    bool WriteVersionFile(const QByteArray &content)
    {
        QFile file(server->dataDir() + QStringLiteral("/update/ver.ini"));
        // Truncate keeps a shorter file from carrying bytes of the previous row's file; false on a
        // failed open or a partial write.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<ServerLauncher>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
    }

    void init()
    {
        PointClientAt(*server);
        // Without this, a value stored by the previous test could satisfy the newest comparison.
        SetNewestVersion(QString());
        boxes.Clear();
    }

    // The rows show that only exactly four star-separated fields count as an answer. Five or three
    // give no box, no signal and no stored version. Any version other than the running one asks,
    // even an older one. An equal version asks nothing but is still stored. Cancel keeps the box
    // and the stored version but suppresses GetUpdate.
    void versionFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("newest");
        const QByteArray running = VersionText().toUtf8();
        QTest::newRow("newer, OK") << QByteArray("9.9.9*2030-01-01*site*x") << int(QMessageBox::Ok) << true << true
                                   << QStringLiteral("9.9.9");
        QTest::newRow("newer, Cancel") << QByteArray("9.9.9*2030-01-01*site*x") << int(QMessageBox::Cancel) << true
                                       << false << QStringLiteral("9.9.9");
        QTest::newRow("older counts too") << QByteArray("0.0.1*d*s*x") << int(QMessageBox::Ok) << true << true
                                          << QStringLiteral("0.0.1");
        QTest::newRow("same") << running + "*d*s*x" << int(QMessageBox::Ok) << false << false << VersionText();
        QTest::newRow("five fields") << QByteArray("9.9.9*a*b*c*d") << int(QMessageBox::Ok) << false << false
                                     << QString();
        QTest::newRow("three fields") << QByteArray("9.9.9*a*b") << int(QMessageBox::Ok) << false << false
                                      << QString();
    }
    void versionFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, update);
        QFETCH(QString, newest);
        QVERIFY(WriteVersionFile(content));
        // Queued before the check runs, so the recorder hands it back when the check shows its
        // box.
        boxes.QueueAnswer(QMessageBox::StandardButton(answer));
        UpDateMe check;
        QSignalSpy getUpdate(&check, &UpDateMe::GetUpdate);
        QVERIFY(RunCheck(check));
        QCOMPARE(boxes.Count(), asked ? 1 : 0);
        if (asked) {
            const MessageRecord &box = boxes.Records().first();
            QCOMPARE(box.text, QStringLiteral("检测到有新版本，请到官网下载！"));
            QCOMPARE(box.icon, MsgIcon::Information);
            QCOMPARE(box.caption, QStringLiteral("新版本Medifolio"));
            QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        }
        QCOMPARE(getUpdate.count(), update ? 1 : 0);
        QCOMPARE(NewestVersion(), newest);
    }

    // The record base points at a closed port, so a successful check proves the request went to
    // the forum base; the served version equals the running one, so no box appears.
    void asksTheForumServerWithAnEmptyPost()
    {
        FaultServer forum;
        forum.SetText(QStringLiteral("/medfoldir/update/ver.ini"), VersionText().toUtf8() + "*d*s*x");
        SetForumServerBase(forum.Url(QStringLiteral("/medfoldir/")));
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/elsewhere/").arg(FaultServer::ClosedPort()));
        UpDateMe check;
        QVERIFY(RunCheck(check));
        QCOMPARE(forum.RequestCount(), 1);
        QCOMPARE(forum.Requests().front().method, QByteArray("POST"));
        QCOMPARE(forum.Requests().front().path, QByteArray("/medfoldir/update/ver.ini"));
        QCOMPARE(forum.Requests().front().body, QByteArray());
        QCOMPARE(boxes.Count(), 0);
    }

    // With the forum base unreachable, one box with no icon is shown and the previously stored
    // newest version stays as it was.
    void unreachableServiceIsReported()
    {
        SetForumServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        SetNewestVersion(QStringLiteral("1.2.3"));
        UpDateMe check;
        QVERIFY(RunCheck(check));
        QCOMPARE(boxes.Texts(), QStringList{"软件更新服务不可用！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::None);
        QCOMPARE(NewestVersion(), QStringLiteral("1.2.3"));
    }

    void aboutBoxShowsBothVersionsAndTheSite()
    {
        {
            // The inner scope destroys this dialog before the second one is built after
            // SetNewestVersion.
            FrmAbout about; // before any check answered
            QCOMPARE(about.TxtNewest->text(), QString());
        }
        SetNewestVersion(QStringLiteral("9.9.9"));
        FrmAbout about;
        QCOMPARE(about.windowTitle(), QStringLiteral("关于Medifolio"));
        QVERIFY(about.isModal());
        QCOMPARE(about.TxtVersion->text(), VersionText());
        QCOMPARE(about.TxtNewest->text(), QStringLiteral("9.9.9"));
        QCOMPARE(about.TxtWeb->text(), WebSite());
        for (QLineEdit *box : {about.TxtVersion, about.TxtNewest, about.TxtWeb})
            QVERIFY(box->isReadOnly());
        QCOMPARE(about.CmdOK->text(), QStringLiteral("我知道了(&K)"));
        // open() shows the dialog without blocking, so the test can click OK and see it hidden.
        about.open();
        QVERIFY(about.isVisible());
        QTest::mouseClick(about.CmdOK, Qt::LeftButton);
        QVERIFY(!about.isVisible());
    }
};

QTEST_MAIN(TstUpDateMe)
#include "tst_updateme.moc"
