// The downloader against a real record server: what it fetches, what it
// takes from the cache, what it reports, and how it stops.
#include "app/frmprogress.h"
#include "images/downloader.h"
#include "images/imagecache.h"
#include "imagefixture.h"
#include "net/hc.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Milliseconds each QSignalSpy::wait below allows a load to end, so a load that never signals
// fails after twenty seconds instead of hanging the run.
constexpr int kWait = 20000;

// The arguments of the one DownloadComplete event, as a list of ints.
QList<int> Ints(const QList<QVariant> &arguments)
{
    // Each argument goes through QVariant::toInt, so an argument that is not a number turns into 0
    // instead of failing; a 0 in the expected lists below would also match such a value.
    QList<int> values;
    for (const QVariant &value : arguments)
        values << value.toInt();
    return values;
}

} // namespace

// QtTest runs each private slot as a test: initTestCase once before all of them, init before each
// one, and loads once per row that loads_data adds.
class TstDownLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loads_data();
    void loads();
    void cachedCopiesCountBySizeOnly();
    void notInitialised();
    void listQueryFailureStops();
    void cacheFolderCannotBeCreated();
    void cacheWriteFailureStops();
    void newLoadAbandonsTheRunningOne();

private:
    std::unique_ptr<ImageFixture> fx;
    // Made again in init for each test, so Count and Texts only see the message boxes raised by
    // that test.
    std::unique_ptr<MsgBoxRecorder> boxes;
};

void TstDownLoader::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    // QVERIFY2 in initTestCase stops every test of the class when IsRunning is false, with
    // ErrorString printed as the reason.
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
}

void TstDownLoader::init()
{
    // Each test starts from an empty cache, so the only cached copies are the ones that test makes
    // with Cache.
    fx->ClearCache();
    boxes.reset(); // the old recorder uninstalls itself: before the new one comes
    boxes = std::make_unique<MsgBoxRecorder>();
}

void TstDownLoader::loads_data()
{
    // Per image: 'c' cached with the right size, 's' stored on the server
    // only, 'm' missing on the server, '1' a one-byte stored image.
    QTest::addColumn<QString>("images");
    QTest::addColumn<int>("firstGood"); // 1-based entry of firstImgID, 0 for none
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("fetched");
    // A record with no images still gets its completion event, with firstImgID 0, a count of 0 and
    // no errors.
    QTest::newRow("no images") << "" << 0 << 0 << 0;
    // Cached copies of the right size are never requested, so fetched is 0, and the first entry
    // supplies firstImgID.
    QTest::newRow("all cached") << "ccc" << 1 << 0 << 0;
    // In "sms" every entry is requested, the missing one too. That gives 3 requests and 1 error,
    // and entry 1 is still the first good image.
    QTest::newRow("second missing") << "sms" << 1 << 1 << 3;
    // In "mmc" the two missing entries are requested and fail, while the cached third is not
    // requested. That gives 2 requests and 2 errors, and firstImgID falls to entry 3, the first
    // image that did not fail.
    QTest::newRow("first two missing") << "mmc" << 3 << 2 << 2;
    // When every image fails, firstImgID is 0 and the error count equals the image count.
    QTest::newRow("every one missing") << "mm" << 0 << 2 << 2;
    // A single stored byte is fetched and counts as no error for the loader. The strip, by
    // contrast, shows such an image as an error cell, as failedImagesBecomeErrorCells checks.
    QTest::newRow("one-byte stored image") << "1" << 1 << 0 << 1;
}

void TstDownLoader::loads()
{
    QFETCH(QString, images);
    QFETCH(int, firstGood);
    QFETCH(int, errors);
    QFETCH(int, fetched);

    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QList<int> ids;
    QList<QByteArray> plain;
    for (int i = 0; i < images.size(); ++i) {
        const QChar kind = images.at(i);
        // The one-byte kind's plain form is the single byte FF, because restoring always turns the
        // first byte into FF. Each other image gets its own shade from its index.
        const QByteArray jpeg = kind == '1' ? QByteArray("\xFF", 1) : ImageFixture::MakeJpeg(Shade(i));
        // Only 's' and '1' are stored on the server. An 'm' entry therefore has nothing behind it,
        // and a 'c' entry can only be satisfied from its cached copy.
        ids << fx->AddImage(pid, ImageFixture::kMe, jpeg, kind == 's' || kind == '1', i);
        plain << jpeg;
        if (kind == '1')
            fx->StoreRaw(pid, ids.last(), QByteArray("\x37", 1));
        if (kind == 'c')
            fx->Cache(pid, ids.last(), jpeg);
    }

    // The baseline is read once requests have settled, so requests from earlier tests are not
    // counted against this load.
    const int before = fx->SettledImageRequestCount();
    DownLoader loader;
    // Init takes the base address, the query script and the token. With an empty token the load
    // refuses to start, as notInitialised shows.
    loader.Init(fx->BaseUrl(), "medifolio.php", fx->Token());
    QSignalSpy complete(&loader, &DownLoader::DownloadComplete);
    QSignalSpy stopped(&loader, &DownLoader::ResStopError);
    loader.DownLoadImage(pid, QDate(2016, 8, 2));
    // The progress indicator is already up when DownLoadImage returns, before any reply has come
    // in.
    QVERIFY(ProgressIndicator()->isVisible());
    QVERIFY(complete.wait(kWait));

    // firstGood is 1-based, so entry n maps to ids[n-1]. For example, "mmc" has firstGood 3 and
    // expects ids[2].
    const int firstImgID = firstGood ? ids.at(firstGood - 1) : 0;
    // The event carries, in order: the record ID, the first good image ID, the number of listed
    // images and the number that failed.
    QCOMPARE(Ints(complete.takeFirst()), (QList<int>{pid, firstImgID, int(images.size()), errors}));
    QVERIFY(stopped.isEmpty());
    QVERIFY(!ProgressIndicator()->isVisible());
    QCOMPARE(boxes->Count(), 0);
    // QTRY_COMPARE retries because the last request may be counted after the completion event has
    // already fired.
    QTRY_COMPARE(fx->ImageRequestCount() - before, fetched);
    for (int i = 0; i < images.size(); ++i) {
        // Missing images leave no cache file. Every other kind must be cached as its exact plain
        // bytes, including the one-byte image whose stored byte was replaced.
        if (images.at(i) == 'm')
            QVERIFY(!QFile::exists(CacheFilePath(pid, ids.at(i))));
        else
            QCOMPARE(fx->CachedBytes(pid, ids.at(i)), plain.at(i)); // restored exactly
    }
    // The short pause gives a stray second completion event time to arrive before the spy is
    // checked again.
    QTest::qWait(50);
    QCOMPARE(complete.size(), 0); // one event per load
}

void TstDownLoader::cachedCopiesCountBySizeOnly()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2017-03-09");
    const QByteArray a = ImageFixture::MakeJpeg(Qt::red);
    const QByteArray b = ImageFixture::MakeJpeg(Qt::green);
    const QByteArray c = ImageFixture::MakeJpeg(Qt::blue);
    const int idA = fx->AddImage(pid, ImageFixture::kMe, a, true, 1);
    const int idB = fx->AddImage(pid, ImageFixture::kMe, b, true, 2);
    const int idC = fx->AddImage(pid, ImageFixture::kMe, c, true, 3);
    fx->Cache(pid, idA, a.left(a.size() - 1));        // one byte short: fetched again
    fx->Cache(pid, idB, b + "x");                      // one byte long: fetched again
    fx->Cache(pid, idC, QByteArray(c.size(), 'z'));    // right size, not a picture: kept

    const int before = fx->SettledImageRequestCount();
    DownLoader loader;
    loader.Init(fx->BaseUrl(), "medifolio.php", fx->Token());
    QSignalSpy complete(&loader, &DownLoader::DownloadComplete);
    loader.DownLoadImage(pid, QDate(2017, 3, 9));
    QVERIFY(complete.wait(kWait));
    // A is refetched and is now the first good image. All three images count and none failed.
    QCOMPARE(Ints(complete.takeFirst()), (QList<int>{pid, idA, 3, 0}));
    QCOMPARE(fx->CachedBytes(pid, idA), a);
    QCOMPARE(fx->CachedBytes(pid, idB), b);
    // C's copy is kept although it is not a JPEG, because only its length is compared with the
    // listed file length.
    QCOMPARE(fx->CachedBytes(pid, idC), QByteArray(c.size(), 'z'));
    // Only A and B are requested: two requests.
    QTRY_COMPARE(fx->ImageRequestCount() - before, 2);
}

void TstDownLoader::notInitialised()
{
    DownLoader loader;
    QSignalSpy complete(&loader, &DownLoader::DownloadComplete);
    QSignalSpy stopped(&loader, &DownLoader::ResStopError);
    loader.Init(fx->BaseUrl(), "medifolio.php", QString()); // no query token
    loader.DownLoadImage(1, QDate(2016, 8, 2));
    // The message box appears before DownLoadImage returns and carries no icon.
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("ImageListView未初始化！")});
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    QVERIFY(!ProgressIndicator()->isVisible());
    QTest::qWait(100);
    QVERIFY(complete.isEmpty() && stopped.isEmpty());
    // Neither signal comes even after 100 ms, and no cache folder is made for the record, so
    // nothing happens past the token check.
    QVERIFY(!QDir(RecordCacheFolder(1)).exists());
}

void TstDownLoader::listQueryFailureStops()
{
    DownLoader loader;
    // ClosedPort yields a port with nothing listening, so the list query fails on connect.
    loader.Init(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()), "medifolio.php",
                fx->Token());
    QSignalSpy complete(&loader, &DownLoader::DownloadComplete);
    QSignalSpy stopped(&loader, &DownLoader::ResStopError);
    loader.DownLoadImage(5, QDate(2016, 8, 2));
    QVERIFY(stopped.wait(kWait));
    // A failed list query stops with code 0 and no message box. The cache failures below stop with
    // nonzero codes instead.
    QCOMPARE(stopped.takeFirst().at(0).toInt(), 0);
    QVERIFY(complete.isEmpty());
    QCOMPARE(boxes->Count(), 0); // no message
    QVERIFY(!ProgressIndicator()->isVisible());
}

void TstDownLoader::cacheFolderCannotBeCreated()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red));
    QFile blocker(RecordCacheFolder(pid)); // a file where the folder should go
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString logBefore = fx->SettledLog();
    DownLoader loader;
    loader.Init(fx->BaseUrl(), "medifolio.php", fx->Token());
    QSignalSpy stopped(&loader, &DownLoader::ResStopError);
    loader.DownLoadImage(pid, QDate(2016, 8, 2));
    // The stop is counted without any wait, so it is raised inside DownLoadImage itself. Its code
    // is the nonzero error from creating the folder.
    QCOMPARE(stopped.size(), 1);
    QVERIFY(stopped.first().at(0).toInt() != 0);
    QVERIFY(!ProgressIndicator()->isVisible());
    QTest::qWait(200);
    // After the pause the server log is unchanged: the folder check runs before the list query is
    // sent.
    QCOMPARE(fx->SettledLog(), logBefore); // nothing sent
}

void TstDownLoader::cacheWriteFailureStops()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const int first = fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::red), true, 1);
    const int second = fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Qt::blue), true, 2);
    QVERIFY(QDir().mkpath(CacheFilePath(pid, first))); // a folder where the file should go

    const int before = fx->SettledImageRequestCount();
    DownLoader loader;
    loader.Init(fx->BaseUrl(), "medifolio.php", fx->Token());
    QSignalSpy complete(&loader, &DownLoader::DownloadComplete);
    QSignalSpy stopped(&loader, &DownLoader::ResStopError);
    loader.DownLoadImage(pid, QDate(2016, 8, 2));
    // The first image is fetched, but writing it where a directory already stands fails. The load
    // then stops with a nonzero code.
    QVERIFY(stopped.wait(kWait));
    QVERIFY(stopped.first().at(0).toInt() != 0);
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("写入缓存文件失败！请确保软件所在目录可写入")});
    // The same message appears here without an icon. The strip shows this text with the critical
    // icon.
    QCOMPARE(boxes->Records().first().icon, MsgIcon::None);
    QVERIFY(!ProgressIndicator()->isVisible());
    QTest::qWait(200);
    QVERIFY(complete.isEmpty()); // the load stopped at the first image
    // The second image is never requested: there is no cache file for it and only one request is
    // counted.
    QVERIFY(!QFile::exists(CacheFilePath(pid, second)));
    QTRY_COMPARE(fx->ImageRequestCount() - before, 1);
}

void TstDownLoader::newLoadAbandonsTheRunningOne()
{
    const int first = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const QByteArray a1 = ImageFixture::MakeJpeg(Qt::red, QSize(400, 300));
    const QByteArray a2 = ImageFixture::MakeJpeg(Qt::green, QSize(400, 300));
    const int idA1 = fx->AddImage(first, ImageFixture::kMe, a1, true, 1);
    const int idA2 = fx->AddImage(first, ImageFixture::kMe, a2, true, 2);
    const int second = fx->AddRecord(ImageFixture::kMe, "2018-01-20");
    const QByteArray b1 = ImageFixture::MakeJpeg(Qt::blue);
    const int idB1 = fx->AddImage(second, ImageFixture::kMe, b1, true, 1);

    DownLoader loader;
    loader.Init(fx->BaseUrl(), "medifolio.php", fx->Token());
    QSignalSpy complete(&loader, &DownLoader::DownloadComplete);

    // While the first record's list query is on its way.
    loader.DownLoadImage(first, QDate(2016, 8, 2));
    // Starting the second load straight away abandons the first one. Its list reply must then be
    // ignored, and only the second record reports.
    loader.DownLoadImage(second, QDate(2018, 1, 20));
    QVERIFY(complete.wait(kWait));
    QCOMPARE(Ints(complete.takeFirst()), (QList<int>{second, idB1, 1, 0}));
    QCOMPARE(fx->CachedBytes(second, idB1), b1);

    // While an image of the first record is on its way: its late reply is
    // still cached, but the second load alone reports.
    fx->ClearCache();
    bool switched = false;
    // Connected after the loader's own handler: runs right after the list
    // reply has been read and the first image requested.
    connect(loader.HC1, &HC::ResponseSuccess, &loader, [&] {
        // switched stops this handler from acting on later replies, including the second load's.
        // The RecordId check makes sure the switch happens while the first record is loading.
        if (!switched && loader.RecordId() == first) {
            switched = true;
            // Two images give three Entries, so the list holds one leading element before the
            // images, as the strip's Entries does.
            QCOMPARE(loader.Entries().size(), 3);
            loader.DownLoadImage(second, QDate(2018, 1, 20));
        }
    });
    loader.DownLoadImage(first, QDate(2016, 8, 2));
    QVERIFY(complete.wait(kWait));
    QVERIFY(switched);
    // Only the second load reports. The pause that follows confirms that no late event comes for
    // the abandoned first load.
    QCOMPARE(Ints(complete.takeFirst()), (QList<int>{second, idB1, 1, 0}));
    QTest::qWait(200);
    QVERIFY(complete.isEmpty());
    QVERIFY(!ProgressIndicator()->isVisible());
    QCOMPARE(fx->CachedBytes(first, idA1), a1); // the late reply, under its own IDs
    // A2 was never requested, and A1's reply was not written under the second record's folder.
    QVERIFY(!QFile::exists(CacheFilePath(first, idA2)));
    QVERIFY(!QFile::exists(CacheFilePath(second, idA1)));
}

QTEST_MAIN(TstDownLoader)
#include "tst_downloader.moc"
