#include "teaching/frmshow.h"

#include "app/cjkfont.h"
#include "app/namedaction.h"
#include "core/recordlist.h"

#include <QAction>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTreeWidget>

namespace {

// "宋体" 18 pt bold; where it is not installed a CJK fallback shows.
QFont DefaultFont()
{
    return CjkFont(QStringLiteral("宋体"), 18, true);
}

constexpr int kDefaultWidths[ShowColumnCount] = {96, 90, 70, 250, 8000};

// Source columns of the record list, by browser column.
constexpr int kSourceColumns[ShowColumnCount] = {ColName, ColAge, ColSex, ColDiagnosis, ColTag};

QPointer<FrmShow> &TheBrowser()
{
    static QPointer<FrmShow> browser;
    return browser;
}

} // namespace

ShowDialogs::ShowDialogs()
{
    ChooseColor = [](QWidget *owner, const QColor &start) {
        const QColor chosen = QColorDialog::getColor(start, owner);
        return chosen.isValid() ? chosen : start;
    };
    ChooseFont = [](QWidget *owner, const QFont &start) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, start, owner);
        return ok ? chosen : start;
    };
}

FrmShow::FrmShow(QWidget *parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setObjectName(QStringLiteral("FrmShow"));
    setWindowTitle(QStringLiteral("交班浏览器"));

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(ShowColumnCount);
    ListView1->setHeaderLabels({QStringLiteral("姓名"), QStringLiteral("年龄"), QStringLiteral("性别"),
                                QStringLiteral("诊断"), QStringLiteral("手术")});
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setMinimumSectionSize(0);
    ListView1->installEventFilter(this);
    // The list fills the window below the menus, and all of it in full screen.
    setCentralWidget(ListView1);

    CreateMenus();
    LoadDefaults();
}

FrmShow::~FrmShow() = default;

FrmShow *FrmShow::Shared(QWidget *parent)
{
    QPointer<FrmShow> &browser = TheBrowser();
    if (!browser)
        browser = new FrmShow(parent);
    return browser;
}

void FrmShow::closeEvent(QCloseEvent *event)
{
    // The closed browser is on its way out; the next BigShow starts anew.
    if (TheBrowser() == this)
        TheBrowser() = nullptr;
    QMainWindow::closeEvent(event);
}

void FrmShow::CreateMenus()
{
    QMenuBar *bar = menuBar();

    menuMain = bar->addMenu(QStringLiteral("选择课件(&K)"));
    menuMain->setObjectName(QStringLiteral("menuMain"));
    // Choosing a courseware to present is not built yet: the entry is shown
    // disabled, with a tip that says so.
    menuSelect = AddMenuAction(menuMain, "menuSelect", QStringLiteral("课件"));
    menuSelect->setEnabled(false);
    menuSelect->setToolTip(QStringLiteral("选择课件的功能尚未提供"));
    menuMain->setToolTipsVisible(true);

    menuSet = bar->addMenu(QStringLiteral("设置(&S)"));
    menuSet->setObjectName(QStringLiteral("menuSet"));
    menuForeColor = AddMenuAction(menuSet, "menuForeColor", QStringLiteral("字体颜色"));
    menuBackColor = AddMenuAction(menuSet, "menuBackColor", QStringLiteral("背景颜色"));
    menuFont = AddMenuAction(menuSet, "menuFont", QStringLiteral("字体"));
    menuL = MakeSeparator(menuSet, "menuL");
    menuChColor = AddMenuAction(menuSet, "menuChColor", QStringLiteral("反色"));
    menuL2 = MakeSeparator(menuSet, "menuL2");
    menuDefault = AddMenuAction(menuSet, "menuDefault", QStringLiteral("载入默认值"));

    menuShow = bar->addMenu(QStringLiteral("显示(&V)"));
    menuShow->setObjectName(QStringLiteral("menuShow"));
    // F11 is handled as a key of the window, so it also works while the
    // menus are hidden; the caption only names it.
    menuFullScr = AddMenuAction(menuShow, "menuFullScr", QStringLiteral("全屏 (F11)"));

    connect(menuForeColor, &QAction::triggered, this, &FrmShow::ChooseForeColor);
    connect(menuBackColor, &QAction::triggered, this, &FrmShow::ChooseBackColor);
    connect(menuFont, &QAction::triggered, this, &FrmShow::ChooseFont);
    connect(menuChColor, &QAction::triggered, this, &FrmShow::ExchangeColors);
    connect(menuDefault, &QAction::triggered, this, &FrmShow::LoadDefaults);
    connect(menuFullScr, &QAction::triggered, this, &FrmShow::ToggleFullScreen);
}

void FrmShow::BigShow(const QTreeWidget *ListViewX)
{
    if (ListViewX) {
        QList<QTreeWidgetItem *> rows;
        rows.reserve(ListViewX->topLevelItemCount());
        for (int i = 0; i < ListViewX->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *source = ListViewX->topLevelItem(i);
            auto *row = new QTreeWidgetItem;
            for (int column = 0; column < ShowColumnCount; ++column)
                row->setText(column, source->text(kSourceColumns[column]));
            rows << row;
        }
        ListView1->addTopLevelItems(rows);
    }

    if (!isVisible())
        showMaximized();
    else if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

QFont FrmShow::ListFont() const
{
    return ListView1->font();
}

QColor FrmShow::ForeColor() const
{
    return ListView1->palette().color(QPalette::Text);
}

QColor FrmShow::BackColor() const
{
    return ListView1->palette().color(QPalette::Base);
}

void FrmShow::SetForeColor(const QColor &color)
{
    if (!color.isValid())
        return;
    QPalette palette = ListView1->palette();
    palette.setColor(QPalette::Text, color);
    ListView1->setPalette(palette);
}

void FrmShow::SetBackColor(const QColor &color)
{
    if (!color.isValid())
        return;
    QPalette palette = ListView1->palette();
    palette.setColor(QPalette::Base, color);
    ListView1->setPalette(palette);
}

void FrmShow::ChooseForeColor()
{
    if (CDG.ChooseColor)
        SetForeColor(CDG.ChooseColor(this, ForeColor()));
}

void FrmShow::ChooseBackColor()
{
    if (CDG.ChooseColor)
        SetBackColor(CDG.ChooseColor(this, BackColor()));
}

void FrmShow::ChooseFont()
{
    if (!CDG.ChooseFont)
        return;
    const QFont chosen = CDG.ChooseFont(this, ListFont());
    // Name, size and bold state are applied each on its own; a part that
    // does not make sense is left as it was.
    QFont font = ListFont();
    if (!chosen.family().isEmpty() && chosen.family() != font.family())
        font.setFamilies(CjkFamiliesFor(chosen.family()));
    if (chosen.pointSizeF() > 0)
        font.setPointSizeF(chosen.pointSizeF());
    else if (chosen.pixelSize() > 0)
        font.setPixelSize(chosen.pixelSize());
    font.setBold(chosen.bold());
    ListView1->setFont(font);
}

void FrmShow::ExchangeColors()
{
    const QColor fore = ForeColor();
    const QColor back = BackColor();
    SetForeColor(back);
    SetBackColor(fore);
}

void FrmShow::LoadDefaults()
{
    ListView1->setFont(DefaultFont());
    SetForeColor(Qt::black);
    SetBackColor(Qt::white);
    for (int column = 0; column < ShowColumnCount; ++column)
        ListView1->setColumnWidth(column, kDefaultWidths[column]);
}

void FrmShow::ToggleFullScreen()
{
    m_fullScreen = !m_fullScreen;
    ApplyFullScreen();
}

void FrmShow::LeaveFullScreen()
{
    m_fullScreen = false;
    ApplyFullScreen();
}

void FrmShow::ApplyFullScreen()
{
    menuBar()->setVisible(!m_fullScreen);
    // A change of window flags hides the window; it is shown again below.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != m_fullScreen)
        setWindowFlag(Qt::WindowStaysOnTopHint, m_fullScreen);
    if (m_fullScreen) {
        // The window system's full-screen state: no title bar or frame, and
        // the list covers the whole screen, its last line included (a window
        // merely placed at the screen's size keeps its title bar, which
        // pushes the bottom off the screen).
        showFullScreen();
        raise();
        activateWindow();
    } else {
        showMaximized();
    }
}

bool FrmShow::HandleKey(int key)
{
    switch (key) {
    case Qt::Key_F11:
        ToggleFullScreen();
        return true;
    case Qt::Key_Escape:
        LeaveFullScreen();
        return true;
    default:
        return false;
    }
}

bool FrmShow::eventFilter(QObject *watched, QEvent *event)
{
    // The window sees the list's keys first.
    if (watched == ListView1 && event->type() == QEvent::KeyPress
        && HandleKey(static_cast<QKeyEvent *>(event)->key()))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void FrmShow::keyPressEvent(QKeyEvent *event)
{
    if (HandleKey(event->key()))
        event->accept();
    else
        QMainWindow::keyPressEvent(event);
}
