// The image strip showing a record of 50 cached pictures: from GetImage (list
// query to a real record server on loopback, cache checks, a cell picture for
// each image, one cell after another) to LoadImageComplete. Two records: 50
// 1920x1080 JPEGs (the anchor) and 50 4000x3000 camera photos of 2-5 MB. Each
// is shown on a first view (no thumbnails yet: every cache file decoded at
// the cell's size and its thumbnail written) and on a repeat view (the
// thumbnails read). For reference, the cell pictures alone, decoded at the
// cell's size and decoded whole then scaled. Runs on the offscreen platform.
#include "app/appglobals.h"
#include "app/frmprogress.h"
#include "app/sharedstate.h"
#include "images/celldecoder.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "core/recordlist.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/tempprogramfolder.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kImages = 50;

// CPU time of the whole process (all threads), in seconds.
double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
constexpr int kDistinctPictures = 5;

// A photograph-like 1920x1080 picture: gradients, shapes and grain, so that
// the JPEG has the size and entropy of a real one.
QByteArray MakePhotoJpeg(int seed)
{
    QImage picture(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 1920, 1080);
    sky.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((seed * 70 + 150) % 360, 200, 60));
    painter.fillRect(picture.rect(), sky);
    QRandomGenerator random(quint32(seed + 1));
    for (int i = 0; i < 60; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(255), random.bounded(255)));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(random.bounded(1920), random.bounded(1080), 40 + random.bounded(300), 40 + random.bounded(300));
    }
    painter.end();
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int grain = int(random.bounded(17)) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + grain, 255), qBound(0, qGreen(p) + grain, 255),
                           qBound(0, qBlue(p) + grain, 255));
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.write(picture);
    return buffer.data();
}

// The pictures of one record of the benchmark.
enum class PhotoSet { Hd1080 = 0, Camera12Mp = 1 };

const char *NameOf(PhotoSet set)
{
    return set == PhotoSet::Hd1080 ? "1920x1080" : "4000x3000";
}

// Two records of 50 images each on a real server, every image cached, a
// record list holding both and a shown strip.
struct StripSetUp
{
    struct Record
    {
        int id = 0;
        QStringList cacheFiles;
        qint64 cachedBytes = 0;
    };

    ServerLauncher server;
    TempProgramFolder folder;
    QTreeWidget list;
    std::unique_ptr<ImageListView> strip;
    Record records[2];
    bool ok = false;

    QString Statement(const QString &sql)
    {
        httplib::Client http("127.0.0.1", server.port());
        const QByteArray body = (server.token() + sql).toUtf8();
        auto result = http.Post("/medfoldir/medifolio.php", body.constData(), size_t(body.size()),
                                "application/x-www-form-urlencoded");
        return result ? QString::fromStdString(result->body) : QString();
    }

    bool AddRecord(Record &record, const QList<QByteArray> &pictures)
    {
        const QString reply = Statement(QStringLiteral(
            "INSERT INTO info SET name='R',age=30,sex=1,departmentnum=1,secret=1,addperson=101,date='2024-05-06'"));
        record.id = reply.mid(3).toInt();
        QDir().mkpath(RecordCacheFolder(record.id));
        for (int i = 0; i < kImages; ++i) {
            const QByteArray &jpeg = pictures[i % pictures.size()];
            const QString row = Statement(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='片',"
                                                         "imgdate='2024-05-06',filelen=%2,imgorder=%3,addperson=101")
                                              .arg(record.id)
                                              .arg(jpeg.size())
                                              .arg(i));
            const QString path = CacheFilePath(record.id, row.mid(3).toInt());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
                return false;
            record.cacheFiles << path;
            record.cachedBytes += jpeg.size();
        }
        return true;
    }

    StripSetUp()
    {
        if (!server.isRunning()) {
            std::fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
            return;
        }
        server.admin({"add-account", "--number", "101", "--name", "A", "--department", "1"});
        SetRecordServerBase(server.baseUrl());
        SetQueryToken(server.token());
        CurrentAccount() = SignedInAccount{101, 1, 0};
        SetCacheRoot(folder.FilePath(QStringLiteral("caches")));
        QDir().mkpath(CacheRoot());

        QList<QByteArray> hd;
        QList<QByteArray> camera;
        for (int i = 0; i < kDistinctPictures; ++i) {
            hd << MakePhotoJpeg(i);
            camera << RealData::CameraPhotoJpeg(4000, 3000, i + 1);
        }
        if (!AddRecord(records[0], hd) || !AddRecord(records[1], camera))
            return;

        SetupRecordList(&list);
        FillRecordList(&list, Statement(QStringLiteral("SELECT * FROM info WHERE ID IN (%1,%2) ORDER BY ID")
                                            .arg(records[0].id)
                                            .arg(records[1].id)));
        if (list.topLevelItemCount() != 2)
            return;
        strip = std::make_unique<ImageListView>();
        strip->resize(1400, ImageListView::kStripHeight);
        strip->Init(server.baseUrl(), QStringLiteral("medifolio.php"), server.token());
        strip->show();
        QApplication::processEvents();
        ok = true;
    }

    void Select(PhotoSet set)
    {
        QTreeWidgetItem *row = list.topLevelItem(int(set)); // listed in ID order, as added
        list.setCurrentItem(row);
        row->setSelected(true);
    }

    void RemoveThumbnails(PhotoSet set)
    {
        for (const QString &path : records[int(set)].cacheFiles)
            RemoveThumbnail(path);
    }
};

std::unique_ptr<StripSetUp> g_setUp; // made by the first benchmark, gone before the application

StripSetUp &SetUp()
{
    if (!g_setUp)
        g_setUp = std::make_unique<StripSetUp>();
    return *g_setUp;
}

// range(0): the PhotoSet; range(1): 1 for a first view (the thumbnails are
// removed before each iteration, outside the timing), 0 for a repeat view.
void BM_ShowRecordOf50CachedImages(benchmark::State &state)
{
    StripSetUp &s = SetUp();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto set = PhotoSet(state.range(0));
    const bool firstView = state.range(1) != 0;
    const CellDecoder *decoder = s.strip->findChild<CellDecoder *>();
    int cells = 0;
    int errors = -1;
    const auto counted = QObject::connect(s.strip.get(), &ImageListView::LoadImageComplete, s.strip.get(),
                                          [&](int imgCount, int errImgCount) {
                                              cells = imgCount;
                                              errors = errImgCount;
                                          });
    if (!firstView) {
        // One view beforehand makes the thumbnails the repeat views read.
        s.strip->ReSetImageList();
        s.Select(set);
        QEventLoop loop;
        QObject::connect(s.strip.get(), &ImageListView::LoadImageComplete, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        s.strip->GetImage(&s.list);
        loop.exec();
    }
    double processCpu = 0;
    const int decodesBefore = decoder->FullDecodes();
    const int thumbnailsBefore = decoder->ThumbnailReads();
    for (auto _ : state) {
        s.strip->ReSetImageList();
        if (firstView)
            s.RemoveThumbnails(set);
        s.Select(set);
        QApplication::processEvents();
        errors = -1;
        QEventLoop loop;
        const auto done = QObject::connect(s.strip.get(), &ImageListView::LoadImageComplete, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);

        QElapsedTimer timer;
        const double cpuBefore = ProcessCpuSeconds();
        timer.start();
        s.strip->GetImage(&s.list);
        if (errors < 0)
            loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        processCpu += ProcessCpuSeconds() - cpuBefore;
        QObject::disconnect(done);
        if (cells != kImages || errors != 0) {
            state.SkipWithError("load did not complete with 50 images");
            QObject::disconnect(counted);
            return;
        }
    }
    QObject::disconnect(counted);
    state.SetLabel(QStringLiteral("%1, %2").arg(QLatin1String(NameOf(set)),
                                                 firstView ? QStringLiteral("first view") : QStringLiteral("repeat view"))
                       .toStdString());
    state.counters["cells"] = cells;
    // The decoding runs on worker threads: the CPU column shows the
    // interface thread only, this counter all threads (ms per iteration).
    state.counters["processCpuMs"] = benchmark::Counter(processCpu * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["cachedMB"] = double(s.records[int(set)].cachedBytes) / (1024.0 * 1024.0);
    // Where the cell pictures came from, per view.
    state.counters["fullDecodes"] =
        benchmark::Counter(decoder->FullDecodes() - decodesBefore, benchmark::Counter::kAvgIterations);
    state.counters["thumbnailReads"] =
        benchmark::Counter(decoder->ThumbnailReads() - thumbnailsBefore, benchmark::Counter::kAvgIterations);
}

// Reference: the 50 cell pictures alone, on one thread. range(0): the
// PhotoSet; range(1): 1 decoded at the cell's size, 0 decoded whole then
// scaled.
void BM_CellPictures(benchmark::State &state)
{
    StripSetUp &s = SetUp();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto set = PhotoSet(state.range(0));
    const bool scaledDecode = state.range(1) != 0;
    const QSize cell = s.strip->CellSize();
    for (auto _ : state) {
        for (const QString &path : s.records[int(set)].cacheFiles) {
            QImageReader reader(path);
            QImage picture;
            if (scaledDecode) {
                reader.setScaledSize(cell);
                picture = reader.read();
            } else {
                picture = reader.read().scaled(cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            benchmark::DoNotOptimize(picture);
        }
    }
    state.SetLabel(std::string(NameOf(set))
                   + (scaledDecode ? ", decoded at the cell's size" : ", decoded whole, then scaled"));
}

} // namespace

BENCHMARK(BM_ShowRecordOf50CachedImages)
    ->ArgNames({"photos", "firstView"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellPictures)
    ->ArgNames({"photos", "scaled"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setUp.reset();
    return 0;
}
