/*
 * Builds the buttons at the foot of a dialog and lays them out in a horizontal row. MakeButton
 * gives each button a name tests can find, and ButtonRow places the buttons on either side of a
 * stretch.
 */
#include "app/buttonrow.h"

#include <QHBoxLayout>
#include <QPushButton>

QPushButton *MakeButton(const QString &name, const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> right, std::initializer_list<QWidget *> left)
{
    auto *row = new QHBoxLayout;
    for (QWidget *button : left)
        row->addWidget(button);
    // The stretch takes all spare width, so the left group is pushed to the left edge and the
    // right group to the right edge.
    row->addStretch(1);
    for (QWidget *button : right)
        row->addWidget(button);
    return row;
}
