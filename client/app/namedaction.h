// Commands with object names, so that tests find them with findChild.
#pragma once

#include <QKeySequence>
#include <QString>

class QAction;
class QMenu;
class QObject;

// A command owned by parent, named and optionally with a shortcut.
QAction *MakeAction(QObject *parent, const char *name, const QString &text,
                    const QKeySequence &shortcut = QKeySequence());
// A named command added at the end of the menu.
QAction *AddMenuAction(QMenu *menu, const char *name, const QString &text);
// A named separator added at the end of the menu.
QAction *MakeSeparator(QMenu *menu, const char *name);
