// Process-wide values prepared at start-up and read by every window: the
// edition, the program folder and its cache root, the query token, the two
// server base addresses, the default image name and the newest version text.
#pragma once

#include <QString>

// Application title: default caption of message boxes, settings application name.
QString AppTitle();

// Edition code accessor: 0 personal, 1 department, 2 hospital.
int Edition();
// The name the desktop shows for an edition (0 personal, 1 department,
// 2 hospital). The window system adds it to every window's caption
// ("新增记录 — Medifolio个人版") except to a caption that is the name
// itself, as the sign-in window's is.
QString EditionDisplayName(int edition);
// Assigned once by start-up before anything else; tests use it to switch editions.
void SetEdition(int code);

// Version text of the running program, "major.minor.revision".
QString VersionText();
QString VersionText(int major, int minor, int revision);

// The folder of the executable. Tests point it at a temporary folder;
// setting it makes the config folder follow it again.
QString ProgramFolder();
void SetProgramFolder(const QString &folder);

// The image cache root (".../caches").
QString CacheRoot();
void SetCacheRoot(const QString &folder);

// The folder that holds h.ini: the program folder unless start-up chose the
// user's configuration folder.
QString ConfigFolder();
void SetConfigFolder(const QString &folder);

// Whether the client keeps caches/ and h.ini in this program folder: a
// folder this user may write to (a program folder copied somewhere), but not
// one of the system's program folders (/usr/bin, /usr/local/bin) where the
// packages put the executables.
bool KeepsFilesInProgramFolder(const QString &folder);
// Chooses where caches/ and h.ini live, the same way at every start: beside
// the executable when KeepsFilesInProgramFolder, else in the user's folders
// (QStandardPaths: CacheLocation/caches, AppConfigLocation, e.g.
// ~/.cache/Medifolio/Medifolio/caches and ~/.config/Medifolio/Medifolio,
// shared by the three editions as a shared program folder is). Creates the
// cache root.
void ChooseFileFolders();

// Query token: leftmost 3 of the first text, rightmost 4 of the second,
// rightmost 5 of the third. The three texts come from the build configuration.
QString BuildQueryToken(const QString &text1, const QString &text2, const QString &text3);
QString QueryToken();
void SetQueryToken(const QString &token);

// Base addresses ("http://host:port/medfoldir/"); every script or file name is
// appended directly. MEDIFOLIO_RECORD_SERVER / MEDIFOLIO_FORUM_SERVER in the
// environment override the built-in values.
QString RecordServerBase();
void SetRecordServerBase(const QString &url);
QString ForumServerBase();
void SetForumServerBase(const QString &url);
QString BuiltInRecordServerBase();
QString BuiltInForumServerBase();

// Name given to an image that has none.
QString DefaultImageName();
void SetDefaultImageName(const QString &name);

// Newest version text as answered by the version check; empty until then.
QString NewestVersion();
void SetNewestVersion(const QString &text);

// The maker's web site address shown by the sign-in windows and the about box.
QString WebSite();

// Creates the folder (one level) unless a file or folder of that name exists.
void MakeFolder(const QString &path);
// True when an ordinary file of that name exists; a folder does not count.
bool FileExists(const QString &path);
