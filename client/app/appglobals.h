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

// The folder of the executable (caches/ and h.ini live here). Tests point it
// at a temporary folder.
QString ProgramFolder();
void SetProgramFolder(const QString &folder);

// The image cache root: the program folder followed by "/caches".
QString CacheRoot();
void SetCacheRoot(const QString &folder);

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
