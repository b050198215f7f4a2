// Dialog buttons: named push buttons and the row they stand in at the foot
// of a dialog.
#pragma once

#include <QString>

#include <initializer_list>

class QHBoxLayout;
class QPushButton;
class QWidget;

// A push button named name (so that tests find it) that Enter does not press
// when it has the focus; a dialog makes its own default button.
QPushButton *MakeButton(const QString &name, const QString &caption, QWidget *parent = nullptr);

// A row of buttons: those in right stand at the right edge in that order,
// those in left at the left edge.
QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> right, std::initializer_list<QWidget *> left = {});
