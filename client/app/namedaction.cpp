/*
 * Creates QActions and menu entries whose object names are set from Latin-1 text, so tests can
 * find them with findChild.
 */
#include "app/namedaction.h"

#include <QAction>
#include <QMenu>

QAction *MakeAction(QObject *parent, const char *name, const QString &text, const QKeySequence &shortcut)
{
    auto *action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(name));
    // An empty key sequence leaves the action without a shortcut.
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

QAction *AddMenuAction(QMenu *menu, const char *name, const QString &text)
{
    // The menu creates this action and owns it.
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QAction *MakeSeparator(QMenu *menu, const char *name)
{
    QAction *separator = menu->addSeparator();
    separator->setObjectName(QString::fromLatin1(name));
    return separator;
}
