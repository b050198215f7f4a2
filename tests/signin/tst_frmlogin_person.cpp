/*
 * Tests the personal sign-in window against a locally launched server, with message boxes and
 * opened links caught by recorders instead of being shown. initTestCase seeds departments, forum
 * members, accounts, one disabled account and a type tree with a deleted root. Before each test,
 * init resets the shared globals and points the client back at that server; after each test,
 * cleanup deletes the windows left open. Each test opens a window, types a user name and password,
 * clicks sign-in, and waits either for the main or admin window or for recorded boxes. It then
 * checks the shared globals the sign-in fills: the current account, the account list, the tree
 * rows and the department list. noDepartmentsEndsTheProgram runs the application's own event loop
 * until the program ends, so it stays last.
 */
#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/rowreader.h"
#include "records/frmmain.h"
#include "signin/frmadmin.h"
#include "signin/frmlogin_person.h"
#include "signin/frmsetmyinfo.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"
#include "support/realdata.h"
#include "support/tempprogramfolder.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Timeout in milliseconds for every QTRY_*_WITH_TIMEOUT and qWaitFor here, which is 20 seconds,
// since each sign-in makes several network round trips.
const int kWait = 20000; // generous: two cores are shared with other builds

// Returns the account numbers in list order with the entry at index 0 left out, so a list of
// [first entry, 101] gives {101} and a list holding only the first entry gives {}.
QVector<int> AccountNumbers()
{
    QVector<int> numbers;
    for (int i = 1; i < AccountList().size(); ++i)
        numbers << AccountList().at(i).number;
    return numbers;
}

} // namespace

// Fields hold the server and recorders shared by all tests plus the ids seeded once in
// initTestCase; tests read the ids back to check which tree rows and departments a sign-in loaded.
class TstFrmLoginPerson : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder folder;
    // Catches every message box with its text, icon and caption; init clears it so each test sees
    // only its own boxes.
    MsgBoxRecorder boxes;
    // Created in initTestCase and emptied in init; opened lists every URL the window asked to
    // open, in order.
    std::unique_ptr<UrlRecorder> urls;
    std::unique_ptr<ServerLauncher> server;
    int department = 0;      // type 1, with a type tree
    int emptyDepartment = 0; // type 1, no types
    // Ids of tree rows inserted in initTestCase; deletedRoot is then marked deleted, while
    // childOfDeleted stays live under it.
    int liveRoot = 0, liveChild = 0, deletedRoot = 0, childOfDeleted = 0;

    // A sign-in window; true once its department list has arrived.
    [[nodiscard]] bool OpenSignIn(QPointer<frmLogin_person> &window)
    {
        // The window deletes itself once a sign-in succeeds, which turns the QPointer null
        // (checked in memberSignsInAndTheMainWindowOpens); cleanup deletes any window still open.
        window = new frmLogin_person;
        window->show();
        // More than one entry is needed because the list's first element is empty; returns false
        // after kWait, and every caller wraps it in QVERIFY.
        return QTest::qWaitFor([] { return DepartmentList().size() > 1; }, kWait);
    }

    void TypeIn(frmLogin_person *window, const QString &user, const QString &password)
    {
        // Both fields are cleared first because keyClicks appends, so text from an earlier attempt
        // in the same window would otherwise stay in front of the new input.
        window->Combo1->lineEdit()->clear();
        window->Text1->clear();
        QTest::keyClicks(window->Combo1->lineEdit(), user);
        QTest::keyClicks(window->Text1, password);
    }

    // True only when one single record matches all three of text, icon and caption; the boxes may
    // come in any order, and other boxes may be present.
    bool HasBox(const QString &text, MsgIcon icon, const QString &caption) const
    {
        for (const MessageRecord &record : boxes.Records()) {
            if (record.text == text && record.icon == icon && record.caption == caption)
                return true;
        }
        return false;
    }

private slots:
    // Runs once before all tests, so every test shares this seeded data and must not change it for
    // good.
    void initTestCase()
    {
        urls = std::make_unique<UrlRecorder>();
        server = std::make_unique<ServerLauncher>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        // Output returns the new id as text; a failed add prints something that toInt turns into
        // 0, so the > 0 check catches it.
        department = Output(*server, {"add-department", "--name", "骨科", "--code", "GK", "--type", "1"}).toInt();
        QVERIFY(department > 0);
        // A type-0 department, which the sign-in window does not list: DepartmentList is expected
        // to hold only the empty element plus the two type-1 departments.
        QVERIFY(Output(*server, {"add-department", "--name", "行政", "--type", "0"}).toInt() > 0);
        emptyDepartment = Output(*server, {"add-department", "--name", "空科", "--type", "1"}).toInt();
        QVERIFY(emptyDepartment > 0);

        // A power of -1 adds only the forum member and no account, which makes carol the
        // first-time user; dept is the department the account joins.
        struct Member { const char *name; int uid; const char *password; int power; int dept; };
        const QString d = QString::number(department);
        // bob's stored password ends in a space, and erin is disabled after seeding, both used by
        // the rejected and accepted sign-in tests.
        const Member members[] = {
            {"alice", 101, "alice-pw", 0, department}, {"bob", 102, "trail ", 0, department},
            {"carol", 103, "carol-pw", -1, 0},          {"boss", 104, "boss-pw", 2, department},
            {"guest", 105, "guest-pw", 1, department},  {"dave", 106, "dave-pw", 0, emptyDepartment},
            {"erin", 107, "erin-pw", 0, department},
        };
        for (const Member &m : members) {
            QCOMPARE(server->admin({"add-forum-member", "--username", m.name, "--uid", QString::number(m.uid),
                                    "--password", m.password}),
                     0);
            if (m.power >= 0) {
                QCOMPARE(server->admin({"add-account", "--number", QString::number(m.uid), "--name",
                                        QString::fromLatin1(m.name), "--department", QString::number(m.dept),
                                        "--power", QString::number(m.power)}),
                         0);
            }
        }
        // Accounts without a forum member: a normal one and a second administrator.
        QCOMPARE(server->admin({"add-account", "--number", "200", "--name", "档案", "--department", d}), 0);
        QCOMPARE(server->admin({"add-account", "--number", "201", "--name", "管理", "--department", d,
                                "--power", "2"}),
                 0);

        // Must come before RunStatement and InsertRow so that those statements reach this server.
        PointClientAt(*server);
        // stopuse=1 is what makes erin's sign-in end with the disabled-account box instead of
        // opening the main window.
        QCOMPARE(RunStatement("UPDATE doctor SET stopuse=1 WHERE number=107"), QStringLiteral("updateok"));
        // The three arg() calls fill parentID, then typename, then departmentnum; a parentID of 0
        // makes a root.
        const QString bone = QStringLiteral("INSERT INTO bone SET parentID=%1,typename='%2',departmentnum=%3");
        liveRoot = InsertRow(bone.arg(0).arg("脊柱").arg(department));
        liveChild = InsertRow(bone.arg(liveRoot).arg("颈椎").arg(department));
        deletedRoot = InsertRow(bone.arg(0).arg("旧类").arg(department));
        childOfDeleted = InsertRow(bone.arg(deletedRoot).arg("旧子类").arg(department));
        // A root under a department number no seeded department is shown to use; it must show up
        // in no sign-in's tree.
        QVERIFY(InsertRow(bone.arg(0).arg("别科").arg(department + 100)) > 0);
        QVERIFY(liveRoot > 0 && liveChild > 0 && deletedRoot > 0 && childOfDeleted > 0);
        // Only the root is marked deleted; its child keeps del=0, so a member's tree keeps
        // childOfDeleted while an administrator's tree also gets deletedRoot.
        QCOMPARE(RunStatement(QStringLiteral("UPDATE bone SET del=1 WHERE ID=%1").arg(deletedRoot)),
                 QStringLiteral("updateok"));
    }

    // Runs before every test: personal edition, no known newest version, the main server, and
    // empty recorders, so nothing from an earlier test leaks in.
    void init()
    {
        ResetSharedState();
        SetEdition(0);
        SetNewestVersion(QString());
        PointClientAt(*server);
        boxes.Clear();
        urls->opened.clear();
    }

    // The flush with DeferredDelete runs the deleteLater calls made by windows that closed
    // themselves, so the next test's FindTopLevel does not find a window that is only waiting to
    // be deleted.
    void cleanup()
    {
        DeleteTopLevelWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The normal path: Enter-driven sign-in, what the globals hold afterwards, and the version
    // check of the running version.
    void memberSignsInAndTheMainWindowOpens()
    {
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        QCOMPARE(window->windowTitle(), QStringLiteral("Medifolio个人版"));
        QCOMPARE(DepartmentList().size(), 3); // the empty element and the two type-1 departments
        QCOMPARE(DepartmentList().at(1).departname, QStringLiteral("骨科"));
        QCOMPARE(DepartmentList().at(1).code, QStringLiteral("GK"));

        // Enter in the user name moves on to the password; Enter there signs in.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->Combo1->setFocus();
        QTest::keyClicks(window->Combo1->lineEdit(), QStringLiteral("alice"));
        // Return in the user field must move focus to the password field and must not add the
        // typed name to the combo's items, hence the count of 0.
        QTest::keyClick(window->Combo1->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(window->Text1->hasFocus());
        QCOMPARE(window->Combo1->count(), 0);
        QTest::keyClicks(window->Text1, QStringLiteral("alice-pw"));
        // The password field echoes one asterisk per character, so the 8-character "alice-pw"
        // shows as 8 asterisks.
        QCOMPARE(window->Text1->displayText(), QStringLiteral("********"));
        QTest::keyClick(window->Text1, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QTRY_VERIFY(window.isNull());
        QVERIFY(!FindTopLevel<frmMain>()->IsReadOnly());
        QCOMPARE(CurrentAccount().number, 101);
        QCOMPARE(CurrentAccount().departmentNum, department);
        QCOMPARE(CurrentAccount().power, 0);
        // Personal edition: the account list holds the signed-in account alone.
        QCOMPARE(AccountNumbers(), QVector<int>{101});
        QCOMPARE(AccountList().at(1).docname, QStringLiteral("alice"));
        // Live types of the account's department only; the live child of a
        // deleted type comes along (the tree windows leave it out).
        QCOMPARE(TreeRows().at(0).ID, -1);
        // Expected ids in insertion order: liveRoot, then liveChild, then childOfDeleted, without
        // deletedRoot and without the other department's root.
        QCOMPARE(TreeRowIds(), (QVector<int>{liveRoot, liveChild, childOfDeleted}));
        // TreeRows index 0 is the -1 row, so index 1 is liveRoot and index 2 is liveChild, whose
        // parent must still be liveRoot.
        QCOMPARE(TreeRows().at(2).parentID, liveRoot);
        QCOMPARE(boxes.Texts(), QStringList());
        // The version file of the server names the running version.
        QTRY_COMPARE(NewestVersion(), VersionText());
    }

    // Each row must end in exactly one information box with the given text, and no sign-in.
    void rejectedSignIns_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString wrong = QStringLiteral("账号或密码错误！");
        QTest::newRow("unknown user") << "nobody" << "x" << wrong;
        QTest::newRow("wrong password") << "alice" << "alice-PW" << wrong;
        // The stored password is "trail " with a trailing space, so the typed password must be
        // compared as typed: "trail" fails here and "trail " passes in
        // passwordWithTrailingSpaceSignsIn.
        QTest::newRow("trailing space left out") << "bob" << "trail" << wrong;
        QTest::newRow("leading space added") << "alice" << " alice-pw" << wrong;
        // A quote and a backslash in the name must still give the plain wrong-credentials box, not
        // some other failure.
        QTest::newRow("quote in user name") << "o'neil\\" << "x" << wrong;
        QTest::newRow("user name padded") << " alice" << "alice-pw" << wrong;
        // A name of spaces only counts as empty and gets the enter-your-account box rather than a
        // lookup.
        QTest::newRow("blank user name") << "   " << "x" << QStringLiteral("请输入账号！");
        QTest::newRow("disabled account") << "erin" << "erin-pw" << QStringLiteral("该账号已被禁用，请与管理员联系！");
    }
    void rejectedSignIns()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, user, password);
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        // Waiting for exactly one box also checks that no second box follows the first.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Count(), 1, kWait);
        QCOMPARE(boxes.Records().first().text, message);
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("Medifolio"));
        // A rejected attempt keeps the sign-in window open and visible, opens no main window, and
        // leaves the current account at number 0.
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(CurrentAccount().number, 0);
    }

    void passwordWithTrailingSpaceSignsIn()
    {
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("bob"), QStringLiteral("trail "));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 102);
    }

    // carol has a forum member but no account, so signing in first opens the modal account form,
    // then needs a second click.
    void firstTimeMemberSetsUpTheAccountThenSignsIn()
    {
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        QString formTitle, formUser;
        QStringList formDepartments;
        // The account form is modal: it is driven from a timer while it waits.
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            auto *form = window ? window->findChild<FrmSetMyInfo *>() : nullptr;
            if (!form || !form->isVisible())
                return;
            // Stopped before the click so the handler cannot run a second time while the form is
            // closing.
            driver.stop();
            formTitle = form->windowTitle();
            formUser = form->Label2->text();
            for (int i = 0; i < form->Combo1->count(); ++i)
                formDepartments << form->Combo1->itemText(i);
            // The name is padded with spaces; the stored docname is later expected without them.
            form->TxtName->setText(QStringLiteral("  卡罗  "));
            form->TxtPhone->setText(QStringLiteral("13800138000"));
            // Index 1 is the first department after the empty item, which is the department id
            // that the stored row must hold.
            form->Combo1->setCurrentIndex(1);
            QTest::mouseClick(form->CmdOK, Qt::LeftButton);
        });
        driver.start();
        TypeIn(window, QStringLiteral("carol"), QStringLiteral("carol-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        // The success box has no icon; the earlier information box must also be there, so HasBox
        // is used instead of checking the order of the boxes.
        QTRY_VERIFY_WITH_TIMEOUT(HasBox(QStringLiteral("已创建软件账号信息，你可以用论坛账号正常登录了！"),
                                        MsgIcon::None, QStringLiteral("成功")),
                                 kWait);
        QVERIFY(HasBox(QStringLiteral("您的Medifolio账号信息还没有设置，将添加账号信息！"), MsgIcon::Information,
                       QStringLiteral("Medifolio")));
        QCOMPARE(formTitle, QStringLiteral("新账号信息"));
        QCOMPARE(formUser, QStringLiteral("carol"));
        QCOMPARE(formDepartments, (QStringList{QString(), "骨科", "空科"}));
        // After the form closes, the same window stays open and no main window appears until the
        // second click.
        QTRY_VERIFY(!window->findChild<FrmSetMyInfo *>());
        // No main window in this sign-in; the sign-in window waits.
        QVERIFY(!FindTopLevel<frmMain>());
        QVERIFY(window && window->isVisible());

        // RowSet rows are numbered from 1, so row(1) is the single row returned for account 103.
        const RowSet rows(RunStatement(QStringLiteral("SELECT docname,departmentnum,phone FROM doctor WHERE number=103")));
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.row(1).value("docname").toText(), QStringLiteral("卡罗"));
        QCOMPARE(rows.row(1).value("departmentnum").toInt(), department);
        QCOMPARE(rows.row(1).value("phone").toText(), QStringLiteral("13800138000"));

        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 103);
        QCOMPARE(CurrentAccount().departmentNum, department);
    }

    // In the department edition the account list spans all departments, so dave (of the empty
    // department) and account 200 without a forum member are listed, but the power-2 accounts 104
    // and 201 are not.
    void departmentEditionListsEveryAccountButAdministrators()
    {
        SetEdition(1);
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("alice"), QStringLiteral("alice-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        const QVector<int> numbers = AccountNumbers();
        for (int number : {101, 102, 105, 106, 200})
            QVERIFY2(numbers.contains(number), qPrintable(QString::number(number)));
        QVERIFY(!numbers.contains(104));
        QVERIFY(!numbers.contains(201));
        for (int i = 1; i < AccountList().size(); ++i)
            QVERIFY(AccountList().at(i).power != 2);
    }

    // A power-2 sign-in opens the admin window instead of the main one, loads deleted tree rows
    // too, and leaves the account list empty.
    void administratorGetsDeletedTypesAndNoAccountList()
    {
        SetEdition(1);
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("boss"), QStringLiteral("boss-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmAdmin>(), kWait);
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(CurrentAccount().power, 2);
        QCOMPARE(TreeRowIds(), (QVector<int>{liveRoot, liveChild, deletedRoot, childOfDeleted}));
        // With index 0 being the -1 row, index 3 is deletedRoot, which must keep its deleted flag.
        QCOMPARE(TreeRows().at(3).del, 1);
        QCOMPARE(AccountNumbers(), QVector<int>{});
    }

    // Power 1 opens the main window in read-only mode.
    void guestGetsReadOnlyMainWindow()
    {
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("guest"), QStringLiteral("guest-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().power, 1);
        QVERIFY(FindTopLevel<frmMain>()->IsReadOnly());
    }

    // An empty type tree gives one information box but does not stop the sign-in; TreeRows then
    // holds only its leading row.
    void departmentWithoutTypesStillSignsIn()
    {
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("dave"), QStringLiteral("dave-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(boxes.Texts(), QStringList{"类型列表为空，请联系版主维护！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(TreeRows().size(), 1);
    }

    void treeRowsOfAnEarlierAttemptAreReplaced()
    {
        // Rows an earlier attempt left (another department's, deleted ones
        // included) do not carry into this sign-in.
        TreeRows()[0].ID = -1;
        // A stale row from another department, marked deleted, appended after the leading row; a
        // successful sign-in must replace it rather than add to it.
        TreeRow stale;
        stale.ID = 999;
        stale.del = 1;
        stale.typeName = QStringLiteral("别科旧类");
        TreeRows() << stale;
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("alice"), QStringLiteral("alice-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        // Checked right after the click and before any reply, so the button is already disabled
        // while the attempt runs.
        QVERIFY(!window->CmdLog->isEnabled()); // no second attempt while this one runs
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(TreeRowIds(), (QVector<int>{liveRoot, liveChild, childOfDeleted}));
    }

    // The department list failed when the window opened. A sign-in asks for
    // it again at its end; when that fails too, the sign-in stops with a
    // message instead of opening the main window without department names.
    void missingDepartmentListIsAskedForAgain()
    {
        // live is the working record script; closed is the same path on a port FaultServer reports
        // as closed, so any request to it fails to connect.
        const QString live = RecordServerBase() + QStringLiteral("medifolio.php");
        const QString closed = QStringLiteral("http://127.0.0.1:%1/medfoldir/medifolio.php").arg(FaultServer::ClosedPort());
        // Points the record server at the closed port before the window opens, so the window's
        // first department request fails.
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        QPointer<frmLogin_person> window = new frmLogin_person;
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Texts().contains(QStringLiteral("无法连接到服务器！")), kWait);
        // At most the empty element, which shows the list never arrived.
        QVERIFY(DepartmentList().size() <= 1);

        // The server is back for the account, and gone again for the list.
        SetRecordServerBase(server->baseUrl());
        // The window's HC1 was set up with the closed address, so it has to be pointed back at the
        // live script by hand.
        window->HC1->InitializePost(live);
        boxes.Clear();
        // Once the reply for task 3 arrives, HC1 is switched to the closed address, so the
        // department list request later in the sign-in fails.
        const auto cut = connect(window->HC1, &HC::ResponseSuccess, this, [&](const QString &, int task, int) {
            if (task == 3) // the tree rows are on their way; what follows fails
                window->HC1->InitializePost(closed);
        });
        TypeIn(window, QStringLiteral("alice"), QStringLiteral("alice-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.Records().isEmpty(), kWait);
        // Disconnected before the retry so the second sign-in is not redirected again.
        disconnect(cut);
        // One box joins the unfinished-sign-in text and the network error on a second line, with a
        // critical icon.
        QCOMPARE(boxes.Texts(), QStringList{"科室列表未能加载，登录未完成！\n无法连接到服务器！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        QVERIFY(!FindTopLevel<frmMain>());
        QVERIFY(window && window->isVisible());
        // The button is enabled again and the typed name is kept, so the user can retry with one
        // click.
        QVERIFY(window->CmdLog->isEnabled());
        QCOMPARE(window->Combo1->currentText(), QStringLiteral("alice"));

        // Signing in again with the server back: the list comes with it.
        window->HC1->InitializePost(live);
        boxes.Clear();
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(DepartmentName(department), QStringLiteral("骨科"));
        QCOMPARE(boxes.Texts(), QStringList());
    }

    // Names that break naive code, the script-warning markup among them,
    // must not break the account list of the department edition's sign-in.
    void hostileAccountNamesStillList()
    {
        // A separate server seeded with hostile account names; hana's uid 703 is expected to map
        // to the fourth hostile text.
        ServerLauncher hostile;
        QVERIFY2(hostile.isRunning(), qPrintable(hostile.errorString()));
        QVERIFY(SeedHostileAccounts(hostile));
        const QStringList names = RealData::HostileTexts();
        QCOMPARE(hostile.admin({"add-forum-member", "--username", "hana", "--uid", "703", "--password", "hana-pw"}), 0);
        PointClientAt(hostile);
        SetEdition(1);
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("hana"), QStringLiteral("hana-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        // Waits for either outcome, so a failure shows its box instead of only running out of
        // time.
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>() || !boxes.Records().isEmpty(), kWait);
        // The hostile server has no tree rows, so the empty-type box must be the only box.
        QCOMPARE(boxes.Texts(), QStringList{"类型列表为空，请联系版主维护！"});
        QStringList listed;
        for (int i = 1; i < AccountList().size(); ++i)
            listed << AccountList().at(i).docname;
        // Every hostile name must come back unchanged and in the seeded order.
        QCOMPARE(listed, names);
        QCOMPARE(AccountName(703), names.at(3));
    }

    // A record server that is down at window open gives a critical network-error box, and the
    // window is not destroyed.
    void recordServerDownIsANetworkError()
    {
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        QPointer<frmLogin_person> window = new frmLogin_person;
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.Count() >= 1, kWait);
        // On failure, the message lists every recorded box text joined by '|'.
        QVERIFY2(HasBox(QStringLiteral("无法连接到服务器！"), MsgIcon::Critical, QStringLiteral("网络错误！")),
                 qPrintable(boxes.Texts().join('|')));
        QVERIFY(window);
    }

    void forumServerFailures_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("text");
        // The icon is kept as an int in the data table and cast back to MsgIcon at the check.
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("caption");
        // Down: a box without icon. A reply that cannot be parsed: a critical box with the error
        // caption.
        QTest::newRow("down") << true << QStringLiteral("无法连接到服务器！") << int(MsgIcon::None)
                              << QStringLiteral("Medifolio");
        QTest::newRow("unreadable reply") << false << QStringLiteral("出现不可预料的错误！请与开发者联系！")
                                          << int(MsgIcon::Critical) << QStringLiteral("错误");
    }
    void forumServerFailures()
    {
        QFETCH(bool, closed);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(QString, caption);
        FaultServer forum;
        // The fake forum script returns a plain error text, which the sign-in cannot parse as a
        // reply.
        forum.SetText(QStringLiteral("/medfoldir/discuz.php"), "Fatal error: no such table");
        SetForumServerBase(closed ? QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort())
                                  : forum.Url(QStringLiteral("/medfoldir/")));
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        TypeIn(window, QStringLiteral("alice"), QStringLiteral("alice-pw"));
        QTest::mouseClick(window->CmdLog, Qt::LeftButton);
        // With sessions, the forum is never asked to check the password, so neither failure can
        // stop the sign-in.
        if (server->sessions()) {
            // A server with sessions checks the forum password itself: the
            // forum script is never asked, whatever state it is in, and the
            // sign-in finishes (the main window's update check, which asks
            // the forum address, may still say it failed).
            QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
            QVERIFY(!boxes.Texts().contains(text));
            QCOMPARE(CurrentAccount().number, 101);
            QVERIFY(HoldsSession());
            for (const FaultServer::Request &request : forum.Requests())
                QVERIFY2(!request.path.contains("discuz.php"), request.path.constData());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(HasBox(text, MsgIcon(icon), caption), kWait);
        QVERIFY(!FindTopLevel<frmMain>());
        QCOMPARE(CurrentAccount().number, 0);
    }

    // The register button shows one information box and opens the web site; clicking the address
    // label opens it again, and both URLs are the same.
    void registerButtonAndLinkOpenTheWebSite()
    {
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        QCOMPARE(window->LblHttp->text(), WebSite());
        QTest::mouseClick(window->CmdReg, Qt::LeftButton);
        // Checked without waiting: the box and the first URL are recorded during the click itself.
        QCOMPARE(boxes.Count(), 1);
        QCOMPARE(boxes.Records().first().text,
                 QStringLiteral("该软件需要论坛账号登录！将转到官方网站： ") + WebSite() + QStringLiteral(" 注册论坛账号！"));
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("注册"));
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(urls->opened.size(), 1);
        QTest::mouseClick(window->LblHttp, Qt::LeftButton);
        QCOMPARE(urls->opened.size(), 2);
        for (const QUrl &url : urls->opened)
            QCOMPARE(url, QUrl(WebSite()));
    }

    // The caption names the edition; Tab goes through the window as it is
    // laid out, the buttons carry their keys, and Enter on the web address
    // opens it.
    void captionAndKeyboard_data()
    {
        // The edition picks the window's caption; 0 is personal and 1 is department.
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("caption");
        QTest::newRow("personal") << 0 << QStringLiteral("Medifolio个人版");
        QTest::newRow("department") << 1 << QStringLiteral("Medifolio科室版");
    }
    void captionAndKeyboard()
    {
        QFETCH(int, edition);
        QFETCH(QString, caption);
        SetEdition(edition);
        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        QCOMPARE(window->windowTitle(), caption);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // TabChain follows focus from Combo1 and lists the object names in visiting order.
        QCOMPARE(TabChain(window->Combo1), (QStringList{"Combo1", "Text1", "CmdReg", "CmdLog", "LblHttp"}));
        // The & marks the Alt shortcut letter, which the Alt+L key click below relies on.
        QCOMPARE(window->CmdLog->text(), QStringLiteral("登录(&L)"));
        QCOMPARE(window->CmdReg->text(), QStringLiteral("注册账号(&R)"));

        // Enter on the focused address label must open the web site exactly once.
        window->LblHttp->setFocus();
        QTest::keyClick(window->LblHttp, Qt::Key_Return);
        QCOMPARE(urls->opened, QList<QUrl>{QUrl(WebSite())});

        // Alt+L signs in as the button does.
        TypeIn(window, QStringLiteral("alice"), QStringLiteral("alice-pw"));
        QTest::keyClick(window, Qt::Key_L, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(FindTopLevel<frmMain>(), kWait);
        QCOMPARE(CurrentAccount().number, 101);
    }

    // Overwrites the server's version file with a higher version, so the window's version check
    // shows the new-version box and opens the web site.
    void acceptedNewVersionOpensTheWebSite()
    {
        const QString versionFile = server->dataDir() + QStringLiteral("/update/ver.ini");
        QFile file(versionFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Fields are separated by '*'; the first field, 99.0.1, is what NewestVersion is expected
        // to return.
        file.write("99.0.1*2030-01-01*site*Medifolio");
        file.close();

        QPointer<frmLogin_person> window;
        QVERIFY(OpenSignIn(window));
        // The original file is written back before any check, so a failing QCOMPARE cannot leave
        // the changed file behind for later tests.
        QTRY_VERIFY_WITH_TIMEOUT(!urls->opened.isEmpty(), kWait);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
        file.close();
        QCOMPARE(boxes.Texts(), QStringList{"检测到有新版本，请到官网下载！"});
        QCOMPARE(urls->opened, QList<QUrl>{QUrl(WebSite())});
        QCOMPARE(NewestVersion(), QStringLiteral("99.0.1"));
    }

    // Last: it ends the program.
    void noDepartmentsEndsTheProgram()
    {
        // A server with no departments, so the window ends the program instead of waiting for
        // input.
        ServerLauncher bare; // no departments at all
        QVERIFY2(bare.isRunning(), qPrintable(bare.errorString()));
        PointClientAt(bare);
        // A window that closes with the program: with WA_DeleteOnClose set, its QPointer going
        // null shows that the ending closed it.
        auto *other = new QWidget;
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        QPointer<QWidget> otherGuard = other;
        QPointer<frmLogin_person> window;
        int ending = 0;
        // Run the program's own event loop, as a real start does; a guard
        // ends it with another code if the window never does.
        QTimer::singleShot(0, this, [&] {
            window = new frmLogin_person;
            // Counts ProgramEnding; exactly one emission is expected.
            connect(window, &frmLogin_person::ProgramEnding, this, [&] { ++ending; });
            window->show();
        });
        QTimer guard;
        guard.setSingleShot(true);
        // If the window never ends the loop, exit code 2 makes the QCOMPARE on the code fail
        // instead of hanging the run.
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(2); });
        guard.start(kWait);
        const int code = QCoreApplication::exec();
        guard.stop();
        QCOMPARE(code, 0);
        QCOMPARE(ending, 1);
        QCOMPARE(boxes.Texts(), QStringList{"未找到科室！软件不能正常运行，请管理员添加科室"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("失败！"));
        QTRY_VERIFY(window.isNull());
        QTRY_VERIFY(otherGuard.isNull());
        // After the program's loop has ended, the test's loops work again.
        QTimer tick;
        tick.setSingleShot(true);
        QSignalSpy ticked(&tick, &QTimer::timeout);
        tick.start(10);
        QVERIFY(ticked.wait(2000));
    }
};

// QTEST_MAIN builds the application and runs every private slot in declaration order, which keeps
// the program-ending test last; the moc include is needed for Q_OBJECT in a .cpp file.
QTEST_MAIN(TstFrmLoginPerson)
#include "tst_frmlogin_person.moc"
