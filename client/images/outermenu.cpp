/*
 * Builds a pop-up menu of three actions split by a separator over the given window and re-emits
 * each action's triggered signal as a signal of this object; ShowMenu only places the menu at the
 * cursor.
 */
#include "images/outermenu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

OuterMenu::OuterMenu(QWidget *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("OuterMenu1"));
    // The menu is parented to the owner rather than to this object, so the owner's deletion frees
    // it and the default destructor never does.
    menuP = new QMenu(owner);
    menuP->setObjectName(QStringLiteral("menuP"));
    auto addEntry = [this](const char *name, const QString &text) {
        QAction *action = menuP->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    menuOK = addEntry("menuOK", QStringLiteral("确定"));
    menuL = menuP->addSeparator();
    menuL->setObjectName(QStringLiteral("menuL"));
    menuCancel = addEntry("menuCancel", QStringLiteral("取消"));
    menuQuit = addEntry("menuQuit", QStringLiteral("退出"));
    // A menu entry answers a release of either mouse button.
    connect(menuOK, &QAction::triggered, this, &OuterMenu::MenuClickOK);
    connect(menuCancel, &QAction::triggered, this, &OuterMenu::MenuClickCancel);
    connect(menuQuit, &QAction::triggered, this, &OuterMenu::MenuClickQuit);
}

OuterMenu::~OuterMenu() = default;

void OuterMenu::ShowMenu()
{
    menuP->popup(QCursor::pos());
}
