// The JPEG encoder, the open-file dialog, and the image formats the strip and
// the downloader share: month key and addresses, the stored (masked) form,
// the cache checks.
#include "app/appglobals.h"
#include "images/imagecache.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

namespace {

QImage Gradient(const QSize &size)
{
    // A diagonal yellow-to-dark-blue gradient, so neighbouring pixels differ and the encoded bytes
    // depend on the quality setting.
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, Qt::yellow);
    gradient.setColorAt(1, Qt::darkBlue);
    painter.fillRect(picture.rect(), gradient);
    return picture;
}

// Answers the next modal file dialog once it is up: chooses 'path', or
// cancels when it is empty. What the dialog showed is kept.
struct DialogAnswer
{
    QString title;
    QStringList filters;
    // Set only when the timer actually found a file dialog, so a test can tell the answer really
    // ran.
    bool seen = false;
};

void AnswerNextDialog(DialogAnswer *seen, const QString &path)
{
    // singleShot(0) runs on the next turn of the event loop, which happens inside the modal
    // dialog's own exec. If no QFileDialog is the active modal widget yet, the lambda arms itself
    // again and keeps polling until one is.
    QTimer::singleShot(0, [seen, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            AnswerNextDialog(seen, path);
            return;
        }
        seen->seen = true;
        seen->title = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
        }
    });
}

} // namespace

// Mostly pure checks on the encoder, masking, month keys, addresses, date cells and cache helpers.
// ModCommonDlg is tested both through its hook and through a real dialog answered by
// AnswerNextDialog.
class TstImageCodec : public QObject
{
    Q_OBJECT

private slots:
    void encodesCompleteJfifFile();
    void qualityIsClamped_data();
    void qualityIsClamped();
    void encodingFailureGivesNothing();
    void maskAndRestore_data();
    void maskAndRestore();
    void restoredFirstByteAndFreshMasks();
    void monthKeyAndAddresses_data();
    void monthKeyAndAddresses();
    void recordDateFromListCell_data();
    void recordDateFromListCell();
    void cacheValidityAndWrites();
    void dialogUnknownModeFails();
    void dialogHookGetsTheRequest();
    void realDialogChoosesAndCancels();
};

void TstImageCodec::encodesCompleteJfifFile()
{
    const QImage picture = Gradient(QSize(123, 77));
    const QByteArray jpeg = modJpg::EncodeJpeg(picture, 80);
    QVERIFY(jpeg.size() > 100);
    // A JPEG file starts with the SOI marker FF D8. The JFIF identifier sits at offset 6, after
    // the APP0 marker and its two length bytes.
    QCOMPARE(quint8(jpeg.at(0)), quint8(0xFF));
    QCOMPARE(quint8(jpeg.at(1)), quint8(0xD8));
    QCOMPARE(jpeg.mid(6, 5), QByteArray("JFIF\0", 5)); // APP0 JFIF segment
    QCOMPARE(quint8(jpeg.at(jpeg.size() - 2)), quint8(0xFF)); // ends with EOI: nothing cut or left over
    QCOMPARE(quint8(jpeg.at(jpeg.size() - 1)), quint8(0xD9));

    // QBuffer needs a non-const pointer but only reads here. Naming the jpeg format means the
    // reader does no sniffing.
    QBuffer buffer(const_cast<QByteArray *>(&jpeg));
    QImageReader reader(&buffer, "jpeg");
    const QImage decoded = reader.read();
    QCOMPARE(decoded.size(), picture.size()); // its own pixel size, nothing scaled
}

void TstImageCodec::qualityIsClamped_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("sameAs");
    // 150 clamps to 100, -5 clamps to 0, and 80 stays as it is. The encoded bytes must match those
    // of the clamped value exactly.
    QTest::newRow("above 100") << 150 << 100;
    QTest::newRow("below 0") << -5 << 0;
    QTest::newRow("inside") << 80 << 80;
}

void TstImageCodec::qualityIsClamped()
{
    QFETCH(int, quality);
    QFETCH(int, sameAs);
    QCOMPARE(modJpg::ClampQuality(quality), sameAs);
    const QImage picture = Gradient(QSize(64, 64));
    QCOMPARE(modJpg::EncodeJpeg(picture, quality), modJpg::EncodeJpeg(picture, sameAs));
    // The encoder's own default (for an unset quality) differs from 0 and 100.
    QVERIFY(modJpg::EncodeJpeg(picture, 0) != modJpg::EncodeJpeg(picture, 100));
}

void TstImageCodec::encodingFailureGivesNothing()
{
    // A null image gives an empty result rather than a partial file.
    QVERIFY(modJpg::EncodeJpeg(QImage(), 80).isEmpty());
    // Wider than any JPEG file can be: the encoder refuses it.
    QImage tooWide(70000, 1, QImage::Format_RGB32);
    tooWide.fill(Qt::white);
    QVERIFY(modJpg::EncodeJpeg(tooWide, 80).isEmpty());
}

void TstImageCodec::maskAndRestore_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("mask");
    // All three mask rows share one encoded JPEG. Mask 0 leaves every byte after the first
    // unchanged.
    const QByteArray jpeg = modJpg::EncodeJpeg(Gradient(QSize(40, 30)), 80);
    QTest::newRow("jpeg, mask 0") << jpeg << 0;
    QTest::newRow("jpeg, mask 5A") << jpeg << 0x5A;
    QTest::newRow("jpeg, mask FF") << jpeg << 0xFF;
    // A one-byte image only exercises the mask byte itself.
    QTest::newRow("one byte") << QByteArray("\xFF", 1) << 0x33;
}

void TstImageCodec::maskAndRestore()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, mask);
    // The first byte is replaced by the mask and every later byte is XORed with it, so the length
    // stays the same. For example, with mask 5A the byte D8 is stored as 82.
    const QByteArray stored = MaskStoredImage(plain, quint8(mask));
    QCOMPARE(stored.size(), plain.size());
    QCOMPARE(quint8(stored.at(0)), quint8(mask));
    for (qsizetype i = 1; i < plain.size(); ++i)
        QCOMPARE(quint8(stored.at(i)), quint8(plain.at(i) ^ mask));
    // Restoring must give back the plain bytes exactly, including the leading FF that the stored
    // form replaced with the mask.
    QCOMPARE(RestoreStoredImage(stored), plain);
}

void TstImageCodec::restoredFirstByteAndFreshMasks()
{
    // Whatever the stored first byte, it restores as FF; a one-byte stored
    // image is the single byte FF.
    QCOMPARE(RestoreStoredImage(QByteArray("\x12", 1)), QByteArray("\xFF", 1));
    // The stored first byte 00 is the mask, so the next byte 12 is XORed with 0 and stays 12.
    QCOMPARE(RestoreStoredImage(QByteArray("\x00\x12", 2)), QByteArray("\xFF\x12", 2));
    // An empty input stays empty rather than gaining an FF.
    QVERIFY(RestoreStoredImage(QByteArray()).isEmpty());

    quint8 previous = MaskByteFromClock();
    // Fifty calls in a tight loop are faster than the clock changes, yet each mask must differ
    // from the one just before it. Values further back may repeat.
    for (int i = 0; i < 50; ++i) { // many within one clock reading
        const quint8 next = MaskByteFromClock();
        QVERIFY(next != previous);
        previous = next;
    }
}

void TstImageCodec::monthKeyAndAddresses_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("month");
    // The key is the year and month with no separator. An empty date gives an empty key, and the
    // addresses then carry an empty month segment.
    QTest::newRow("2016-08-02") << "2016-08-02" << "201608";
    QTest::newRow("2021-12-31") << "2021-12-31" << "202112";
    QTest::newRow("no date") << "" << "";
}

void TstImageCodec::monthKeyAndAddresses()
{
    QFETCH(QString, date);
    QFETCH(QString, month);
    QCOMPARE(MonthKey(date), month);
    const QString base = QStringLiteral("http://127.0.0.1:8750/medfoldir/");
    // For 2016-08-02, record 42 and image 1234, the download address is base +
    // image/201608/42/1234.jpg and the upload address is img.php?date=201608&pid=42&imgid=1234.
    QCOMPARE(ImageUrl(base, date, 42, 1234), base + "image/" + month + "/42/1234.jpg");
    QCOMPARE(UploadUrl(base, date, 42, 1234), base + "img.php?date=" + month + "&pid=42&imgid=1234");
}

void TstImageCodec::recordDateFromListCell_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("expected");
    QTest::newRow("server form") << "2016-08-02" << "2016-08-02";
    // Month and day are padded to two digits, a time part is dropped, slashes are accepted, and
    // any text that does not read as a date gives an empty string.
    QTest::newRow("short month and day") << "2016-8-2" << "2016-08-02";
    QTest::newRow("with time") << "2016-08-02 10:11:12" << "2016-08-02";
    QTest::newRow("slashes") << "2016/8/2" << "2016-08-02";
    QTest::newRow("not a date") << "later" << "";
    QTest::newRow("empty") << "" << "";
}

void TstImageCodec::recordDateFromListCell()
{
    QFETCH(QString, cell);
    QFETCH(QString, expected);
    QCOMPARE(RecordDateText(cell), expected);
}

void TstImageCodec::cacheValidityAndWrites()
{
    TempProgramFolder folder;
    SetCacheRoot(folder.FilePath("caches"));
    QCOMPARE(MakeRecordCacheFolder(7), ENOENT); // no cache root yet
    QVERIFY(QDir().mkpath(CacheRoot()));
    // 0 means made or already present. Failures come back as errno codes: ENOENT without a root,
    // and EEXIST when a file has the folder's name.
    QCOMPARE(MakeRecordCacheFolder(7), 0);
    QCOMPARE(MakeRecordCacheFolder(7), 0); // already there
    // The layout is root/<record>/<image>.jpg.
    QCOMPARE(RecordCacheFolder(7), CacheRoot() + "/7");
    const QString path = CacheFilePath(7, 99);
    QCOMPARE(path, CacheRoot() + "/7/99.jpg");

    QCOMPARE(WriteCacheFile(path, "abcdef"), 0);
    QCOMPARE(WriteCacheFile(path, "xyz"), 0); // the whole file is replaced
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("xyz"));
    file.close();
    // Only the file size is compared: 3 matches "xyz", while 2 and 4 do not.
    QVERIFY(CacheFileMatches(path, 3));
    QVERIFY(!CacheFileMatches(path, 2));
    QVERIFY(!CacheFileMatches(path, 4));
    // A missing path or a directory never matches, not even with length 0, and writing onto a
    // directory fails with a nonzero code.
    QVERIFY(!CacheFileMatches(CacheFilePath(7, 98), 0)); // missing
    QVERIFY(QDir().mkpath(CacheFilePath(7, 97)));         // a folder does not count
    QVERIFY(!CacheFileMatches(CacheFilePath(7, 97), 0));
    QVERIFY(WriteCacheFile(CacheFilePath(7, 97), "x") != 0);

    // A read-only cache file is neither replaced nor counted writable.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    QVERIFY(IsReadOnlyFile(path));
    // A read-only file gives EACCES and keeps its old contents, so its size still matches 3.
    QCOMPARE(WriteCacheFile(path, "new"), EACCES);
    QVERIFY(CacheFileMatches(path, 3));

    // A file where the record's folder should be.
    QFile blocker(RecordCacheFolder(8));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(MakeRecordCacheFolder(8), EEXIST);
}

void TstImageCodec::dialogUnknownModeFails()
{
    MsgBoxRecorder boxes;
    bool hookCalled = false;
    ModCommonDlg::SetFileDialogHook([&hookCalled](const ModCommonDlg::FileDialogRequest &) {
        hookCalled = true;
        return QStringLiteral("/x.jpg");
    });
    // Mode "save" is refused before the hook is consulted. The result is empty and one critical
    // box appears, captioned with the executable's file name.
    QCOMPARE(ModCommonDlg::ShowFileDialog(nullptr, "save", "t", QString(), "f (*.jpg)"), QString());
    // Clearing the hook afterwards keeps later tests, such as realDialogChoosesAndCancels, on the
    // real dialog.
    ModCommonDlg::SetFileDialogHook(nullptr);
    QVERIFY(!hookCalled);
    QCOMPARE(boxes.Count(), 1);
    QCOMPARE(boxes.LastText(), QStringLiteral("操作失败！"));
    QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
    QCOMPARE(boxes.Records().first().caption, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

void TstImageCodec::dialogHookGetsTheRequest()
{
    QWidget owner;
    ModCommonDlg::FileDialogRequest seen;
    ModCommonDlg::SetFileDialogHook([&seen](const ModCommonDlg::FileDialogRequest &request) {
        seen = request;
        return QStringLiteral("/tmp/chosen.bmp");
    });
    // Mode "OPEN" is accepted, like "open" and "Open" below, so the mode is read without regard to
    // case. The hook's return value comes back unchanged.
    QCOMPARE(ModCommonDlg::ShowFileDialog(&owner, "OPEN", "选择", "a.jpg", "f (*.jpg)"), QStringLiteral("/tmp/chosen.bmp"));
    ModCommonDlg::SetFileDialogHook(nullptr);
    // The request passes on the owner widget, title, file name and filter exactly as given.
    QCOMPARE(seen.owner, &owner);
    QCOMPARE(seen.title, QStringLiteral("选择"));
    QCOMPARE(seen.fileName, QStringLiteral("a.jpg"));
    QCOMPARE(seen.filter, QStringLiteral("f (*.jpg)"));
}

void TstImageCodec::realDialogChoosesAndCancels()
{
    TempProgramFolder folder;
    // The upper-case .BMP extension is matched by the *.BMP pattern that the filter has to
    // contain.
    const QString picture = folder.FilePath("pic.BMP");
    QVERIFY(Gradient(QSize(8, 8)).save(picture, "BMP"));
    // The description comes first, then the pattern list in parentheses. jpg must appear in both
    // letter cases, and jpeg and bmp must appear too.
    const QString filter = ModCommonDlg::PictureFileFilter(QStringLiteral("图片文件（JPEG,BMP"));
    QVERIFY(filter.startsWith(QStringLiteral("图片文件（JPEG,BMP (")));
    for (const char *pattern : {"*.jpg", "*.jpeg", "*.bmp", "*.BMP", "*.JPG"})
        QVERIFY2(filter.contains(QLatin1String(pattern)), pattern);

    MsgBoxRecorder boxes;
    DialogAnswer answer;
    // The answer is armed before ShowFileDialog is called, because that call blocks in the dialog
    // until the timer accepts it.
    AnswerNextDialog(&answer, picture);
    QCOMPARE(ModCommonDlg::ShowFileDialog(nullptr, "open", QStringLiteral("选择图片文件"), QString(), filter), picture);
    QVERIFY(answer.seen);
    QCOMPARE(answer.title, QStringLiteral("选择图片文件"));
    // The dialog has exactly one name filter, the one that was passed in.
    QCOMPARE(answer.filters, QStringList{filter});

    DialogAnswer cancelled;
    AnswerNextDialog(&cancelled, QString());
    // Cancelling gives an empty string, and like choosing a file it shows no message box.
    QCOMPARE(ModCommonDlg::ShowFileDialog(nullptr, "Open", "t", QString(), filter), QString());
    QVERIFY(cancelled.seen);
    QCOMPARE(boxes.Count(), 0);
}

QTEST_MAIN(TstImageCodec)
#include "tst_imagecodec.moc"
