// backup, restore and check against a real server: a backup taken while
// eight writers add records and upload images restores into a folder that
// passes check and holds every write answered before the backup began;
// check names missing, orphan and wrong-sized files; restore refuses to
// overwrite a folder and refuses a damaged archive.
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "images/imagecache.h"
#include "maintenance/maintenancedb.h"
#include "maintenance/maintenancetar.h"
#include "maintenancefixture.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

using namespace MaintenanceFixture;
using Clock = std::chrono::steady_clock;

namespace {

// One write the server acknowledged, recorded by a writer thread and later compared with the
// moment the backup started.
struct Answered
{
    qint64 record = 0;
    qint64 image = 0; // 0: a record without an image
    // Taken after the last reply of the write, which is the upload when there is an image, so
    // "before the backup" is judged on the full write.
    Clock::time_point at;
    QString month; // yyyyMM of the record's date
};

// "new N" -> N, else -1.
qint64 newId(const std::string &body)
{
    // e.g. "new17" gives 17, and text not starting with "new" gives -1. "newabc" gives 0, which
    // callers also treat as a failure because they test for <= 0.
    const QString text = QString::fromStdString(body);
    return text.startsWith(QLatin1String("new")) ? text.mid(3).toLongLong() : -1;
}

// The IDs of a table in a restored archive database.
QSet<qint64> ids(const QString &database, const QString &table)
{
    // On an open or select failure only a warning is printed and the set stays empty, so the
    // caller's contains() checks fail.
    MaintenanceDb db;
    QString error;
    QList<QVariantList> rows;
    QSet<qint64> out;
    if (!db.open(DatabaseUrl::sqliteFile(database), MaintenanceDb::Access::ReadOnly, &error)
        || !db.select(QStringLiteral("SELECT ID FROM %1").arg(table), {}, &rows, &error))
        qWarning("%s", qPrintable(error));
    for (const QVariantList &row : rows)
        out.insert(row.value(0).toLongLong());
    return out;
}

QJsonObject manifestOf(const QString &archive)
{
    // An unreadable file or an archive without manifest.json gives an empty object, so the
    // caller's comparisons fail.
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TarReader tar(&file);
    TarReader::Entry entry;
    bool end = false;
    QString error;
    // Entries are read in order, each entry's content is collected, and the first entry named
    // manifest.json is parsed and returned.
    while (tar.next(&entry, &end, &error)) {
        QByteArray bytes;
        tar.readContent(entry, [&](const char *data, qint64 n) { bytes.append(data, n); return true; }, &error);
        if (entry.name == QLatin1String("manifest.json"))
            return QJsonDocument::fromJson(bytes).object();
    }
    return {};
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    // Runs the whole test once under each --auth mode.
    void backupWhileWriting_data()
    {
        QTest::addColumn<QString>("auth");
        QTest::newRow("token mode") << QStringLiteral("token");
        QTest::newRow("session mode") << QStringLiteral("sessions");
    }

    void backupWhileWriting()
    {
        QFETCH(QString, auth);
        ServerLauncher server(ServerLauncher::Empty, {QStringLiteral("--auth"), auth});
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // In session mode the token is also put in front of the upload body; in token mode only
        // statements carry it.
        const bool sessions = server.sessions();
        const std::string token = server.token().toStdString();

        // Photo-sized and capture-sized pictures, made once.
        const QList<QByteArray> jpegs = {RealData::CameraPhotoJpeg(1920, 1080, 3),
                                         [] {
                                             QByteArray bytes;
                                             QBuffer buffer(&bytes);
                                             buffer.open(QIODevice::WriteOnly);
                                             RealData::ScreenCapture(1366, 768, 2).save(&buffer, "JPG", 85);
                                             return bytes;
                                         }()};
        const QDate today = QDate::currentDate();

        // State shared with the writers: stop and failures are atomic, and answered is guarded by
        // mutex.
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        QMutex mutex;
        QList<Answered> answered;
        std::vector<std::thread> writers;
        // The threads capture these locals by reference, so they must be joined before the locals
        // go out of scope; the scope guard below makes sure of this on an early return.
        for (int w = 0; w < 8; ++w) {
            writers.emplace_back([&, w] {
                // Each writer has its own httplib client and so its own connection.
                httplib::Client http("127.0.0.1", server.port());
                http.set_tcp_nodelay(true);
                http.set_keep_alive(true);
                http.set_read_timeout(60);
                for (int n = 0; !stop; ++n) {
                    // The serial is unique per writer for up to 100000 writes: writer 3, write 7
                    // gives 300007.
                    const int serial = w * 100000 + n;
                    // serial % 3 spreads the records over this month and the two before it; 300007
                    // % 3 = 1, so that record is dated one month back.
                    const QDate date = today.addMonths(-(serial % 3));
                    const auto record = http.Post("/medfoldir/medifolio.php",
                                                  token + RecordInsert(serial, 101, date.toString(Qt::ISODate)).toStdString(),
                                                  "text/plain; charset=UTF-8");
                    const qint64 recordId = record ? newId(record->body) : -1;
                    // A failed write is counted and not recorded; the test later requires zero
                    // failures.
                    if (recordId <= 0) {
                        ++failures;
                        continue;
                    }
                    const QString month = date.toString(QStringLiteral("yyyyMM"));
                    Answered done{recordId, 0, Clock::now(), month};
                    // Every other record gets an image, alternating between the two pictures: n =
                    // 0, 2, 4 picks index 0, 1, 0.
                    if (n % 2 == 0) {
                        // The mask byte is 0x11 + w, so the stored bytes differ from writer to
                        // writer.
                        const QByteArray stored = MaskStoredImage(jpegs.at(n / 2 % jpegs.size()), quint8(0x11 + w));
                        const auto row = http.Post(
                            "/medfoldir/medifolio.php",
                            token + ImageInsert(recordId, stored.size(), 1, 101, today.toString(Qt::ISODate)).toStdString(),
                            "text/plain; charset=UTF-8");
                        const qint64 imageId = row ? newId(row->body) : -1;
                        // The date parameter is the record's month, matching the
                        // image/yyyyMM/record/image.jpg path read back later.
                        const std::string path = QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3")
                                                     .arg(date.toString(QStringLiteral("yyyyMM")))
                                                     .arg(recordId)
                                                     .arg(imageId)
                                                     .toStdString();
                        const std::string body = (sessions ? token : std::string()) + stored.toStdString();
                        if (imageId <= 0) {
                            ++failures;
                            continue;
                        }
                        const auto upload = http.Post(path, body, "application/octet-stream");
                        // The server answers an upload with the byte count it stored, which is
                        // compared with the size as a decimal string.
                        if (!upload || upload->body != std::to_string(stored.size())) {
                            ++failures;
                            continue;
                        }
                        // Replaced, so the timestamp now covers the upload's reply too.
                        done = {recordId, imageId, Clock::now(), month};
                    }
                    QMutexLocker lock(&mutex);
                    answered.append(done);
                }
            });
        }
        // Stops and joins the writers if a QVERIFY returns early; after writers.clear() it has
        // nothing left to join.
        const auto joinWriters = qScopeGuard([&] {
            stop = true;
            for (std::thread &writer : writers)
                writer.join();
        });
        // Let the archive grow, then back it up while the writers go on.
        QTRY_VERIFY_WITH_TIMEOUT([&] { QMutexLocker lock(&mutex); return answered.size() >= 40; }(), 60000);
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("backup.tar"));
        // Taken just before the backup command: any write answered before this point must be in
        // the archive.
        const Clock::time_point started = Clock::now();
        QString output;
        const int backup = server.admin({QStringLiteral("backup"), QStringLiteral("--to"), archive}, &output);
        // The writers are stopped only after the backup returns, so they keep writing through the
        // whole backup.
        stop = true;
        for (std::thread &writer : writers)
            writer.join();
        writers.clear();
        QVERIFY2(backup == 0, qPrintable(output));
        QCOMPARE(failures.load(), 0);

        // Every record and account is in it: for its owner only.
        QCOMPARE(QFileInfo(archive).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        // No working folder is left beside the archive.
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("backup.tar")});

        const QString restored = work.filePath(QStringLiteral("restored"));
        const CommandResult restore = Run({QStringLiteral("restore"), QStringLiteral("--from"), archive,
                                           QStringLiteral("--data"), restored});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
        const CommandResult check = Run({QStringLiteral("check"), QStringLiteral("--data"), restored});
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));

        // The restored records and images are read from the SQLite file medifolio.db inside the
        // restored folder.
        const QString database = restored + QStringLiteral("/medifolio.db");
        const QSet<qint64> records = ids(database, QStringLiteral("info"));
        const QSet<qint64> images = ids(database, QStringLiteral("saveimg"));
        int before = 0;
        for (const Answered &write : std::as_const(answered)) {
            // Writes answered at or after the start may or may not be in the archive, so they are
            // not checked.
            if (write.at >= started)
                continue;
            ++before;
            QVERIFY2(records.contains(write.record), qPrintable(QString::number(write.record)));
            if (write.image > 0)
                QVERIFY2(images.contains(write.image), qPrintable(QString::number(write.image)));
        }
        // The 40 writes awaited before the backup started all count here.
        QVERIFY(before >= 40);
        // The manifest counts what the restored database holds.
        const QJsonObject manifest = manifestOf(archive);
        // The manifest's row count for info must equal the number of IDs found after restoring.
        QCOMPARE(manifest.value("tables").toObject().value("medifolio.db").toObject().value("info").toInteger(),
                 qint64(records.size()));
        QCOMPARE(manifest.value("schema_version").toInt(), 2);

        // What the restored folder serves is what was stored.
        ServedFolder served(restored);
        QVERIFY2(served.isRunning(), qPrintable(served.errorString()));
        // The first image write answered before the backup; Answered{} if there is none, which the
        // next check rejects.
        const Answered sample = [&] {
            for (const Answered &write : std::as_const(answered)) {
                if (write.image > 0 && write.at < started)
                    return write;
            }
            return Answered{};
        }();
        QVERIFY(sample.image > 0);
        const QString path = QStringLiteral("image/%1/%2/%3.jpg").arg(sample.month).arg(sample.record).arg(sample.image);
        // The restored folder's image is compared with the file the live server stored.
        QFile original(server.dataDir() + QLatin1Char('/') + path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(served.image(path), original.readAll());
        // The tag column must read the same from the restored folder as from the live server.
        QCOMPARE(served.statement(QStringLiteral("SELECT tag FROM info WHERE ID=%1").arg(sample.record)),
                 TestArchive::Statement(server, QStringLiteral("SELECT tag FROM info WHERE ID=%1").arg(sample.record)));
    }

    void backupRefuses()
    {
        ServerLauncher server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir work;
        // An existing file is never overwritten.
        const QString existing = work.filePath(QStringLiteral("last-night.tar"));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("yesterday's backup");
        file.close();
        QString output;
        // Exit code 1 with a message naming the existing file, whose bytes stay as written.
        QCOMPARE(server.admin({QStringLiteral("backup"), QStringLiteral("--to"), existing}, &output), 1);
        QVERIFY2(output.contains(QLatin1String("exists")), qPrintable(output));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("yesterday's backup"));

        // A folder without an archive: an error, and no file written.
        const QString archive = work.filePath(QStringLiteral("none.tar"));
        // A data folder that does not exist.
        const CommandResult none = Run({QStringLiteral("backup"), QStringLiteral("--data"),
                                        work.filePath(QStringLiteral("no-such-folder")), QStringLiteral("--to"), archive});
        QCOMPARE(none.exitCode, 1);
        QVERIFY(none.err.contains(QLatin1String("error:")));
        // A MariaDB that does not answer: an error, and no file written.
        const CommandResult down = Run({QStringLiteral("backup"), QStringLiteral("--data"), server.dataDir(),
                                        QStringLiteral("--db"), QStringLiteral("mysql://medifolio@127.0.0.1:1/medifolio"),
                                        QStringLiteral("--to"), archive});
        QCOMPARE(down.exitCode, 1);
        QVERIFY2(down.err.contains(QLatin1String("error:")), qPrintable(down.err));
        // Neither failed run leaves none.tar or any working file behind.
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("last-night.tar")});
    }

    void checkFindsDamage()
    {
        ServerLauncher server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString date = QDate::currentDate().toString(Qt::ISODate);
        const QString month = QDate::currentDate().toString(QStringLiteral("yyyyMM"));
        // One masked photo, uploaded for each of the four records.
        const QByteArray stored = MaskStoredImage(RealData::CameraPhotoJpeg(1920, 1080, 5), 0x42);
        QList<QString> paths;
        for (int i = 0; i < 4; ++i) {
            const int record = TestArchive::Insert(server, RecordInsert(i, 101, date));
            const int image = TestArchive::Insert(server, ImageInsert(record, stored.size(), 1, 101, date));
            QVERIFY(record > 0 && image > 0);
            const QString path = QStringLiteral("image/%1/%2/%3.jpg").arg(month).arg(record).arg(image);
            httplib::Client http("127.0.0.1", server.port());
            http.set_tcp_nodelay(true);
            const std::string body = (server.sessions() ? server.token().toStdString() : std::string()) + stored.toStdString();
            const auto upload = http.Post(QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3")
                                              .arg(month).arg(record).arg(image).toStdString(),
                                          body, "application/octet-stream");
            QVERIFY(upload && upload->body == std::to_string(stored.size()));
            paths << path;
        }
        // A deleted row without its file is no problem.
        const int gone = TestArchive::Insert(server, RecordInsert(9, 101, date));
        // A 5000-byte image row that never had a file, then marked deleted; check must not report
        // it.
        const int deleted = TestArchive::Insert(server, ImageInsert(gone, 5000, 1, 101, date));
        QCOMPARE(TestArchive::Statement(server, QStringLiteral("UPDATE saveimg SET del=1 WHERE ID=%1").arg(deleted)),
                 QStringLiteral("updateok"));

        QString output;
        // Before any damage, check passes.
        QCOMPARE(server.admin({QStringLiteral("check")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("check passed")), qPrintable(output));

        const QString root = server.dataDir() + QLatin1Char('/');
        // Damage: the first image is removed, the second is cut by one byte, an orphan file
        // 999999.jpg is placed under the record "gone", and the third image is replaced by a link
        // below. The fourth stays intact.
        QVERIFY(QFile::remove(root + paths.at(0)));
        QVERIFY(QFile::resize(root + paths.at(1), stored.size() - 1));
        const QString orphan = QStringLiteral("image/%1/%2/999999.jpg").arg(month).arg(gone);
        QDir().mkpath(QFileInfo(root + orphan).absolutePath());
        QFile extra(root + orphan);
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write(stored);
        extra.close();
        // A link in an image's place, to a file of the right size outside
        // the store: never taken for the image.
        const QString outside = server.dataDir() + QStringLiteral("/outside.jpg");
        QVERIFY(QFile::rename(root + paths.at(2), outside));
        QVERIFY(QFile::link(outside, root + paths.at(2)));

        // Each kind of damage must be named, and the intact fourth image must not be mentioned.
        QCOMPARE(server.admin({QStringLiteral("check")}, &output), 1);
        const QStringList expected = {paths.at(0) + QStringLiteral(" is missing"),
                                      paths.at(1) + QStringLiteral(" has %1 bytes, the row says %2").arg(stored.size() - 1).arg(stored.size()),
                                      QStringLiteral("orphan file ") + orphan,
                                      paths.at(2) + QStringLiteral(" is not a regular file")};
        for (const QString &line : expected)
            QVERIFY2(output.contains(line), qPrintable(line + QStringLiteral("\n---\n") + output));
        QVERIFY2(!output.contains(paths.at(3)), qPrintable(output));

        // The backup holds neither the link nor what it points to.
        QTemporaryDir work;
        const QString archive = work.filePath(QStringLiteral("damaged.tar"));
        // The backup still succeeds on the damaged store.
        QCOMPARE(server.admin({QStringLiteral("backup"), QStringLiteral("--to"), archive, QStringLiteral("--wait"),
                               QStringLiteral("0")},
                              &output),
                 0);
        QVERIFY2(output.contains(paths.at(2) + QLatin1Char(')')), qPrintable(output)); // warned as missing
        const QJsonObject manifest = manifestOf(archive);
        const QJsonArray missing = manifest.value("images").toObject().value("missing").toArray();
        // Both the linked image and the removed one are listed as missing in the manifest.
        QVERIFY(missing.contains(paths.at(2)) && missing.contains(paths.at(0)));
    }

    void restoreRefuses_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        // Each row gives a kind of damage and the text the restore error must contain.
        QTest::newRow("folder not empty") << QStringLiteral("occupied") << QStringLiteral("is not empty");
        QTest::newRow("image bytes changed") << QStringLiteral("flip") << QStringLiteral("differs from its manifest");
        QTest::newRow("archive cut short") << QStringLiteral("truncate") << QStringLiteral("the archive ends inside");
        QTest::newRow("not an archive") << QStringLiteral("garbage") << QStringLiteral("damaged archive header");
    }

    void restoreRefuses()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        // Static, so the first row builds the good archive once and later rows reuse it; the
        // folder lives until the program exits.
        static QTemporaryDir work;
        static QString archive;
        // The archive path is empty only on the first call.
        if (archive.isEmpty()) {
            ServerLauncher server;
            QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
            const QString date = QDate::currentDate().toString(Qt::ISODate);
            const QByteArray stored = MaskStoredImage(RealData::CameraPhotoJpeg(1920, 1080, 7), 0x24);
            const int record = TestArchive::Insert(server, RecordInsert(1, 101, date));
            const int image = TestArchive::Insert(server, ImageInsert(record, stored.size(), 1, 101, date));
            httplib::Client http("127.0.0.1", server.port());
            http.set_tcp_nodelay(true);
            const std::string body = (server.sessions() ? server.token().toStdString() : std::string()) + stored.toStdString();
            // Only a reply is required here; the stored byte count is not compared.
            QVERIFY(http.Post(QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3")
                                  .arg(QDate::currentDate().toString(QStringLiteral("yyyyMM"))).arg(record).arg(image).toStdString(),
                              body, "application/octet-stream"));
            archive = work.filePath(QStringLiteral("good.tar"));
            QString output;
            QVERIFY2(server.admin({QStringLiteral("backup"), QStringLiteral("--to"), archive}, &output) == 0, qPrintable(output));
        }
        QFile good(archive);
        QVERIFY(good.open(QIODevice::ReadOnly));
        // Each row starts from a fresh copy of the good archive's bytes.
        QByteArray bytes = good.readAll();
        QString from = archive;
        const QString target = work.filePath(damage);
        // "occupied" restores the good archive into a folder that already holds a file.
        if (damage == QLatin1String("occupied")) {
            QVERIFY(QDir().mkpath(target));
            QFile keep(target + QStringLiteral("/notes.txt"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.write("keep me");
        } else {
            if (damage == QLatin1String("flip")) {
                // A byte in the middle of the photo (the largest entry).
                bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
            } else if (damage == QLatin1String("truncate")) {
                // Keeps only the first half of the archive.
                bytes.truncate(bytes.size() / 2);
            } else {
                // A JPEG in place of a tar archive.
                bytes = RealData::CameraPhotoJpeg(640, 480, 1);
            }
            // The damaged copy is written to <damage>.tar, and the file is closed when out leaves
            // this block, before the restore runs.
            from = work.filePath(damage + QStringLiteral(".tar"));
            QFile out(from);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        const CommandResult restore = Run({QStringLiteral("restore"), QStringLiteral("--from"), from,
                                           QStringLiteral("--data"), target});
        QCOMPARE(restore.exitCode, 1);
        // The error must carry both the "error: " prefix and the row's reason.
        QVERIFY2(restore.err.contains(QLatin1String("error: ")) && restore.err.contains(reason), qPrintable(restore.err));
        if (damage == QLatin1String("occupied")) {
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("notes.txt")});
        } else {
            // Nothing of a refused archive is left behind.
            QVERIFY2(!QFileInfo::exists(target), qPrintable(restore.err));
            // Into an empty folder that exists: the folder stays, empty.
            QVERIFY(QDir().mkpath(target));
            // Restoring into an existing empty folder also fails, and the folder stays in place
            // and empty.
            const CommandResult intoEmpty = Run({QStringLiteral("restore"), QStringLiteral("--from"), from,
                                                 QStringLiteral("--data"), target});
            QCOMPARE(intoEmpty.exitCode, 1);
            QVERIFY(QFileInfo(target).isDir());
            QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        }
        // The good archive restores into a new folder.
        if (damage == QLatin1String("garbage")) {
            const CommandResult ok = Run({QStringLiteral("restore"), QStringLiteral("--from"), archive,
                                          QStringLiteral("--data"), work.filePath(QStringLiteral("fresh"))});
            QVERIFY2(ok.exitCode == 0, qPrintable(ok.err));
        }
    }
};

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
