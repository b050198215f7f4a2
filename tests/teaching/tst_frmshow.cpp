// The handover browser: the shared window and its defaults, full screen by
// F11, Esc and the menu, the colour and font dialogs, exchanging the colours
// and restoring the defaults; then the main window's "交班教学" against a
// real record server, appending on every press and starting anew after the
// browser was closed.
#include "records/recordsfixture.h"
#include "teaching/frmshow.h"

#include <QAction>
#include <QFontInfo>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>

using namespace records_fixture;

class TestFrmShow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyListOpensWithDefaults();
    void fullScreenByKeysAndMenu();
    void coloursFontAndDefaults();
    void bigShowFromMainWindow();

private:
    FrmShow *OpenEmpty();
    void CheckFullScreen(FrmShow *browser, bool on);
    void CheckDefaults(FrmShow *browser);

    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    QList<QPointer<QWidget>> m_windows;
};

void TestFrmShow::initTestCase()
{
    QString error;
    QVERIFY2(m_records.Start(&error), qPrintable(error));
    m_folder = std::make_unique<TempProgramFolder>();
}

void TestFrmShow::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TestFrmShow::cleanup()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<FrmShow *>(window))
            m_windows.prepend(window); // before the main window that may own it
    }
    for (const QPointer<QWidget> &window : m_windows)
        delete window.data();
    m_windows.clear();
    QCOMPARE(m_boxes->Count(), 0); // the browser reports nothing
    m_boxes.reset();
}

FrmShow *TestFrmShow::OpenEmpty()
{
    QTreeWidget source;
    SetupRecordList(&source);
    FrmShow *browser = FrmShow::Shared();
    browser->BigShow(&source);
    return browser;
}

void TestFrmShow::CheckDefaults(FrmShow *browser)
{
    const QFont font = browser->ListFont();
    QCOMPARE(font.family(), QStringLiteral("宋体"));
    QCOMPARE(font.pointSize(), 18);
    QVERIFY(font.bold());
    QCOMPARE(browser->ForeColor(), QColor(Qt::black));
    QCOMPARE(browser->BackColor(), QColor(Qt::white));
    const int widths[] = {96, 90, 70, 250, 8000};
    for (int column = 0; column < ShowColumnCount; ++column)
        QCOMPARE(browser->ListView1->columnWidth(column), widths[column]);
}

void TestFrmShow::CheckFullScreen(FrmShow *browser, bool on)
{
    QCOMPARE(browser->IsFullScreen(), on);
    QVERIFY(browser->isVisible());
    QCOMPARE(browser->menuBar()->isVisible(), !on);
    QCOMPARE(browser->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
    QCOMPARE(browser->isMaximized(), !on);
    QCOMPARE(browser->isFullScreen(), on);
    if (on) {
        // The window system's full screen: no frame or title bar, the whole
        // screen covered, and the list's bottom edge on the screen's.
        const QRect screen = browser->screen()->geometry();
        QTRY_COMPARE(browser->geometry(), screen);
        QCOMPARE(browser->frameGeometry(), screen);
        QTRY_COMPARE(browser->ListView1->mapToGlobal(QPoint(0, browser->ListView1->height())).y(),
                     screen.bottom() + 1);
    }
    // The list fills the window below the menus, or all of it.
    const int top = on ? 0 : browser->menuBar()->height();
    QTRY_COMPARE(browser->ListView1->geometry(), QRect(0, top, browser->width(), browser->height() - top));
}

void TestFrmShow::emptyListOpensWithDefaults()
{
    FrmShow *browser = OpenEmpty();
    QCOMPARE(FrmShow::Shared(), browser); // the one browser
    QVERIFY(browser->isVisible());
    QCOMPARE(browser->windowTitle(), QStringLiteral("交班浏览器"));
    QCOMPARE(browser->ListView1->topLevelItemCount(), 0);

    QTreeWidgetItem *header = browser->ListView1->headerItem();
    QStringList headers;
    for (int column = 0; column < browser->ListView1->columnCount(); ++column)
        headers << header->text(column);
    QCOMPARE(headers, (QStringList{"姓名", "年龄", "性别", "诊断", "手术"}));
    CheckDefaults(browser);
    CheckFullScreen(browser, false);

    // Without 宋体 on the machine the text is drawn in an installed CJK font.
    const QString shown = QFontInfo(browser->ListFont()).family();
    QVERIFY2(shown == QStringLiteral("宋体") || shown == QStringLiteral("SimSun") || shown.contains("CJK"),
             qPrintable(shown));
}

void TestFrmShow::fullScreenByKeysAndMenu()
{
    FrmShow *browser = OpenEmpty();
    QVERIFY(QTest::qWaitForWindowExposed(browser));

    // F11 twice.
    QTest::keyClick(browser->ListView1, Qt::Key_F11);
    CheckFullScreen(browser, true);
    QTest::keyClick(browser->ListView1, Qt::Key_F11);
    CheckFullScreen(browser, false);

    // Esc in full screen, entered from the menu.
    browser->menuFullScr->trigger();
    CheckFullScreen(browser, true);
    QTest::keyClick(browser->ListView1, Qt::Key_Escape);
    CheckFullScreen(browser, false);

    // Esc outside full screen still ends maximised with menus; F11 works
    // with the focus on the window itself as well.
    browser->showNormal();
    QVERIFY(!browser->isMaximized());
    QTest::keyClick(browser, Qt::Key_Escape);
    CheckFullScreen(browser, false);
    QTest::keyClick(browser, Qt::Key_F11);
    CheckFullScreen(browser, true);

    // The menus carry their keys; the courseware entry, which has no
    // behaviour yet, is disabled.
    QTest::keyClick(browser, Qt::Key_Escape);
    QStringList menus;
    for (const QAction *action : browser->menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, (QStringList{"选择课件(&K)", "设置(&S)", "显示(&V)"}));
    QCOMPARE(browser->menuSelect->text(), QStringLiteral("课件"));
    QVERIFY(!browser->menuSelect->isEnabled());
    QCOMPARE(browser->menuFullScr->text(), QStringLiteral("全屏 (F11)"));
}

void TestFrmShow::coloursFontAndDefaults()
{
    FrmShow *browser = OpenEmpty();

    // The colour dialog starts from the current colour; leaving it without
    // choosing answers that colour back.
    QList<QColor> starts;
    QList<QColor> answers;
    QList<QWidget *> owners;
    browser->CDG.ChooseColor = [&](QWidget *owner, const QColor &start) {
        owners << owner;
        starts << start;
        return answers.isEmpty() ? start : answers.takeFirst();
    };
    answers << QColor(Qt::red);
    browser->menuForeColor->trigger();
    browser->menuBackColor->trigger(); // left without choosing
    QCOMPARE(starts, (QList<QColor>{Qt::black, Qt::white}));
    QCOMPARE(owners, (QList<QWidget *>{browser, browser}));
    QCOMPARE(browser->ForeColor(), QColor(Qt::red));
    QCOMPARE(browser->BackColor(), QColor(Qt::white));
    answers << QColor(Qt::darkBlue);
    browser->menuBackColor->trigger();
    QCOMPARE(browser->BackColor(), QColor(Qt::darkBlue));

    // "反色" exchanges; twice restores what was shown before.
    browser->menuChColor->trigger();
    QCOMPARE(browser->ForeColor(), QColor(Qt::darkBlue));
    QCOMPARE(browser->BackColor(), QColor(Qt::red));
    browser->menuChColor->trigger();
    QCOMPARE(browser->ForeColor(), QColor(Qt::red));
    QCOMPARE(browser->BackColor(), QColor(Qt::darkBlue));

    // The font dialog starts from the list's font; name, size and bold state
    // of the answer are applied, and leaving it changes nothing.
    QList<QFont> fontStarts;
    QFont answer(QStringLiteral("DejaVu Sans"), 11);
    answer.setBold(false);
    browser->CDG.ChooseFont = [&](QWidget *, const QFont &start) {
        fontStarts << start;
        return answer;
    };
    browser->menuFont->trigger();
    QCOMPARE(fontStarts.first().family(), QStringLiteral("宋体"));
    QCOMPARE(fontStarts.first().pointSize(), 18);
    QVERIFY(fontStarts.first().bold());
    QCOMPARE(browser->ListFont().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(browser->ListFont().pointSize(), 11);
    QVERIFY(!browser->ListFont().bold());
    browser->CDG.ChooseFont = [](QWidget *, const QFont &start) { return start; };
    browser->menuFont->trigger();
    QCOMPARE(browser->ListFont().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(browser->ListFont().pointSize(), 11);

    // "载入默认值" after font, colours and widths changed.
    for (int column = 0; column < ShowColumnCount; ++column)
        browser->ListView1->setColumnWidth(column, 33);
    browser->menuDefault->trigger();
    CheckDefaults(browser);
}

void TestFrmShow::bigShowFromMainWindow()
{
    const QString more = QStringLiteral("age=%1,sex=%2,zhenduan='%3',tag='%4',number='%5'");
    const int first = m_records.InsertRecord("王五", 101, 1, 0, 0, more.arg(30).arg(2).arg("胫骨骨折", "术后第3天", "88"));
    const int second = m_records.InsertRecord("赵六", 101, 1, 0, 1, more.arg(61).arg(1).arg("肺炎", "", "99"));
    QVERIFY(first > 0 && second > 0);

    auto watch = std::make_shared<MainWatch>();
    frmMain *main = OpenMain(0, 101, 1, watch);
    m_windows << main;
    QVERIFY(WaitForFill(watch, 0));
    QCOMPARE(main->ListView1->topLevelItemCount(), 2);

    // Pressed twice: every record twice, in the main list's order.
    main->BigShow->trigger();
    main->BigShow->trigger();
    QPointer<FrmShow> browser = FrmShow::Shared();
    QVERIFY(browser->isVisible());
    QCOMPARE(VisibleChildren<FrmShow>(main).size(), 1);
    QTreeWidget *shown = browser->ListView1;
    QCOMPARE(shown->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const QTreeWidgetItem *source = main->ListView1->topLevelItem(i % 2);
        const QTreeWidgetItem *row = shown->topLevelItem(i);
        const QStringList expected{source->text(ColName), source->text(ColAge), source->text(ColSex),
                                   source->text(ColDiagnosis), source->text(ColTag)};
        QStringList texts;
        for (int column = 0; column < ShowColumnCount; ++column)
            texts << row->text(column);
        QCOMPARE(texts, expected);
    }
    const int wangRow = main->ListView1->indexOfTopLevelItem(RowWithId(main->ListView1, first));
    QVERIFY(wangRow >= 0);
    const QTreeWidgetItem *wang = shown->topLevelItem(wangRow);
    QCOMPARE(wang->text(ShowColName), QStringLiteral("王五"));
    QCOMPARE(wang->text(ShowColAge), QStringLiteral("30岁"));
    QCOMPARE(wang->text(ShowColSex), QStringLiteral("女"));
    QCOMPARE(wang->text(ShowColDiagnosis), QStringLiteral("胫骨骨折"));
    QCOMPARE(wang->text(ShowColDetails), QStringLiteral("术后第3天"));

    // Closed, the browser goes with its rows and settings; the next press
    // starts from the defaults with the list once.
    browser->menuChColor->trigger();
    browser->close();
    QTRY_VERIFY(browser.isNull());
    main->BigShow->trigger();
    FrmShow *again = FrmShow::Shared();
    QVERIFY(again->isVisible());
    QCOMPARE(again->ListView1->topLevelItemCount(), 2);
    CheckDefaults(again);
}

QTEST_MAIN(TestFrmShow)
#include "tst_frmshow.moc"
