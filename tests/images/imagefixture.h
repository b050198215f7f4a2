// A real record server with two accounts, a hermetic program folder with its
// image cache, and helpers to put records and stored images on the server:
// what the image strip and the downloader tests share.
//
//   auto strip = fx.NewStrip({800, 200});
//   fx.LoadRecord(strip.get(), &list, pid); // selects the record and loads it
//
//   ImageFixture fx;                       // in initTestCase
//   int pid = fx.AddRecord(101, "2016-08-02");
//   int id = fx.AddImage(pid, 101, jpeg);  // row + stored (masked) file
//   fx.Cache(pid, id, jpeg);               // a cached copy
#pragma once

#include "support/serverlauncher.h"
#include "support/tempprogramfolder.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class ImageListView;
class QTreeWidget;

class ImageFixture
{
public:
    // Accounts 101 and 102 of department 1; 101 is signed in.
    static constexpr int kMe = 101;
    static constexpr int kOther = 102;

    ImageFixture();
    ~ImageFixture();

    bool IsRunning() const { return m_server->isRunning(); }
    QString ErrorString() const { return m_server->errorString(); }
    ServerLauncher &Server() { return *m_server; }
    QString BaseUrl() const { return m_server->baseUrl(); }
    QString Token() const { return m_server->token(); }

    // Empties the image cache (a fresh caches/ folder).
    void ClearCache();

    // Stops the server process where it stands (SIGSTOP) or lets it go on
    // (SIGCONT): connections are accepted by the system but nothing is
    // answered until it goes on, as with a server that hangs. False when the
    // process was not found.
    bool PauseServer(bool pause);

    // Runs one statement on the archive; the reply text.
    QString Statement(const QString &sql) const;
    // A record of adder 'owner' dated 'date' ("yyyy-MM-dd"); its ID.
    int AddRecord(int owner, const QString &date);
    // An image row (filelen = the JPEG's size, imgorder = order) and, unless
    // store is false, its stored form on the server; the image ID.
    int AddImage(int recordId, int addperson, const QByteArray &jpeg, bool store = true, int order = 0,
                 const QString &name = QStringLiteral("片"));
    // Writes bytes as the stored (already masked) image file on the server.
    void StoreRaw(int recordId, int imageId, const QByteArray &stored);
    // The stored file on the server, empty when there is none.
    QString StoredPath(const QString &month, int recordId, int imageId) const;
    QByteArray StoredBytes(const QString &month, int recordId, int imageId) const;
    // Writes a cached copy of an image.
    void Cache(int recordId, int imageId, const QByteArray &bytes) const;
    QByteArray CachedBytes(int recordId, int imageId) const;

    // The server's request log once no line has been added for a while: a
    // request's line is written after its reply has gone out.
    QString SettledLog() const;
    // Image file requests the server has answered so far.
    int ImageRequestCount() const;
    // The same once the log has settled: a count to compare later ones with.
    int SettledImageRequestCount() const;

    // An image strip of that size on this server, shown.
    std::unique_ptr<ImageListView> NewStrip(const QSize &size) const;
    // Selects the record in 'list' (listing it first when it is not there)
    // and loads its images into 'strip'; false when the load did not end
    // (no LoadImageComplete or GetNoResult) in time.
    bool LoadRecord(ImageListView *strip, QTreeWidget *list, int recordId) const;

    // A list of the given records in the columns of the record list.
    void FillList(QTreeWidget *list, const QList<int> &recordIds) const;
    static bool SelectRecord(QTreeWidget *list, int recordId);
    // The record ID of the list's selected row, 0 when none.
    static int SelectedRecord(const QTreeWidget *list);

    // A JPEG whose colour is its own: distinct bytes for distinct colours.
    static QByteArray MakeJpeg(const QColor &color, const QSize &size = QSize(48, 64));

    QString DateOf(int recordId) const;

private:
    std::unique_ptr<ServerLauncher> m_server;
    bool m_paused = false;
    std::unique_ptr<TempProgramFolder> m_folder;
};

// Colours for distinct pictures.
QColor Shade(int n);

// The paths the open picture viewers show; closes them.
QStringList TakeViewers();
