// Account administration and the hospital sign-in against a record server
// that checks accounts itself (serve --auth sessions): a new account and a
// reset get a one-time password the server chooses, shown once to the
// administrator in a message whose text can be copied; the first sign-in with
// it leads through the password change, whose rules the window tells, and
// then signs in by itself. The server's refusals each get a message of their
// own; those a real server cannot be made to give come from a fault server.
#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "buildconfig.h"
#include "net/queryprotocol.h"
#include "net/rowreader.h"
#include "net/sessionsignin.h"
#include "records/frmmain.h"
#include "signin/frmlogin.h"
#include "signin/frmnummanager.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"
#include "support/testaccount.h"
#include "support/teststatements.h"
#include "support/tempprogramfolder.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Timeout in milliseconds for every qWaitFor and QTRY wait below; a wait that runs out fails its
// check instead of blocking the run.
const int kWait = 20000; // generous: two cores are shared with other builds

// Must equal the password given to account 600 in initTestCase's account table, since
// SignInAdministrator signs in with this constant.
const QString kAdminPassword = QStringLiteral("Admin-600-pass");
// The fixed tail after the one-time password in the create and reset messages; OneTimePasswordIn
// requires the text to end with exactly this, and the copy test builds its message with it.
const QString kOneTimeNote = QStringLiteral("（72小时内有效，首次登录时须修改）");
// Only the start of the forced-change box is compared, so text the window adds after it does not
// break the check.
const QString kForcedChange = QStringLiteral("首次登录或密码重置后必须修改密码！");

// The one-time password in a message "<lead><password><note>"; empty when
// the text is not of that form.
QString OneTimePasswordIn(const QString &text, const QString &lead)
{
    // Lead and note are escaped so their punctuation matches literally, and the anchors make the
    // whole text fit the form. For lead + "Zq8-example" + note the capture is "Zq8-example". A
    // password with a space in it, or any extra character around the text, gives no match.
    const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(lead) + QStringLiteral("(\\S+)")
                                  + QRegularExpression::escape(kOneTimeNote) + QStringLiteral("$"));
    // A failed match gives an empty string, which callers' size()>=8 checks then reject.
    const QRegularExpressionMatch match = form.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Matches column 1 exactly against the account number, as Choose confirms through TxtNumber. It
// returns the first match, or nullptr while the list does not hold the number yet; QTRY waits rely
// on that nullptr.
QTreeWidgetItem *ItemOf(const frmNumManager &window, int number)
{
    const auto found = window.ListView1->findItems(QString::number(number), Qt::MatchExactly, 1);
    return found.isEmpty() ? nullptr : found.first();
}

// The form fields of a request body.
QMap<QString, QString> FormFields(const QByteArray &body)
{
    // QMap::insert replaces the value, so a repeated field name keeps its last value. Extra fields
    // still make the comparison with the expected map fail.
    QMap<QString, QString> fields;
    // The body is read as UTF-8 and fully decoded, so percent-escapes come back as the typed text
    // (for example "李 & 四=1%").
    const QUrlQuery query(QString::fromUtf8(body));
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        fields.insert(name, value);
    return fields;
}

// Runs `inspect` on the message box once it is shown, from the event loop
// that box's exec() runs.
void WhenMessageBoxShown(std::function<void(QMessageBox *)> inspect)
{
    // The timer has no parent and polls every 5 ms. A check has to run from inside the event loop,
    // because the box's exec() blocks the caller until the box closes.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        // A modal widget can be registered before it is shown, so the poll waits for it to be
        // visible too.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // The timer is stopped before `inspect` runs, so a box that is still open while `inspect`
        // works cannot trigger a second call. The timer then frees itself through deleteLater.
        timer->stop();
        timer->deleteLater();
        inspect(box);
    });
    timer->start();
}

} // namespace

// One record server is started in initTestCase and shared by all tests; init resets the client's
// state before each test, and cleanup removes the windows each test leaves.
class TstAccountAdmin : public QObject
{
    Q_OBJECT

private:
    // While the recorder is engaged, message boxes are recorded and answered instead of shown.
    // Cancel is the answer unless one was queued, as the reset test relies on. The optional lets
    // the copy test reset it to get real boxes and then emplace it again.
    std::optional<MsgBoxRecorder> boxes{std::in_place};
    // The folder is declared before the server, so the server is destroyed first and the folder
    // outlives it.
    std::unique_ptr<TempProgramFolder> folder;
    std::unique_ptr<ServerLauncher> server;
    // The server's own token. Op sends statements with it to seed data and to read back what
    // windows stored, apart from the token the client uses.
    QString operatorKey;
    int department = 0;      // administrator 600, accounts 610 (normal) and 611 (guest)
    int otherDepartment = 0; // account 620

    // The statement goes straight to the server's port with the operator key and does not depend
    // on the client's base address or query token.
    QString Op(const QString &sql) const { return TestArchive::Statement(server->port(), operatorKey, sql); }

    // Requests for a session script the server has answered so far.
    int Requests(const QString &script) const
    {
        // Counts how often the script's path shows up in the server's log. Callers take the count
        // before and after a click to learn whether a request reached the server.
        return int(server->log().count(QStringLiteral("/medfoldir/") + script));
    }

    // A failing QVERIFY here returns only from this helper. The caller keeps going, so its next
    // checks (for example the window) fail as well.
    void SignInAdministrator()
    {
        QString error;
        // Account 600 with power 2 in `department`, using kAdminPassword; on failure the error
        // text is printed.
        QVERIFY2(SignInClientAs(*server, {600, department, 2}, &error, kAdminPassword), qPrintable(error));
        QVERIFY(HoldsSession());
    }

    // The list loads asynchronously, so the window is only returned once the tree holds at least
    // `rows` top-level items. It gives nullptr on timeout, which every caller checks with
    // QVERIFY(window).
    std::unique_ptr<frmNumManager> OpenManager(int rows)
    {
        auto window = std::make_unique<frmNumManager>();
        window->show();
        if (!QTest::qWaitFor([&] { return window->ListView1->topLevelItemCount() >= rows; }, kWait))
            return nullptr;
        return window;
    }

    void Choose(frmNumManager &window, int number)
    {
        // A missing row fails the check and returns before the click.
        QTreeWidgetItem *item = ItemOf(window, number);
        QVERIFY(item);
        // The click goes to the viewport at the row's centre, so selection takes the real mouse
        // path. The window then copies the number into TxtNumber, which confirms the choice.
        QTest::mouseClick(window.ListView1->viewport(), Qt::LeftButton, {},
                          window.ListView1->visualItemRect(item).center());
        QCOMPARE(window.TxtNumber->text(), QString::number(number));
    }

    // Creates the account through the window and returns the one-time
    // password of the message (checked to be copyable).
    QString CreateThroughWindow(frmNumManager &window, int number, const QString &name)
    {
        // Clearing first makes the box count refer to this creation only.
        boxes->Clear();
        QTest::mouseClick(window.CmdAddNew, Qt::LeftButton);
        // The window fills TxtNewNum with a number of its own; the test waits for that before it
        // overwrites the field, so the fill cannot replace the test's number.
        if (!QTest::qWaitFor([&] { return !window.TxtNewNum->text().isEmpty(); }, kWait))
            return {};
        window.TxtNewNum->setText(QString::number(number));
        window.TxtNewName->setText(name);
        QTest::mouseClick(window.CmdOK, Qt::LeftButton);
        // Exactly one box is allowed. A second one (for example a failed reload) returns an empty
        // string, which the caller's size check rejects while printing the texts.
        if (!QTest::qWaitFor([&] { return boxes->Count() > 0; }, kWait) || boxes->Count() != 1)
            return {};
        const MessageRecord &shown = boxes->Records().first();
        // The password box must have selectable text and no icon; otherwise the result is empty.
        if (shown.textMode != MsgText::Selectable || shown.icon != MsgIcon::None)
            return {};
        return OneTimePasswordIn(shown.text, QStringLiteral("已添加账号%1。一次性初始密码：").arg(number));
    }

private slots:
    void initTestCase()
    {
        folder = std::make_unique<TempProgramFolder>();
        // The server starts with no records and checks accounts itself through sessions.
        server = std::make_unique<ServerLauncher>(ServerLauncher::Empty, QStringList{"--auth", "sessions"});
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        operatorKey = server->token();
        // Output gives an empty string on failure, toInt turns that into 0, and the next check
        // catches it.
        department = Output(*server, {"add-department", "--name", "骨科", "--type", "1"}).toInt();
        otherDepartment = Output(*server, {"add-department", "--name", "放射科", "--type", "1"}).toInt();
        QVERIFY(department > 0 && otherDepartment > 0);
        struct Account { int number; int dept; int power; const char *password; };
        // Powers 2, 0 and 1 are the administrator, normal and guest accounts the tests expect. The
        // first password must match kAdminPassword.
        const Account accounts[] = {{600, department, 2, "Admin-600-pass"},
                                    {610, department, 0, "Old-610-pass"},
                                    {611, department, 1, "Old-611-pass"},
                                    {620, otherDepartment, 0, "Old-620-pass"}};
        for (const Account &a : accounts) {
            // An exit code of 0 is success.
            QCOMPARE(server->admin({"add-account", "--number", QString::number(a.number), "--name",
                                    QStringLiteral("人%1").arg(a.number), "--department", QString::number(a.dept),
                                    "--power", QString::number(a.power), "--password",
                                    QString::fromLatin1(a.password)}),
                     0);
        }
        // A forum member without an account: only that member may claim 650.
        QCOMPARE(server->admin({"add-forum-member", "--username", "forumer", "--uid", "650", "--password", "forum-pw"}),
                 0);
        // Seeds one row for the department through the operator key; its reply word must be New.
        QVERIFY(ReplyWordOf(Op(QStringLiteral("INSERT INTO bone SET parentID=0,typename='脊柱',departmentnum=%1")
                                   .arg(department)))
                == ReplyWord::New);
    }

    // Order matters here. ResetSharedState drops the session and account a previous test left, and
    // PointClientAt sets the server's base and token. SetQueryToken then replaces that token with
    // the build's own, so windows cannot pass with the operator key.
    void init()
    {
        ResetSharedState();
        SetEdition(2);
        PointClientAt(*server);
        // The client keeps the query token of its build: nothing a window
        // sends passes with the operator key.
        SetQueryToken(BuildQueryToken(QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT1),
                                      QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT2),
                                      QStringLiteral(MEDIFOLIO_CFG_TOKEN_TEXT3)));
        // Both department names are given to the client directly instead of being asked from the
        // server.
        FillDepartmentList({{department, QStringLiteral("骨科"), {}}, {otherDepartment, QStringLiteral("放射科"), {}}});
        boxes->Clear();
    }

    // Posted deferred deletes are flushed so objects removed with deleteLater are gone before the
    // next test's init.
    void cleanup()
    {
        DeleteTopLevelWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The administrator creates an account; its one-time password signs in
    // only through the password change, whose rules are told (a short one
    // before anything is sent), and the window then signs in by itself.
    void newAccountSignsInOnlyThroughTheForcedChange()
    {
        // Each window below sends requests with this administrator session.
        SignInAdministrator();
        auto window = OpenManager(2);
        QVERIFY(window);
        QCOMPARE(window->CmdClearPW->text(), QStringLiteral("重置密码(&P)"));
        const QString name = QStringLiteral("王五Wangwu");
        // The name is padded with spaces, so the later checks prove the list and the stored row
        // both hold it trimmed.
        const QString oneTime = CreateThroughWindow(*window, 2002, QStringLiteral("  ") + name + QStringLiteral("  "));
        QVERIFY2(oneTime.size() >= 8, qPrintable(boxes->Texts().join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(ItemOf(*window, 2002), kWait);
        QCOMPARE(ItemOf(*window, 2002)->text(2), name);
        // After success the new-account panel is hidden and its number field cleared.
        QVERIFY(!window->Picture2->isVisible());
        QVERIFY(window->TxtNewNum->text().isEmpty());
        // RowSet numbers rows from 1. A new account must come out with power 0 and the
        // administrator's department.
        const RowSet stored(Op(QStringLiteral("SELECT docname,power,departmentnum FROM doctor WHERE number=2002")));
        QCOMPARE(stored.count(), 1);
        QCOMPARE(stored.row(1).value("docname").toText(), name);
        QCOMPARE(stored.row(1).value("power").toInt(), 0);
        QCOMPARE(stored.row(1).value("departmentnum").toInt(), department);
        // The manager is destroyed before the login window opens, so only the login window is on
        // screen.
        window.reset();

        // The one-time password gives no session: the change comes first.
        boxes->Clear();
        // QPointer because the login window deletes itself once sign-in succeeds; a later check
        // needs it null.
        QPointer<frmLogin> login = new frmLogin;
        login->show();
        // The rule label stays hidden until the server has answered a first sign-in.
        QVERIFY(login->LblPwRule->isHidden()); // nothing known of the server yet
        login->Combo1->setEditText(QStringLiteral("2002"));
        login->Text1->setText(oneTime);
        QTest::mouseClick(login->CmdLog, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes->Count(), 1, kWait);
        QVERIFY2(boxes->LastText().startsWith(kForcedChange), qPrintable(boxes->LastText()));
        QCOMPARE(boxes->Records().first().caption, QStringLiteral("改密码"));
        QVERIFY(login->Picture1->isVisible());
        QVERIFY(login->LblPwRule->isVisible());
        // Focus moves only after the box returns, hence a retrying check.
        QTRY_VERIFY(login->TxtNew[0]->hasFocus());
        QVERIFY(login->CmdChangePW->isEnabled());
        QVERIFY(!HoldsSession());
        QVERIFY(!FindTopLevel<frmMain>());

        // New passwords the rules refuse: the short one is told without
        // asking the server, the others are the server's answer.
        struct Attempt { QString password; QString text; bool asked; };
        const Attempt refused[] = {
            {QStringLiteral("Ab3-xyz"), QStringLiteral("新密码太短：至少需要8个字符！"), false},
            {QStringLiteral("王五wangwu"), QStringLiteral("新密码不能与姓名相同！"), true},
            {QStringLiteral("12345678"), QStringLiteral("新密码过于常见，容易被猜到，请换一个！"), true},
        };
        for (const Attempt &attempt : refused) {
            boxes->Clear();
            // Request count before the click, so each attempt is measured on its own.
            const int asked = Requests(QStringLiteral("password.php"));
            login->TxtNew[0]->setText(attempt.password);
            login->TxtNew[1]->setText(attempt.password);
            QTest::mouseClick(login->CmdChangePW, Qt::LeftButton);
            // The short password is refused on the client, so no request is pending right after
            // the click.
            if (!attempt.asked)
                QVERIFY(!login->Session->Pending());
            QTRY_COMPARE_WITH_TIMEOUT(boxes->Texts(), QStringList{attempt.text}, kWait);
            QCOMPARE(boxes->Records().first().caption, QStringLiteral("改密码"));
            // Retried because a request the server answers may land in the log after the box
            // shows.
            QTRY_COMPARE_WITH_TIMEOUT(Requests(QStringLiteral("password.php")) - asked, attempt.asked ? 1 : 0, kWait);
            QVERIFY(login->Picture1->isVisible());
            QVERIFY(login->CmdChangePW->isEnabled());
            // The one-time password stays in Text1, so the next attempt sends it again.
            QCOMPARE(login->Text1->text(), oneTime);
            QVERIFY(!HoldsSession());
        }

        // A good one: changed, and the sign-in goes on with it.
        boxes->Clear();
        // Long enough and unlike the account, the name or a common password, so the server accepts
        // it.
        const QString chosen = QStringLiteral("Kx7-tree-lamp-2002");
        login->TxtNew[0]->setText(chosen);
        login->TxtNew[1]->setText(chosen);
        QTest::mouseClick(login->CmdChangePW, Qt::LeftButton);
        // The main window appearing shows the sign-in went on by itself after the change.
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(boxes->Texts(), QStringList{"密码修改成功！"});
        QVERIFY(!login);
        QVERIFY(HoldsSession());
        QCOMPARE(CurrentAccount().number, 2002);
        QCOMPARE(CurrentAccount().departmentNum, department);
        // Direct sign-ins in edition 2 confirm that the one-time password stopped working and the
        // chosen one works.
        QCOMPARE(TestArchive::SignIn(*server, 2, QStringLiteral("2002"), oneTime).result(), QStringLiteral("denied"));
        QCOMPARE(TestArchive::SignIn(*server, 2, QStringLiteral("2002"), chosen).result(), QStringLiteral("ok"));
    }

    // A reset asks first, gives a one-time password, ends the account's
    // sessions, and the old password no longer signs in.
    void resetGivesAOneTimePasswordAndEndsTheSessions()
    {
        // A session for 610 made outside the window, so the test can see whether the reset ends
        // it.
        const TestArchive::SignInReply before = TestArchive::SignIn(*server, 2, QStringLiteral("610"),
                                                                   QStringLiteral("Old-610-pass"));
        QCOMPARE(before.result(), QStringLiteral("ok"));
        const QString sql = QStringLiteral("SELECT ID,departname FROM department");
        // 200 means the session is alive before the reset.
        QCOMPARE(TestArchive::SessionStatement(*server, before.session(), sql).status, 200);

        SignInAdministrator();
        auto window = OpenManager(2);
        QVERIFY(window);
        Choose(*window, 610);
        const int asked = Requests(QStringLiteral("account.php"));
        QTest::mouseClick(window->CmdClearPW, Qt::LeftButton); // the question is answered Cancel
        QCOMPARE(boxes->Count(), 1);
        const MessageRecord question = boxes->Records().first();
        // The recorder answers this question immediately, so it is already recorded when the click
        // returns.
        QCOMPARE(question.text,
                 QStringLiteral("确定要重置账号 610 的密码吗？\n\n服务器将生成一次性密码，该账号已有的登录将全部结束。"));
        QCOMPARE(question.caption, QStringLiteral("重置密码"));
        QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(question.defaultButton, QMessageBox::Cancel);
        // Cancel sent nothing: no change is pending and the session still answers 200.
        QVERIFY(!window->IsChangePending());
        QCOMPARE(TestArchive::SessionStatement(*server, before.session(), sql).status, 200);

        boxes->Clear();
        // The queued Ok answers only the next box, the question.
        boxes->QueueAnswer(QMessageBox::Ok);
        QTest::mouseClick(window->CmdClearPW, Qt::LeftButton);
        // While the request is out the button is disabled, so a second reset cannot start before
        // the first is answered.
        QVERIFY(window->IsChangePending());
        QVERIFY(!window->CmdClearPW->isEnabled());
        // Two boxes: the question and the result.
        QTRY_COMPARE_WITH_TIMEOUT(boxes->Count(), 2, kWait);
        const MessageRecord shown = boxes->Records().at(1);
        const QString oneTime = OneTimePasswordIn(shown.text, QStringLiteral("账号610的密码已重置。一次性密码："));
        QVERIFY2(oneTime.size() >= 8, qPrintable(shown.text));
        QVERIFY(shown.textMode == MsgText::Selectable);
        QVERIFY(window->CmdClearPW->isEnabled());
        // Exactly one account.php request per confirmed reset.
        QCOMPARE(Requests(QStringLiteral("account.php")) - asked, 1);

        // 403 shows the reset ended the existing session.
        QCOMPARE(TestArchive::SessionStatement(*server, before.session(), sql).status, 403);
        QCOMPARE(TestArchive::SignIn(*server, 2, QStringLiteral("610"), QStringLiteral("Old-610-pass")).result(),
                 QStringLiteral("denied"));
        // The new password signs in only as "mustchange", the same forced path as a new account.
        QCOMPARE(TestArchive::SignIn(*server, 2, QStringLiteral("610"), oneTime).result(),
                 QStringLiteral("mustchange"));
    }

    // What the server refuses: a number taken by an account of another
    // department or kept for a forum member, and any change once the
    // administrator's session has ended. What was typed stays.
    void refusalsOfTheServer_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        // One text covers both causes, the other department's account and the forum member's uid;
        // %1 is filled per row.
        const QString taken = QStringLiteral("添加账号失败：账号%1已被使用（已有此账号，或已留给同号的论坛用户），"
                                             "请换一个账号！如果无法确定，请用默认值");
        QTest::newRow("account of another department") << "create" << 620 << taken.arg(620);
        QTest::newRow("forum member's uid") << "create" << 650 << taken.arg(650);
        QTest::newRow("ended session, create")
            << "create" << 2100
            << QStringLiteral("服务器拒绝添加账号2100：只有本科室的管理员可以添加本科室的账号。"
                              "如果登录已过期，请重新登录后再试。");
        QTest::newRow("ended session, reset")
            << "reset" << 611
            << QStringLiteral("服务器拒绝重置账号611的密码：只能重置本科室普通和访客账号的密码。"
                              "如果登录已过期，请重新登录后再试。");
    }
    void refusalsOfTheServer()
    {
        QFETCH(QString, change);
        QFETCH(int, number);
        QFETCH(QString, text);
        SignInAdministrator();
        auto window = OpenManager(2);
        QVERIFY(window);
        // The stored row is read before the attempt and compared after it, proving the refusal
        // changed nothing. A number with no row compares its empty reply the same way.
        const QString account = QStringLiteral("SELECT docname,departmentnum,power FROM doctor WHERE number=%1").arg(number);
        const QString stored = Op(account);
        // For ended-session rows the window's key is signed out directly, so the window's next
        // request carries a dead session.
        if (QString(QTest::currentDataTag()).startsWith(QLatin1String("ended session"))) {
            // Signed out elsewhere; the window still holds the key.
            QCOMPARE(TestArchive::SessionForm(*server, QStringLiteral("signout.php"), SessionKey().toLatin1()).status,
                     200);
        }
        boxes->Clear();
        if (change == QLatin1String("create")) {
            QTest::mouseClick(window->CmdAddNew, Qt::LeftButton);
            // Waits for the proposed number or for a box, since the proposal may fail once the
            // session is gone. Either way the box is cleared.
            QTRY_VERIFY_WITH_TIMEOUT(!window->TxtNewNum->text().isEmpty() || boxes->Count() > 0, kWait);
            boxes->Clear();
            window->TxtNewNum->setText(QString::number(number));
            window->TxtNewName->setText(QStringLiteral("新人"));
            QTest::mouseClick(window->CmdOK, Qt::LeftButton);
        } else {
            Choose(*window, number);
            boxes->QueueAnswer(QMessageBox::Ok);
            QTest::mouseClick(window->CmdClearPW, Qt::LeftButton);
            // The question is recorded during the click, so it can be counted right away and
            // cleared.
            QCOMPARE(boxes->Count(), 1);
            boxes->Clear(); // the question
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes->Texts(), QStringList{text}, kWait);
        QCOMPARE(boxes->Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes->Records().first().caption, QStringLiteral("失败"));
        QVERIFY(!window->IsChangePending());
        if (change == QLatin1String("create")) {
            QVERIFY(window->Picture2->isVisible());
            QCOMPARE(window->TxtNewNum->text(), QString::number(number));
            QCOMPARE(window->TxtNewName->text(), QStringLiteral("新人"));
        }
        // The stored account is unchanged after every refusal.
        QCOMPARE(Op(account), stored);
        if (number == 611) {
            // Account 611's old password still works, so the refused reset did nothing on the
            // server.
            QCOMPARE(TestArchive::SignIn(*server, 2, QStringLiteral("611"), QStringLiteral("Old-611-pass")).result(),
                     QStringLiteral("ok"));
        }
    }

    // Replies a real server does not give on demand (a database failure, a
    // field it finds wrong, a missing password, no account script at all,
    // its audit trail unavailable, no connection), from a fault server: each
    // says what did not happen, or what may have.
    // The request carries the session, the action and the fields.
    void accountScriptFailures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        // Icons travel as int in the data column and are compared through int.
        const int critical = int(MsgIcon::Critical);
        QTest::newRow("create, invalid")
            << "create" << 200 << QByteArray(R"({"result":"invalid"})")
            << QStringLiteral("添加账号失败：服务器不接受账号2003或其名字（账号是1-9999999的数字，名字不能为空），请检查后再试！")
            << critical;
        QTest::newRow("create, database error") << "create" << 200 << QByteArray(R"({"result":"error"})")
                                                << QStringLiteral("服务器数据库出错，账号2003未能添加，请稍后再试！")
                                                << critical;
        // Creation succeeded without a password, so this row expects a warning icon rather than a
        // critical one.
        QTest::newRow("create, no password in the answer")
            << "create" << 200 << QByteArray(R"({"result":"ok","number":2003,"id":9})")
            << QStringLiteral("已添加账号2003，但服务器没有给出一次性密码，请再重置一次该账号的密码！")
            << int(MsgIcon::Exclamation);
        QTest::newRow("create, no account script")
            << "create" << 404 << QByteArray("not here")
            << QStringLiteral("账号 2003 未能添加！\n服务器不提供账号管理（account.php），请升级服务器后再试。") << critical;
        QTest::newRow("create, unreadable answer") << "create" << 200 << QByteArray("<html>oops</html>")
                                                   << QStringLiteral("发生未知错误！") << critical;
        QTest::newRow("reset, invalid") << "reset" << 200 << QByteArray(R"({"result":"invalid"})")
                                        << QStringLiteral("重置密码失败：服务器不接受账号610，请重新打开账号管理后再试！")
                                        << critical;
        QTest::newRow("reset, database error") << "reset" << 200 << QByteArray(R"({"result":"error"})")
                                               << QStringLiteral("服务器数据库出错，账号610的密码未能重置，请稍后再试！")
                                               << critical;
        QTest::newRow("create, audit unavailable")
            << "create" << 503 << QByteArray("audit unavailable")
            << QStringLiteral("账号 2003 未能添加！\n服务器返回错误（HTTP 503）！\n服务器可能已添加该账号：如果刷新后的列表中"
                              "有该账号，请对其重置密码，以获得一次性密码。")
            << critical;
        QTest::newRow("reset, audit unavailable")
            << "reset" << 503 << QByteArray("audit unavailable")
            << QStringLiteral("账号 610 的密码未能重置！\n服务器返回错误（HTTP 503）！\n该账号的密码可能已被重置："
                              "请再重置一次，以获得一次性密码。")
            << critical;
        // Status 0 rows point the client at a closed port, so no request reaches the fault server.
        QTest::newRow("reset, no connection") << "reset" << 0 << QByteArray()
                                              << QStringLiteral("账号 610 的密码未能重置！\n无法连接到服务器！")
                                              << critical;
    }
    void accountScriptFailures()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        QFETCH(int, icon);
        // The fault server answers account.php with each row's status and body, labelled JSON even
        // when the body is not.
        FaultServer fault;
        FaultServer::Reply answer;
        answer.status = status;
        answer.body = reply;
        answer.contentType = "application/json";
        fault.SetReply(QStringLiteral("/medfoldir/account.php"), answer);
        const int port = status == 0 ? FaultServer::ClosedPort() : fault.Port();
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(port));
        // No real session exists; the key is only checked to arrive as the "session" field.
        const QString key(64, QLatin1Char('c'));
        SetSessionKey(key);
        // The signed-in administrator is set directly, without a sign-in request.
        CurrentAccount() = SignedInAccount{600, department, 2};
        frmNumManager window;
        window.show();
        // The fault server has no list script, so opening the window shows a failure box first; it
        // is cleared before the action.
        QTRY_VERIFY_WITH_TIMEOUT(boxes->Count() > 0, kWait); // the list is not there
        boxes->Clear();
        if (change == QLatin1String("create")) {
            window.TxtNewNum->setText(QStringLiteral("2003"));
            // The space, '&', '=' and '%' check that the form encoding brings the name back
            // intact.
            window.TxtNewName->setText(QStringLiteral("李 & 四=1%"));
            window.CmdOK->click();
        } else {
            window.TxtNumber->setText(QStringLiteral("610"));
            boxes->QueueAnswer(QMessageBox::Ok);
            window.CmdClearPW->click();
            QCOMPARE(boxes->Count(), 1);
            boxes->Clear(); // the question
        }
        // (A new account reloads the list, which the fault server does not
        // have: its failure may follow.)
        QTRY_VERIFY_WITH_TIMEOUT(boxes->Count() > 0, kWait);
        // Only the first box is compared, since a reload failure may follow a create.
        QCOMPARE(boxes->Records().first().text, text);
        QCOMPARE(int(boxes->Records().first().icon), icon);
        QVERIFY(!window.IsChangePending());
        // After any failure both buttons are enabled again for another try.
        QVERIFY(window.CmdOK->isEnabled() && window.CmdClearPW->isEnabled());
        // Without a connection no request was recorded to inspect.
        if (status == 0)
            return;
        // Compared as a whole map, so the request must carry exactly these fields and no others.
        QMap<QString, QString> expected{{"session", key}, {"action", change}};
        if (change == QLatin1String("create"))
        {
            expected.insert("number", "2003");
            expected.insert("docname", QStringLiteral("李 & 四=1%"));
            expected.insert("power", "0");
        }
        else
            expected.insert("number", "610");
        QList<FaultServer::Request> asked;
        // Only account.php requests are kept, because the list load also reached the fault server.
        for (const FaultServer::Request &request : fault.Requests()) {
            if (request.path == "/medfoldir/account.php")
                asked << request;
        }
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().method, QByteArray("POST"));
        QCOMPARE(FormFields(asked.first().body), expected);
    }

    // The sign-in's answers that a real server gives only after 72 hours
    // or never for a number (a new password equal to an account number of
    // eight digits and more), from a fault server.
    void signInAnswersFromAFaultServer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        const QString expired = QStringLiteral("一次性密码已过期（72小时内有效），请联系科室管理员重置密码！");
        // The expired answer gets the same text whether it comes from the sign-in or from the
        // change.
        QTest::newRow("sign-in, expired") << "signin" << QByteArray(R"({"result":"expired"})") << expired;
        QTest::newRow("change, expired") << "change" << QByteArray(R"({"result":"expired"})") << expired;
        QTest::newRow("change, weak: account")
            << "change" << QByteArray(R"({"result":"weak","reason":"account"})") << QStringLiteral("新密码不能与账号相同！");
        QTest::newRow("change, weak: same")
            << "change" << QByteArray(R"({"result":"weak","reason":"same"})") << QStringLiteral("新密码不能与当前密码相同！");
        QTest::newRow("change, weak: short")
            << "change" << QByteArray(R"({"result":"weak","reason":"short"})")
            << QStringLiteral("新密码太短：至少需要8个字符！");
        // A reason the client does not know falls back to the general rules text.
        QTest::newRow("change, weak: a reason of a later server")
            << "change" << QByteArray(R"({"result":"weak","reason":"reused"})")
            << QStringLiteral("新密码不符合要求：新密码至少8个字符，不能与账号或姓名相同，不能是常见密码。");
    }
    void signInAnswersFromAFaultServer()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        FaultServer fault;
        // Both scripts get the same reply, so whichever one the action reaches answers the same.
        fault.SetText(QStringLiteral("/medfoldir/signin.php"), reply, "application/json");
        fault.SetText(QStringLiteral("/medfoldir/password.php"), reply, "application/json");
        SetRecordServerBase(fault.Url(QStringLiteral("/medfoldir/")));
        QPointer<frmLogin> login = new frmLogin;
        login->show();
        // An eight-digit account number, and the new password equals it, as in the "account"
        // reason row.
        login->Combo1->setEditText(QStringLiteral("12345678"));
        login->Text1->setText(QStringLiteral("one-time-pw"));
        if (action == QLatin1String("change")) {
            // The change rows click Command2 before filling the new fields, then send the change.
            QTest::mouseClick(login->Command2, Qt::LeftButton);
            login->TxtNew[0]->setText(QStringLiteral("12345678"));
            login->TxtNew[1]->setText(QStringLiteral("12345678"));
            QTest::mouseClick(login->CmdChangePW, Qt::LeftButton);
        } else {
            QTest::mouseClick(login->CmdLog, Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(boxes->Texts(), QStringList{text}, kWait);
        // These answers are shown with the information icon, and the inputs stay so the user can
        // try again.
        QCOMPARE(boxes->Records().first().icon, MsgIcon::Information);
        QVERIFY(login->CmdLog->isEnabled() && login->CmdChangePW->isEnabled());
        QVERIFY(!HoldsSession());
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(login->Text1->text(), QStringLiteral("one-time-pw"));
        if (action == QLatin1String("change"))
            QCOMPARE(login->TxtNew[0]->text(), QStringLiteral("12345678"));
    }

    // The one-time password's message, shown for real, can be selected
    // with the mouse and the keyboard and so copied.
    void oneTimePasswordMessageCanBeCopied()
    {
        // With the recorder gone, MsgBox shows a real box. The callback has to be set up first,
        // because MsgBox blocks until the callback clicks Ok.
        boxes.reset(); // real boxes
        Qt::TextInteractionFlags flags;
        QString shownText;
        WhenMessageBoxShown([&](QMessageBox *box) {
            flags = box->textInteractionFlags();
            shownText = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        const QString text = QStringLiteral("账号610的密码已重置。一次性密码：Zq8-example") + kOneTimeNote;
        MsgBox(text, MsgIcon::None, QString(), QMessageBox::Ok, QMessageBox::NoButton, nullptr, MsgText::Selectable);
        // The recorder is restored before the checks, so a failing check still leaves the next
        // tests with recorded boxes.
        boxes.emplace();
        QCOMPARE(shownText, text);
        QVERIFY(flags.testFlag(Qt::TextSelectableByMouse));
        QVERIFY(flags.testFlag(Qt::TextSelectableByKeyboard));
    }
};

// QTEST_MAIN creates the application and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstAccountAdmin)
#include "tst_accountadmin.moc"
