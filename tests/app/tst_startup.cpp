/*
 * Tests the start-up path: StartUp(edition) sets the values read back through Edition, CacheRoot,
 * QueryToken, DefaultImageName, TreeRows and the two server bases, and returns a sign-in window
 * that the caller owns and must delete. Each test that touches files first makes a
 * TempProgramFolder and asks it for paths, expecting caches to be created there. Environment
 * overrides must be set before StartUp and unset after it, because every later start reads them
 * again.
 */
#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "main/startup.h"
#include "buildconfig.h"
#include "signin/frmlogin.h"
#include "signin/frmlogin_person.h"
#include "signin/gethost.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

class TstStartup : public QObject
{
    Q_OBJECT

    MsgBoxRecorder boxes; // sign-in windows opened here may report the missing server

private slots:
    // Each row gives three numbers and the dotted text VersionText must build from them. Zeros are
    // written out rather than dropped, so 1.0.1107 keeps its middle 0.
    void versionText_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << 1 << 2 << 1107 << "1.2.1107";
        QTest::newRow("minor zero") << 1 << 0 << 1107 << "1.0.1107";
        QTest::newRow("all zero") << 0 << 0 << 0 << "0.0.0";
    }
    void versionText()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, revision);
        QFETCH(QString, text);
        QCOMPARE(VersionText(major, minor, revision), text);
    }

    void tokenIsCutFromThreeTexts()
    {
        // The token takes the first three characters of the first text, the last four of the
        // second and the last five of the third: ABC, MNOP and VWXYZ here, twelve characters in
        // all.
        QCOMPARE(BuildQueryToken("ABCDEFG", "HIJKLMNOP", "QRSTUVWXYZ"), QString("ABCMNOPVWXYZ"));
        // StartUp fills the value that QueryToken returns. Its sign-in window is not needed, so it
        // is deleted at once.
        delete StartUp(0);
        const QString token = QueryToken();
        QCOMPARE(token.size(), 12);
        QVERIFY(std::all_of(token.begin(), token.end(), [](QChar c) { return c >= 'A' && c <= 'Z'; }));
        // The configured texts must give twelve upper-case letters built by the same cut as above.
        QCOMPARE(token, BuildQueryToken(MEDIFOLIO_CFG_TOKEN_TEXT1, MEDIFOLIO_CFG_TOKEN_TEXT2,
                                        MEDIFOLIO_CFG_TOKEN_TEXT3));
    }

    void startUpPreparesProcessValues()
    {
        TempProgramFolder folder;
        const QString caches = folder.FilePath("caches");
        QVERIFY(!QFileInfo::exists(caches));
        // A row is put in before the start with its ID forced to -1. Afterwards exactly one row
        // must remain, with ID 0.
        TreeRows().append(TreeRow{5, 0, "x", {}, 0});
        TreeRows()[0].ID = -1;

        // The returned window belongs to the caller; unique_ptr deletes it when the test ends.
        std::unique_ptr<QWidget> signIn(StartUp(1));
        QVERIFY(qobject_cast<frmLogin_person *>(signIn.get())); // editions 0 and 1 sign in with a forum account
        QCOMPARE(Edition(), 1);
        QVERIFY(QFileInfo(caches).isDir());
        QCOMPARE(QDir(CacheRoot()).absolutePath(), QDir(caches).absolutePath());
        QCOMPARE(DefaultImageName(), QString("New Image"));
        QCOMPARE(TreeRows().size(), 1);
        QCOMPARE(TreeRows().at(0).ID, 0);
        QVERIFY(RecordServerBase().endsWith("/medfoldir/"));
        QVERIFY(ForumServerBase().endsWith("/medfoldir/"));

        // An existing caches folder and its content stay as they are.
        QFile kept(caches + "/keep.jpg");
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("x");
        kept.close();
        // A second start with the folder already present must leave the file it holds in place.
        delete StartUp(0);
        QVERIFY(QFileInfo::exists(caches + "/keep.jpg"));
    }

    void hospitalEditionLeavesRecordServerToItsSetting()
    {
        TempProgramFolder folder;
        // The variable is set to prove that edition 2 does not read it. It is cleared right after
        // the start so later tests run without it.
        qputenv("MEDIFOLIO_RECORD_SERVER", "http://127.0.0.1:9/medfoldir/"); // ignored by this edition
        // The base is cleared first, so the value checked below can only come from StartUp reading
        // the saved host.
        SetRecordServerBase(QString());
        QVERIFY(SaveHost(QStringLiteral("127.0.0.1:1")));
        std::unique_ptr<QWidget> signIn(StartUp(2));
        qunsetenv("MEDIFOLIO_RECORD_SERVER");
        QVERIFY(qobject_cast<frmLogin *>(signIn.get())); // the department sign-in
        QCOMPARE(Edition(), 2);
        QCOMPARE(RecordServerBase(), QString("http://127.0.0.1:1/medfoldir/"));
    }

    void environmentOverridesServerAddresses()
    {
        TempProgramFolder folder;
        qputenv("MEDIFOLIO_RECORD_SERVER", "http://127.0.0.1:1/medfoldir/");
        qputenv("MEDIFOLIO_FORUM_SERVER", "http://127.0.0.1:2/medfoldir/");
        delete StartUp(0);
        // The values are kept once StartUp returns, so the variables can be removed before the
        // checks.
        qunsetenv("MEDIFOLIO_RECORD_SERVER");
        qunsetenv("MEDIFOLIO_FORUM_SERVER");
        QCOMPARE(RecordServerBase(), QString("http://127.0.0.1:1/medfoldir/"));
        QCOMPARE(ForumServerBase(), QString("http://127.0.0.1:2/medfoldir/"));
        // With the variables gone, a new start puts the record server back to the build-time
        // address.
        delete StartUp(0);
        QCOMPARE(RecordServerBase(), QString(MEDIFOLIO_CFG_RECORD_SERVER));
    }

    void makeFolderAndFileExists()
    {
        TempProgramFolder folder;
        const QString sub = folder.FilePath("a");
        MakeFolder(sub);
        QVERIFY(QFileInfo(sub).isDir());
        // FileExists is false for a folder, even one that exists.
        QVERIFY(!FileExists(sub)); // a folder is not a file

        // The parent x does not exist and MakeFolder does not create it, so nothing is made.
        MakeFolder(folder.FilePath("x/y")); // one level only
        QVERIFY(!QFileInfo::exists(folder.FilePath("x/y")));

        const QString file = folder.FilePath("f.jpg");
        QVERIFY(!FileExists(file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The file is made owner-read-only after closing, to show that FileExists does not need
        // write access.
        f.setPermissions(QFile::ReadOwner);
        QVERIFY(FileExists(file)); // read-only still counts
        MakeFolder(file);           // a file of that name: nothing happens
        QVERIFY(FileExists(file));
        // An empty path counts as no file.
        QVERIFY(!FileExists(QString()));
    }
};

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
