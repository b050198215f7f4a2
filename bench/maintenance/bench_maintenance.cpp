// Times the maintenance commands on the demo data set plus N records and M
// photo-sized images (see CMakeLists.txt for the command).
#include <QCommandLineParser>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <httplib.h>

#include <cstdio>

#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

namespace {

// Returns the first three fields of /proc/loadavg, the 1-, 5- and 15-minute averages, or "?" if
// the file cannot be read.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

// Runs the server binary; the seconds it took, or -1 when it failed.
double timed(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(MEDIFOLIO_SERVER_BINARY), arguments);
    // waitForFinished(-1) waits with no time limit. A nonzero exit prints the merged stdout and
    // stderr and reports -1 instead of a time.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(arguments.join(' ')), process.readAll().constData());
        return -1;
    }
    // elapsed() is in milliseconds, so 2350 becomes 2.35 seconds.
    return timer.elapsed() / 1000.0;
}

qint64 folderBytes(const QString &path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is always forced here, even if QT_QPA_PLATFORM is already set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("records"), QStringLiteral("Records to add (default 5000)."), QStringLiteral("N"), QStringLiteral("5000")},
                       {QStringLiteral("images"), QStringLiteral("Photos to add (default 500)."), QStringLiteral("N"), QStringLiteral("500")}});
    parser.process(app);
    // toInt gives 0 for text that is not a number, which makes the run add no records or no
    // images.
    const int records = parser.value(QStringLiteral("records")).toInt();
    const int images = parser.value(QStringLiteral("images")).toInt();
    const QString mariaDbUrl = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_URL");
    const QString mariaDbPassword = qEnvironmentVariable("MEDIFOLIO_TEST_MARIADB_PASSWORD");
    qunsetenv("MEDIFOLIO_TEST_BACKEND");
    qunsetenv("MEDIFOLIO_TEST_AUTH");

    ServerLauncher server(ServerLauncher::Demo);
    if (!server.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::fprintf(stderr, "adding %d records and %d images...\n", records, images);
    // The id of this inserted record is kept as a base. Image owners are then picked from the ids
    // after it.
    const int first = TestArchive::Insert(server, QStringLiteral("INSERT INTO info SET name='x',addperson=1001,date='%1'")
                                                      .arg(QDate::currentDate().toString(Qt::ISODate)));
    // The insert must report exactly the requested count, or the timings would describe a smaller
    // data set.
    if (RealData::InsertRecords(server, records, 1001, 1) != records) {
        std::fprintf(stderr, "inserting records failed\n");
        return 1;
    }
    // 25 different photos, each stored under 20 masks.
    QList<QByteArray> photos;
    for (int i = 0; i < 25; ++i)
        photos << RealData::CameraPhotoJpeg(1920, 1080, 100 + i);
    httplib::Client http("127.0.0.1", server.port());
    http.set_keep_alive(true);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    for (int i = 0; i < images; ++i) {
        // Owners are spread evenly over the ids after first. With 5000 records and 500 images,
        // image 0 goes to first+1, image 1 to first+11, and image 499 to first+4991.
        const int record = first + 1 + i * records / qMax(1, images);
        const QString date = TestArchive::Value(server, QStringLiteral("info"), QStringLiteral("date"),
                                                QStringLiteral("ID=%1").arg(record));
        QByteArray stored = photos.at(i % photos.size());
        // The mask is 1 for images 0 to 24, 2 for 25 to 49, and so on. With 500 images and 25
        // photos that gives masks 1 to 20, so every stored file differs.
        const quint8 mask = quint8(1 + i / photos.size());
        // The first byte is replaced by the mask and every later byte is XORed with it. Identical
        // photos therefore never produce identical stored bytes.
        stored[0] = char(mask);
        for (qsizetype b = 1; b < stored.size(); ++b)
            stored[b] = char(quint8(stored[b]) ^ mask);
        const int image = TestArchive::Insert(server, QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname='New Image',"
                                                                     "imgdate='%2',filelen=%3,imgorder=1,addperson=1001")
                                                          .arg(record).arg(today).arg(stored.size()));
        // The date parameter is year plus month of the record's date, so "2023-07-15" gives
        // "202307".
        const auto reply = http.Post(QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3")
                                         .arg(date.left(4) + date.mid(5, 2)).arg(record).arg(image).toStdString(),
                                     stored.constData(), size_t(stored.size()), "application/octet-stream");
        // An upload counts only if the insert gave an id and the server's reply body equals the
        // byte count sent.
        if (image <= 0 || !reply || reply->body != std::to_string(stored.size())) {
            std::fprintf(stderr, "upload %d failed\n", i);
            return 1;
        }
    }

    // All MEDIFOLIO_ variables are removed from the children's environment, so only the arguments
    // passed to timed() steer the commands.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
        if (key.startsWith(QLatin1String("MEDIFOLIO_")))
            env.remove(key);
    }
    QTemporaryDir work;
    const QString archive = work.filePath(QStringLiteral("backup.tar"));
    const QString dir = server.dataDir();
    std::printf("data folder: %s (%d records, %d images added to the demo)\n",
                qPrintable(QStringLiteral("%1 MB").arg(folderBytes(dir) / 1048576.0, 0, 'f', 1)), records, images);
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    // The backup reads the live data folder while the demo server is still running.
    const double backup = timed({QStringLiteral("backup"), QStringLiteral("--data"), dir, QStringLiteral("--to"), archive}, env);
    std::printf("backup (server running, idle): %.2f s, archive %.1f MB\n", backup, QFileInfo(archive).size() / 1048576.0);
    const double restore = timed({QStringLiteral("restore"), QStringLiteral("--from"), archive, QStringLiteral("--data"),
                                  work.filePath(QStringLiteral("restored"))},
                                 env);
    std::printf("restore: %.2f s\n", restore);
    // The check runs on the restored copy, not the original folder.
    const double check = timed({QStringLiteral("check"), QStringLiteral("--data"), work.filePath(QStringLiteral("restored"))}, env);
    std::printf("check: %.2f s\n", check);
    // The server is stopped before the migration, which reads the same data folder.
    server.stop();
    if (!mariaDbUrl.isEmpty()) {
        QProcessEnvironment withPassword = env;
        withPassword.insert(QStringLiteral("MEDIFOLIO_DB_PASSWORD"), mariaDbPassword);
        // A random hexadecimal suffix of up to 30 bits gives each run its own target name.
        const QString target = mariaDbUrl + QStringLiteral("_bench%1").arg(QRandomGenerator::global()->bounded(1u << 30), 0, 16);
        const double migrate = timed({QStringLiteral("migrate"), QStringLiteral("--data"), dir, QStringLiteral("--to"), target},
                                     withPassword);
        std::printf("migrate to MariaDB (rows copied and verified): %.2f s\n", migrate);
    } else {
        std::printf("migrate: not timed (no MEDIFOLIO_TEST_MARIADB_URL)\n");
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
