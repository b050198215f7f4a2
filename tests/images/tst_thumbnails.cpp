// The image strip's thumbnails against a real record server: a record of
// camera photos is decoded whole once and shown again from the cell pictures
// kept beside the cache files; a thumbnail that no longer matches its file,
// or is damaged, is made again; a cache folder that cannot be written still
// shows every picture; thumbnails go when their images leave the cache.
#include "app/appglobals.h"
#include "app/frmprogress.h"
#include "app/pictureviewer.h"
#include "imagefixture.h"
#include "images/celldecoder.h"
#include "images/fittedpicture.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

namespace {

constexpr int kWait = 20000;

CellDecoder *DecoderOf(const ImageListView *strip)
{
    return strip->findChild<CellDecoder *>();
}

QImage CellPicture(const ImageListView *strip, int k)
{
    return strip->PicCell[k]->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

// What a cell shows when its cache file is decoded afresh.
QImage FreshCell(const ImageListView *strip, int recordId, int imageId)
{
    return ReadFittedPicture(CacheFilePath(recordId, imageId), strip->CellSize()).convertToFormat(QImage::Format_RGB32);
}

bool HasValidThumbnail(const ImageListView *strip, int recordId, int imageId)
{
    const QString path = CacheFilePath(recordId, imageId);
    return !ReadThumbnail(path, StampOf(path), strip->CellSize()).isNull();
}

bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes a folder unwritable for as long as it lives: its permission bits, and
// for a user whom those do not stop (root) the immutable flag.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path)
        : m_path(path)
    {
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser);
        if (!IsReadOnly()) {
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool IsReadOnly() const
    {
        QFile probe(m_path + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.close();
        probe.remove();
        return false;
    }

private:
    QString m_path;
    bool m_immutable = false;
};

} // namespace

class TstThumbnails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cameraPhotosShowFromThumbnailsTheSecondTime();
    void staleThumbnailIsMadeAgain_data();
    void staleThumbnailIsMadeAgain();
    void damagedThumbnailIsMadeAgain_data();
    void damagedThumbnailIsMadeAgain();
    void readOnlyCacheFolderStillShowsPictures();
    void thumbnailsGoWithTheirImages();

private:
    // A record of cached camera photos (width x height, seeds 1..count);
    // their image IDs.
    QList<int> CachedPhotos(int count, const QSize &size);
    // Shows m_pid in the strip, afresh (as when the user comes back to it).
    bool View();

    std::unique_ptr<ImageFixture> fx;
    std::unique_ptr<MsgBoxRecorder> boxes;
    std::unique_ptr<QTreeWidget> m_list;
    std::unique_ptr<ImageListView> m_strip;
    int m_pid = 0;
};

void TstThumbnails::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
}

void TstThumbnails::init()
{
    fx->ClearCache();
    boxes = std::make_unique<MsgBoxRecorder>();
    m_list = std::make_unique<QTreeWidget>();
    m_strip = fx->NewStrip(QSize(800, 200));
}

void TstThumbnails::cleanup()
{
    TakeViewers();
    m_strip.reset();
    m_list.reset();
    boxes.reset();
    StopProgressShow();
}

QList<int> TstThumbnails::CachedPhotos(int count, const QSize &size)
{
    m_pid = fx->AddRecord(ImageFixture::kMe, "2024-05-06");
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        const QByteArray jpeg = RealData::CameraPhotoJpeg(size.width(), size.height(), i + 1);
        ids << fx->AddImage(m_pid, ImageFixture::kMe, jpeg, true, i, QStringLiteral("伤口%1").arg(i + 1));
        fx->Cache(m_pid, ids.last(), jpeg);
    }
    return ids;
}

bool TstThumbnails::View()
{
    m_strip->ReSetImageList();
    QSignalSpy complete(m_strip.get(), &ImageListView::LoadImageComplete);
    return fx->LoadRecord(m_strip.get(), m_list.get(), m_pid) && complete.size() == 1;
}

void TstThumbnails::cameraPhotosShowFromThumbnailsTheSecondTime()
{
    const QList<int> ids = CachedPhotos(3, QSize(4000, 3000));
    const CellDecoder *decoder = DecoderOf(m_strip.get());
    QVERIFY(decoder);
    const int requests = fx->SettledImageRequestCount();

    // First view: each photo decoded whole (at the cell's size) and its cell
    // picture kept beside it.
    QVERIFY(View());
    QCOMPARE(m_strip->ImageCount(), 3);
    QCOMPARE(m_strip->ErrorCellCount(), 0);
    QCOMPARE(decoder->FullDecodes(), 3);
    QCOMPARE(decoder->ThumbnailWrites(), 3);
    QCOMPARE(decoder->ThumbnailReads(), 0);
    QList<QImage> firstCells;
    for (int k = 1; k <= 3; ++k) {
        firstCells << CellPicture(m_strip.get(), k);
        QCOMPARE(firstCells.last(), FreshCell(m_strip.get(), m_pid, ids[k - 1]));
        QVERIFY(QFileInfo(ThumbnailPath(CacheFilePath(m_pid, ids[k - 1]))).isFile());
        QVERIFY(HasValidThumbnail(m_strip.get(), m_pid, ids[k - 1]));
    }
    // Thumbnails do not pass for cached images or pictures in the folder.
    QCOMPARE(QDir(RecordCacheFolder(m_pid)).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 3);
    QVERIFY(QImage(ThumbnailPath(CacheFilePath(m_pid, ids[0]))).isNull());

    // Shown again: from the thumbnails alone, the same pictures.
    QVERIFY(View());
    QCOMPARE(m_strip->ImageCount(), 3);
    QCOMPARE(decoder->FullDecodes(), 3);
    QCOMPARE(decoder->ThumbnailReads(), 3);
    QCOMPARE(decoder->ThumbnailWrites(), 3);
    for (int k = 1; k <= 3; ++k) {
        QCOMPARE(CellPicture(m_strip.get(), k), firstCells[k - 1]);
        QCOMPARE(m_strip->CellTag(k), QString::number(ids[k - 1]));
    }
    QCOMPARE(fx->SettledImageRequestCount(), requests); // nothing fetched either time

    // A strip made later (the program started again) uses them too.
    auto later = fx->NewStrip(QSize(800, 200));
    QVERIFY(fx->LoadRecord(later.get(), m_list.get(), m_pid));
    QCOMPARE(later->ImageCount(), 3);
    QCOMPARE(DecoderOf(later.get())->ThumbnailReads(), 3);
    QCOMPARE(DecoderOf(later.get())->FullDecodes(), 0);
    later.reset();

    // The viewer opens the cached photo itself, at its full size.
    m_strip->SelectCell(2);
    m_strip->menuWinzhaopian->trigger();
    PictureViewer *viewer = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *v = qobject_cast<PictureViewer *>(window); v && v->isVisible())
            viewer = v;
    }
    QVERIFY(viewer);
    QCOMPARE(viewer->Picture().size(), QSize(4000, 3000));
    QCOMPARE(TakeViewers(), QStringList{CacheFilePath(m_pid, ids[1])});
    QCOMPARE(boxes->Count(), 0);
}

void TstThumbnails::staleThumbnailIsMadeAgain_data()
{
    QTest::addColumn<bool>("sameSize");
    // The cache file replaced by another photo of the same size (bytes after
    // the end of a JPEG are not read), written later: only its time tells.
    QTest::newRow("same size, later time") << true;
    // The cache file cut short: it no longer matches the image's size, so it
    // is fetched again, and the server now holds another photo.
    QTest::newRow("other size, fetched again") << false;
}

void TstThumbnails::staleThumbnailIsMadeAgain()
{
    QFETCH(bool, sameSize);
    const QList<int> ids = CachedPhotos(2, QSize(1920, 1080));
    QVERIFY(View());
    const QImage oldCell = CellPicture(m_strip.get(), 1);
    const CellDecoder *decoder = DecoderOf(m_strip.get());
    QCOMPARE(decoder->ThumbnailWrites(), 2);

    // Another photo, padded to the first one's size.
    const QString path = CacheFilePath(m_pid, ids[0]);
    const QByteArray old = ReadBytes(path);
    QByteArray replacement = RealData::CameraPhotoJpeg(1920, 1080, 7);
    for (int quality = 80; replacement.size() >= old.size() && quality >= 20; quality -= 20)
        replacement = RealData::CameraPhotoJpeg(1920, 1080, 7, quality);
    QVERIFY(replacement.size() < old.size());
    replacement.append(QByteArray(old.size() - replacement.size(), '\0'));
    QVERIFY(!QImage::fromData(replacement).isNull());
    if (sameSize) {
        QVERIFY(WriteBytes(path, replacement));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    } else {
        fx->StoreRaw(m_pid, ids[0], MaskStoredImage(replacement, 0x33));
        QVERIFY(WriteBytes(path, old.left(old.size() - 1)));
    }

    QVERIFY(View());
    QCOMPARE(ReadBytes(path), replacement);
    const QImage newCell = FreshCell(m_strip.get(), m_pid, ids[0]);
    QVERIFY(newCell != oldCell);
    QCOMPARE(CellPicture(m_strip.get(), 1), newCell);
    QCOMPARE(CellPicture(m_strip.get(), 2), FreshCell(m_strip.get(), m_pid, ids[1]));
    if (sameSize) {
        QCOMPARE(decoder->FullDecodes(), 3); // the stale thumbnail was passed over
        QCOMPARE(decoder->ThumbnailWrites(), 3);
    } else {
        // Shown from the fetched file, which left its own thumbnail in
        // place of the old file's: the next view reads it, decoding nothing.
        QVERIFY(HasValidThumbnail(m_strip.get(), m_pid, ids[0]));
        const int decodes = decoder->FullDecodes();
        QVERIFY(View());
        QCOMPARE(CellPicture(m_strip.get(), 1), newCell);
        QCOMPARE(decoder->FullDecodes(), decodes);
        QCOMPARE(decoder->ThumbnailWrites(), 2);
    }
    QVERIFY(HasValidThumbnail(m_strip.get(), m_pid, ids[0]));

    // And the new thumbnail serves from then on.
    const int reads = decoder->ThumbnailReads();
    QVERIFY(View());
    QCOMPARE(CellPicture(m_strip.get(), 1), newCell);
    QCOMPARE(decoder->ThumbnailReads(), reads + 2);
    QCOMPARE(decoder->FullDecodes(), sameSize ? 3 : 2);
    QCOMPARE(boxes->Count(), 0);
}

void TstThumbnails::damagedThumbnailIsMadeAgain_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("remade");
    QTest::newRow("cut short") << "cut" << true;
    QTest::newRow("a byte of the picture changed") << "flip" << true;
    QTest::newRow("a byte of the header changed") << "header" << true;
    QTest::newRow("other bytes of the same length") << "garbage" << true;
    QTest::newRow("empty") << "empty" << true;
    QTest::newRow("a plain picture of the cell's size") << "picture" << true;
    // Nothing can be written there: the picture is shown all the same.
    QTest::newRow("a folder in its place") << "folder" << false;
}

void TstThumbnails::damagedThumbnailIsMadeAgain()
{
    QFETCH(QString, damage);
    QFETCH(bool, remade);
    const QList<int> ids = CachedPhotos(1, QSize(1920, 1080));
    QVERIFY(View());
    const QImage cell = CellPicture(m_strip.get(), 1);
    const CellDecoder *decoder = DecoderOf(m_strip.get());
    QCOMPARE(decoder->ThumbnailWrites(), 1);

    const QString thumbnail = ThumbnailPath(CacheFilePath(m_pid, ids[0]));
    QByteArray bytes = ReadBytes(thumbnail);
    QVERIFY(bytes.size() > 100);
    if (damage == QLatin1String("cut")) {
        bytes.truncate(bytes.size() / 2);
    } else if (damage == QLatin1String("flip")) {
        bytes[bytes.size() * 2 / 3] = char(bytes[bytes.size() * 2 / 3] ^ 0x10);
    } else if (damage == QLatin1String("header")) {
        bytes[20] = char(bytes[20] ^ 0x01); // inside the stamp
    } else if (damage == QLatin1String("garbage")) {
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + 7) & 0xFF);
    } else if (damage == QLatin1String("empty")) {
        bytes.clear();
    } else if (damage == QLatin1String("picture")) {
        QVERIFY(cell.save(thumbnail, "PNG"));
    }
    if (damage == QLatin1String("folder")) {
        QVERIFY(QFile::remove(thumbnail));
        QVERIFY(QDir().mkpath(thumbnail));
    } else if (damage != QLatin1String("picture")) {
        QVERIFY(WriteBytes(thumbnail, bytes));
    }

    QVERIFY(View());
    QCOMPARE(m_strip->ImageCount(), 1);
    QCOMPARE(m_strip->ErrorCellCount(), 0);
    QCOMPARE(CellPicture(m_strip.get(), 1), cell);
    QCOMPARE(decoder->ThumbnailReads(), 0);
    QCOMPARE(decoder->FullDecodes(), 2);
    QCOMPARE(decoder->ThumbnailWrites(), remade ? 2 : 1);
    QCOMPARE(HasValidThumbnail(m_strip.get(), m_pid, ids[0]), remade);
    if (remade) {
        QVERIFY(View());
        QCOMPARE(CellPicture(m_strip.get(), 1), cell);
        QCOMPARE(decoder->ThumbnailReads(), 1);
    }
    QCOMPARE(boxes->Count(), 0);
}

void TstThumbnails::readOnlyCacheFolderStillShowsPictures()
{
    const QList<int> ids = CachedPhotos(2, QSize(1920, 1080));
    const ReadOnlyFolder readOnly(RecordCacheFolder(m_pid));
    if (!readOnly.IsReadOnly())
        QSKIP("no way to make a folder read-only for this user here");
    const CellDecoder *decoder = DecoderOf(m_strip.get());
    const int requests = fx->SettledImageRequestCount();

    for (int view = 1; view <= 2; ++view) {
        QVERIFY(View());
        QCOMPARE(m_strip->ImageCount(), 2);
        QCOMPARE(m_strip->ErrorCellCount(), 0);
        for (int k = 1; k <= 2; ++k)
            QCOMPARE(CellPicture(m_strip.get(), k), FreshCell(m_strip.get(), m_pid, ids[k - 1]));
        QCOMPARE(decoder->FullDecodes(), 2 * view);
    }
    QCOMPARE(decoder->ThumbnailWrites(), 0);
    QCOMPARE(QDir(RecordCacheFolder(m_pid)).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QCOMPARE(fx->SettledImageRequestCount(), requests);
    QCOMPARE(boxes->Count(), 0); // no thumbnail is no error
}

void TstThumbnails::thumbnailsGoWithTheirImages()
{
    const QList<int> ids = CachedPhotos(2, QSize(1920, 1080));
    QVERIFY(View());
    const QString first = ThumbnailPath(CacheFilePath(m_pid, ids[0]));
    const QString second = ThumbnailPath(CacheFilePath(m_pid, ids[1]));
    QVERIFY(QFileInfo::exists(first));
    QVERIFY(QFileInfo::exists(second));

    // An image deleted from the record: its thumbnail goes with its file.
    QSignalSpy deleted(m_strip.get(), &ImageListView::DeleteImg);
    boxes->QueueAnswer(QMessageBox::Ok);
    QTest::mouseClick(m_strip->PicCell[1], Qt::RightButton);
    QTRY_VERIFY(m_strip->menuDelImg->isVisible());
    m_strip->menuDelImg->trigger();
    m_strip->menuMain->hide();
    QVERIFY(deleted.wait(kWait));
    QVERIFY(!QFileInfo::exists(CacheFilePath(m_pid, ids[0])));
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(QFileInfo::exists(second));

    // A refresh empties the record's cache of thumbnails too, a stray one
    // whose image is gone included; what it fetches again is shown.
    const QString stray = ThumbnailPath(CacheFilePath(m_pid, 999999));
    QVERIFY(WriteBytes(stray, ReadBytes(second)));
    QSignalSpy complete(m_strip.get(), &ImageListView::LoadImageComplete);
    m_strip->Refresh();
    QVERIFY(!QFileInfo::exists(second));
    QVERIFY(!QFileInfo::exists(stray));
    QVERIFY(complete.wait(kWait));
    QCOMPARE(complete.first(), (QList<QVariant>{1, 0}));
    QCOMPARE(CellPicture(m_strip.get(), 1), FreshCell(m_strip.get(), m_pid, ids[1]));
}

QTEST_MAIN(TstThumbnails)
#include "tst_thumbnails.moc"
