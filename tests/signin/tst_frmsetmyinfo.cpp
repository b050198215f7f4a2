/*
 * Tests the dialog that creates a software account for a forum member, run against a launched
 * record server. Most cases open the form through RunForm and fill it with Fill, then check the
 * message boxes captured by MsgBoxRecorder and the doctor row read back by DoctorRow. initTestCase
 * starts the server once and adds one department, whose number is kept in department. Before every
 * case, init resets shared state, loads a one-entry department list and points the client at that
 * server. Each case uses its own account number, so no case reads another's row. The last cases
 * redirect the client to a closed port or to a FaultServer.
 */
#include "signinfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/rowreader.h"
#include "signin/frmsetmyinfo.h"
#include "support/faultserver.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Twenty seconds in milliseconds: the fallback timer in RunForm rejects a form still open after
// this long, so a stuck modal loop fails the case instead of hanging the run.
const int kWait = 20000;

// Shows the form for the forum member as the sign-in does (modally) and
// drives it from the event loop; returns the dialog's result once it closed
// by itself, or -1 when it was still open after the drive and a wait.
int RunForm(int uid, const std::function<void(FrmSetMyInfo &)> &drive, bool expectClose = true)
{
    FrmSetMyInfo form;
    bool closedByItself = true;
    // Both timers are queued before AddNewDoc because it only returns once the form has closed. A
    // zero delay lets drive run as soon as the form's loop starts.
    QTimer::singleShot(0, &form, [&] {
        drive(form);
        // With expectClose false the form should still be open after drive, as with refused input,
        // so it is rejected here and RunForm returns -1.
        if (!expectClose) {
            closedByItself = false;
            form.reject();
        }
    });
    // A form that never closes must not hang the test run.
    QTimer::singleShot(kWait, &form, [&] {
        closedByItself = false;
        form.reject();
    });
    // The user name is "member" plus the uid, for example member350 for 350. The uid becomes the
    // account number, as the INSERT in anyOtherReplyClosesSilently shows.
    form.AddNewDoc(QStringLiteral("member") + QString::number(uid), uid);
    // result() is only used when neither timer rejected the form; QDialog gives Accepted as 1 and
    // Rejected as 0.
    return closedByItself ? form.result() : -1;
}

// department is an index into Combo1: 0 is the blank entry, 1 the first listed department, and -1
// clears the choice. Clicking CmdOK is what starts the checks and the save.
void Fill(FrmSetMyInfo &form, const QString &name, const QString &phone, int department)
{
    form.TxtName->setText(name);
    form.TxtPhone->setText(phone);
    form.Combo1->setCurrentIndex(department);
    QTest::mouseClick(form.CmdOK, Qt::LeftButton);
}

} // namespace

class TstFrmSetMyInfo : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder folder;
    MsgBoxRecorder boxes;
    std::unique_ptr<ServerLauncher> server;
    // The number the server gave the department added in initTestCase. The expected rows and the
    // expected INSERT are filled with it at comparison time.
    int department = 0;

    // Reads the account straight from the database as name|department|phone. When the number does
    // not match exactly one row it returns "rows: n", so a missing account compares as "rows: 0".
    // RowSet rows are numbered from 1.
    QString DoctorRow(int number)
    {
        const RowSet rows(RunStatement(
            QStringLiteral("SELECT docname,departmentnum,phone FROM doctor WHERE number=%1").arg(number)));
        if (rows.count() != 1)
            return QStringLiteral("rows: %1").arg(rows.count());
        return rows.row(1).value("docname").toText() + QLatin1Char('|') + rows.row(1).value("departmentnum").toText()
               + QLatin1Char('|') + rows.row(1).value("phone").toText();
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<ServerLauncher>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        QString out;
        QCOMPARE(server->admin({"add-department", "--name", "骨科", "--type", "1"}, &out), 0);
        // The admin command prints the new department's number, which is parsed from its output; a
        // value that is not positive means the add failed.
        department = out.trimmed().toInt();
        QVERIFY(department > 0);
    }

    void init()
    {
        ResetSharedState();
        // With only this one entry, Combo1 shows the blank item plus 骨科, as the first case checks.
        FillDepartmentList({DepartmentEntry{department, QStringLiteral("骨科"), QStringLiteral("GK")}});
        PointClientAt(*server);
        boxes.Clear();
    }

    void formShowsTheMemberAndTheDepartments()
    {
        FrmSetMyInfo form;
        QCOMPARE(form.windowTitle(), QStringLiteral("新账号信息"));
        QCOMPARE(form.Combo1->count(), 2);
        QCOMPARE(form.Combo1->currentIndex(), 0);
        QCOMPARE(form.Combo1->itemText(0), QString());
        QCOMPARE(form.Combo1->itemText(1), QStringLiteral("骨科"));
        QVERIFY(!form.Combo1->isEditable());
        QCOMPARE(form.TxtName->maxLength(), 20);
        QCOMPARE(form.TxtPhone->maxLength(), 11);
        QCOMPARE(form.CmdOK->text(), QStringLiteral("保  存(&S)"));

        // Tab goes down the form, and leaves the note instead of typing into it.
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.Text1->tabChangesFocus());
        QCOMPARE(TabChain(form.TxtName), (QStringList{"TxtName", "Combo1", "TxtPhone", "CmdOK", "Text1"}));
    }

    // Every refused entry leaves the form open, shows one information box and writes no row for
    // 301. A sign, a leading blank or a letter makes eleven characters, so these rows prove that
    // length alone is not enough.
    void refusedEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("message");
        const QString phone = QStringLiteral("请输入正确的手机号！");
        QTest::newRow("no name") << "" << "13800138000" << QStringLiteral("请输入姓名！");
        QTest::newRow("blank name") << "   " << "13800138000" << QStringLiteral("请输入姓名！");
        QTest::newRow("ten digits") << "张三" << "1380013800" << phone;
        QTest::newRow("minus sign") << "张三" << "-1380013800" << phone;
        QTest::newRow("padded ten digits") << "张三" << " 1380013800" << phone;
        QTest::newRow("letters") << "张三" << "1380013800a" << phone;
        QTest::newRow("empty phone") << "张三" << "" << phone;
    }
    void refusedEntries()
    {
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(QString, message);
        bool stillOpen = false;
        QCOMPARE(RunForm(
                     301,
                     [&](FrmSetMyInfo &form) {
                         Fill(form, name, phone, 1);
                         // Visibility is read inside drive because the form is destroyed once
                         // RunForm returns.
                         stillOpen = form.isVisible();
                     },
                     false),
                 -1);
        QVERIFY(stillOpen);
        QCOMPARE(boxes.Texts(), QStringList{message});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Information);
        QCOMPARE(DoctorRow(301), QStringLiteral("rows: 0"));
    }

    void noDepartmentListIsRefused()
    {
        ResetSharedState(); // no department list loaded: the choice is empty
        // Index -1 leaves nothing chosen. This refusal uses a critical box rather than the
        // information box of refusedEntries.
        QCOMPARE(RunForm(302, [](FrmSetMyInfo &form) { Fill(form, "张三", "13800138000", -1); }, false), -1);
        QCOMPARE(boxes.Texts(), QStringList{"没有科室！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
    }

    void savesOneAccountAndCloses_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("stored");
        // Item 0, the blank entry, stores department 0. The %1 in the second row is filled with
        // the server's number when comparing, since that number is only known after initTestCase.
        QTest::newRow("no department") << 0 << QStringLiteral("李四|0|13900139000");
        QTest::newRow("department") << 1 << QStringLiteral("李四|%1|13900139000");
    }
    void savesOneAccountAndCloses()
    {
        QFETCH(int, item);
        QFETCH(QString, stored);
        // This gives 310 or 311, so the two rows never share an account.
        const int uid = 310 + item;
        const int result = RunForm(uid, [&](FrmSetMyInfo &form) {
            // The padded name is stored as 李四, so the name is trimmed before saving.
            Fill(form, QStringLiteral(" 李四 "), QStringLiteral("13900139000"), item);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(boxes.Texts(), QStringList{"已创建软件账号信息，你可以用论坛账号正常登录了！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::None);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("成功"));
        QCOMPARE(DoctorRow(uid), stored.contains("%1") ? stored.arg(department) : stored);
    }

    void quotesInTheNameAreStoredAsTyped()
    {
        // The literal yields O'Brien\" with a single quote, a backslash and a double quote; the
        // stored name must keep all three unchanged.
        const QString name = QStringLiteral("O'Brien\\\"");
        QCOMPARE(RunForm(320, [&](FrmSetMyInfo &form) { Fill(form, name, "13900139000", 1); }),
                 int(QDialog::Accepted));
        QCOMPARE(DoctorRow(320), name + QStringLiteral("|%1|13900139000").arg(department));
    }

    void existingAccountNumberIsAServerError()
    {
        // The account is made beforehand with no phone, so the form's insert clashes. The dialog
        // still closes as Accepted and reports a server error, and the old row stays as it was.
        QCOMPARE(server->admin({"add-account", "--number", "330", "--name", "旧", "--department", "0"}), 0);
        QCOMPARE(RunForm(330, [](FrmSetMyInfo &form) { Fill(form, "新", "13900139000", 1); }),
                 int(QDialog::Accepted));
        QCOMPARE(boxes.Texts(), QStringList{"创建软件账号信息失败！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("服务器错误"));
        QCOMPARE(DoctorRow(330), QStringLiteral("旧|0|"));
    }

    void transportFailureIsReportedTwice()
    {
        // With nothing answering on that port, two boxes appear: a plain one for the failed
        // connection and a critical one from the form. The dialog closes as Rejected.
        SetRecordServerBase(QStringLiteral("http://127.0.0.1:%1/medfoldir/").arg(FaultServer::ClosedPort()));
        QCOMPARE(RunForm(340, [](FrmSetMyInfo &form) { Fill(form, "王五", "13900139000", 1); }),
                 int(QDialog::Rejected));
        QCOMPARE(boxes.Texts(), (QStringList{"无法连接到服务器！", "创建软件账号信息失败！"}));
        QCOMPARE(boxes.Records().at(0).icon, MsgIcon::None);
        QCOMPARE(boxes.Records().at(1).icon, MsgIcon::Critical);
        QCOMPARE(boxes.Records().at(1).caption, QStringLiteral("错误"));
    }

    void anyOtherReplyClosesSilently()
    {
        FaultServer odd;
        // The record endpoint answers with a reply the form does not treat as success or failure,
        // so the form closes as Accepted without any box.
        odd.SetText(QStringLiteral("/medfoldir/medifolio.php"), "updateok");
        SetRecordServerBase(odd.Url(QStringLiteral("/medfoldir/")));
        QCOMPARE(RunForm(350, [](FrmSetMyInfo &form) { Fill(form, "赵六", "13900139000", 1); }),
                 int(QDialog::Accepted));
        QCOMPARE(boxes.Count(), 0);
        QCOMPARE(odd.RequestCount(), 1);
        // The single request shows the body the form sends: the server token followed directly by
        // the INSERT statement, with the name and phone in single quotes.
        QCOMPARE(odd.Requests().front().body,
                 (server->token() + QStringLiteral("INSERT INTO doctor SET number=350,docname ='赵六',departmentnum=%1,"
                                                   "phone='13900139000'")
                                        .arg(department))
                     .toUtf8());
    }
};

QTEST_MAIN(TstFrmSetMyInfo)
#include "tst_frmsetmyinfo.moc"
