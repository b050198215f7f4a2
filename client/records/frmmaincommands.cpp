// The commands of the main window, from one table: its toolbar buttons,
// its menus and their entries, and the commands disabled for guests.
#include "records/frmmain.h"

#include "app/desktop.h"
#include "app/namedaction.h"
#include "core/recordlist.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

void frmMain::CreateCommands()
{
    // Every command of the window: its toolbar button or menu entry, what it
    // runs, whether it runs on the selected row (and does nothing without
    // one) and whether it changes data (disabled for guests). A command
    // offered both on the toolbar and in a menu has a row for each place,
    // with the same handler. Rows stand in the order of their place.
    // Runs a command on the window with the selected row (null for none).
    using Run = void (*)(frmMain &, QTreeWidgetItem *);
    struct Command
    {
        QAction *frmMain::*member;
        const char *name;
        const char *caption;
        CommandPlace place;
        Run run = nullptr;
        bool needsRow = false;
        bool changesData = false;
        const char *shortcut = "";
        const char *toolTip = "";               // toolbar buttons without a key
        const char *separatorBefore = nullptr;  // "" for the toolbar's unnamed ones
        QAction *frmMain::*separator = nullptr; // where a named separator is kept
        QMenu *frmMain::*dropDown = nullptr;
        bool checkable = false;
        bool hidden = false; // a command without behaviour is not offered
    };
    using P = CommandPlace;
    const Run add = [](frmMain &w, QTreeWidgetItem *) { w.OpenEditorToAdd(); };
    const Run edit = [](frmMain &w, QTreeWidgetItem *row) { w.OpenEditorToEdit(row); };
    const Run classify = [](frmMain &w, QTreeWidgetItem *row) { w.OpenClassification(row); };
    const Run search = [](frmMain &w, QTreeWidgetItem *) { w.FindList(); };
    const Run notReady = [](frmMain &, QTreeWidgetItem *) { FeatureNotReady(); };
    // The table is laid out by hand, a command to a group of lines.
    // clang-format off
    const Command commands[] = {
        {.member = &frmMain::menuSaveFile, .name = "menuSaveFile", .caption = "转存至本地", .place = P::FileMenu,
         .run = notReady},
        {.member = &frmMain::menuQuit, .name = "menuQuit", .caption = "退出(&Q)", .place = P::FileMenu,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.Quit(); }, .shortcut = "Ctrl+Q"},

        {.member = &frmMain::AddLine, .name = "AddLine", .caption = "新增记录", .place = P::Toolbar, .run = add,
         .changesData = true, .toolTip = "新增记录"},
        {.member = &frmMain::menuAdd, .name = "menuAdd", .caption = "添加记录(&A)", .place = P::RecordMenu,
         .run = add, .changesData = true, .shortcut = "Ctrl+A"},
        {.member = &frmMain::EditLine, .name = "EditLine", .caption = "修改记录", .place = P::Toolbar, .run = edit,
         .needsRow = true, .changesData = true, .toolTip = "修改记录"},
        {.member = &frmMain::menuEdit, .name = "menuEdit", .caption = "修改记录(&E)", .place = P::RecordMenu,
         .run = edit, .needsRow = true, .changesData = true, .shortcut = "Ctrl+E"},
        {.member = &frmMain::EditType, .name = "EditType", .caption = "记录分类", .place = P::Toolbar,
         .run = classify, .needsRow = true, .changesData = true, .toolTip = "编辑类型"},
        {.member = &frmMain::menuEditType, .name = "menuEditType", .caption = "编辑类型(&D)", .place = P::RecordMenu,
         .run = classify, .needsRow = true, .changesData = true, .shortcut = "Ctrl+D"},

        {.member = &frmMain::viewimg, .name = "viewimg", .caption = "浏览图像", .place = P::Toolbar,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.StripShowBigImage(); }, .shortcut = "Ctrl+I",
         .separatorBefore = ""},
        // No documents are kept, so there is nothing to browse.
        {.member = &frmMain::viewdoc, .name = "viewdoc", .caption = "浏览文档", .place = P::Toolbar, .hidden = true},
        {.member = &frmMain::viewinf, .name = "viewinf", .caption = "详细信息", .place = P::Toolbar,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.ShowDetails(); }, .shortcut = "Ctrl+Return"},

        // Drops down the recent filters; a click pops up the "最近..." menu.
        {.member = &frmMain::Refresh, .name = "Refresh", .caption = "最近1周", .place = P::Toolbar,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.menuPup->popup(QCursor::pos()); }, .toolTip = "刷新",
         .separatorBefore = "", .dropDown = &frmMain::RefreshMenu},
        {.member = &frmMain::FindListButton, .name = "FindList", .caption = "查  找", .place = P::Toolbar,
         .run = search, .toolTip = "查找"},
        {.member = &frmMain::menuFind, .name = "menuFind", .caption = "查询记录(&F)", .place = P::RecordMenu,
         .run = search, .shortcut = "Ctrl+F", .separatorBefore = "m2", .separator = &frmMain::m2},
        {.member = &frmMain::menuRefreshInf, .name = "menuRefreshInf", .caption = "刷新记录(&S)",
         .place = P::RecordMenu, .run = [](frmMain &w, QTreeWidgetItem *) { w.RefreshCurrentList(); },
         .shortcut = "F5"},
        // A window-wide key, whether the list or the image strip has the
        // focus; an editing field keeps Ctrl+V for itself. Guests are told
        // why nothing is added rather than finding the key dead.
        {.member = &frmMain::menuPasteImg, .name = "menuPasteImg", .caption = "粘贴图片(&V)",
         .place = P::RecordMenu, .run = [](frmMain &w, QTreeWidgetItem *) { w.StripPastePictures(); },
         .shortcut = "Ctrl+V"},
        {.member = &frmMain::viewtree, .name = "viewtree", .caption = "分类浏览", .place = P::Toolbar,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.OpenBrowseByType(); }, .shortcut = "Ctrl+T"},
        {.member = &frmMain::BigShow, .name = "BigShow", .caption = "交班教学", .place = P::Toolbar,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.OpenHandoverBrowser(); }, .shortcut = "Ctrl+J",
         .separatorBefore = ""},

        {.member = &frmMain::menuAddFav, .name = "menuAddFav", .caption = "加入收藏夹", .place = P::RecordMenu,
         .run = [](frmMain &w, QTreeWidgetItem *row) { w.AddFavourite(row); }, .needsRow = true,
         .changesData = true, .separatorBefore = "Sep1", .separator = &frmMain::Sep1},
        {.member = &frmMain::menuDelFav, .name = "menuDelFav", .caption = "从收藏夹移出", .place = P::RecordMenu,
         .run = [](frmMain &w, QTreeWidgetItem *row) { w.RemoveFavourite(row); }, .needsRow = true,
         .changesData = true},
        // Handover selections are not kept.
        {.member = &frmMain::menuAddjiaoban, .name = "menuAddjiaoban", .caption = "加入交班教学",
         .place = P::RecordMenu, .hidden = true},

        // The check mark shows the setting read at load; a click does not change it.
        {.member = &frmMain::menuFrmFo, .name = "menuFrmFo", .caption = "详细信息", .place = P::ViewMenu,
         .run =
             [](frmMain &w, QTreeWidgetItem *) {
                 w.menuFrmFo->setChecked(w.m_menuFrmFoChecked);
                 w.ShowDetails();
             },
         .checkable = true},
        {.member = &frmMain::menuShowBig, .name = "menuShowBig", .caption = "文档", .place = P::ViewMenu,
         .checkable = true},

        // Two menu bar entries that act themselves.
        {.member = &frmMain::menuFav, .name = "menuFav", .caption = "收藏夹(&A)", .place = P::MenuBar,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.ShowFavourites(); }},
        {.member = &frmMain::menujb, .name = "menujb", .caption = "交班教学管理(&J)", .place = P::MenuBar,
         .run =
             [](frmMain &w, QTreeWidgetItem *) {
                 FeatureNotReady();
                 w.OpenCoursewareManager();
                 bool isCopyList = true;
                 emit w.ListViewLoadSuccess(w.ListView1, isCopyList);
             }},

        {.member = &frmMain::menuHelpFile, .name = "menuHelpFile", .caption = "帮助文档", .place = P::HelpMenu,
         .run = notReady},
        // There is no online help.
        {.member = &frmMain::menuHelpOnline, .name = "menuHelpOnline", .caption = "在线帮助", .place = P::HelpMenu,
         .hidden = true},
        {.member = &frmMain::menuAbout, .name = "menuAbout", .caption = "关于Medifolio...", .place = P::HelpMenu,
         .run = [](frmMain &w, QTreeWidgetItem *) { w.OpenAboutBox(); }, .separatorBefore = "menuL3",
         .separator = &frmMain::menuL3},
    };
    // clang-format on

    Toolbar1 = addToolBar(QStringLiteral("Toolbar1"));
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextOnly);

    // Every top-level entry has an Alt accelerator.
    QMenuBar *bar = menuBar();
    const auto addMenu = [bar](QMenu *&menu, const char *name, const QString &title) {
        menu = bar->addMenu(title);
        menu->setObjectName(QString::fromLatin1(name));
    };
    addMenu(menuFile, "menuFile", QStringLiteral("文件(&F)"));
    addMenu(menuMain, "menuMain", QStringLiteral("记录信息管理(&M)"));
    addMenu(View, "View", QStringLiteral("查看(&V)"));
    addMenu(menuPup, "menuPup", QStringLiteral("最近...(&R)"));
    addMenu(menuHelp, "menuHelp", QStringLiteral("帮助(&H)"));

    CreateRecentFilterMenus();

    for (const Command &command : commands) {
        const QKeySequence shortcut(QString::fromLatin1(command.shortcut));
        QAction *action = MakeAction(this, command.name, QString::fromUtf8(command.caption),
                                     command.place == P::Toolbar ? QKeySequence() : shortcut);
        this->*command.member = action;
        action->setCheckable(command.checkable);
        if (command.dropDown)
            action->setMenu(this->*command.dropDown);

        if (command.place == P::Toolbar) {
            // Commands found only on the toolbar name their keys in their tool tips.
            QString toolTip = QString::fromUtf8(command.toolTip);
            if (!shortcut.isEmpty()) {
                action->setShortcut(shortcut);
                toolTip = action->text() + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText)
                    + QStringLiteral(")");
            }
            action->setToolTip(toolTip);
            action->setProperty("baseToolTip", toolTip);
            if (command.separatorBefore)
                Toolbar1->addSeparator();
            Toolbar1->addAction(action);
            if (command.dropDown) {
                if (auto *button = qobject_cast<QToolButton *>(Toolbar1->widgetForAction(action)))
                    button->setPopupMode(QToolButton::MenuButtonPopup);
            }
        } else if (command.place == P::MenuBar) {
            bar->insertAction(menuHelp->menuAction(), action);
        } else {
            QMenu *menu = command.place == P::FileMenu ? menuFile
                : command.place == P::ViewMenu         ? View
                : command.place == P::HelpMenu         ? menuHelp
                                                       : menuMain;
            if (command.separatorBefore) {
                QAction *separator = MakeSeparator(menu, command.separatorBefore);
                if (command.separator)
                    this->*command.separator = separator;
            }
            menu->addAction(action);
        }
        if (command.hidden)
            action->setVisible(false);
        if (command.changesData)
            m_changingCommands.append(action);
        if (const Run run = command.run) {
            const bool needsRow = command.needsRow;
            connect(action, &QAction::triggered, this, [this, run, needsRow] {
                QTreeWidgetItem *row = SelectedRow(ListView1);
                if (needsRow && !row)
                    return;
                run(*this, row);
            });
        }
    }
}
