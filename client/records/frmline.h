// The record editor: adds a new record (the one shared add window, modal),
// changes a record of the signed-in account (one modeless window per record,
// found again by its window key "editform" + ID) and deletes it. Writes table
// info with one statement per action through its own multiplexer; a deletion
// marks the record and then its images as deleted.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVector>

class HC;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTreeWidget;

class FrmLine : public QDialog
{
    Q_OBJECT

public:
    // Deletes itself when closed.
    explicit FrmLine(QWidget *parent = nullptr);

    // Prepares an empty record and shows the window modal (without waiting).
    void AddList();
    // Opens the window on the selected row of ListViewX, whose row it updates
    // after a save. Returns false, and shows nothing, without a selected row,
    // for ID 0, or for another account's record (after the message
    // "只能修改自己的记录").
    bool EditList(QTreeWidget *ListViewX, const QString &fKey);
    // Asks, then marks the record deleted, then its images. ID 0 does nothing.
    void DeleteID(int id);
    // "确定": sends the record as the fields stand (insert or update). Does
    // nothing while a write is pending.
    void Save();

    // Closing with unsaved changes, for a host that closes its editors: asks
    // "信息有变动，是否保存?" and returns the answer (Yes, No or Cancel).
    QMessageBox::StandardButton AskToSave();
    // Closes without saving, whatever was changed.
    void Discard();

    // A write (save or deletion) has been sent and its reply has not come:
    // "确定" and "删除记录" are disabled and the fields are read-only.
    bool IsWritePending() const { return m_pendingTask != 0; }

    int RecordID() const { return m_recordId; }
    bool IsChanged() const { return m_changed; }
    // The window key ("editform" + ID) once an edit opened; empty when adding.
    QString Tag() const { return m_tag; }
    QString StatusText() const;
    // Text of Txt(index), 0 to 4.
    QString FieldText(int index) const;

    // Controls. Txt(0) name, Txt(1) age, Txt(2) case number, Txt(3)
    // diagnosis (single-line), Txt(4) details (multi-line).
    QVector<QWidget *> Txt;
    // Comb(0) sex, Comb(1) patient type, Comb(2) doctor (editable),
    // Comb(3) visibility.
    QVector<QComboBox *> Comb;
    QPushButton *CmdDelete = nullptr;
    QPushButton *CmdCancel = nullptr;
    QPushButton *CmdOK = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    HC *HC1 = nullptr;

signals:
    // After the server stored a new record, once the window has closed.
    void AddNewOK(int newID);
    // After the server stored a change, once the window has closed.
    void UpdateOK(int id);
    // After the server marked the record deleted (its images follow).
    void DeleteOK(int id);
    // Every write ends with this: succeeded is true when the server
    // confirmed it (a confirmed save or deletion closes the window first),
    // false when it was refused or did not reach the server; the window
    // then stays open with everything typed and its commands enabled.
    void WriteFinished(bool succeeded);

public slots:
    // Closing asks first when a field was changed.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The values of a save as they were sent, for the host row.
    struct SentValues
    {
        QString name, age, number, diagnosis, details, sex, type, doctor, visibility;
    };

    void Send(const QString &statement, int task, const QString &status);
    void SetWritePending(int task);
    void WriteFailed(int task, const QString &message, const QString &caption, const QString &reason = QString());
    void OnResponse(const QString &text, int TaskId, int extId);
    void OnResponseError(const QString &text, int TaskId, int extId);
    void UpdateHostRow();
    void SetStatus(const QString &text);
    void SetFieldText(int index, const QString &text);
    void MarkChanged() { m_changed = true; }
    void CentreOnScreen();
    void FocusFirstField();

    QLabel *m_statusPanel = nullptr;
    QPointer<QTreeWidget> m_hostList;
    QString m_tag;
    SentValues m_sent;
    int m_recordId = 0;
    int m_pendingTask = 0; // task of the write in flight; 0 for none
    bool m_changed = false;
};
