// Pictures in without the file dialog, against a real record server: Ctrl+V
// in the main window (a picture or file addresses on the clipboard), picture
// files dropped on the strip, several files from the dialog, and the masking
// window that covers regions before the upload: what is covered is black in
// the stored JPEG, a cancelled picture leaves nothing on the server.
#include "app/appglobals.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "core/recordlist.h"
#include "imagefixture.h"
#include "images/frmfo.h"
#include "images/frmgetpicture.h"
#include "images/frmmask.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "net/hc.h"
#include "net/inet.h"
#include "net/rowreader.h"
#include "records/frmmain.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "support/testaccount.h"

#include <QAction>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>

namespace {

// Upper bound in milliseconds for the QTRY_..._WITH_TIMEOUT waits on server round trips; those
// macros poll their condition until it holds or this time has passed.
constexpr int kWait = 20000;
// Suffix of the message asking whether to send a failed upload again; serverStoppedDuringAPaste
// matches boxes with endsWith on it, and its leading newline separates it from the error text in
// front.
const QString kNotSaved = QStringLiteral("\n图片未保存，是否重新上传？");
// Compared whole with the message a read-only session gets on Ctrl+V in the main window, so it
// must match character for character.
const QString kGuestText = QStringLiteral("访客账号只能查看记录，不能新增、修改、分类或收藏");
// Expected as the only message when the clipboard holds neither an image nor the address of a
// picture file.
const QString kNothingToPaste = QStringLiteral("剪贴板中没有图片或图片文件！");

// One live saveimg row of a record as Stored reads it back, with the picture recovered from the
// stored file.
struct StoredRow
{
    // saveimg.ID; the tests compare it with the strip's cell tags to tie each cell to the row it
    // stands for.
    int id = 0;
    // saveimg.imgorder; after a drop of three files the tests expect 1, 2 and 3 in the order the
    // files were given.
    int order = 0;
    QByteArray jpeg; // restored from the stored file, empty when there is none
};

// Mean difference per colour channel of two pictures of the same size,
// over the pixels `inside` says to count.
template<typename Inside> double MeanDifference(const QImage &a, const QImage &b, Inside inside)
{
    // Both pictures are converted to RGB32 so pixel() returns comparable values whatever the
    // source format; the loops run over a's size, so b must be at least as large.
    const QImage p = a.convertToFormat(QImage::Format_RGB32);
    const QImage q = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            if (!inside(x, y))
                continue;
            const QRgb u = p.pixel(x, y), v = q.pixel(x, y);
            // Sum of absolute differences over the three channels, so the division below gives the
            // mean per channel on the 0..255 scale: one counted pixel differing by (3, 0, 6)
            // yields 9 / 3 = 3.
            sum += qAbs(qRed(u) - qRed(v)) + qAbs(qGreen(u) - qGreen(v)) + qAbs(qBlue(u) - qBlue(v));
            ++count;
        }
    }
    // When `inside` accepts no pixel the result is 0 instead of a division by zero.
    return count ? sum / (3.0 * count) : 0;
}

double MeanDifference(const QImage &a, const QImage &b)
{
    // Counts every pixel of the picture.
    return MeanDifference(a, b, [](int, int) { return true; });
}

// Collects the first argument of each AddImg emission in order; in these tests each uploaded
// picture shows as 0 then 1, and a resent one adds an extra 0.
QList<int> States(const QSignalSpy &spy)
{
    QList<int> states;
    for (const QList<QVariant> &event : spy)
        states << event.at(0).toInt();
    return states;
}

// Lists local files as file URLs in the given order; the caller owns the result unless it is given
// to QClipboard::setMimeData, which takes ownership.
QMimeData *FileAddresses(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

} // namespace

// QtTest runs initTestCase once, then each slot between init and cleanup, so every test gets a
// fresh sign-in, message recorder and temporary directory while sharing one server fixture.
class TstImagePaste : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void picturesNamedOnTheClipboard_data();
    void picturesNamedOnTheClipboard();
    void pasteInTheMainWindow();
    void droppedFilesKeepTheirOrder();
    void severalFilesFromTheDialog();
    void maskedCaptureIsBlackUnderTheCover();
    void cancelledMaskSendsNothing();
    void serverStoppedDuringAPaste();

private:
    ImageListView *HostStrip(int recordId);
    QList<StoredRow> Stored(int recordId) const;
    int RowCount(int recordId) const;
    QString File(const QString &name, const QImage &picture, const char *format = nullptr);

    // Created once in initTestCase and shared by all tests; every record, row and stored file is
    // read through it.
    std::unique_ptr<ImageFixture> fx;
    // Recreated in init, so Count and Texts only see the boxes of the running test.
    std::unique_ptr<MsgBoxRecorder> boxes;
    // Owns the window hosting the strip; m_strip is its child and is destroyed with it, which is
    // why m_strip is a plain pointer.
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<QTreeWidget> m_list;
    ImageListView *m_strip = nullptr;
    // A new directory per test; File writes pictures into it.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TstImagePaste::initTestCase()
{
    fx = std::make_unique<ImageFixture>();
    // A failure here stops the whole run, since no test can work without the server.
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
}

void TstImagePaste::init()
{
    fx->ClearCache();
    QString error;
    // Every test starts signed in as ImageFixture::kMe; a failed sign-in ends that test with the
    // error text.
    QVERIFY2(SignInClientAs(fx->Server(), SignedInAccount{ImageFixture::kMe, 1, 0}, &error), qPrintable(error));
    boxes = std::make_unique<MsgBoxRecorder>();
    m_files = std::make_unique<QTemporaryDir>();
    // With mask uploads off and capture masking on, pasted or dropped files go straight up, while
    // the capture test sees the masking window by default; cancelledMaskSendsNothing turns mask
    // uploads on itself.
    SaveSetting(QStringLiteral("maskupload"), QStringLiteral("0"));
    SaveSetting(QStringLiteral("maskcapture"), QStringLiteral("1"));
    // Emptied so a picture left by an earlier test is never pasted.
    QGuiApplication::clipboard()->clear();
}

void TstImagePaste::cleanup()
{
    // The hooks are static and outlive the test; clearing them keeps a lambda that captures locals
    // of a finished test from being called.
    ModCommonDlg::SetFileDialogHook(nullptr);
    ModCommonDlg::SetFilesDialogHook(nullptr);
    FrmGetPicture::SetScreenGrabber(nullptr);
    // Destroys the host and the strip inside it; m_strip is cleared at once because it now points
    // to freed memory.
    m_host.reset();
    m_strip = nullptr;
    m_list.reset();
    boxes.reset();
}

ImageListView *TstImagePaste::HostStrip(int recordId)
{
    // Assigning a new host deletes any previous host together with its strip.
    m_host = std::make_unique<QWidget>();
    m_strip = new ImageListView(m_host.get());
    (new QVBoxLayout(m_host.get()))->addWidget(m_strip);
    m_strip->Init(fx->BaseUrl(), QStringLiteral("medifolio.php"), fx->Token());
    m_host->resize(700, 160);
    m_host->show();
    m_list = std::make_unique<QTreeWidget>();
    // The list holds only this record, and LoadRecord loads it from there into the strip; on
    // failure the function returns null, so every caller QVERIFYs the result.
    fx->FillList(m_list.get(), {recordId});
    if (!fx->LoadRecord(m_strip, m_list.get(), recordId))
        return nullptr;
    return m_strip;
}

QList<StoredRow> TstImagePaste::Stored(int recordId) const
{
    // Only live rows (del=0), ordered by imgorder with ID breaking ties, which is the order the
    // strip shows them in.
    const RowSet rows(
        fx->Statement(QStringLiteral("SELECT ID,imgorder FROM saveimg WHERE personID=%1 AND del=0 ORDER BY imgorder,ID")
                          .arg(recordId)));
    // Stored files sit under a month key taken from the record's date; for records dated
    // 2016-08-02 the tests also use "201608" directly.
    const QString month = MonthKey(fx->DateOf(recordId));
    QList<StoredRow> result;
    // RowSet rows are numbered from 1, so the loop runs 1..count.
    for (int i = 1; i <= rows.count(); ++i) {
        StoredRow row;
        ReadInt(rows.row(i), "ID", row.id);
        ReadInt(rows.row(i), "imgorder", row.order);
        const QByteArray stored = fx->StoredBytes(month, recordId, row.id);
        // Without a stored file jpeg stays empty, and a later comparison with encoded bytes then
        // fails.
        if (!stored.isEmpty())
            row.jpeg = RestoreStoredImage(stored);
        result << row;
    }
    return result;
}

int TstImagePaste::RowCount(int recordId) const
{
    // Counts every row of the record, deleted ones included, so any row the server created shows
    // up here.
    return RowSet(fx->Statement(QStringLiteral("SELECT ID FROM saveimg WHERE personID=%1").arg(recordId))).count();
}

QString TstImagePaste::File(const QString &name, const QImage &picture, const char *format)
{
    const QString path = m_files->filePath(name);
    // A null format lets QImage choose from the suffix; an empty string marks a failed save, which
    // callers check with isEmpty or contains(QString()).
    return picture.save(path, format) ? path : QString();
}

// ---- What counts as pictures on the clipboard ----------------------------------------

void TstImagePaste::picturesNamedOnTheClipboard_data()
{
    // Each row gives the URLs and text to put on the clipboard data and the local paths
    // PictureFilesIn must return, in that order.
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // A name with spaces, quotes, a percent sign, a hash and an upper-case suffix, so the URL
    // encoding and decoding must keep it intact.
    const QString a = QStringLiteral("/tmp/病例 1 '张三' 100%#2.JPG");
    const QString b = QStringLiteral("/tmp/b.png");
    // Only local file URLs with picture suffixes are kept, the web address and the .txt file are
    // dropped, and b stays before a as listed.
    QTest::newRow("addresses in order, others left out")
        << QStringList{QUrl::fromLocalFile(b).toString(), QStringLiteral("https://example.org/x.jpg"),
                       QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt")).toString(),
                       QUrl::fromLocalFile(a).toString()}
        << QString() << QStringList{b, a};
    // Text gives one path per line: the fully encoded file URL decodes back to a, and the
    // surrounding CRLF, spaces and trailing newline are trimmed.
    QTest::newRow("text lines of paths and file addresses")
        << QStringList() << QUrl::fromLocalFile(a).toString(QUrl::FullyEncoded) + QStringLiteral("\r\n  ") + b + u'\n'
        << QStringList{a, b};
    // A path is only taken when it is the whole line.
    QTest::newRow("a path inside other text is not a request")
        << QStringList() << QStringLiteral("患者张三 见 ") + b << QStringList();
    QTest::newRow("relative names are not files") << QStringList() << QStringLiteral("b.png") << QStringList();
    // Neither .pdf nor a name without a suffix counts as a picture file.
    QTest::newRow("no picture suffix") << QStringList() << QStringLiteral("/tmp/a.pdf\n/tmp/b") << QStringList();
}

void TstImagePaste::picturesNamedOnTheClipboard()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QMimeData data;
    QList<QUrl> list;
    for (const QString &url : urls)
        list << QUrl(url);
    // Formats are only set when the row has them, so an empty column leaves that format absent
    // rather than empty.
    if (!list.isEmpty())
        data.setUrls(list);
    if (!text.isEmpty())
        data.setText(text);
    QCOMPARE(ImageListView::PictureFilesIn(&data, true), expected);
}

// ---- Ctrl+V in the main window ------------------------------------------------------

void TstImagePaste::pasteInTheMainWindow()
{
    // Dated today so the record is listed in the main window's first fill.
    const int pid = fx->AddRecord(ImageFixture::kMe, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    SetEdition(0);
    // QPointer turns to null if the window is destroyed first, and deleting null does nothing, so
    // the guard is harmless either way.
    QPointer<frmMain> window = new frmMain;
    auto closeWindow = qScopeGuard([&] { delete window.data(); });
    int fills = 0;
    // Counts list fills; rows are only clicked after the first fill is done.
    connect(window, &frmMain::ListViewLoadSuccess, window, [&fills](QTreeWidget *, bool &) { ++fills; });
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(fills, 1, kWait);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    ImageListView *strip = window->ImageListView1;
    // The record, the only one of today, is listed; a click loads it.
    QVERIFY(ImageFixture::SelectRecord(window->ListView1, pid));
    QTest::mouseClick(window->ListView1->viewport(), Qt::LeftButton, {},
                      window->ListView1->visualItemRect(window->ListView1->currentItem()).center());
    // The paste must go to this record, so the test waits until the strip shows it and has
    // finished loading.
    QTRY_VERIFY_WITH_TIMEOUT(strip->ShownRecord() == pid && strip->CurrentLoadState() == ImageListView::LoadState::Idle,
                             kWait);
    // Created after loading, so only uploads caused by the pastes below are recorded.
    QSignalSpy added(strip, &ImageListView::AddImg);

    // A capture-size picture on the clipboard, the record list focused.
    const QImage shot = RealData::ScreenCapture(1366, 768, 4);
    QGuiApplication::clipboard()->setImage(shot);
    window->ListView1->setFocus();
    QTest::keyClick(window->ListView1, Qt::Key_V, Qt::ControlModifier);
    // The cell is added as the key is handled, before the upload finishes; the upload states are
    // awaited on the next line.
    QCOMPARE(strip->ImageCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1}), kWait);
    QCOMPARE(window->PanelText(1), QStringLiteral("上传完成！共有1张图片"));

    // A file address on the clipboard (a camera photo under a hostile
    // name), the strip focused.
    const QString photo = File(QStringLiteral("病例 1 '张三' 100%#2.jpg"), RealData::CameraPhoto(1600, 1200, 5), "JPG");
    QVERIFY(!photo.isEmpty());
    QGuiApplication::clipboard()->setMimeData(FileAddresses({photo}));
    strip->setFocus();
    QTest::keyClick(strip, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(strip->ImageCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1, 0, 1}), kWait);

    const QList<StoredRow> rows = Stored(pid);
    QCOMPARE(rows.size(), 2);
    // The pasted capture is stored at full size; a mean difference under 4 allows for JPEG loss.
    QCOMPARE(QImage::fromData(rows[0].jpeg).size(), shot.size());
    QVERIFY(MeanDifference(QImage::fromData(rows[0].jpeg), shot) < 4);
    QCOMPARE(rows[1].jpeg, modJpg::EncodeJpeg(QImage(photo), 80)); // the file's path exactly
    // Cells are numbered from 1, and each tag holds the ID of its stored row.
    QCOMPARE(strip->CellTag(1), QString::number(rows[0].id));
    QCOMPARE(strip->CellTag(2), QString::number(rows[1].id));
    QCOMPARE(boxes->Count(), 0);

    // Nothing that is a picture: told, nothing sent.
    QGuiApplication::clipboard()->setText(RealData::HostileLine());
    // Exactly one message and nothing uploaded; the AddImg count is checked again below.
    QTest::keyClick(window->ListView1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(boxes->Texts(), QStringList{kNothingToPaste});

    // A guest: refused with the read-only text, nothing sent.
    boxes->Clear();
    QGuiApplication::clipboard()->setImage(shot);
    window->SetReadOnly(true);
    // In read-only mode the paste menu entry is disabled, yet Ctrl+V is still handled and answered
    // with the guest message.
    QVERIFY(!strip->menuPaste->isEnabled());
    QTest::keyClick(window->ListView1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(boxes->Texts(), QStringList{kGuestText});
    QCOMPARE(strip->ImageCount(), 2);
    QCOMPARE(strip->PendingUploads(), 0);
    // Still the 4 emissions of the two earlier pastes.
    QCOMPARE(added.size(), 4);
    QCOMPARE(RowCount(pid), 2);
    // Restored so the window is left writable.
    window->SetReadOnly(false);

    // Ctrl+V in a text field of another window pastes text there: the
    // window's key does not reach beyond it.
    boxes->Clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("右股骨颈骨折"));
    // A separate top-level window, so the key event never goes through frmMain.
    QLineEdit other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(other.text(), QStringLiteral("右股骨颈骨折"));
    QCOMPARE(boxes->Count(), 0);
    QCOMPARE(strip->PendingUploads(), 0);
}

// ---- Dropping files, several files from the dialog --------------------------------------

void TstImagePaste::droppedFilesKeepTheirOrder()
{
    // Without a record there is nothing to add to: the user is told.
    {
        // A strip with no record loaded, on the stack, destroyed at the end of this block.
        ImageListView alone;
        alone.Init(fx->BaseUrl(), QStringLiteral("medifolio.php"), fx->Token());
        QGuiApplication::clipboard()->setImage(RealData::CameraPhoto(640, 480, 10));
        alone.PastePictures();
        QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("请先在列表中选择一条记录，再添加图片！")});
        QCOMPARE(alone.PendingUploads(), 0);
        boxes->Clear();
    }
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    ImageListView *strip = HostStrip(pid);
    QVERIFY(strip);
    QSignalSpy added(strip, &ImageListView::AddImg);
    // Named so that neither their names nor their formats give the order.
    const QStringList files{File(QStringLiteral("c 病例.jpg"), RealData::CameraPhoto(1024, 768, 11)),
                            File(QStringLiteral("a.png"), RealData::ScreenCapture(800, 600, 12)),
                            File(QStringLiteral("b.BMP"), RealData::CameraPhoto(640, 480, 13), "BMP")};
    QVERIFY(!files.contains(QString()));
    // A non-picture file to check that drops skip it.
    QFile notes(m_files->filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("x") == 1);
    notes.close();

    // Sends the enter and drop events a real drag would; a refused enter returns false without
    // dropping, and the unique_ptr frees the data either way.
    auto drop = [&](QMimeData *data) {
        std::unique_ptr<QMimeData> owned(data);
        const QPoint at = strip->PicShow->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(strip->PicShow, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(strip->PicShow, &dropped);
        QTest::qWait(0); // the drop is handled once it has ended
        return dropped.isAccepted();
    };

    // Nothing but a text file: not accepted.
    QVERIFY(!drop(FileAddresses({notes.fileName()})));
    // The text file in the middle is skipped and the three pictures are stored in the order given.
    QVERIFY(drop(FileAddresses({files[0], notes.fileName(), files[1], files[2]})));
    QTRY_COMPARE_WITH_TIMEOUT(strip->ImageCount(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1, 0, 1, 0, 1}), kWait);
    const QList<StoredRow> rows = Stored(pid);
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows[i].order, i + 1);
        // Stored bytes must equal modJpg's quality-80 encoding of each file byte for byte.
        QCOMPARE(rows[i].jpeg, modJpg::EncodeJpeg(QImage(files[i]), 80));
        QCOMPARE(strip->CellTag(i + 1), QString::number(rows[i].id));
    }
    QCOMPARE(boxes->Count(), 0);

    // A guest's drop: refused with the read-only text.
    strip->SetReadOnly(true);
    QVERIFY(drop(FileAddresses({files[0]})));
    QTRY_COMPARE(boxes->Count(), 1);
    QCOMPARE(boxes->LastText(), QStringLiteral("访客账号只能查看记录，不能添加图片"));
    QCOMPARE(strip->ImageCount(), 3);
    QCOMPARE(RowCount(pid), 3);
}

void TstImagePaste::severalFilesFromTheDialog()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    ImageListView *strip = HostStrip(pid);
    QVERIFY(strip);
    const QString first = File(QStringLiteral("z.jpg"), RealData::CameraPhoto(800, 600, 21));
    const QString second = File(QStringLiteral("y.png"), RealData::ScreenCapture(640, 400, 22));
    // A file with a picture suffix but no picture data, so loading it fails.
    const QString broken = m_files->filePath(QStringLiteral("broken.jpg"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a picture") > 0);
    file.close();
    QList<ModCommonDlg::FileDialogRequest> asked;
    // Stands in for the multi-file dialog: records each request and returns the three paths in
    // this order; cleanup removes it.
    ModCommonDlg::SetFilesDialogHook([&](const ModCommonDlg::FileDialogRequest &request) {
        asked << request;
        return QStringList{first, broken, second};
    });
    QSignalSpy added(strip, &ImageListView::AddImg);
    QTest::mouseClick(strip->CmdGetFilePic, Qt::LeftButton);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].title, QStringLiteral("选择图片文件"));
    // The dialog is owned by the strip's top-level window.
    QCOMPARE(asked[0].owner, strip->window());
    // The one that does not load is named; the others are added in order.
    QCOMPARE(boxes->Texts(), QStringList{QStringLiteral("加载图片文件失败！\nbroken.jpg")});
    QCOMPARE(strip->ImageCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1, 0, 1}), kWait);
    const QList<StoredRow> rows = Stored(pid);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].jpeg, modJpg::EncodeJpeg(QImage(first), 80));
    QCOMPARE(rows[1].jpeg, modJpg::EncodeJpeg(QImage(second), 80));
}

// ---- Masking ----------------------------------------------------------------------------

void TstImagePaste::maskedCaptureIsBlackUnderTheCover()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    const QImage screen = RealData::ScreenCapture(1366, 768, 31);
    // The overlay shows this fixed picture, so the cut can be compared with screen.copy(cut).
    FrmGetPicture::SetScreenGrabber([&] { return QPixmap::fromImage(screen); });
    ImageListView *strip = HostStrip(pid);
    QVERIFY(strip);
    QSignalSpy added(strip, &ImageListView::AddImg);

    QTest::mouseClick(strip->CmdCutPic, Qt::LeftButton);
    FrmFo *bar = strip->ScreenFrm;
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->frmScreen && bar->frmScreen->isVisible(), kWait);
    FrmGetPicture *overlay = bar->frmScreen;
    // Overlay coordinates; the drag ends at topLeft plus size, (540, 370), which gives a 480x320
    // cut.
    const QRect cut(60, 50, 480, 320);
    QTest::mousePress(overlay, Qt::LeftButton, {}, cut.topLeft());
    QTest::mouseMove(overlay, cut.center());
    QTest::mouseMove(overlay, cut.topLeft() + QPoint(cut.width(), cut.height()));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, cut.topLeft() + QPoint(cut.width(), cut.height()));
    // Enter confirms the selection.
    QTest::keyClick(overlay, Qt::Key_Enter);

    // The masking window opens by default; nothing is sent meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(strip->MaskWindow() && strip->MaskWindow()->isVisible(), kWait);
    FrmMask *mask = strip->MaskWindow();
    QCOMPARE(mask->windowTitle(), QStringLiteral("遮盖后上传"));
    QVERIFY(mask->isModal());
    QCOMPARE(bar->windowTitle(), QStringLiteral("遮盖后上传......"));
    QCOMPARE(strip->ImageCount(), 0);
    QVERIFY(added.isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(mask));
    const QImage original = screen.copy(cut);

    // Drags over the fitted view, in the view's coordinates.
    const QRect area = mask->PictureArea();
    // Picture pixels to view pixels, taken from the width alone; if the area were 360 wide, scale
    // would be 0.75 and covered's x of 100 would map to area.x() + 75.
    const double scale = double(area.width()) / cut.width();
    // Converts a region from picture pixels to view pixels, rounding each corner, and drags it on
    // the canvas with a stop at the midpoint.
    auto dragOver = [&](const QRect &region) {
        const QPoint from(area.x() + int(std::lround(region.x() * scale)),
                          area.y() + int(std::lround(region.y() * scale)));
        const QPoint to(area.x() + int(std::lround((region.x() + region.width()) * scale)),
                        area.y() + int(std::lround((region.y() + region.height()) * scale)));
        QTest::mousePress(mask->Canvas, Qt::LeftButton, {}, from);
        QTest::mouseMove(mask->Canvas, (from + to) / 2);
        QTest::mouseMove(mask->Canvas, to);
        QTest::mouseRelease(mask->Canvas, Qt::LeftButton, {}, to);
    };
    const QRect covered(100, 80, 150, 60); // where a name would be
    // Covered and then taken back with Ctrl+Z, so it must come out as if it had never been
    // covered.
    const QRect undone(300, 200, 100, 80);
    QVERIFY(!mask->CmdUndo->isEnabled());
    dragOver(covered);
    dragOver(undone);
    QCOMPARE(mask->Covers().size(), 2);
    // Ctrl+Z takes back only the latest cover.
    QTest::keyClick(mask->Canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(mask->Covers().size(), 1);
    QTest::mouseClick(mask->Canvas, Qt::LeftButton, {}, area.center()); // a click covers nothing
    QCOMPARE(mask->Covers().size(), 1);
    // Return sends the picture with the remaining cover.
    QTest::keyClick(mask->Canvas, Qt::Key_Return);

    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1}), kWait);
    // The masking window is gone once the picture has been sent.
    QVERIFY(!strip->MaskWindow());
    QCOMPARE(bar->windowTitle(), QStringLiteral("已上传!"));
    const QList<StoredRow> rows = Stored(pid);
    QCOMPARE(rows.size(), 1);
    // Converted so pixel() reads plain RGB values.
    const QImage stored = QImage::fromData(rows[0].jpeg).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(stored.size(), cut.size());

    // Inside the cover every pixel is black within what JPEG changes: 2
    // pixels are left at the edges for the colour planes' coarser grid,
    // the blocks that straddle an edge ring a little from what is beside
    // the cover, and the blocks wholly inside are black. What was there
    // is bright enough to show through if any of it were left.
    auto brightness = [](QRgb p) { return qMax(qRed(p), qMax(qGreen(p), qBlue(p))); };
    // For covered (100, 80, 150x60): inside spans x 102..247 and y 82..137, deep spans x 108..241
    // and y 88..131.
    const QRect inside = covered.adjusted(2, 2, -2, -2);
    const QRect deep = covered.adjusted(8, 8, -8, -8);
    int brightest = 0, brightestDeep = 0;
    double before = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int v = brightness(stored.pixel(x, y));
            brightest = qMax(brightest, v);
            if (deep.contains(x, y))
                brightestDeep = qMax(brightestDeep, v);
            // Brightness of the uncovered capture over the same pixels, to prove the covered part
            // was not dark to begin with.
            before += brightness(original.pixel(x, y));
        }
    }
    // Average brightness of the covered part before masking must be above 60.
    QVERIFY2(before / (inside.width() * inside.height()) > 60, "nothing bright was covered");
    // Up to 40 is allowed near the edges, and at most 6 in the part wholly inside.
    QVERIFY2(brightest <= 40, qPrintable(QString::number(brightest)));
    QVERIFY2(brightestDeep <= 6, qPrintable(QString::number(brightestDeep)));
    // Elsewhere, the region taken back included, the picture as it was:
    // as the same capture encoded without a cover, but for the blocks of
    // 16 pixels that the cover reaches into, and close to the capture.
    const QImage unmasked = QImage::fromData(modJpg::EncodeJpeg(original, 80));
    // ceil(1 / scale) covers one view pixel of rounding in picture pixels, and 16 covers the JPEG
    // blocks; at a scale of 0.75 the margin would be 2 + 16 = 18.
    const int margin = int(std::ceil(1 / scale)) + 16;
    const QRect around = covered.adjusted(-margin, -margin, margin, margin);
    auto elsewhere = [&](int x, int y) { return !around.contains(x, y); };
    // Compared with the uncovered cut encoded the same way; below 0.5 means nearly the same bytes
    // decoded.
    const double asEncoded = MeanDifference(stored, unmasked, elsewhere);
    QVERIFY2(asEncoded < 0.5, qPrintable(QString::number(asEncoded)));
    // Compared with the raw capture; below 6 allows for JPEG loss.
    const double asCaptured = MeanDifference(stored, original, elsewhere);
    QVERIFY2(asCaptured < 6, qPrintable(QString::number(asCaptured)));
    // The taken-back region must match the uncovered encoding.
    const double underUndone = MeanDifference(stored, unmasked, [&](int x, int y) { return undone.contains(x, y); });
    QVERIFY2(underUndone < 0.5, qPrintable(QString::number(underUndone)));

    // Cancelled in the masking window: the bar says so, nothing is sent.
    QTest::mouseClick(bar->CmdCut, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bar->frmScreen && bar->frmScreen->isVisible(), kWait);
    overlay = bar->frmScreen;
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(overlay, QPoint(110, 90));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(110, 90));
    QTest::keyClick(overlay, Qt::Key_Enter);
    QTRY_VERIFY_WITH_TIMEOUT(strip->MaskWindow(), kWait);
    // Esc in the masking window cancels this picture only.
    QTest::keyClick(strip->MaskWindow()->Canvas, Qt::Key_Escape);
    QTRY_VERIFY(!strip->MaskWindow());
    QCOMPARE(bar->windowTitle(), QStringLiteral("已取消，未上传"));
    // Still the one cell and one row from the first capture.
    QCOMPARE(strip->ImageCount(), 1);
    QCOMPARE(RowCount(pid), 1);

    // Turned off, the next capture goes up as it was cut.
    strip->SetMaskCaptures(false);
    QTest::mouseClick(bar->CmdCut, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bar->frmScreen && bar->frmScreen->isVisible(), kWait);
    overlay = bar->frmScreen;
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(overlay, QPoint(110, 90));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(110, 90));
    QTest::keyClick(overlay, Qt::Key_Enter);
    QVERIFY(!strip->MaskWindow());
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1, 0, 1}), kWait);
    // Closes the bar.
    QTest::mouseClick(bar->CmdQuit, Qt::LeftButton);
    QCOMPARE(boxes->Count(), 0);
}

void TstImagePaste::cancelledMaskSendsNothing()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    ImageListView *strip = HostStrip(pid);
    QVERIFY(strip);
    QSignalSpy added(strip, &ImageListView::AddImg);
    // Pasted files now go through the masking window one at a time.
    strip->SetMaskUploads(true);
    QVERIFY(strip->MaskUploads());
    const QStringList files{File(QStringLiteral("1.jpg"), RealData::CameraPhoto(1920, 1080, 41)),
                            File(QStringLiteral("2.png"), RealData::ScreenCapture(1366, 768, 42))};
    // Two file addresses, so two masking windows follow each other.
    QGuiApplication::clipboard()->setMimeData(FileAddresses(files));

    // Two pictures, one masking window after the other; both cancelled,
    // one with the button and one with Esc.
    strip->PastePictures();
    QVERIFY(strip->MaskWindow());
    QCOMPARE(strip->PicturesToMask(), 1);
    QCOMPARE(strip->MaskWindow()->LblProgress->text(), QStringLiteral("第1张，共2张"));
    FrmMask *first = strip->MaskWindow();
    QTest::mouseClick(first->CmdCancel, Qt::LeftButton);
    // The second picture gets a new FrmMask object, told apart from the first by pointer.
    QTRY_VERIFY(strip->MaskWindow() && strip->MaskWindow() != first);
    QCOMPARE(strip->MaskWindow()->LblProgress->text(), QStringLiteral("第2张，共2张"));
    QTest::keyClick(strip->MaskWindow()->Canvas, Qt::Key_Escape);
    QTRY_VERIFY(!strip->MaskWindow());
    QCOMPARE(strip->PicturesToMask(), 0);

    // Nothing was sent: no cell, no row, no stored file.
    QTest::qWait(200);
    QCOMPARE(strip->ImageCount(), 0);
    QCOMPARE(strip->PendingUploads(), 0);
    QVERIFY(added.isEmpty());
    QCOMPARE(RowCount(pid), 0);
    // The folder that would hold the record's first stored file, under month 201608, must not
    // exist.
    QVERIFY(!QDir(QFileInfo(fx->StoredPath(QStringLiteral("201608"), pid, 1)).path()).exists());
    QCOMPARE(boxes->Count(), 0);

    // Cancelling skips that picture only: the next is sent.
    strip->PastePictures();
    QTest::mouseClick(strip->MaskWindow()->CmdCancel, Qt::LeftButton);
    QTRY_VERIFY(strip->MaskWindow());
    QTest::mouseClick(strip->MaskWindow()->CmdSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 1}), kWait);
    const QList<StoredRow> rows = Stored(pid);
    QCOMPARE(rows.size(), 1);
    // The expected bytes are the second file converted to RGB32 and then encoded at quality 80.
    QCOMPARE(rows[0].jpeg, modJpg::EncodeJpeg(QImage(files[1]).convertToFormat(QImage::Format_RGB32), 80));
}

// ---- Failure: the server stops during a paste's upload ---------------------------------

void TstImagePaste::serverStoppedDuringAPaste()
{
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    ImageListView *strip = HostStrip(pid);
    QVERIFY(strip);
    // Saved so the guard below can put it back.
    const Inet::Timing timing = Inet::PollTiming();
    Inet::SetPollTiming({10, 200, 6000});
    QStringList told;
    // The user is asked whether to send it again; meanwhile the server is back.
    SetMsgBoxHandler([&](const MessageRecord &box) {
        told << box.text;
        if (box.text.endsWith(kNotSaved)) {
            fx->PauseServer(false);
            return QMessageBox::Yes;
        }
        return QMessageBox::Ok;
    });
    // Runs on every exit, a failed check included, so later tests get normal timing and a running
    // server.
    auto restore = qScopeGuard([&] {
        Inet::SetPollTiming(timing);
        fx->PauseServer(false);
    });
    QSignalSpy added(strip, &ImageListView::AddImg);
    const QImage shot = RealData::ScreenCapture(1366, 768, 51);
    QGuiApplication::clipboard()->setImage(shot);
    // Paused before the paste, so the first upload attempt cannot complete.
    QVERIFY(fx->PauseServer(true));
    strip->PastePictures();
    // The cell exists as soon as the paste has been handled, before any upload result.
    QCOMPARE(strip->ImageCount(), 1);

    // A first start, the start of the resend and one completion.
    QTRY_COMPARE_WITH_TIMEOUT(States(added), (QList<int>{0, 0, 1}), kWait);
    // The first message is the timeout text followed by the resend question.
    QCOMPARE(told.value(0), QStringLiteral("连接超时！") + kNotSaved);
    // The picture was not lost: its cell holds the row the server stored.
    QCOMPARE(strip->ImageCount(), 1);
    // A positive tag means the cell holds a row ID the server returned.
    const int id = strip->CellTag(1).toInt();
    QVERIFY(id > 0);
    const QList<StoredRow> rows = Stored(pid);
    // Looked up by ID rather than by position, so the check holds whatever other rows the record
    // has.
    const auto row = std::find_if(rows.cbegin(), rows.cend(), [id](const StoredRow &r) { return r.id == id; });
    QVERIFY(row != rows.cend());
    QCOMPARE(QImage::fromData(row->jpeg).size(), shot.size());
    QVERIFY(MeanDifference(QImage::fromData(row->jpeg), shot) < 4);
}

// QTEST_MAIN creates the application object and runs the slots of TstImagePaste.
QTEST_MAIN(TstImagePaste)
#include "tst_imagepaste.moc"
