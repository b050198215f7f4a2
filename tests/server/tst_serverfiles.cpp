// Files and the other endpoints of a real medifolio-server: image upload
// and download, refused uploads, path traversal, the version file, the
// forum look-up with salted hashes, the body limit, the admin commands and
// the demo data set.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include "buildconfig.h"
#include "codec/md5.h"
#include "images/imagecache.h"
#include "serverclient.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"

namespace {

// Every file below the data folder except the databases and the log, with
// its size: what an upload or a request may have written.
QMap<QString, qint64> filesOf(const QString &dir)
{
    // Maps each path, relative to the folder, to its size. Comparing two calls finds any file
    // added, removed or resized by a request.
    QMap<QString, qint64> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = info.fileName();
        // startsWith also skips files whose names only begin with the database names. The log is
        // skipped because it grows with every request.
        if (name.startsWith(QLatin1String("medifolio.db")) || name.startsWith(QLatin1String("forum.db"))
            || name == QLatin1String("server.log"))
            continue;
        files.insert(QDir(dir).relativeFilePath(info.filePath()), info.size());
    }
    return files;
}

// Bytes that do not compress, between a JPEG's first and last marker: a
// photo's size without a photo's cost.
QByteArray noiseJpeg(qsizetype size, quint32 seed)
{
    // The generator is seeded, so a seed gives the same bytes on every run. Each byte is the low 8
    // bits of one 32-bit draw. Size must be at least 4 so that the end marker does not overwrite
    // the start marker.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random.generate() & 0xFF);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    bytes[2] = char(0xFF);
    bytes[size - 2] = char(0xFF);
    bytes[size - 1] = char(0xD9);
    return bytes;
}

// Text that a form or multipart parser would take apart: separators,
// escapes, a boundary line and a part header. ASCII, no quote, no backslash.
QByteArray formLikeText(qsizetype size)
{
    // The piece is repeated until it reaches size, then cut to exactly size bytes. A size of 0
    // gives an empty array.
    static const QByteArray piece = "a=1&b=%41+c;\r\n--xyz\r\nContent-Disposition: form-data; name=f\r\n\r\n";
    QByteArray text;
    while (text.size() < size)
        text += piece;
    text.truncate(size);
    return text;
}

// Content-Type lines to try: none, the client's two labels, the old
// client's form label, multipart with and without a boundary, and others.
const QList<QByteArray> kContentTypes = {"", "text/plain; charset=UTF-8", "application/octet-stream",
                                         "application/x-www-form-urlencoded", "multipart/form-data; boundary=xyz",
                                         "multipart/form-data", "image/jpeg", "x-unknown/whatever"};

// The small server's body limit: 1,048,576 bytes.
constexpr int kSmallLimit = 1024 * 1024;

// Gives a fixed, repeatable pattern instead of random bytes. For example, i=1 gives 138 and i=2
// gives 269 & 0xFF = 13. The same size-of-4 minimum as noiseJpeg applies.
QByteArray sampleJpeg(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) & 0xFF);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    bytes[2] = char(0xFF);
    bytes[size - 2] = char(0xFF);
    bytes[size - 1] = char(0xD9);
    return bytes;
}

} // namespace

class TestServerFiles : public QObject
{
    Q_OBJECT

private:
    // The main server, started once for the whole test case. m_client sends its requests to it.
    std::unique_ptr<ServerLauncher> m_server;
    std::unique_ptr<ServerClient> m_client;
    // A server with a body limit of kSmallLimit, and one record of it.
    std::unique_ptr<ServerLauncher> m_small;
    std::unique_ptr<ServerClient> m_smallClient;
    qint64 m_smallRecord = 0; // dated 2026-03-15
    // Upload paths for this record use its month, and m_otherRecord's month differs from it.
    // refusedUploads uses that to build a row that belongs to another record.
    qint64 m_record = 0;      // dated 2026-03-15
    qint64 m_otherRecord = 0; // dated 2026-03-20

    // Inserts an image row for the record and returns its ID. filelen is the byte count that an
    // upload to the row must match exactly; refusedUploads shows that one byte short or over is
    // refused.
    qint64 imageRow(qint64 record, int filelen)
    {
        return m_client->insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='New Image',filelen=%2,"
                                               "imgorder=1,imgdate='2026-04-02',addperson=11")
                                    .arg(record).arg(filelen));
    }

    // date is the record's year and month as six digits, pid the record ID and imgid the image row
    // ID.
    static QString uploadPath(const QString &date, qint64 pid, qint64 imgid)
    {
        return QStringLiteral("/medfoldir/img.php?date=%1&pid=%2&imgid=%3").arg(date).arg(pid).arg(imgid);
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<ServerLauncher>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_client = std::make_unique<ServerClient>(*m_server);
        // %1 is the record's date. That date, not the image's imgdate, decides the month folder
        // used in upload and download paths.
        const QString insert = QStringLiteral("INSERT INTO info SET name='x',sex=1,age=1,number='1',type=1,secret=0,zhenduan='',"
                                              "tag='',departmentnum=1,docname='',addperson=11,changenum=changenum+1,date='%1'");
        m_record = m_client->insert(insert.arg(QStringLiteral("2026-03-15")));
        m_otherRecord = m_client->insert(insert.arg(QStringLiteral("2026-03-20")));
        QVERIFY(m_record > 0 && m_otherRecord > 0);
        // A file outside the image folder that no request may read.
        QFile secret(m_server->dataDir() + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("TOPSECRET");
    }

    void uploadThenDownload()
    {
        const QByteArray jpeg = sampleJpeg(5000);
        // The bytes are masked before sending. The server stores what it receives, so downloads
        // are compared with the masked body, not the plain JPEG.
        const QByteArray body = MaskStoredImage(jpeg, 0x5A);
        const qint64 image = imageRow(m_record, int(body.size()));
        QVERIFY(image > 0);
        // The month is the record's (March), not the upload's (April).
        const HttpReply stored = m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), body);
        QCOMPARE(stored.status, 200);
        // A stored upload answers with its byte count in decimal.
        QCOMPARE(stored.body, QByteArray::number(body.size()));

        const QString url = QStringLiteral("/medfoldir/image/202603/%1/%2.jpg").arg(m_record).arg(image);
        const HttpReply viaPost = m_client->post(url, QByteArray());
        QCOMPARE(viaPost.status, 200);
        QCOMPARE(viaPost.body, body);
        QCOMPARE(m_client->get(url).body, body);
        // An image ID 1000 above the new row has no stored file, so the download gets 404.
        QCOMPARE(m_client->get(QStringLiteral("/medfoldir/image/202603/%1/%2.jpg").arg(m_record).arg(image + 1000)).status, 404);

        // An image is stored once: a second upload to the same row is
        // refused and the stored bytes stay.
        const QByteArray again = MaskStoredImage(jpeg, 0x33);
        const HttpReply second = m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), again);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray("0"));
        QCOMPARE(m_client->get(url).body, body);
    }

    // The placeholders are filled in by refusedUploads. 800 matches the filelen of the rows it
    // creates. Rows expecting 200 are well formed but match no storable row. Rows expecting 400
    // have a malformed or missing parameter. Both kinds answer "0".
    void refusedUploads_data()
    {
        QTest::addColumn<QString>("path"); // {rec} record, {other} other record, {row} image row, {del} deleted row
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<int>("status");
        const int n = 800;
        QTest::newRow("no such row") << "date=202603&pid={rec}&imgid=999999" << n << 200;
        QTest::newRow("row of another record") << "date=202603&pid={other}&imgid={row}" << n << 200;
        QTest::newRow("wrong month") << "date=202604&pid={rec}&imgid={row}" << n << 200;
        QTest::newRow("size one short") << "date=202603&pid={rec}&imgid={row}" << n - 1 << 200;
        QTest::newRow("size one over") << "date=202603&pid={rec}&imgid={row}" << n + 1 << 200;
        QTest::newRow("deleted row") << "date=202603&pid={rec}&imgid={del}" << n << 200;
        QTest::newRow("empty body") << "date=202603&pid={rec}&imgid={row}" << 0 << 200;
        QTest::newRow("date with dash") << "date=2026-03&pid={rec}&imgid={row}" << n << 400;
        QTest::newRow("month 13") << "date=202613&pid={rec}&imgid={row}" << n << 400;
        QTest::newRow("pid zero") << "date=202603&pid=0&imgid={row}" << n << 400;
        QTest::newRow("pid negative") << "date=202603&pid=-{rec}&imgid={row}" << n << 400;
        QTest::newRow("pid leading zero") << "date=202603&pid=0{rec}&imgid={row}" << n << 400;
        QTest::newRow("imgid text") << "date=202603&pid={rec}&imgid=abc" << n << 400;
        QTest::newRow("imgid too large") << "date=202603&pid={rec}&imgid=99999999999" << n << 400;
        QTest::newRow("key missing") << "date=202603&pid={rec}" << n << 400;
        QTest::newRow("date traversal") << "date=..%2F..%2F..&pid={rec}&imgid={row}" << n << 400;
        QTest::newRow("pid traversal") << "date=202603&pid=..%2F..&imgid={row}" << n << 400;
    }

    void refusedUploads()
    {
        QFETCH(QString, path);
        QFETCH(int, bodySize);
        QFETCH(int, status);
        // Static, so the live row and the deleted row are created once and shared by every data
        // row. Because no upload here succeeds, the live row stays empty for each case.
        static qint64 row = 0, deletedRow = 0;
        if (!row) {
            row = imageRow(m_record, 800);
            deletedRow = imageRow(m_record, 800);
            QCOMPARE(m_client->query(QStringLiteral("UPDATE saveimg SET del=1 WHERE ID=%1").arg(deletedRow)).text(),
                     QStringLiteral("updateok"));
        }
        const QMap<QString, qint64> before = filesOf(m_server->dataDir());
        QString query = path;
        query.replace(QLatin1String("{rec}"), QString::number(m_record))
            .replace(QLatin1String("{other}"), QString::number(m_otherRecord))
            .replace(QLatin1String("{row}"), QString::number(row))
            .replace(QLatin1String("{del}"), QString::number(deletedRow));
        // sampleJpeg needs at least 4 bytes, so the body is built from max(bodySize, 4) bytes and
        // then cut. For example, bodySize 0 builds 4 bytes and sends none, and 799 sends one byte
        // short of filelen 800.
        const HttpReply reply = m_client->post(QStringLiteral("/medfoldir/img.php?") + query,
                                               MaskStoredImage(sampleJpeg(qMax(bodySize, 4)), 7).left(bodySize));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, QByteArray("0"));
        // A refused upload must leave the data folder exactly as it was, with no partial or empty
        // file.
        QCOMPARE(filesOf(m_server->dataDir()), before);
    }

    void pathTraversal_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("dot dot") << QByteArray("/medfoldir/image/../secret.txt");
        QTest::newRow("dot dot deep") << QByteArray("/medfoldir/image/202603/1/../../../secret.txt");
        QTest::newRow("encoded dots") << QByteArray("/medfoldir/image/%2e%2e/secret.txt");
        QTest::newRow("encoded slash") << QByteArray("/medfoldir/image/..%2f..%2fsecret.txt");
        QTest::newRow("double encoded") << QByteArray("/medfoldir/image/%252e%252e/secret.txt");
        QTest::newRow("absolute") << QByteArray("/medfoldir/image//etc/passwd");
        QTest::newRow("jpg name traversal") << QByteArray("/medfoldir/image/202603/1/..%2f..%2f..%2fsecret.txt.jpg");
        QTest::newRow("database") << QByteArray("/medfoldir/image/../medifolio.db");
        QTest::newRow("version traversal") << QByteArray("/medfoldir/update/../secret.txt");
        QTest::newRow("data root") << QByteArray("/medfoldir/secret.txt");
        QTest::newRow("backslashes") << QByteArray("/medfoldir/image/..\\..\\secret.txt");
    }

    // Each target is tried with GET and with POST. Either 404 or 400 is accepted. The reply must
    // contain neither the marker file nor the header text that starts an SQLite database file, and
    // no request may write to the data folder.
    void pathTraversal()
    {
        QFETCH(QByteArray, target);
        const QMap<QString, qint64> before = filesOf(m_server->dataDir());
        for (const QByteArray &method : {QByteArray("GET"), QByteArray("POST")}) {
            const HttpReply reply = m_client->raw(method, target);
            QVERIFY2(reply.status == 404 || reply.status == 400, qPrintable(QString::number(reply.status)));
            QVERIFY(!reply.body.contains("TOPSECRET"));
            QVERIFY(!reply.body.contains("SQLite format"));
        }
        QCOMPARE(filesOf(m_server->dataDir()), before);
    }

    // The version is built from the build's major, minor and revision numbers. The file has four
    // '*'-separated fields and must read the same by POST and GET.
    void versionFile()
    {
        const QString version = QStringLiteral("%1.%2.%3").arg(MEDIFOLIO_CFG_VERSION_MAJOR).arg(MEDIFOLIO_CFG_VERSION_MINOR).arg(MEDIFOLIO_CFG_VERSION_REVISION);
        for (const HttpReply &reply : {m_client->post(QStringLiteral("/medfoldir/update/ver.ini"), QByteArray()),
                                       m_client->get(QStringLiteral("/medfoldir/update/ver.ini"))}) {
            QCOMPARE(reply.status, 200);
            const QStringList fields = reply.text().split(QLatin1Char('*'));
            QCOMPARE(fields.size(), 4);
            QCOMPARE(fields.at(0), version);
        }
    }

    // An ASCII pair, a password with a trailing space, a non-ASCII password, and a non-ASCII
    // username whose password holds both kinds of quote.
    void forumLookup_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << QStringLiteral("alice") << QStringLiteral("secret1");
        QTest::newRow("trailing space") << QStringLiteral("bob") << QStringLiteral("pass ");
        QTest::newRow("chinese password") << QStringLiteral("chen") << QStringLiteral("病例2024");
        QTest::newRow("chinese name") << QStringLiteral("王医生") << QStringLiteral("it's \"x\"");
    }

    void forumLookup()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        // Static and incremented before use, so the first row uses 5001 and each row gets a uid
        // that was not used before.
        static int uid = 5000;
        ++uid;
        QTemporaryFile passwordFile;
        QVERIFY(passwordFile.open());
        // The password is passed in a file with a trailing newline. The hash checked below uses
        // the password untouched, so the newline must be dropped and the trailing space kept.
        passwordFile.write(password.toUtf8() + '\n');
        passwordFile.close();
        QString output;
        QCOMPARE(m_server->admin({"add-forum-member", "--username", username, "--uid", QString::number(uid),
                                  "--password-file", passwordFile.fileName()}, &output), 0);
        // On success the command prints the new member's uid.
        QCOMPARE(output.trimmed(), QString::number(uid));

        const HttpReply reply = m_client->forum(
            QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='%1'").arg(ServerClient::escape(username)));
        QCOMPARE(reply.status, 200);
        const QJsonObject row = QJsonDocument::fromJson(reply.body).array().at(0).toObject();
        QCOMPARE(row.value("uid").toInt(), uid);
        QCOMPARE(row.value("username").toString(), username);
        const QString salt = row.value("salt").toString();
        QCOMPARE(salt.size(), 6);
        // The client's check: Md5Hex(Md5Hex(typed password) + salt).
        QCOMPARE(row.value("password").toString(), Md5Hex(Md5Hex(password) + salt));
        // A different password must give a different hash, so the comparison above cannot pass for
        // any input.
        QVERIFY(row.value("password").toString() != Md5Hex(Md5Hex(password.trimmed() + QStringLiteral("x")) + salt));
    }

    // The forum endpoint answers "noresult" for an unknown member, refuses other tables and any
    // UPDATE with 400, and refuses a plain post of the statement, without what ServerClient::forum
    // adds, with 403.
    void forumEndpointLimits()
    {
        QCOMPARE(m_client->forum(QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='nobody'")).text(),
                 QStringLiteral("noresult"));
        QCOMPARE(m_client->forum(QStringLiteral("SELECT * FROM doctor WHERE number=1")).status, 400);
        QCOMPARE(m_client->forum(QStringLiteral("UPDATE me_ucenter_members SET password='' WHERE uid=1")).status, 400);
        QCOMPARE(m_client->post(QStringLiteral("/medfoldir/discuz.php"), "SELECT uid FROM me_ucenter_members").status, 403);

        // With the forum switched off, the forum endpoint is 404 while the main endpoint still
        // answers.
        ServerLauncher noForum(ServerLauncher::Empty, {"--forum", "off"});
        QVERIFY2(noForum.isRunning(), qPrintable(noForum.errorString()));
        ServerClient client(noForum);
        QCOMPARE(client.forum(QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='a'")).status, 404);
        QCOMPARE(client.query(QStringLiteral("SELECT * FROM doctor WHERE number=1")).text(), QStringLiteral("noresult"));
    }

    // Starts the small-limit server once. Whichever of its two tests runs first starts it, and
    // later calls return at once.
    void startSmallServer()
    {
        if (m_small)
            return;
        m_small = std::make_unique<ServerLauncher>(ServerLauncher::Empty,
                                                   QStringList{"--body-limit", QString::number(kSmallLimit)});
        QVERIFY2(m_small->isRunning(), qPrintable(m_small->errorString()));
        m_smallClient = std::make_unique<ServerClient>(*m_small);
        m_smallRecord = m_smallClient->insert(QStringLiteral(
            "INSERT INTO info SET name='x',addperson=11,changenum=changenum+1,date='2026-03-15'"));
        QVERIFY(m_smallRecord > 0);
    }

    // Bodies are taken raw whatever their label (or none), from just under
    // and over the 8 KB at which the HTTP library caps form bodies up to the
    // server's limit: a statement whose text a form or multipart parser
    // would take apart is stored as sent, an upload is stored and served
    // back byte for byte.
    void rawBodies_data()
    {
        // 8 content types times 3 sizes gives 24 rows, named like "none, 8191".
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("size");
        for (const QByteArray &type : kContentTypes) {
            for (int size : {8191, 8193, kSmallLimit}) {
                const QByteArray name = (type.isEmpty() ? QByteArray("none") : type) + ", " + QByteArray::number(size);
                QTest::newRow(name.constData()) << type << size;
            }
        }
    }

    void rawBodies()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, size);
        startSmallServer();
        ServerClient &client = *m_smallClient;
        const QList<QByteArray> headers =
            contentType.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{"Content-Type: " + contentType};

        // The token goes directly before the statement, with no separator.
        const QByteArray head = client.token().toUtf8() + "INSERT INTO info SET name='raw',addperson=12,tag='";
        // The statement is exactly size bytes: head, then text, then the closing quote. For
        // example, if the head were 60 bytes, a size of 8191 would leave 8130 bytes of text.
        const QByteArray text = formLikeText(size - head.size() - 1);
        const QByteArray statement = head + text + "'";
        QCOMPARE(statement.size(), size);
        const HttpReply inserted = client.rawPost("/medfoldir/medifolio.php", headers, statement);
        QCOMPARE(inserted.status, 200);
        QVERIFY2(inserted.body.startsWith("new"), inserted.body.left(200).constData());
        const QJsonArray rows = client.rows(QStringLiteral("SELECT tag FROM info WHERE ID=%1").arg(inserted.body.mid(3).toLongLong()));
        // The stored tag must match the text byte for byte. toLatin1 is lossless here because
        // formLikeText is ASCII.
        QCOMPARE(rows.at(0).toObject().value("tag").toString().toLatin1(), text);

        // Seeded with the size, so each size gets its own noise. filelen is set to size, so the
        // masked body is expected to keep the plain length.
        const QByteArray body = MaskStoredImage(noiseJpeg(size, quint32(size)), 0xA5);
        const qint64 image = client.insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='New Image',"
                                                          "filelen=%2,imgorder=1,imgdate='2026-04-02',addperson=11")
                                               .arg(m_smallRecord).arg(size));
        QVERIFY(image > 0);
        const HttpReply stored = client.rawPost(uploadPath(QStringLiteral("202603"), m_smallRecord, image).toLatin1(), headers, body);
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.body, QByteArray::number(size));
        // The download is sent with the same label as the upload, so the labels are checked on
        // both paths.
        const HttpReply fetched = client.rawPost(
            QStringLiteral("/medfoldir/image/202603/%1/%2.jpg").arg(m_smallRecord).arg(image).toLatin1(), headers, QByteArray());
        QCOMPARE(fetched.status, 200);
        QVERIFY(fetched.body == body);
    }

    // One byte over the limit is refused with 413 on every endpoint, with or
    // without a length, and nothing is stored.
    void bodiesOverTheLimit()
    {
        startSmallServer();
        ServerClient &client = *m_smallClient;
        const qint64 image = client.insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='New Image',"
                                                          "filelen=%2,imgorder=1,imgdate='2026-04-02',addperson=11")
                                               .arg(m_smallRecord).arg(kSmallLimit + 1));
        QVERIFY(image > 0);
        const QByteArray head = client.token().toUtf8() + "INSERT INTO info SET name='over',addperson=13,tag='";
        // head + (limit - head) + one quote gives limit + 1 bytes, one over.
        const QByteArray statement = head + formLikeText(kSmallLimit - head.size()) + "'";
        QCOMPARE(statement.size(), kSmallLimit + 1);
        const QByteArray upload = MaskStoredImage(noiseJpeg(kSmallLimit + 1, 7), 0x11);
        // Every endpoint is tried, including the download and version paths, which expect no body
        // at all.
        const QList<QPair<QByteArray, QByteArray>> requests = {
            {"/medfoldir/medifolio.php", statement},
            {"/medfoldir/discuz.php", statement},
            {uploadPath(QStringLiteral("202603"), m_smallRecord, image).toLatin1(), upload},
            {QStringLiteral("/medfoldir/image/202603/%1/%2.jpg").arg(m_smallRecord).arg(image).toLatin1(), upload},
            {"/medfoldir/update/ver.ini", upload},
        };
        const QMap<QString, qint64> files = filesOf(m_small->dataDir());
        // 5 targets times 2 labels times 2 framings gives 20 requests, and each must get 413.
        for (const auto &[target, body] : requests) {
            for (const QByteArray &type : {QByteArray("text/plain; charset=UTF-8"), QByteArray("multipart/form-data; boundary=xyz")}) {
                const HttpReply sized = client.rawPost(target, {"Content-Type: " + type}, body);
                QVERIFY2(sized.status == 413, target + " " + QByteArray::number(sized.status));
                // Chunked: no length announced, the limit is found while reading.
                QByteArray chunked;
                // Splits the body into 64 KiB chunks, each with a hexadecimal size line. limit + 1
                // = 1,048,577 bytes gives 16 chunks of 65536 (sent as "10000") and one chunk of
                // "1".
                for (qsizetype at = 0; at < body.size(); at += 65536) {
                    const QByteArray chunk = body.mid(at, 65536);
                    chunked += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
                }
                chunked += "0\r\n\r\n";
                const HttpReply streamed = client.rawPost(target, {"Content-Type: " + type, "Transfer-Encoding: chunked"}, chunked);
                QVERIFY2(streamed.status == 413, target + " chunked " + QByteArray::number(streamed.status));
            }
        }
        // No statement marked with addperson 13 was stored, and the file comparison shows no
        // upload was either.
        QCOMPARE(client.query(QStringLiteral("SELECT ID FROM info WHERE addperson=13")).text(), QStringLiteral("noresult"));
        QCOMPARE(filesOf(m_small->dataDir()), files);

        // A chunked body within the limit goes through.
        const QByteArray small = client.token().toUtf8() + "INSERT INTO info SET name='chunked',addperson=13";
        // One chunk whose size is in hexadecimal, then the zero-size chunk that ends the body.
        const QByteArray chunked = QByteArray::number(small.size(), 16) + "\r\n" + small + "\r\n0\r\n\r\n";
        QVERIFY(client.rawPost("/medfoldir/medifolio.php", {"Transfer-Encoding: chunked"}, chunked).body.startsWith("new"));
    }

    // The default body limit takes the largest record the schema holds and
    // photos of a camera's size, with the client's labels and the old one.
    void realSizeRecordAndPhoto()
    {
        const QString hostile = RealData::HostileLine();
        // The tag is the hostile line padded with Chinese text to exactly kDetailsLimit
        // characters.
        const QString tag = hostile + RealData::LongChineseText(RealData::kDetailsLimit - int(hostile.size()));
        QCOMPARE(tag.size(), RealData::kDetailsLimit);
        const QString diagnosis = RealData::LongChineseText(21845, 2); // a full TEXT column: 65,535 bytes
        const QString name = RealData::LongChineseText(255, 3);
        const QString number = QString(255, u'9');
        const QString statement =
            QStringLiteral("INSERT INTO info SET name='%1',sex=1,age=42,number='%2',type=1,secret=1,zhenduan='%3',"
                           "tag='%4',departmentnum=1,docname='%1',addperson=14,changenum=changenum+1,date='2026-03-16'")
                .arg(ServerClient::escape(name), number, ServerClient::escape(diagnosis), ServerClient::escape(tag));
        // UTF-8 makes each Chinese character 3 bytes, which pushes the body past 100,000 bytes.
        const QByteArray body = (m_client->token() + statement).toUtf8();
        qInfo("largest record statement: %lld bytes", qlonglong(body.size()));
        QVERIFY(body.size() > 100000);
        // Sent once with the client's text label and once with the old client's form label. The
        // stored columns must come back unchanged either way.
        for (const QByteArray &type : {QByteArray("text/plain; charset=UTF-8"), QByteArray("application/x-www-form-urlencoded")}) {
            const HttpReply reply = m_client->post(QStringLiteral("/medfoldir/medifolio.php"), body, type);
            QVERIFY2(reply.body.startsWith("new"), reply.body.left(200).constData());
            const QJsonObject row = m_client->rows(QStringLiteral("SELECT * FROM info WHERE ID=%1").arg(reply.body.mid(3).toLongLong()))
                                        .at(0).toObject();
            QVERIFY(row.value("tag").toString() == tag);
            QVERIFY(row.value("zhenduan").toString() == diagnosis);
            QCOMPARE(row.value("name").toString(), name);
            QCOMPARE(row.value("docname").toString(), name);
            QCOMPARE(row.value("number").toString(), number);
        }

        // A 4000×3000 photo of over 1,000,000 bytes, and 5 MiB (5,242,880 bytes) of noise that
        // does not compress.
        const QByteArray photo = RealData::CameraPhotoJpeg(4000, 3000);
        QVERIFY(photo.size() > 1000000);
        for (const QByteArray &jpeg : {photo, noiseJpeg(5 * 1024 * 1024, 5)}) {
            const QByteArray stored = MaskStoredImage(jpeg, 0x3C);
            // filelen is the masked size, which the upload must match.
            const qint64 image = imageRow(m_record, int(stored.size()));
            QVERIFY(image > 0);
            const HttpReply reply = m_client->post(uploadPath(QStringLiteral("202603"), m_record, image), stored);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray::number(stored.size()));
            const HttpReply fetched = m_client->post(QStringLiteral("/medfoldir/image/202603/%1/%2.jpg").arg(m_record).arg(image), QByteArray());
            QVERIFY(fetched.body == stored);
        }
    }

    void configFileSettings()
    {
        // A config file sets the token; the flag-less server then refuses
        // the built-in one.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.ini"));
        QFile ini(path);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[server]\ntoken=CONFIGTOKEN1\nthreads=4\n");
        ini.close();
        ServerLauncher configured(ServerLauncher::Empty, {"--config", path});
        QVERIFY2(configured.isRunning(), qPrintable(configured.errorString()));
        ServerClient client(configured);
        // query sends the built-in token, which the configured server refuses with 403. The same
        // statement prefixed with the file's token gets "noresult".
        QCOMPARE(client.query(QStringLiteral("SELECT * FROM doctor WHERE number=1")).status, 403);
        QCOMPARE(client.post(QStringLiteral("/medfoldir/medifolio.php"), "CONFIGTOKEN1SELECT * FROM doctor WHERE number=1").text(),
                 QStringLiteral("noresult"));
    }

    void adminCommands()
    {
        QString output;
        // The first add succeeds. Adding the same number again fails and says "exists". A power of
        // 5 is refused, and so is an add without --number.
        QCOMPARE(m_server->admin({"add-account", "--number", "8001", "--name", "管理员甲", "--department", "2", "--power", "2"}, &output), 0);
        QVERIFY(m_server->admin({"add-account", "--number", "8001", "--name", "重复", "--department", "2"}, &output) != 0);
        QVERIFY(output.contains(QStringLiteral("exists")));
        QVERIFY(m_server->admin({"add-account", "--number", "8002", "--name", "x", "--department", "2", "--power", "5"}) != 0);
        QVERIFY(m_server->admin({"add-account", "--name", "x", "--department", "2"}) != 0);
        // Only one doctor row with number 8001 exists, so the refused duplicate wrote nothing.
        const QJsonArray rows = m_client->rows(QStringLiteral("SELECT number,pw,docname,departmentnum,power FROM doctor WHERE number=8001"));
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.at(0).toObject();
        QCOMPARE(row.value("pw").toString(), QStringLiteral("8001")); // the number, as account administration sets it
        QCOMPARE(row.value("docname").toString(), QStringLiteral("管理员甲"));
        QCOMPARE(row.value("power").toInt(), 2);
        // Each command's --help must exit with 0 and mention --data. output is reused across
        // calls.
        for (const char *command : {"init", "demo", "serve", "add-department", "add-account", "add-forum-member"}) {
            QCOMPARE(m_server->admin({QString::fromLatin1(command), "--help"}, &output), 0);
            QVERIFY2(output.contains(QStringLiteral("--data")), command);
        }
        QVERIFY(m_server->admin({"no-such-command"}) != 0);
    }

    void demoDataSet()
    {
        // A server started with the demo data set instead of an empty one.
        ServerLauncher demo(ServerLauncher::Demo);
        QVERIFY2(demo.isRunning(), qPrintable(demo.errorString()));
        ServerClient client(demo);
        QVERIFY(client.rows(QStringLiteral("SELECT ID,departname,code FROM department WHERE type=1")).size() >= 1);
        const QJsonArray accounts = client.rows(QStringLiteral("SELECT * FROM doctor WHERE ID>0"));
        QSet<int> powers;
        for (const QJsonValue &a : accounts)
            powers.insert(a.toObject().value("power").toInt());
        // The demo accounts cover power levels 0, 1 and 2 and no others.
        QCOMPARE(powers, (QSet<int>{0, 1, 2}));
        // Forum members sign in to their archive account: uid = number;
        // "newdoctor" has no archive account yet.
        const QJsonObject newcomer = QJsonDocument::fromJson(client.forum(QStringLiteral(
            "SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='newdoctor'")).body).array().at(0).toObject();
        // No doctor has the newcomer's uid as a number, so that member has no archive account.
        QCOMPARE(client.query(QStringLiteral("SELECT * FROM doctor WHERE number=%1").arg(newcomer.value("uid").toInt())).text(),
                 QStringLiteral("noresult"));
        const QJsonObject member = QJsonDocument::fromJson(client.forum(QStringLiteral(
            "SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='zhangwei'")).body).array().at(0).toObject();
        QCOMPARE(member.value("password").toString(), Md5Hex(Md5Hex(QStringLiteral("zhang123")) + member.value("salt").toString()));
        // This member's uid is an existing doctor number, and the password hash is built the
        // client's way.
        QCOMPARE(client.query(QStringLiteral("SELECT * FROM doctor WHERE number=%1").arg(member.value("uid").toInt())).status, 200);

        const QJsonArray records = client.rows(QStringLiteral("SELECT * FROM info WHERE ID>0"));
        QVERIFY(records.size() >= 50);
        QSet<int> levels;
        int classified = 0;
        for (const QJsonValue &r : records) {
            levels.insert(r.toObject().value("secret").toInt());
            // The bool adds 1 for each record whose treetype starts with '*'.
            classified += r.toObject().value("treetype").toString().startsWith(QLatin1Char('*'));
        }
        QCOMPARE(levels, (QSet<int>{0, 1, 2}));
        QVERIFY(classified >= 5);

        // Every live image row has its stored file; restored it is a JPEG of
        // filelen bytes. A few are photos of a camera's size.
        const QJsonArray images = client.rows(QStringLiteral("SELECT * FROM saveimg WHERE del=0"));
        QVERIFY(images.size() >= 5);
        int photos = 0;
        QSize largest;
        for (const QJsonValue &v : images) {
            const QJsonObject image = v.toObject();
            const int record = image.value("personID").toInt();
            const QString date = client.rows(QStringLiteral("SELECT date FROM info WHERE ID=%1").arg(record)).at(0).toObject().value("date").toString();
            // The month folder is the record's date as six digits: YYYY-MM-DD becomes YYYYMM.
            const HttpReply file = client.post(QStringLiteral("/medfoldir/image/%1%2/%3/%4.jpg").arg(date.left(4), date.mid(5, 2)).arg(record).arg(image.value("ID").toInt()), QByteArray());
            QCOMPARE(file.status, 200);
            // The stored file must be exactly filelen bytes.
            QCOMPARE(file.body.size(), image.value("filelen").toInt());
            // Restores the plain bytes: the first stored byte is the key, every later byte is
            // XORed with it, and the first byte is set back to 0xFF.
            QByteArray plain = file.body;
            const quint8 m = quint8(plain.at(0));
            for (qsizetype i = 1; i < plain.size(); ++i)
                plain[i] = char(quint8(plain[i]) ^ m);
            plain[0] = char(0xFF);
            QVERIFY(plain.startsWith("\xFF\xD8"));
            QVERIFY(plain.endsWith("\xFF\xD9"));
            // Files of 500 KiB or more count as photos. They must be at most 5 MiB and must decode
            // to at least 1920×1080.
            if (plain.size() >= 500 * 1024) {
                QVERIFY(plain.size() <= 5 * 1024 * 1024);
                const QImage decoded = QImage::fromData(plain, "JPEG");
                QVERIFY(decoded.width() >= 1920 && decoded.height() >= 1080);
                ++photos;
                // Keeps the widest photo seen. It must be 4000×3000, and at least 3 photos are
                // required.
                if (decoded.width() > largest.width())
                    largest = decoded.size();
            }
        }
        QVERIFY(photos >= 3);
        QCOMPARE(largest, QSize(4000, 3000));
    }
};

QTEST_GUILESS_MAIN(TestServerFiles)
#include "tst_serverfiles.moc"
