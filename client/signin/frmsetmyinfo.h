// The account information form: creates the archive account of a forum member
// who signs in for the first time (name, department, mobile number), with the
// forum user id as the account number.
#pragma once

#include <QDialog>

class HC;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SessionRequest;
struct SessionReply;

class FrmSetMyInfo : public QDialog
{
    Q_OBJECT

public:
    explicit FrmSetMyInfo(QWidget *parent = nullptr);

    // Shows the forum user name, keeps dzUid as the new account's number and
    // shows the form modally; returns when the form closes.
    void AddNewDoc(const QString &dzUserName, int dzUid);
    // Called before AddNewDoc when the record server signs users in itself:
    // the form then creates the account through the server's registration,
    // which checks the forum user name and password again.
    void RegisterThroughServer(const QString &user, const QString &password);

    QLabel *Label2 = nullptr;       // forum user name
    QLineEdit *TxtName = nullptr;   // the person's name
    QComboBox *Combo1 = nullptr;    // department (element 0 of the list first)
    QLineEdit *TxtPhone = nullptr;  // mobile number
    QPushButton *CmdOK = nullptr;   // "保  存"
    QPlainTextEdit *Text1 = nullptr; // the note
    HC *HC1 = nullptr;
    SessionRequest *Session = nullptr; // the server's registration

private:
    void Save();
    void InsertAccountRow();
    void OnRegistered(const SessionReply &reply);
    void OnResponse(const QString &text, int TaskId, int extId);
    void OnError(const QString &text, int TaskId, int extId);

    int accountNumber = 0;
    bool throughServer = false;
    QString forumUser;
    QString forumPassword;
};
