#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "main/startup.h"
#include "net/hc.h"
#include "net/rowreader.h"
#include "net/sessionsignin.h"
#include "records/frmmain.h"
#include "signin/frmadmin.h"
#include "signin/frmlogin.h"
#include "signin/frmsethost.h"
#include "signin/gethost.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "support/tempprogramfolder.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const int kWait = 20000; // generous: two cores are shared with other builds

QString StoredPassword(int number)
{
    const RowSet rows(RunStatement(QStringLiteral("SELECT pw FROM doctor WHERE number=%1").arg(number)));
    QString pw = QStringLiteral("<no row>");
    if (rows.count() == 1)
        ReadText(rows.row(1), QStringLiteral("pw"), pw);
    return pw;
}

// Answers the first modal FrmSetHost that opens while it exists: types the
// text and saves, or cancels when the text is null.
class HostWindowDriver : public QObject
{
public:
    HostWindowDriver(const QString &text, std::function<void()> onOpen = {})
    {
        connect(&timer, &QTimer::timeout, this, [this, text, onOpen] {
            auto *window = qobject_cast<FrmSetHost *>(QApplication::activeModalWidget());
            if (!window || !window->isVisible())
                return;
            timer.stop();
            ++opened;
            if (onOpen)
                onOpen();
            if (text.isNull()) {
                QTest::mouseClick(window->CmdCancel, Qt::LeftButton);
                return;
            }
            window->TxtHost->setText(text);
            QTest::mouseClick(window->CmdOK, Qt::LeftButton);
        });
        timer.start(20);
    }
    int opened = 0;

private:
    QTimer timer;
};

} // namespace

class TstFrmLogin : public QObject
{
    Q_OBJECT

private:
    MsgBoxRecorder boxes;
    std::unique_ptr<TempProgramFolder> folder;
    std::unique_ptr<ServerLauncher> server;
    int department = 0;      // with a type tree
    int emptyDepartment = 0; // no types
    int otherDepartment = 0; // of type 0
    int liveRoot = 0, deletedRoot = 0;

    frmLogin *OpenSignIn()
    {
        auto *window = new frmLogin;
        window->show();
        return window;
    }

    void SignIn(frmLogin *window, const QString &account, const QString &password)
    {
        window->Combo1->setEditText(account);
        window->Text1->setText(password);
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
    }

    // The kind and table of each archive statement the server has answered
    // since the log had the given length ("select doctor", ...), and each
    // request for a session with the HTTP status of its answer
    // ("signin.php 404" from a server of the query-token protocol).
    QStringList StatementsSince(qsizetype logLength) const
    {
        QStringList statements;
        for (const QString &line : server->log().mid(logLength).split(QLatin1Char('\n'))) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() >= 4 && words.at(2) == QLatin1String("/medfoldir/signin.php")) {
                statements << QStringLiteral("signin.php ") + words.at(3);
                continue;
            }
            if (!line.contains(QStringLiteral("medifolio.php")))
                continue;
            if (words.size() >= 2)
                statements << words.at(words.size() - 2) + QLatin1Char(' ') + words.last();
        }
        return statements;
    }

    // How the account is checked: by the server, which answers the request
    // for a session, or, when it has no sessions (404), by the window's own
    // statement on the account row.
    QStringList AccountCheck() const
    {
        return server->sessions() ? QStringList{"signin.php 200"} : QStringList{"signin.php 404", "select doctor"};
    }

private slots:
    void initTestCase()
    {
        folder = std::make_unique<TempProgramFolder>();
        server = std::make_unique<ServerLauncher>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        department = Output(*server, {"add-department", "--name", "骨科", "--code", "GK", "--type", "1"}).toInt();
        emptyDepartment = Output(*server, {"add-department", "--name", "空科", "--type", "1"}).toInt();
        otherDepartment = Output(*server, {"add-department", "--name", "行政", "--type", "0"}).toInt();
        QVERIFY(department > 0 && emptyDepartment > 0 && otherDepartment > 0);

        struct Account { int number; int power; int dept; const char *password; };
        const Account accounts[] = {
            {301, 0, department, nullptr},  {302, 0, department, ""},       {303, 2, department, nullptr},
            {304, 1, department, nullptr},  {305, 0, department, nullptr},  {306, 0, emptyDepartment, nullptr},
            {307, 0, department, "Secret"}, {308, 0, department, "old"},     {309, 0, department, "p"},
        };
        for (const Account &a : accounts) {
            QStringList args = {"add-account", "--number", QString::number(a.number), "--name",
                                QStringLiteral("人%1").arg(a.number), "--department", QString::number(a.dept),
                                "--power", QString::number(a.power)};
            if (a.password && *a.password)
                args << "--password" << a.password;
            QCOMPARE(server->admin(args), 0);
        }
        PointClientAt(*server);
        QCOMPARE(RunStatement("UPDATE doctor SET pw='' WHERE number=302"), QStringLiteral("updateok"));
        QCOMPARE(RunStatement("UPDATE doctor SET stopuse=1 WHERE number=305"), QStringLiteral("updateok"));
        const QString bone = QStringLiteral("INSERT INTO bone SET parentID=0,typename='%1',departmentnum=%2");
        liveRoot = InsertRow(bone.arg("脊柱").arg(department));
        deletedRoot = InsertRow(bone.arg("旧类").arg(department));
        QVERIFY(liveRoot > 0 && deletedRoot > 0);
        QCOMPARE(RunStatement(QStringLiteral("UPDATE bone SET del=1 WHERE ID=%1").arg(deletedRoot)),
                 QStringLiteral("updateok"));
    }

    void init()
    {
        ResetSharedState();
        SetEdition(2);
        PointClientAt(*server);
        QFile::remove(HostFilePath());
        boxes.Clear();
    }

    void cleanup()
    {
        DeleteTopLevelWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void ordinaryAccountLoadsEverythingInOrder()
    {
        QPointer<frmLogin> window = OpenSignIn();
        QCOMPARE(window->windowTitle(), QStringLiteral("Medifolio"));
        QVERIFY(!window->Picture1->isVisible());
        const qsizetype logStart = server->log().size();

        // Enter in the account box moves on to the password; Enter there signs in.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->Combo1->setFocus();
        QTest::keyClicks(window->Combo1->lineEdit(), QStringLiteral("301"));
        QTest::keyClick(window->Combo1->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(window->Text1->hasFocus());
        QCOMPARE(window->Combo1->count(), 0);
        QTest::keyClicks(window->Text1, QStringLiteral("301"));
        QCOMPARE(window->Text1->displayText(), QStringLiteral("***"));
        QTest::keyClick(window->Text1, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QTRY_VERIFY(window.isNull());
        QVERIFY(!FindTopLevel<frmMain>()->IsReadOnly());
        QCOMPARE(CurrentAccount().number, 301);
        QCOMPARE(CurrentAccount().departmentNum, department);
        QCOMPARE(CurrentAccount().power, 0);
        // The main window asks for its own lists afterwards.
        const QStringList expected = AccountCheck() + QStringList{"select doctor", "select bone", "select department"};
        QTRY_VERIFY(StatementsSince(logStart).size() >= expected.size());
        QCOMPARE(StatementsSince(logStart).mid(0, expected.size()), expected);
        // Every account but administrators, live types, every department.
        QVector<int> numbers;
        for (int i = 1; i < AccountList().size(); ++i)
            numbers << AccountList().at(i).number;
        QCOMPARE(numbers, (QVector<int>{301, 302, 304, 305, 306, 307, 308, 309}));
        QCOMPARE(AccountList().at(1).docname, QStringLiteral("人301"));
        QCOMPARE(TreeRowIds(), QVector<int>{liveRoot});
        QCOMPARE(DepartmentList().size(), 4);
        QCOMPARE(DepartmentName(otherDepartment), QStringLiteral("行政"));
        QCOMPARE(DepartmentList().at(1).code, QStringLiteral("GK"));
        QCOMPARE(boxes.Texts(), QStringList());
    }

    void administratorSkipsTheAccountListAndGetsTheAdminWindow()
    {
        QPointer<frmLogin> window = OpenSignIn();
        const qsizetype logStart = server->log().size();
        SignIn(window, QStringLiteral("303"), QStringLiteral("303"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmAdmin>(), kWait);
        QTRY_VERIFY(window.isNull());
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(FindTopLevel<frmAdmin>()->windowTitle(), QStringLiteral("科室管理员 - 骨科"));
        QCOMPARE(CurrentAccount().power, 2);
        const QStringList expected = AccountCheck() + QStringList{"select bone", "select department"};
        QTRY_COMPARE(StatementsSince(logStart), expected);
        QVERIFY(AccountList().size() <= 1); // no account rows loaded
        QCOMPARE(TreeRowIds(), (QVector<int>{liveRoot, deletedRoot})); // deleted types too
    }

    void otherSignInsThatFinish_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("empty stored password, empty box") << "302" << "" << 302 << false << QStringList();
        QTest::newRow("account text starting with the number") << " 302号" << "" << 302 << false << QStringList();
        QTest::newRow("guest gets the read-only main window") << "304" << "304" << 304 << true << QStringList();
        QTest::newRow("department without types") << "306" << "306" << 306 << false
                                                   << QStringList{"类型列表为空，请维护！"};
    }
    void otherSignInsThatFinish()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(int, number);
        QFETCH(bool, readOnly);
        QFETCH(QStringList, messages);
        QPointer<frmLogin> window = OpenSignIn();
        SignIn(window, account, password);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QTRY_VERIFY(window.isNull());
        QCOMPARE(CurrentAccount().number, number);
        QCOMPARE(FindTopLevel<frmMain>()->IsReadOnly(), readOnly);
        QCOMPARE(boxes.Texts(), messages);
        for (const MessageRecord &record : boxes.Records())
            QCOMPARE(record.icon, MsgIcon::Information);
        QCOMPARE(DepartmentList().size(), 4); // the sequence went on to the end
    }

    void refusedSignIns_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral("账号或密码错误！");
        QTest::newRow("password in another case") << "307" << "secret" << wrong;
        QTest::newRow("password with a trailing blank") << "307" << "Secret " << wrong;
        QTest::newRow("unknown account") << "999" << "999" << wrong;
        QTest::newRow("not a number") << "abc" << "" << wrong;
        QTest::newRow("text for an empty stored password") << "302" << "x" << wrong;
        // Said only to whoever knows the password.
        QTest::newRow("disabled account") << "305" << "305" << QStringLiteral("该账号已被禁用，请与管理员联系！");
        QTest::newRow("disabled account, wrong password") << "305" << "x" << wrong;
        QTest::newRow("blank account") << "   " << "x" << QStringLiteral("请输入账号！");
    }
    void refusedSignIns()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QPointer<frmLogin> window = OpenSignIn();
        SignIn(window, account, password);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Count(), 1, kWait);
        QCOMPARE(boxes.Records().first().text, message);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("Medifolio"));
        QVERIFY(window && window->isVisible());
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(CurrentAccount().number, 0);
        QCOMPARE(window->Combo1->currentText(), account); // the fields keep their contents
    }

    void disabledAccountCannotChangeItsPassword()
    {
        const QString stored = StoredPassword(305);
        QPointer<frmLogin> window = OpenSignIn();
        QTest::mouseClick(window->Command2, Qt::LeftButton);
        window->TxtNew[0]->setText(QStringLiteral("new"));
        window->TxtNew[1]->setText(QStringLiteral("new"));
        window->Combo1->setEditText(QStringLiteral("305"));
        window->Text1->setText(QStringLiteral("305"));
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"该账号已被禁用，请与管理员联系！"}, kWait);
        // A server with sessions may have stored its hash at an earlier
        // attempt with the right password; the change alters nothing.
        QCOMPARE(StoredPassword(305), server->sessions() ? stored : QStringLiteral("305"));
        QVERIFY(window->CmdChangePW->isEnabled());
    }

    // An administrator's attempt loads the department's types, deleted ones
    // included, and then fails on the department list. The retry, by an
    // ordinary account, must get that account's own live types only: the
    // classification window would otherwise offer the deleted ones.
    void retryAfterAFailedDepartmentRequestStartsFromFreshTreeRows()
    {
        QPointer<frmLogin> window = OpenSignIn();
        const QString live = window->HC1->HostHttpAddr();
        const QString closed = QStringLiteral("http://127.0.0.1:%1/medfoldir/medifolio.php").arg(FaultServer::ClosedPort());
        // Once the account has answered (and the tree rows are on their way),
        // the server goes away for what follows: the department list. The
        // account answers the request for a session on a server that has
        // sessions, the account statement (task 1) on one that has none.
        const auto cutOff = [&] { window->HC1->InitializePost(closed); };
        const QMetaObject::Connection cut =
            server->sessions()
                ? connect(window->Session, &SessionRequest::Answered, this, cutOff)
                : connect(window->HC1, &HC::ResponseSuccess, this, [&](const QString &, int task, int) {
                      if (task == 1)
                          cutOff();
                  });
        SignIn(window, QStringLiteral("303"), QStringLiteral("303"));
        QVERIFY(!window->CmdLog->isEnabled()); // no second attempt while this one runs
        QVERIFY(!window->CmdChangePW->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"无法连接到服务器！"}, kWait);
        disconnect(cut);
        QCOMPARE(TreeRowIds(), (QVector<int>{liveRoot, deletedRoot})); // what the failed attempt loaded
        QVERIFY(window && window->isVisible());
        QVERIFY(!FindTopLevel<frmAdmin>());
        QVERIFY(window->CmdLog->isEnabled());

        window->HC1->InitializePost(live);
        boxes.Clear();
        SignIn(window, QStringLiteral("301"), QStringLiteral("301"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 301);
        QCOMPARE(CurrentAccount().power, 0);
        QCOMPARE(TreeRowIds(), QVector<int>{liveRoot});
        QCOMPARE(DepartmentName(department), QStringLiteral("骨科"));
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // Names that break naive code, the script-warning markup among them,
    // must not break the account list of everybody's sign-in.
    void hostileAccountNamesStillList()
    {
        ServerLauncher hostile;
        QVERIFY2(hostile.isRunning(), qPrintable(hostile.errorString()));
        QVERIFY(SeedHostileAccounts(hostile));
        const QStringList names = RealData::HostileTexts();
        PointClientAt(hostile);
        QPointer<frmLogin> window = OpenSignIn();
        SignIn(window, QStringLiteral("703"), QStringLiteral("703"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>() || !boxes.Records().isEmpty(), kWait);
        QCOMPARE(boxes.Texts(), QStringList{"类型列表为空，请维护！"});
        QStringList listed;
        for (int i = 1; i < AccountList().size(); ++i)
            listed << AccountList().at(i).docname;
        QCOMPARE(listed, names);
        QCOMPARE(AccountName(703), names.at(3));
    }

    // Tab goes through the window as it is laid out and into the password
    // pane while it is shown; "本机交班", which does nothing yet, is disabled;
    // the buttons carry their keys.
    void tabOrderAndKeys()
    {
        QPointer<frmLogin> window = OpenSignIn();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(!window->Cmd->isEnabled());
        QVERIFY(!window->Cmd->toolTip().isEmpty());
        QCOMPARE(TabChain(window->Combo1), (QStringList{"Combo1", "Text1", "Command2", "CmdSet", "CmdLog"}));

        QTest::keyClick(window, Qt::Key_P, Qt::AltModifier); // "更改密码(&P)"
        QTRY_VERIFY(window->Picture1->isVisible());
        QCOMPARE(TabChain(window->Combo1), (QStringList{"Combo1", "Text1", "Command2", "CmdSet", "CmdLog",
                                                        "TxtNew(0)", "TxtNew(1)", "CmdChangePW"}));
        QStringList captions;
        for (const QPushButton *button : {window->CmdLog, window->Command2, window->Cmd, window->CmdSet,
                                          window->CmdChangePW})
            captions << button->text();
        QCOMPARE(captions, (QStringList{"登录(&L)", "更改密码(&P)", "本机交班(&J)", "网络设置(&N)", "确定(&O)"}));
    }

    void passwordPaneGrowsAndShrinksTheWindow()
    {
        QPointer<frmLogin> window = OpenSignIn();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        const int height = window->height();
        QTest::mouseClick(window->Command2, Qt::LeftButton);
        QVERIFY(window->Picture1->isVisible());
        QCOMPARE(window->Picture1->title(), QStringLiteral("更改密码"));
        QTRY_VERIFY(window->height() > height);
        QTRY_VERIFY(window->TxtNew[0]->hasFocus());
        QCOMPARE(window->TxtNew[1]->objectName(), QStringLiteral("TxtNew(1)"));
        window->TxtNew[0]->setText(QStringLiteral("a"));
        window->TxtNew[1]->setText(QStringLiteral("b"));

        // Different boxes: refused before anything is sent.
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        QCOMPARE(boxes.Texts(), QStringList{"输入的两个新密码不一致"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("改密码"));
        QTRY_VERIFY(window->TxtNew[1]->hasFocus());

        QTest::mouseClick(window->Command2, Qt::LeftButton);
        QVERIFY(!window->Picture1->isVisible());
        QTRY_COMPARE(window->height(), height);
        QVERIFY(window->TxtNew[0]->text().isEmpty());
        QVERIFY(window->TxtNew[1]->text().isEmpty());
    }

    void passwordChange()
    {
        const QString stored = StoredPassword(308);
        QPointer<frmLogin> window = OpenSignIn();
        QTest::mouseClick(window->Command2, Qt::LeftButton);
        const QString fresh = QStringLiteral("n3w'\\\"pw");
        window->TxtNew[0]->setText(fresh);
        window->TxtNew[1]->setText(fresh);

        // The current password must be right.
        window->Combo1->setEditText(QStringLiteral("308"));
        window->Text1->setText(QStringLiteral("wrong"));
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"账号或密码错误！"}, kWait);
        QCOMPARE(StoredPassword(308), server->sessions() ? stored : QStringLiteral("old"));
        // The rules of a new password are shown once the server is known to check them.
        QCOMPARE(window->LblPwRule->isVisible(), server->sessions());

        boxes.Clear();
        window->Text1->setText(QStringLiteral("old"));
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"密码修改成功！"}, kWait);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("改密码"));
        if (server->sessions()) {
            // The server stores a hash, never the text; the old password no
            // longer signs in (the new one does, below).
            QVERIFY2(StoredPassword(308).startsWith(QStringLiteral("$argon2id$")), qPrintable(StoredPassword(308)));
        } else {
            QCOMPARE(StoredPassword(308), fresh); // quote, backslash and double quote stored as typed
        }
        QVERIFY(window && window->isVisible());
        QVERIFY(!window->Picture1->isVisible());
        QVERIFY(window->TxtNew[0]->text().isEmpty());
        QCOMPARE(window->Text1->text(), fresh);
        QVERIFY(!FindTopLevel<frmMain>());
        if (server->sessions()) {
            boxes.Clear();
            SignIn(window, QStringLiteral("308"), QStringLiteral("old"));
            QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"账号或密码错误！"}, kWait);
            QVERIFY(!FindTopLevel<frmMain>());
            window->Text1->setText(fresh);
        }

        // The user then signs in with the new password filled in.
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 308);
    }

    // A server of the query-token protocol stores an empty new password. A
    // server that checks passwords refuses it as too short; once the window
    // knows the server does, it refuses such a password without asking and
    // shows the rules in the pane.
    void emptyNewPasswordIsStored()
    {
        const QString stored = StoredPassword(309);
        QPointer<frmLogin> window = OpenSignIn();
        QTest::mouseClick(window->Command2, Qt::LeftButton);
        QVERIFY(window->LblPwRule->isHidden());
        window->Combo1->setEditText(QStringLiteral("309"));
        window->Text1->setText(QStringLiteral("p"));
        QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
        if (server->sessions()) {
            const QString tooShort = QStringLiteral("新密码太短：至少需要8个字符！");
            QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{tooShort}, kWait);
            QCOMPARE(boxes.Records().first().caption, QStringLiteral("改密码"));
            QCOMPARE(StoredPassword(309), stored);
            QVERIFY(window->LblPwRule->isVisible());
            QVERIFY(window->CmdChangePW->isEnabled());
            boxes.Clear();
            QTest::mouseClick(window->CmdChangePW, Qt::LeftButton);
            QVERIFY(!window->Session->Pending());
            QCOMPARE(boxes.Texts(), QStringList{tooShort});
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Texts(), QStringList{"密码修改成功！"}, kWait);
        QCOMPARE(StoredPassword(309), QString());
        QVERIFY(window->LblPwRule->isHidden());
        QVERIFY(window->Text1->text().isEmpty());
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 309);
    }

    void networkSettingsRepointsTheSignIn()
    {
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        QPointer<frmLogin> window = OpenSignIn();

        // Cancel in the question: no address window.
        {
            HostWindowDriver unused(QStringLiteral("never"));
            QTest::mouseClick(window->CmdSet, Qt::LeftButton);
            QCOMPARE(boxes.Count(), 1);
            const MessageRecord question = boxes.Records().first();
            QCOMPARE(question.text, QStringLiteral("如果该软件运行正常，不需要重新设置网络!\n\n是否继续设置网络？"));
            QCOMPARE(question.icon, MsgIcon::Information);
            QCOMPARE(question.caption, QStringLiteral("注意"));
            QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
            QCOMPARE(question.defaultButton, QMessageBox::Cancel);
            QCOMPARE(unused.opened, 0);
        }

        // OK: the address window; afterwards the sign-in talks to the new address.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server->port());
        HostWindowDriver driver(QStringLiteral("http://") + host + QStringLiteral("/"));
        boxes.QueueAnswer(QMessageBox::Ok);
        QTest::mouseClick(window->CmdSet, Qt::LeftButton);
        QCOMPARE(driver.opened, 1);
        QCOMPARE(RecordServerBase(), server->baseUrl());
        QCOMPARE(window->HC1->HostHttpAddr(), server->baseUrl() + QStringLiteral("medifolio.php"));
        QCOMPARE(GetHost(), server->baseUrl());
        SignIn(window, QStringLiteral("301"), QStringLiteral("301"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
    }

    void networkFailureStopsTheSequence()
    {
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        QPointer<frmLogin> window = OpenSignIn();
        SignIn(window, QStringLiteral("301"), QStringLiteral("301"));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.Records().isEmpty(), kWait);
        const MessageRecord failure = boxes.Records().first();
        QCOMPARE(failure.text, QStringLiteral("无法连接到服务器！"));
        QCOMPARE(failure.icon, MsgIcon::Critical);
        QCOMPARE(failure.caption, QStringLiteral("网络错误！"));
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->Combo1->currentText(), QStringLiteral("301"));
        QCOMPARE(CurrentAccount().number, 0);
    }

    // The hospital start-up: with no address file, the message first, then
    // the address window, then the sign-in window on the new address.
    void hospitalStartUpAsksForTheAddressFirst()
    {
        qputenv("MEDIFOLIO_FORUM_SERVER", server->baseUrl().toUtf8()); // the version check
        QStringList boxesWhenAsked;
        bool signInWhenAsked = true;
        HostWindowDriver driver(QStringLiteral("127.0.0.1:%1").arg(server->port()), [&] {
            boxesWhenAsked = boxes.Texts();
            signInWhenAsked = FindTopLevel<frmLogin>() != nullptr;
        });
        QPointer<QWidget> window = StartUp(2);
        QCOMPARE(driver.opened, 1);
        QCOMPARE(boxesWhenAsked, QStringList{"服务器地址未设置！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::None);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("Medifolio"));
        QVERIFY(!signInWhenAsked);
        QVERIFY(qobject_cast<frmLogin *>(window.data()));
        QVERIFY(window->isVisible());
        QCOMPARE(RecordServerBase(), server->baseUrl());
        // The token of this build, which a server with sessions refuses
        // (the sign-in below gets a session instead).
        QCOMPARE(QueryToken(), ServerLauncher::queryToken());

        SignIn(qobject_cast<frmLogin *>(window.data()), QStringLiteral("301"), QStringLiteral("301"));
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        delete FindTopLevel<frmMain>();

        // Next start: the address comes from the file, nothing is asked.
        boxes.Clear();
        ResetSharedState();
        SetRecordServerBase(QString());
        HostWindowDriver notAsked{QString()};
        QPointer<QWidget> second = StartUp(2);
        QVERIFY(qobject_cast<frmLogin *>(second.data()));
        QCOMPARE(notAsked.opened, 0);
        QCOMPARE(RecordServerBase(), server->baseUrl());
        QTRY_VERIFY(!NewestVersion().isEmpty()); // the check has answered without a box
        QCOMPARE(boxes.Texts(), QStringList());
        qunsetenv("MEDIFOLIO_FORUM_SERVER");
    }

    void hospitalStartUpWithTheAddressWindowCancelled()
    {
        HostWindowDriver driver{QString()};
        QPointer<QWidget> window = StartUp(2);
        QCOMPARE(driver.opened, 1);
        QVERIFY(qobject_cast<frmLogin *>(window.data())); // the sign-in opens all the same
        QVERIFY(RecordServerBase().isEmpty());
        QVERIFY(!QFile::exists(HostFilePath()));
        QCOMPARE(boxes.Texts().value(0), QStringLiteral("服务器地址未设置！"));
    }
};

QTEST_MAIN(TstFrmLogin)
#include "tst_frmlogin.moc"
