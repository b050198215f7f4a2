// Screen capture: the capture bar, the overlay over the frozen screen copy
// and its menu, driven on the offscreen platform; and the image strip's side
// against a real record server (host minimised, cells added and uploaded).
#include "app/settings.h"
#include "app/sharedstate.h"
#include "images/frmfo.h"
#include "images/frmgetpicture.h"
#include "images/imagecache.h"
#include "images/imagelistview.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "images/outermenu.h"
#include "imagefixture.h"
#include "support/testaccount.h"
#include "net/rowreader.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// One timeout, in milliseconds, for overlay waits, signal waits and upload polls.
constexpr int kWait = 20000;
// The bar's title while an overlay is up, checked on the bar and its label.
const QString kChooseArea = QStringLiteral("选择范围(ESC取消)");

// A window whose every pixel tells where it is: red = x, green = y (within
// the first 256 pixels), blue fixed. A cut-out of it shows where it was
// taken from, and a rubber-band pixel in it would stand out.
class Scene : public QWidget
{
public:
    Scene()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        // Frameless and 256 pixels square, so every pixel in it has its own red and green; drags
        // are given in these coordinates.
        setGeometry(20, 140, 256, 256);
    }
    // Wraps at 256, so Expected over a whole screen repeats the pattern but still differs between
    // neighbouring pixels.
    static QRgb Pixel(int x, int y) { return qRgb(x % 256, y % 256, 90); }
    // What the area of the scene should look like.
    static QImage Expected(const QRect &area)
    {
        // For example, Expected(QRect(10, 20, 2, 2)) has qRgb(10, 20, 90) at its top-left and
        // qRgb(11, 21, 90) at its bottom-right.
        QImage image(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                image.setPixel(x, y, Pixel(area.x() + x, area.y() + y));
        return image;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Widget pixel (x, y) is painted as Pixel(x, y).
        painter.drawImage(0, 0, Expected(rect()));
    }
};

} // namespace

// init gives every slot a fresh scene, message-box recorder and sign-in; cleanup tears them down
// and fails the test if any box was shown. The fixture and its server live for the whole run, so
// records pile up and each test adds its own.
class TstCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dragCutsTheFrozenArea_data();
    void dragCutsTheFrozenArea();
    void noRectangleOffersNothing_data();
    void noRectangleOffersNothing();
    void otherButtonsCancel_data();
    void otherButtonsCancel();
    void quitFromOverlayMenuClosesBar();
    void instructionsShowInBarAndOverlay();

    void stripUploadsEveryCapture();
    void stripWithoutRecordOpensNoBar();
    void additionsDuringALoadWaitForItsEnd();
    void noScreenCopyCapturesNothing();

private:
    // Opens a bar and waits for the overlay its timer opens.
    FrmGetPicture *OpenBar();
    FrmGetPicture *WaitForOverlay(FrmFo *bar);
    // A left-button drag in scene coordinates; the menu pops up if it may.
    void Drag(FrmGetPicture *overlay, QPoint from, QPoint to);
    QPoint OnScreen(QPoint scenePoint) const { return m_scene->mapToGlobal(scenePoint); }
    bool Load(int recordId);
    // A strip on the fixture's server inside a host window (filling it when
    // laid out), and an empty record list; neither is shown yet.
    void HostStrip(bool laidOut);

    std::unique_ptr<ImageFixture> fx;
    std::unique_ptr<MsgBoxRecorder> boxes;
    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<FrmFo> m_bar;
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<QTreeWidget> m_list;
    // A child of m_host, which deletes it; this is only an observing pointer, cleared in cleanup
    // after the host is gone.
    ImageListView *m_strip = nullptr;
};

void TstCapture::initTestCase()
{
    // One server for the whole run; a failed check here stops every test.
    fx = std::make_unique<ImageFixture>();
    QVERIFY2(fx->IsRunning(), qPrintable(fx->ErrorString()));
}

void TstCapture::init()
{
    // Each test starts with an empty cache, so strip loads fetch from the server.
    fx->ClearCache();
    QString error;
    QVERIFY2(SignInClientAs(fx->Server(), SignedInAccount{ImageFixture::kMe, 1, 0}, &error), qPrintable(error));
    // Made before any widget so that every message box the test raises is recorded.
    boxes = std::make_unique<MsgBoxRecorder>();
    // These tests upload what was cut as it is; masking first has tests of
    // its own.
    SaveSetting(QStringLiteral("maskcapture"), QStringLiteral("0"));
    m_scene = std::make_unique<Scene>();
    m_scene->show();
    // Shown and exposed before any capture, so the screen copy holds its pattern.
    QVERIFY(QTest::qWaitForWindowExposed(m_scene.get()));
}

void TstCapture::cleanup()
{
    // Restores the default grabber, so a grabber set by one test does not reach the next.
    FrmGetPicture::SetScreenGrabber(nullptr);
    // The bar goes before the host; m_strip is cleared right after the host that deleted it.
    m_bar.reset();
    m_host.reset();
    m_strip = nullptr;
    m_list.reset();
    m_scene.reset();
    QCOMPARE(boxes->Texts(), QStringList());
    boxes.reset();
}

FrmGetPicture *TstCapture::WaitForOverlay(FrmFo *bar)
{
    // frmScreen is tested before isVisible because it is null both before the overlay exists and
    // after it closes; null back means no overlay within kWait.
    if (!QTest::qWaitFor([bar] { return bar->frmScreen && bar->frmScreen->isVisible(); }, kWait))
        return nullptr;
    return bar->frmScreen;
}

FrmGetPicture *TstCapture::OpenBar()
{
    // Replaces and destroys any earlier bar.
    m_bar = std::make_unique<FrmFo>();
    m_bar->show();
    return WaitForOverlay(m_bar.get());
}

void TstCapture::Drag(FrmGetPicture *overlay, QPoint from, QPoint to)
{
    // Scene points go to global and then to overlay-local coordinates, so the drag lands on the
    // same screen spot.
    const QPoint a = overlay->mapFromGlobal(OnScreen(from));
    const QPoint b = overlay->mapFromGlobal(OnScreen(to));
    QTest::mousePress(overlay, Qt::LeftButton, {}, a);
    // A move through the midpoint before the final one, so the overlay sees a drag in progress and
    // not just its two ends.
    QTest::mouseMove(overlay, (a + b) / 2);
    QTest::mouseMove(overlay, b);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, b);
}

void TstCapture::HostStrip(bool laidOut)
{
    m_host = std::make_unique<QWidget>();
    m_strip = new ImageListView(m_host.get());
    if (laidOut)
        (new QVBoxLayout(m_host.get()))->addWidget(m_strip);
    m_strip->Init(fx->BaseUrl(), QStringLiteral("medifolio.php"), fx->Token());
    m_list = std::make_unique<QTreeWidget>();
}

bool TstCapture::Load(int recordId)
{
    fx->FillList(m_list.get(), {recordId}); // a fresh list of this record alone
    return fx->LoadRecord(m_strip, m_list.get(), recordId);
}

// ---- Bar and overlay ---------------------------------------------------------

void TstCapture::instructionsShowInBarAndOverlay()
{
    // The bar's caption is also written inside it, whole, on one line.
    auto shownInBar = [this](const QString &text) {
        // Title and label must both match, the label must be visible, at least as wide as the
        // text's advance so nothing is cut off, and must end above the cut button.
        const QLabel *label = m_bar->LblMessage;
        return m_bar->windowTitle() == text && label->text() == text && label->isVisible()
               && label->width() >= label->fontMetrics().horizontalAdvance(text)
               && label->geometry().bottom() < m_bar->CmdCut->geometry().top();
    };
    // A screen with something everywhere: every pixel the box covers changes.
    FrmGetPicture::SetScreenGrabber([] {
        // Built over the whole screen geometry so that neighbouring pixels differ everywhere and
        // any drawing over them shows.
        return QPixmap::fromImage(Scene::Expected(QGuiApplication::primaryScreen()->geometry()));
    });
    m_bar = std::make_unique<FrmFo>();
    // The starting message, before the bar is shown.
    QCOMPARE(m_bar->Message(), QStringLiteral("点击截图开始"));
    // The comma expression shows the bar first, then hands its pointer to WaitForOverlay.
    FrmGetPicture *overlay = WaitForOverlay((m_bar->show(), m_bar.get()));
    QVERIFY(overlay);
    QVERIFY(shownInBar(kChooseArea));
    for (const QString &text : {QStringLiteral("正在加载图片，加载完成后上传......"), QStringLiteral("已上传!")}) {
        m_bar->ShowMessage(text);
        QVERIFY2(shownInBar(text), qPrintable(text));
    }

    // The overlay states what to do, in a dark box over the frozen copy at
    // the top of the screen; beside it the copy shows unchanged.
    const QImage copy = overlay->ScreenCopy().toImage().convertToFormat(QImage::Format_RGB32);
    // Fraction of pixels in area where the overlay's grab differs from the frozen copy: 0 means
    // untouched, 1 means fully painted over; 95 changed pixels in a 10x10 area give 0.95.
    auto changedIn = [&](const QRect &area) {
        const QImage shown = overlay->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int changed = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                changed += shown.pixel(x, y) != copy.pixel(x, y);
        return double(changed) / (area.width() * area.height());
    };
    QVERIFY(FrmGetPicture::Instruction().contains(QStringLiteral("ESC")));
    const QRect top = overlay->InstructionRect();
    QVERIFY(top.bottom() < overlay->height() / 2);
    QVERIFY(overlay->rect().contains(top));
    // Inset by 2 pixels to skip the box's edge; more than 90% changed means the box is drawn.
    QVERIFY(changedIn(top.adjusted(2, 2, -2, -2)) > 0.9);
    // A 10-pixel band starting 2 pixels below the box is untouched, so nothing spills below it.
    QCOMPARE(changedIn(QRect(top.left(), top.bottom() + 2, top.width(), 10)), 0.0);

    // Where the pointer goes, the box makes way; a rectangle cut there holds
    // the screen, not the box.
    QTest::mouseMove(overlay, top.center());
    const QRect bottom = overlay->InstructionRect();
    QVERIFY(bottom.top() > overlay->height() / 2);
    // The box's old spot now shows the copy unchanged.
    QCOMPARE(changedIn(top), 0.0);
    QVERIFY(changedIn(bottom.adjusted(2, 2, -2, -2)) > 0.9);
    QSignalSpy pictures(m_bar.get(), &FrmFo::GetScreenPicture);
    // The cut starts 5 pixels above and left of where the box was and is 10 pixels taller, so it
    // takes in the box's old spot.
    const QRect cut(top.topLeft() - QPoint(5, 5), QSize(top.width() / 2, top.height() + 10));
    QTest::mousePress(overlay, Qt::LeftButton, {}, cut.topLeft());
    QTest::mouseMove(overlay, cut.center());
    QTest::mouseMove(overlay, cut.topLeft() + QPoint(cut.width(), cut.height()));
    // Released at topLeft plus the size, one past bottomRight, which gives a cut of exactly
    // cut.size().
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, cut.topLeft() + QPoint(cut.width(), cut.height()));
    // The drag does not send the box back to the top.
    QCOMPARE(overlay->InstructionRect(), bottom);
    QTest::keyClick(overlay, Qt::Key_Return);
    QCOMPARE(pictures.size(), 1);
    // Matching the copy's region shows that the picture comes from the frozen copy, not from the
    // painted overlay.
    QCOMPARE(pictures.at(0).at(0).value<QImage>().convertToFormat(QImage::Format_RGB32), copy.copy(cut));
}

void TstCapture::dragCutsTheFrozenArea_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("confirm");

    // One row per drag direction, each with its own way to confirm; the last gives the smallest
    // cut, 2 wide and 3 high.
    QTest::newRow("down right, menu 确定") << QPoint(10, 20) << QPoint(110, 80) << "menu";
    QTest::newRow("up left, Enter") << QPoint(150, 120) << QPoint(30, 40) << "enter";
    QTest::newRow("down left, menu closed, Enter") << QPoint(200, 10) << QPoint(60, 90) << "close menu";
    QTest::newRow("up right, 2 x 3") << QPoint(100, 103) << QPoint(102, 100) << "enter";
}

void TstCapture::dragCutsTheFrozenArea()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, confirm);

    FrmGetPicture *overlay = OpenBar();
    QVERIFY(overlay);
    QCOMPARE(m_bar->windowTitle(), kChooseArea);
    QVERIFY(overlay->HasScreenCopy());
    // A frozen copy exists, and the overlay covers the whole primary screen.
    QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
    QSignalSpy pictures(m_bar.get(), &FrmFo::GetScreenPicture);

    Drag(overlay, from, to);
    QMenu *menu = overlay->OuterMenu1->menuP;
    // A drag that encloses an area pops up the overlay's menu.
    QVERIFY(menu->isVisible());

    // The band is drawn on the overlay, in yellow along the start corner's
    // column, but not into the frozen copy.
    const QPoint startOnOverlay = overlay->mapFromGlobal(OnScreen(from));
    // Half-way down the band's start column, in overlay coordinates.
    const QPoint midOfStartColumn(startOnOverlay.x(), (startOnOverlay.y() + overlay->mapFromGlobal(OnScreen(to)).y()) / 2);
    QCOMPARE(overlay->grab().toImage().pixel(midOfStartColumn), QColor(Qt::yellow).rgb());
    // The copy there still holds the scene's pixel, so the yellow band exists only on screen.
    QCOMPARE(overlay->ScreenCopy().toImage().pixel(midOfStartColumn),
             Scene::Pixel(from.x(), (from.y() + to.y()) / 2));

    if (confirm == QLatin1String("menu")) {
        overlay->OuterMenu1->menuOK->trigger();
    } else {
        if (confirm == QLatin1String("close menu")) {
            // Hiding the menu without a choice keeps the overlay and the rectangle, so Enter still
            // confirms.
            menu->hide();
            QVERIFY(overlay->isVisible());
            QVERIFY(overlay->HasRectangle());
        }
        QTest::keyClick(overlay, Qt::Key_Return);
    }

    QCOMPARE(pictures.size(), 1);
    // Delivering the picture closes the overlay.
    QVERIFY(!m_bar->frmScreen);
    const QImage picture = pictures.at(0).at(0).value<QImage>().convertToFormat(QImage::Format_RGB32);
    // The area starts at the smaller corner and its size is the absolute difference, so the end
    // pixel lies outside: (150,120) to (30,40) gives 120x80 at (30,40).
    const QRect area(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                     QSize(qAbs(to.x() - from.x()), qAbs(to.y() - from.y())));
    QCOMPARE(picture.size(), area.size());
    QCOMPARE(picture, Scene::Expected(area));
}

void TstCapture::noRectangleOffersNothing_data()
{
    QTest::addColumn<QPoint>("to");
    // From (50,50) each end point gives zero width, zero height or both.
    QTest::newRow("click without movement") << QPoint(50, 50);
    QTest::newRow("flat drag") << QPoint(120, 50);
    QTest::newRow("upright drag") << QPoint(50, 10);
}

void TstCapture::noRectangleOffersNothing()
{
    QFETCH(QPoint, to);
    FrmGetPicture *overlay = OpenBar();
    QVERIFY(overlay);
    QSignalSpy pictures(m_bar.get(), &FrmFo::GetScreenPicture);

    Drag(overlay, QPoint(50, 50), to);
    // With no area there is no menu, Enter is ignored and PicGet stays empty.
    QVERIFY(!overlay->OuterMenu1->menuP->isVisible());
    QTest::keyClick(overlay, Qt::Key_Return);
    QVERIFY(overlay->isVisible());
    QVERIFY(overlay->PicGet->pixmap().isNull());

    // Escape closes only the overlay; the bar stays open with its title.
    QTest::keyClick(overlay, Qt::Key_Escape);
    QVERIFY(!m_bar->frmScreen);
    QCOMPARE(pictures.size(), 0);
    QCOMPARE(m_bar->windowTitle(), kChooseArea);
    QVERIFY(m_bar->IsOpen());
}

void TstCapture::otherButtonsCancel_data()
{
    QTest::addColumn<bool>("dragFirst");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right click") << false << Qt::RightButton;
    QTest::newRow("right click on a drawn rectangle") << true << Qt::RightButton;
    QTest::newRow("middle click") << false << Qt::MiddleButton;
}

void TstCapture::otherButtonsCancel()
{
    QFETCH(bool, dragFirst);
    QFETCH(Qt::MouseButton, button);
    FrmGetPicture *overlay = OpenBar();
    QVERIFY(overlay);
    QSignalSpy pictures(m_bar.get(), &FrmFo::GetScreenPicture);
    if (dragFirst) {
        Drag(overlay, QPoint(10, 10), QPoint(90, 90));
        // The menu is hidden so that the click reaches the overlay while the rectangle is still
        // drawn.
        overlay->OuterMenu1->menuP->hide();
    }

    // One click of any other button closes the overlay without delivering a picture, drawn
    // rectangle or not.
    QTest::mouseClick(overlay, button, {}, QPoint(40, 40));
    QVERIFY(!m_bar->frmScreen);
    QCOMPARE(pictures.size(), 0);

    // The bar goes on: "截图" starts the next capture.
    QTest::mouseClick(m_bar->CmdCut, Qt::LeftButton);
    QVERIFY(WaitForOverlay(m_bar.get()));
}

void TstCapture::quitFromOverlayMenuClosesBar()
{
    FrmGetPicture *overlay = OpenBar();
    QVERIFY(overlay);
    QSignalSpy pictures(m_bar.get(), &FrmFo::GetScreenPicture);
    QSignalSpy ended(m_bar.get(), &FrmFo::EndCut);

    Drag(overlay, QPoint(10, 10), QPoint(90, 90));
    // Quit from the menu ends the bar at once, with exactly one EndCut.
    overlay->OuterMenu1->menuQuit->trigger();
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_bar->isVisible());
    QVERIFY(!m_bar->IsOpen());
    // The overlay stays until it is confirmed or cancelled; a rectangle
    // confirmed after quitting is not delivered.
    QVERIFY(overlay->isVisible());
    // Enter after the quit closes the overlay but delivers nothing.
    QTest::keyClick(overlay, Qt::Key_Return);
    QVERIFY(!m_bar->frmScreen);
    QCOMPARE(pictures.size(), 0);
}

// ---- The strip's side ------------------------------------------------------------

void TstCapture::stripUploadsEveryCapture()
{
    HostStrip(true);
    m_host->setGeometry(300, 420, 480, 200);
    m_host->show();
    // Dated 2016-08-02, so the stored files land under month 201608, which is checked below.
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QVERIFY(Load(pid));
    // Attached after the load, so it counts only the additions.
    QSignalSpy added(m_strip, &ImageListView::AddImg);

    QTest::mouseClick(m_strip->CmdCutPic, Qt::LeftButton);
    FrmFo *bar = m_strip->ScreenFrm;
    QVERIFY(bar && bar->isVisible());
    // Opening the bar minimises the host, sets the strip's additions to come from screen capture,
    // and pins the bar to the top-right of the available area, above other windows.
    QVERIFY(m_host->isMinimized());
    QCOMPARE(m_strip->Source(), ImageListView::AdditionSource::ScreenCapture);
    const QRect corner = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(bar->frameGeometry().topRight(), corner.topRight());
    QVERIFY(bar->windowFlags() & Qt::WindowStaysOnTopHint);

    const QList<QRect> areas{QRect(10, 20, 100, 60), QRect(30, 40, 50, 90)};
    for (int i = 0; i < areas.size(); ++i) {
        // The first overlay opens by itself; later ones need the bar's cut button.
        if (i > 0)
            QTest::mouseClick(bar->CmdCut, Qt::LeftButton);
        FrmGetPicture *overlay = WaitForOverlay(bar);
        QVERIFY(overlay);
        // Drawn from the bottom-right corner to the top-left one.
        Drag(overlay, areas[i].topLeft() + QPoint(areas[i].width(), areas[i].height()), areas[i].topLeft());
        // Key_Enter, the keypad key, confirms as Return does in the other tests.
        QTest::keyClick(overlay, Qt::Key_Enter);
        // The cell is added at once, before the upload finishes.
        QCOMPARE(m_strip->ImageCount(), i + 1);
        QCOMPARE(bar->windowTitle(), QStringLiteral("正在上传图像......"));
        // The spy expects two AddImg emissions per capture: 2 after the first and 4 after the
        // second.
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2 * (i + 1), kWait);
        QCOMPARE(bar->windowTitle(), QStringLiteral("已上传!"));
        QVERIFY(m_host->isMinimized());
    }

    // Two rows of the record, each with its stored file and cached picture
    // of the area that was cut.
    const RowSet rows(fx->Statement(
        QStringLiteral("SELECT ID,filelen,imgorder,addperson FROM saveimg WHERE personID=%1 ORDER BY ID").arg(pid)));
    // RowSet rows are numbered from 1. Row i in ID order has imgorder i, a stored file whose size
    // equals filelen and which unmasks to the cached bytes, a picture the size of area i, and cell
    // i tagged with its ID.
    QCOMPARE(rows.count(), 2);
    for (int i = 1; i <= 2; ++i) {
        int id = 0, filelen = 0, order = 0, addperson = 0;
        ReadInt(rows.row(i), "ID", id);
        ReadInt(rows.row(i), "filelen", filelen);
        ReadInt(rows.row(i), "imgorder", order);
        ReadInt(rows.row(i), "addperson", addperson);
        QCOMPARE(order, i);
        QCOMPARE(addperson, ImageFixture::kMe);
        const QByteArray stored = fx->StoredBytes(QStringLiteral("201608"), pid, id);
        QCOMPARE(stored.size(), filelen);
        const QByteArray cached = fx->CachedBytes(pid, id);
        QCOMPARE(RestoreStoredImage(stored), cached);
        QCOMPARE(QImage::fromData(cached).size(), areas[i - 1].size());
        QCOMPARE(m_strip->CellTag(i), QString::number(id));
    }

    QSignalSpy ended(bar, &FrmFo::EndCut);
    QTest::mouseClick(bar->CmdQuit, Qt::LeftButton);
    QCOMPARE(ended.size(), 1);
    QVERIFY(!bar->isVisible());
    // Quitting the bar restores the host.
    QVERIFY(!m_host->isMinimized());

    // Opening it again is a fresh start: host minimised, a capture at once.
    QTest::mouseClick(m_strip->CmdCutPic, Qt::LeftButton);
    // The strip reuses the same bar object when it opens again.
    QCOMPARE(m_strip->ScreenFrm.data(), bar);
    QVERIFY(m_host->isMinimized());
    QVERIFY(WaitForOverlay(bar));
    QTest::keyClick(bar->frmScreen, Qt::Key_Escape);
    QTest::mouseClick(bar->CmdQuit, Qt::LeftButton);
    QVERIFY(!m_host->isMinimized());
    // Escape and quit add nothing to the two cells.
    QCOMPARE(m_strip->ImageCount(), 2);
}

void TstCapture::stripWithoutRecordOpensNoBar()
{
    HostStrip(false);
    m_host->show();

    // With no record loaded, the click opens no bar, leaves the host as it is and keeps the source
    // at PictureFile.
    QTest::mouseClick(m_strip->CmdCutPic, Qt::LeftButton);
    QVERIFY(!m_strip->ScreenFrm);
    QVERIFY(!m_host->isMinimized());
    QCOMPARE(m_strip->Source(), ImageListView::AdditionSource::PictureFile);
}

void TstCapture::additionsDuringALoadWaitForItsEnd()
{
    HostStrip(true);
    m_host->show();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QList<int> ids;
    for (int i = 0; i < 3; ++i) // none cached: each is fetched
        ids << fx->AddImage(pid, ImageFixture::kMe, ImageFixture::MakeJpeg(Shade(i)), true, i + 1);
    // Dated 2017-03-04, so its stored files go under month 201703.
    const int other = fx->AddRecord(ImageFixture::kMe, "2017-03-04");
    fx->FillList(m_list.get(), {pid, other});
    ImageFixture::SelectRecord(m_list.get(), pid);
    QSignalSpy complete(m_strip, &ImageListView::LoadImageComplete);
    QSignalSpy added(m_strip, &ImageListView::AddImg);

    // A capture and a picture file arrive before the record's images are in.
    m_strip->GetImage(m_list.get());
    QVERIFY(m_strip->IsLoading());
    QTest::mouseClick(m_strip->CmdCutPic, Qt::LeftButton);
    FrmFo *bar = m_strip->ScreenFrm;
    QVERIFY(bar);
    const QImage capture = RealData::ScreenCapture(1366, 768);
    // Emitting the bar's signal delivers a capture without driving the overlay.
    emit bar->GetScreenPicture(capture);
    QCOMPARE(bar->windowTitle(), QStringLiteral("正在加载图片，加载完成后上传......"));
    QTemporaryDir files;
    const QImage scan = RealData::CameraPhoto(640, 480, 3);
    QVERIFY(scan.save(files.filePath("scan.png")));
    // The hook answers the file dialog with the saved scan and is removed right after, so later
    // code gets the usual dialog.
    ModCommonDlg::SetFileDialogHook([&](const ModCommonDlg::FileDialogRequest &) { return files.filePath("scan.png"); });
    m_strip->AddPictureFile();
    ModCommonDlg::SetFileDialogHook(nullptr);
    // Both additions are held while the load runs: no cells and no uploads yet.
    QCOMPARE(m_strip->WaitingPictures(), 2);
    QCOMPARE(m_strip->ImageCount(), 0);
    QVERIFY(added.isEmpty());

    // Added after the record's own images, in the order they came.
    QVERIFY(complete.wait(kWait));
    // LoadImageComplete's arguments are expected to be 3 and 0.
    QCOMPARE(complete.first(), (QList<QVariant>{3, 0}));
    QCOMPARE(m_strip->WaitingPictures(), 0);
    // The three loaded images plus the two held additions.
    QCOMPARE(m_strip->ImageCount(), 5);
    // Four AddImg emissions, two per uploaded addition.
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 4, kWait);
    QCOMPARE(bar->windowTitle(), QStringLiteral("已上传!"));
    const RowSet rows(fx->Statement(
        QStringLiteral("SELECT ID,imgorder FROM saveimg WHERE personID=%1 AND del=0 ORDER BY imgorder").arg(pid)));
    QCOMPARE(rows.count(), 5);
    // Each picture encoded at quality 80, the capture first and the scan second, matching imgorder
    // 4 and 5.
    const QList<QByteArray> jpegs{modJpg::EncodeJpeg(capture, 80), modJpg::EncodeJpeg(QImage(files.filePath("scan.png")), 80)};
    for (int k = 1; k <= 5; ++k) {
        int id = 0, order = 0;
        ReadInt(rows.row(k), "ID", id);
        ReadInt(rows.row(k), "imgorder", order);
        QCOMPARE(order, k);
        QCOMPARE(m_strip->CellTag(k), QString::number(id));
        // Only the two additions are compared; the first three rows are the seeded images.
        if (k > 3)
            QCOMPARE(RestoreStoredImage(fx->StoredBytes(QStringLiteral("201608"), pid, id)), jpegs[k - 4]);
    }

    // A capture still waiting when the strip is emptied goes to the record
    // it was taken for, without a cell.
    ImageFixture::SelectRecord(m_list.get(), other);
    m_strip->GetImage(m_list.get());
    QVERIFY(m_strip->IsLoading());
    // The capture arrives while the other record is still loading, so it waits.
    emit bar->GetScreenPicture(capture);
    QCOMPARE(m_strip->WaitingPictures(), 1);
    // Emptying the strip clears the waiting list, yet the capture is still uploaded to the other
    // record: AddImg reaches 6 and no cell appears.
    m_strip->ReSetImageList();
    QCOMPARE(m_strip->WaitingPictures(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 6, kWait);
    QCOMPARE(m_strip->ImageCount(), 0);
    const RowSet otherRows(fx->Statement(QStringLiteral("SELECT ID FROM saveimg WHERE personID=%1").arg(other)));
    QCOMPARE(otherRows.count(), 1);
    int otherId = 0;
    ReadInt(otherRows.row(1), "ID", otherId);
    // Under 201703 because of the other record's date.
    QCOMPARE(RestoreStoredImage(fx->StoredBytes(QStringLiteral("201703"), other, otherId)), jpegs[0]);

    // The bar's timer may have opened an overlay, which is closed before quitting.
    if (bar->frmScreen)
        QTest::keyClick(bar->frmScreen, Qt::Key_Escape);
    QTest::mouseClick(bar->CmdQuit, Qt::LeftButton);
}

void TstCapture::noScreenCopyCapturesNothing()
{
    // The grabber returns a null pixmap, so no screen copy can be taken.
    FrmGetPicture::SetScreenGrabber([] { return QPixmap(); });
    HostStrip(false);
    m_host->show();
    const int pid = fx->AddRecord(ImageFixture::kMe, "2016-08-02");
    QVERIFY(Load(pid));
    QSignalSpy added(m_strip, &ImageListView::AddImg);

    QTest::mouseClick(m_strip->CmdCutPic, Qt::LeftButton);
    FrmFo *bar = m_strip->ScreenFrm;
    QVERIFY(bar);
    // The bar reports that it cannot get the screen and opens no overlay.
    QTRY_COMPARE_WITH_TIMEOUT(bar->windowTitle(), QStringLiteral("无法获取屏幕图像，不能截图"), kWait);
    QVERIFY(!bar->frmScreen);
    // The cut button opens no overlay either.
    QTest::mouseClick(bar->CmdCut, Qt::LeftButton);
    QVERIFY(!bar->frmScreen);
    QCOMPARE(m_strip->ImageCount(), 0);
    QCOMPARE(added.size(), 0);
    // The archive answers a select with no rows with "noresult", so nothing was uploaded.
    QCOMPARE(fx->Statement(QStringLiteral("SELECT ID FROM saveimg WHERE personID=%1").arg(pid)),
             QStringLiteral("noresult"));

    QTest::mouseClick(bar->CmdQuit, Qt::LeftButton);
    // Quitting restores the host even though nothing was captured.
    QVERIFY(!m_host->isMinimized());
}

// QTEST_MAIN builds the application and runs initTestCase once, with init and cleanup around each
// slot; the moc include is needed for the Q_OBJECT class defined in this file.
QTEST_MAIN(TstCapture)
#include "tst_capture.moc"
