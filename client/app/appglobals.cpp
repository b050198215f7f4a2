/*
 * Holds the client's process-wide settings in one Globals object, created on first use by g(),
 * with a getter and a setter for each value. Nothing is saved to disk, so the values last only as
 * long as the process. Some getters fall back: ProgramFolder to the application's directory while
 * unset, and ConfigFolder to ProgramFolder while unset. SetProgramFolder clears the config folder
 * so that it follows the new program folder. ChooseFileFolders needs the program folder to be
 * known and chooses between keeping files beside the program and the user's standard locations.
 */
#include "app/appglobals.h"

#include "buildconfig.h"
#include "codec/querytoken.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

struct Globals
{
    int edition = 0;
    QString programFolder;
    QString cacheRoot;
    QString configFolder;
    QString queryToken;
    QString recordServer;
    QString forumServer;
    QString defaultImageName;
    QString newestVersion;
};

// A function-local static, built on the first call; C++ makes that first construction happen once
// even when threads race.
Globals &g()
{
    static Globals globals;
    return globals;
}

// An unset variable and one set to an empty string both give the fallback.
QString EnvOr(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

QString AppTitle()
{
    return QStringLiteral("Medifolio");
}

int Edition()
{
    return g().edition;
}

void SetEdition(int code)
{
    g().edition = code;
}

QString VersionText(int major, int minor, int revision)
{
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.')
           + QString::number(revision);
}

QString VersionText()
{
    return VersionText(MEDIFOLIO_CFG_VERSION_MAJOR, MEDIFOLIO_CFG_VERSION_MINOR,
                       MEDIFOLIO_CFG_VERSION_REVISION);
}

// While unset, the application's directory is used if a QCoreApplication exists; with neither, the
// result is empty.
QString ProgramFolder()
{
    if (g().programFolder.isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return g().programFolder;
}

// The config folder is cleared so that ConfigFolder follows the new program folder until it is set
// again.
void SetProgramFolder(const QString &folder)
{
    g().programFolder = folder;
    g().configFolder.clear();
}

QString ConfigFolder()
{
    return g().configFolder.isEmpty() ? ProgramFolder() : g().configFolder;
}

void SetConfigFolder(const QString &folder)
{
    g().configFolder = folder;
}

// Refuses empty, missing or unwritable folders, and the listed system folders; canonical paths
// make symbolic links to those folders count as the same folder.
bool KeepsFilesInProgramFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isWritable())
        return false;
    // Even where it may write there (as root), the client leaves the
    // system's program folders to the package manager.
    const QString canonical = info.canonicalFilePath();
    for (const char *system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/games", "/usr/local/games"}) {
        const QFileInfo systemFolder(QString::fromLatin1(system));
        if (systemFolder.exists() && systemFolder.canonicalFilePath() == canonical)
            return false;
    }
    return true;
}

// If the program folder is kept, the cleared config folder makes ConfigFolder return the program
// folder, and the cache goes to its "caches" subfolder. Otherwise both use the user's standard
// writable locations.
void ChooseFileFolders()
{
    const QString program = ProgramFolder();
    if (KeepsFilesInProgramFolder(program)) {
        SetConfigFolder(QString());
        SetCacheRoot(QDir(program).filePath(QStringLiteral("caches")));
        MakeFolder(CacheRoot());
        return;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    SetConfigFolder(config);
    SetCacheRoot(
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("caches")));
    // Both are created here: h.ini is written by a window that expects its
    // folder, and the image cache makes only its own sub-folders. The cache
    // holds the records' pictures: only this user may read them.
    QDir().mkpath(config);
    // The owner-only permissions are set only when this call creates the cache folder; an existing
    // folder keeps its permissions.
    if (!QFileInfo::exists(CacheRoot()) && QDir().mkpath(CacheRoot()))
        QFile::setPermissions(CacheRoot(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString CacheRoot()
{
    return g().cacheRoot;
}

void SetCacheRoot(const QString &folder)
{
    g().cacheRoot = folder;
}

QString BuildQueryToken(const QString &text1, const QString &text2, const QString &text3)
{
    return CutQueryToken(text1, text2, text3);
}

QString QueryToken()
{
    return g().queryToken;
}

void SetQueryToken(const QString &token)
{
    g().queryToken = token;
}

QString BuiltInRecordServerBase()
{
    return EnvOr("MEDIFOLIO_RECORD_SERVER", MEDIFOLIO_CFG_RECORD_SERVER);
}

QString BuiltInForumServerBase()
{
    return EnvOr("MEDIFOLIO_FORUM_SERVER", MEDIFOLIO_CFG_FORUM_SERVER);
}

QString RecordServerBase()
{
    return g().recordServer;
}

void SetRecordServerBase(const QString &url)
{
    g().recordServer = url;
}

QString ForumServerBase()
{
    return g().forumServer;
}

void SetForumServerBase(const QString &url)
{
    g().forumServer = url;
}

QString DefaultImageName()
{
    return g().defaultImageName;
}

void SetDefaultImageName(const QString &name)
{
    g().defaultImageName = name;
}

QString NewestVersion()
{
    return g().newestVersion;
}

void SetNewestVersion(const QString &text)
{
    g().newestVersion = text;
}

QString WebSite()
{
    return QString::fromUtf8(MEDIFOLIO_CFG_WEBSITE);
}

// Makes a single level only, so the parent must already exist; an empty or existing path does
// nothing.
void MakeFolder(const QString &path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkdir(path);
}

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // Directories do not count: a path that exists but is a folder gives false.
    return info.exists() && info.isFile();
}

// Codes other than 1 and 2, including 0 and unknown ones, get the personal-edition name.
QString EditionDisplayName(int edition)
{
    switch (edition) {
    case 1: return AppTitle() + QStringLiteral("科室版");
    case 2: return AppTitle() + QStringLiteral("医院版");
    default: return AppTitle() + QStringLiteral("个人版");
    }
}
