// The details window: every field of the record of the selected main-list
// row, read-only, taken from the row itself (no query). One shared window;
// a second ShowInf refills it. Esc closes it.
#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

class QTreeWidget;

class frmInfo : public QDialog
{
    Q_OBJECT

public:
    explicit frmInfo(QWidget *parent = nullptr);

    // Fills the fields from the selected row of a record list and shows the
    // window without blocking; without a selected row nothing happens.
    void ShowInf(QTreeWidget *ListViewX);

    // Text of field TxtInf(index), 0 to 11.
    QString FieldText(int index) const;

    QWidget *PicInfAll = nullptr;
    QVector<QWidget *> TxtInf; // 0..9 single-line, 10 and 11 multi-line

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetField(int index, const QString &text);
};
