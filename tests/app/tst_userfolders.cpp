// Where the client keeps caches/ and h.ini: beside the executable in a
// program folder the user may write to, else in the user's cache and
// configuration folders, chosen the same way at every start.
#include "app/appglobals.h"
#include "main/startup.h"
#include "signin/gethost.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

class TstUserFolders : public QObject
{
    Q_OBJECT

    MsgBoxRecorder boxes; // the sign-in windows opened here may report the missing server
    QTemporaryDir home;   // XDG_CACHE_HOME and XDG_CONFIG_HOME point inside it

    QString userCache() const { return home.filePath(QStringLiteral("cache/Medifolio/Medifolio/caches")); }
    QString userConfig() const { return home.filePath(QStringLiteral("config/Medifolio/Medifolio")); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        QCoreApplication::setOrganizationName(AppTitle());
        QCoreApplication::setApplicationName(AppTitle());
    }

    // A copied program folder keeps its files beside the executable, as
    // before; the user's folders are not touched.
    void writableProgramFolderKeepsFilesBesideTheExecutable()
    {
        TempProgramFolder folder;
        QVERIFY(KeepsFilesInProgramFolder(folder.Path()));
        std::unique_ptr<QWidget> signIn(StartUp(0));
        QCOMPARE(CacheRoot(), folder.FilePath(QStringLiteral("caches")));
        QVERIFY(QFileInfo(CacheRoot()).isDir());
        QCOMPARE(ConfigFolder(), folder.Path());
        QCOMPARE(HostFilePath(), folder.FilePath(QStringLiteral("h.ini")));
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("cache/Medifolio"))));
        QVERIFY(!QFileInfo::exists(userConfig()));
    }

    // Installed (a system program folder) or in a folder the user may not
    // write to: the user's folders, found again at the next start, so that
    // the hospital edition reads back the address it saved.
    void programFolderOutsideTheUsersReach_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("installed in /usr/bin") << QStringLiteral("/usr/bin");
        QTest::newRow("missing folder") << home.filePath(QStringLiteral("no-such-folder"));
        if (geteuid() != 0) { // root may write to any folder
            const QString readOnly = home.filePath(QStringLiteral("read-only"));
            QDir().mkpath(readOnly);
            QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
            QTest::newRow("read-only folder") << readOnly;
        }
    }
    void programFolderOutsideTheUsersReach()
    {
        QFETCH(QString, program);
        QDir(home.filePath(QStringLiteral("cache"))).removeRecursively();
        QDir(home.filePath(QStringLiteral("config"))).removeRecursively();
        TempProgramFolder restore;
        SetProgramFolder(program);
        QVERIFY(!KeepsFilesInProgramFolder(program));

        std::unique_ptr<QWidget> signIn(StartUp(1));
        QCOMPARE(CacheRoot(), userCache());
        QVERIFY(QFileInfo(CacheRoot()).isDir());
        // The records' pictures are this user's alone.
        QCOMPARE(QFileInfo(CacheRoot()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCOMPARE(ConfigFolder(), userConfig());
        QCOMPARE(HostFilePath(), userConfig() + QStringLiteral("/h.ini"));
        QVERIFY(SaveHost(QStringLiteral("10.0.0.5:8750")));
        QVERIFY(QFileInfo::exists(userConfig() + QStringLiteral("/h.ini")));
        QVERIFY(!QFileInfo::exists(QDir(program).filePath(QStringLiteral("caches"))));
        signIn.reset();

        // The next start, in another edition too, finds the same folders
        // and the saved address.
        SetProgramFolder(program);
        SetCacheRoot(QString());
        signIn.reset(StartUp(2));
        QCOMPARE(CacheRoot(), userCache());
        QCOMPARE(RecordServerBase(), QStringLiteral("http://10.0.0.5:8750/medfoldir/"));
        signIn.reset(StartUp(1));
        QCOMPARE(CacheRoot(), userCache());
        QCOMPARE(GetHost(), QStringLiteral("http://10.0.0.5:8750/medfoldir/"));
    }

    // Setting the program folder (as tests and a copied folder do) makes
    // h.ini follow it again.
    void configFolderFollowsANewProgramFolder()
    {
        TempProgramFolder folder;
        SetConfigFolder(userConfig());
        QCOMPARE(ConfigFolder(), userConfig());
        SetProgramFolder(folder.Path());
        QCOMPARE(ConfigFolder(), folder.Path());
    }
};

QTEST_MAIN(TstUserFolders)
#include "tst_userfolders.moc"
