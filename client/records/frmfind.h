// The search window: collects conditions on the fields of a record and hands
// them to the main window as an SQL condition text through StartFind. One
// shared window, kept open beside the main window and above it, so a search
// can be refined and repeated.
#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class FrmFind : public QDialog
{
    Q_OBJECT

public:
    // Deletes itself when closed; a new window starts empty with today's
    // dates.
    explicit FrmFind(QWidget *parent = nullptr);

    // Txt(0) name, Txt(1) lower age, Txt(2) case number, Txt(3) details,
    // Txt(4) upper age, Txt(5) diagnosis.
    QVector<QLineEdit *> Txt;
    // Comb(0) sex, Comb(1) patient type, Comb(2) doctor (editable).
    QVector<QComboBox *> Comb;
    QCheckBox *Check1 = nullptr;          // "日期：" enables the two pickers
    QVector<QDateEdit *> DTPicker1;       // start and end date
    QPushButton *CmdCancel = nullptr;     // "重  置(&R)"
    QPushButton *CmdOK = nullptr;         // "查询(&Q)", the default button

signals:
    // Zero or more conditions each preceded by " AND ", then " LIMIT 0,1000".
    void StartFind(const QString &sqlExt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Search();
    void Reset();
    void PlaceOnScreen();

    QVector<QLabel *> m_labels;
    QLabel *m_detailsLabel = nullptr; // "详细信息：": a press also toggles the date box
};
