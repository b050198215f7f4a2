// The record editor against a real record server: adding (alone and from the
// main window), what is stored, texts with quotes and backslashes, editing an
// own record and the row update, the own-record rule, deletion of a record
// and its images, the question on closing after any change, and the
// server's refusals. With real data: 20,000-character details and hostile
// texts saved, listed and reopened; failures (server stopped, transport
// faults, unexpected replies) that keep the editor open with what was typed
// until a later save succeeds; a second click while a write is pending; a
// deleted record leaving the main list; and the main window's close waiting
// for the editors' answers.
#include "net/hc.h"
#include "net/inet.h"
#include "records/frmline.h"
#include "recordsfixture.h"
#include "support/faultserver.h"
#include "support/testaccount.h"
#include "support/realdata.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace records_fixture;

// A Qt Test suite that drives the record editor window against one record server, which is started
// once for the whole run. Before each test, init makes a fresh message-box recorder, sets edition
// 1 and signs in account 101 of department 1. After each test, cleanup deletes every window the
// test registered, resets the poll timing and the server base, and restarts the server. Tests open
// an editor in one of two ways: on its own through OpenAddition or OpenEditor, or through a main
// window with OpenMainWindow and EditFromMain. An answer must be queued on m_boxes before the
// click that raises a question, and stored values are then read back from the server through
// m_records.
class TestFrmLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each *_data slot fills the rows for the test of the same name, which QtTest then runs once
    // per row.
    void addStoresFields_data();
    void addStoresFields();
    void textsWithQuotesAndBackslashesStoredExactly();
    void addFromMainListsTheNewRecord();
    void editOwnRecordUpdatesListRow();
    void editingAnotherAccountsRecordIsRefused();
    void deleteMarksRecordThenImages();
    void keyboardReachesEveryControl();
    void closeAsksAfterAnyChange_data();
    void closeAsksAfterAnyChange();
    void closeWithYesSavesThenCloses();
    void serverRefusalsKeepWindowOpen_data();
    void serverRefusalsKeepWindowOpen();

    // These tests use large and hostile texts, failing servers and several windows at once, rather
    // than plain values.
    void realDataSavedListedAndReopened_data();
    void realDataSavedListedAndReopened();
    void faultsKeepEditorOpenUntilALaterSave_data();
    void faultsKeepEditorOpenUntilALaterSave();
    void serverStoppedThenRestarted_data();
    void serverStoppedThenRestarted();
    void secondClickWhilePendingIsRefused_data();
    void secondClickWhilePendingIsRefused();
    void deletedRecordLeavesMainListAndStrip();
    void mainCloseWaitsForEditors_data();
    void mainCloseWaitsForEditors();

private:
    // The main window of account 101 (department edition) with its first list.
    frmMain *OpenMainWindow(std::shared_ptr<MainWatch> watch);
    // The edit window the main window opens for a listed record.
    FrmLine *EditFromMain(frmMain *window, int id);
    // A host list holding the record's row as the main window lists it, and
    // an edit window opened on it.
    FrmLine *OpenEditor(int id);
    // A window adding a record.
    FrmLine *OpenAddition();
    // OpenAddition() when adding, else OpenEditor(id).
    FrmLine *OpenFor(bool adding, int id) { return adding ? OpenAddition() : OpenEditor(id); }
    // Finds the editor's QLineEdit whose object name is "Txt(index)". The details field Txt(4) is
    // a QPlainTextEdit, so the tests look it up with findChild<QPlainTextEdit *> instead.
    QLineEdit *Line(FrmLine *editor, int index);

    // The one record server for the whole run: tests insert rows, add refusal triggers, stop and
    // restart it, and read stored values through it.
    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    // Records the text, icon, caption, buttons and default button of every message box shown, and
    // answers with queued values. It is recreated in init, so counts start at zero in each test.
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    // The list a standalone editor edits from. Each OpenEditor replaces it, and cleanup destroys
    // it.
    std::unique_ptr<QTreeWidget> m_host;
    // Held as QPointer, so a window that has already destroyed itself, such as a main window that
    // closed, reads as null in cleanup, and deleting null does nothing.
    QList<QPointer<QWidget>> m_windows;
};

void TestFrmLine::initTestCase()
{
    QString error;
    // A failure here aborts the whole run, since every test needs the server.
    QVERIFY2(m_records.Start(&error), qPrintable(error));
    m_folder = std::make_unique<TempProgramFolder>();
}

void TestFrmLine::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
    // Most tests use edition 1; addStoresFields sets its own edition per row.
    SetEdition(1);
    QString error;
    // Every test acts as account 101 of department 1. Records added by the editor carry addperson
    // 101, and only this account's own records may be edited.
    QVERIFY2(SignInClientAs(*m_records.server, SignedInAccount{101, 1, 0}, &error), qPrintable(error));
}

void TestFrmLine::cleanup()
{
    // Windows are deleted before the host list they may edit from is reset.
    for (const QPointer<QWidget> &window : m_windows)
        delete window.data();
    m_windows.clear();
    m_host.reset();
    m_boxes.reset();
    // Undoes the shortened polling that faultsKeepEditorOpenUntilALaterSave sets.
    Inet::SetPollTiming({});
    // Points the client back at the real server, in case a test redirected it.
    SetRecordServerBase(m_records.server->baseUrl());
    QString error;
    QVERIFY2(m_records.Restart(&error), qPrintable(error)); // after a test that stopped it
}

frmMain *TestFrmLine::OpenMainWindow(std::shared_ptr<MainWatch> watch)
{
    // Registered before the fill wait, so cleanup deletes the window even when the wait fails and
    // null is returned.
    frmMain *window = OpenMain(1, 101, 1, watch);
    m_windows << window;
    // Fill number 0 is the first listing; null here lets callers fail with QVERIFY.
    return WaitForFill(watch, 0) ? window : nullptr;
}

FrmLine *TestFrmLine::EditFromMain(frmMain *window, int id)
{
    // Returns null when the record is not among the listed rows.
    if (!SelectRecord(window->ListView1, id))
        return nullptr;
    window->EditLine->trigger();
    // A main window can hold several editors at once (mainCloseWaitsForEditors opens two), so the
    // one for this record is picked by its tag "editform<id>".
    for (FrmLine *editor : VisibleChildren<FrmLine>(window)) {
        if (editor->Tag() == QStringLiteral("editform%1").arg(id))
            return editor;
    }
    return nullptr;
}

QLineEdit *TestFrmLine::Line(FrmLine *editor, int index)
{
    return editor->findChild<QLineEdit *>(QStringLiteral("Txt(%1)").arg(index));
}

FrmLine *TestFrmLine::OpenEditor(int id)
{
    // Each call builds a new host list, and the previous one is destroyed.
    m_host = std::make_unique<QTreeWidget>();
    SetupRecordList(m_host.get());
    // The SELECT returns only this record, so its row is row 0, which tests read back as
    // m_host->topLevelItem(0).
    FillRecordList(m_host.get(), m_records.Statement(QStringLiteral("SELECT * FROM info WHERE ID=%1").arg(id)));
    if (!SelectRecord(m_host.get(), id))
        return nullptr;
    auto *editor = new FrmLine;
    // Registered before EditList, so cleanup deletes the editor even when EditList fails and null
    // is returned.
    m_windows << editor;
    // "editform" is the tag prefix; the editor's tag becomes "editform<id>", as checked against
    // windows opened from the main window.
    if (!editor->EditList(m_host.get(), QStringLiteral("editform")))
        return nullptr;
    return editor;
}

FrmLine *TestFrmLine::OpenAddition()
{
    auto *editor = new FrmLine;
    m_windows << editor;
    // Opens the window for a new record, with empty fields.
    editor->AddList();
    return editor;
}

void TestFrmLine::addStoresFields_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedAge");
    // The edition decides how many visibility choices there are: edition + 1. For example, edition
    // 0 offers 1 and edition 2 offers 3.
    QTest::addColumn<QString>("visibility"); // the first choice offered for a new record

    QTest::newRow("personal: empty name and age") << 0 << "" << "" << "无" << "0" << "个人";
    // A name of only blanks is stored like an empty one, and "5a" keeps just its leading digit 5.
    QTest::newRow("department: blank name, digit then letter") << 1 << "   " << "5a" << "无" << "5" << "科室";
    QTest::newRow("hospital: name trimmed") << 2 << " 王五 " << "42" << "王五" << "42" << "科室";
}

void TestFrmLine::addStoresFields()
{
    QFETCH(int, edition);
    QFETCH(QString, name);
    QFETCH(QString, age);
    QFETCH(QString, storedName);
    QFETCH(QString, storedAge);
    QFETCH(QString, visibility);

    // Set before opening, because the editor fills its visibility choices from the edition.
    SetEdition(edition);
    FrmLine *editor = OpenAddition();
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->windowModality(), Qt::ApplicationModal);
    QCOMPARE(editor->windowTitle(), QStringLiteral("新增记录"));
    QCOMPARE(editor->Comb[2]->currentText(), QStringLiteral("张医生"));
    QCOMPARE(editor->Comb[3]->count(), edition + 1);
    QCOMPARE(editor->Comb[3]->currentText(), visibility);
    // Default values placed in the fields do not count as a change.
    QVERIFY(!editor->IsChanged());

    TypeText(Line(editor, 0), name);
    TypeText(Line(editor, 1), age);
    // The spy is made before the click so the signal cannot be missed.
    QSignalSpy added(editor, &FrmLine::AddNewOK);
    QTest::mouseClick(editor->CmdOK, Qt::LeftButton);
    // Read at once after the click: the write is asynchronous, so the status shows the pending add
    // until the reply comes.
    QCOMPARE(editor->StatusText(), QStringLiteral("正在新增记录......"));
    QVERIFY(added.wait(kWait));
    QVERIFY(!editor->isVisible());

    // The first argument of AddNewOK is the new record's ID.
    const int id = added.first().first().toInt();
    QVERIFY(id > 0);
    QCOMPARE(m_records.RecordValue(id, "name"), storedName);
    QCOMPARE(m_records.RecordValue(id, "age"), storedAge);
    // secret follows the first visibility choice: 0 in the personal edition, 1 in the others.
    QCOMPARE(m_records.RecordValue(id, "secret"), QString::number(edition == 0 ? 0 : 1));
    QCOMPARE(m_records.RecordValue(id, "date"), DaysAgo(0));
    QCOMPARE(m_records.RecordValue(id, "docname"), QStringLiteral("张医生"));
    QCOMPARE(m_records.RecordValue(id, "addperson"), QStringLiteral("101"));
    QCOMPARE(m_records.RecordValue(id, "departmentnum"), QStringLiteral("1"));
    QCOMPARE(m_records.RecordValue(id, "changenum"), QStringLiteral("1"));
    QCOMPARE(m_records.RecordValue(id, "sex"), QStringLiteral("0"));
    // A successful add shows no message box, unlike an edit, which reports its success.
    QCOMPARE(m_boxes->Count(), 0);
}

void TestFrmLine::keyboardReachesEveryControl()
{
    FrmLine *editor = OpenAddition();
    // The window must be active for focus and Tab presses to reach its controls.
    QApplication::setActiveWindow(editor);
    QVERIFY(QTest::qWaitForWindowActive(editor));

    // Tab goes through the fields as laid out, two a row, then the buttons,
    // and comes back to the name; the details field passes Tab on instead
    // of typing a tab character.
    QCOMPARE(editor->focusWidget(), Line(editor, 0));
    const QStringList expected{"Txt(0)", "Comb(0)", "Txt(1)",    "Comb(1)",   "Txt(2)",   "Txt(3)",
                               "Comb(2)", "Comb(3)", "Txt(4)", "CmdDelete", "CmdCancel", "CmdOK"};
    // Twelve stops in all: nine fields in pairs, then the three buttons.
    QCOMPARE(TabWalk(editor), expected);
    QVERIFY(!editor->FieldText(4).contains(QLatin1Char('\t')));
    // Moving focus alone does not mark the record as changed.
    QVERIFY(!editor->IsChanged());

    // The diagnosis field shows all 16 characters it holds.
    QLineEdit *diagnosis = Line(editor, 3);
    // Sixteen copies of one wide character; the width check below shows none of them is cut off.
    TypeText(diagnosis, QString(16, QChar(0x9AA8)));
    QCOMPARE(diagnosis->text().size(), 16);
    QVERIFY(diagnosis->width() > diagnosis->fontMetrics().horizontalAdvance(diagnosis->text()));

    // The buttons keep their captions and carry Alt accelerators: Alt+C
    // is "取消", which asks first after the change and keeps the window on Cancel.
    QVERIFY(editor->CmdOK->text().startsWith(QStringLiteral("确定")));
    QVERIFY(editor->CmdCancel->text().startsWith(QStringLiteral("取消")));
    QVERIFY(editor->CmdDelete->text().startsWith(QStringLiteral("删除记录")));
    QCOMPARE(editor->CmdCancel->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
    QCOMPARE(editor->CmdOK->shortcut(), QKeySequence(Qt::ALT | Qt::Key_O));
    QCOMPARE(editor->CmdDelete->shortcut(), QKeySequence(Qt::ALT | Qt::Key_D));
    // Queued before the key press, because the question is asked as part of the click.
    m_boxes->QueueAnswer(QMessageBox::Cancel);
    QTest::keyClick(diagnosis, Qt::Key_C, Qt::AltModifier);
    // The accelerator presses the button visibly, then clicks it.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->LastText(), QStringLiteral("信息有变动，是否保存?"), kWait);
    QVERIFY(editor->isVisible());
    QCOMPARE(diagnosis->text().size(), 16);
}

void TestFrmLine::textsWithQuotesAndBackslashesStoredExactly()
{
    FrmLine *editor = OpenAddition();
    // Each text mixes single and double quotes, backslashes and, in some, % and _. The stored
    // value must equal the typed one character for character.
    const QString name = QStringLiteral("a'b\"c\\");
    const QString number = QStringLiteral("N'1\"\\%");
    const QString diagnosis = QStringLiteral("骨'折\"\\%_");
    const QString doctor = QStringLiteral("O'Neil \"\\\"");
    const QString details = QStringLiteral("第一行 'x' \\n\n第二行 \"y\" \\ 100% \\'");
    TypeText(Line(editor, 0), name);
    TypeText(Line(editor, 2), number);
    TypeText(Line(editor, 3), diagnosis);
    // The doctor box is editable, so its text is set directly.
    editor->Comb[2]->setEditText(doctor);
    editor->findChild<QPlainTextEdit *>(QStringLiteral("Txt(4)"))->setPlainText(details);

    QSignalSpy added(editor, &FrmLine::AddNewOK);
    editor->CmdOK->click();
    // On a time-out, the end of the server log is shown to help find why.
    QVERIFY2(added.wait(kWait), qPrintable(m_records.server->log().right(400)));
    const int id = added.first().first().toInt();
    QCOMPARE(m_records.RecordValue(id, "name"), name);
    QCOMPARE(m_records.RecordValue(id, "number"), number);
    QCOMPARE(m_records.RecordValue(id, "zhenduan"), diagnosis);
    QCOMPARE(m_records.RecordValue(id, "docname"), doctor);
    QCOMPARE(m_records.RecordValue(id, "tag"), details);
}

void TestFrmLine::addFromMainListsTheNewRecord()
{
    auto watch = std::make_shared<MainWatch>();
    // Edition 0 here, unlike OpenMainWindow, which uses edition 1.
    frmMain *window = OpenMain(0, 101, 1, watch);
    m_windows << window;
    QVERIFY(WaitForFill(watch, 0));

    window->AddLine->trigger();
    QList<FrmLine *> editors = VisibleChildren<FrmLine>(window);
    QCOMPARE(editors.size(), 1);
    FrmLine *editor = editors.first();
    QCOMPARE(editor->windowModality(), Qt::ApplicationModal);
    TypeText(Line(editor, 1), QStringLiteral("33"));
    editor->CmdOK->click();
    // Fill 1 is the listing made after the add.
    QVERIFY(WaitForFill(watch, 1));

    // The new record is the one listed row, selected; its name is "无".
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    QTreeWidgetItem *row = window->ListView1->topLevelItem(0);
    QCOMPARE(row->text(ColName), QStringLiteral("无"));
    QCOMPARE(row->text(ColAge), QStringLiteral("33岁"));
    QCOMPARE(row->text(ColDate), DaysAgo(0));
    QCOMPARE(row->text(ColAddNum), QStringLiteral("101"));
    QCOMPARE(SelectedRow(window->ListView1), row);
    QCOMPARE(window->Refresh->text(), QStringLiteral("最新记录"));
    QCOMPARE(window->ListMode(), QStringLiteral("find"));
    // After an add, the list switches to find mode with a query that lists the new record alone.
    QCOMPARE(window->CurrentListQuery(), RecordVisibilityQuery() + QStringLiteral(" AND ID=") + RowTag(row));
    QVERIFY(VisibleChildren<FrmLine>(window).isEmpty());

    // The next add starts from empty fields again.
    window->menuAdd->trigger();
    editors = VisibleChildren<FrmLine>(window);
    QCOMPARE(editors.size(), 1);
    QCOMPARE(Line(editors.first(), 1)->text(), QString());
    // An unchanged editor closes without asking.
    editors.first()->close();
    QVERIFY(VisibleChildren<FrmLine>(window).isEmpty());
}

void TestFrmLine::editOwnRecordUpdatesListRow()
{
    // The date checked later is DaysAgo(3), and an edit must leave it as it is.
    const int id = m_records.InsertRecord(QStringLiteral("赵六"), 101, 1, 0, 3,
                                          QStringLiteral("age=45,sex=1,type=1,number='A7',zhenduan='骨折',"
                                                         "docname='张医生',tag='旧'"));
    QVERIFY(id > 0);
    auto watch = std::make_shared<MainWatch>();
    frmMain *window = OpenMain(1, 101, 1, watch);
    m_windows << window;
    QVERIFY(WaitForFill(watch, 0));
    QVERIFY(SelectRecord(window->ListView1, id));

    window->EditLine->trigger();
    QList<FrmLine *> editors = VisibleChildren<FrmLine>(window);
    QCOMPARE(editors.size(), 1);
    FrmLine *editor = editors.first();
    QCOMPARE(editor->Tag(), QStringLiteral("editform%1").arg(id));
    QCOMPARE(editor->windowTitle(), QStringLiteral("修改编号为 %1 的信息").arg(PaddedId(id)));
    // An editor for an existing record is non-modal, while an add is application modal.
    QCOMPARE(editor->windowModality(), Qt::NonModal);
    QCOMPARE(editor->FieldText(1), QStringLiteral("45")); // without "岁"
    QCOMPARE(editor->FieldText(2), QStringLiteral("A7"));
    QCOMPARE(editor->FieldText(4), QStringLiteral("旧"));
    QCOMPARE(editor->Comb[0]->currentText(), QStringLiteral("男"));
    QCOMPARE(editor->Comb[1]->currentText(), QStringLiteral("住院"));
    QCOMPARE(editor->Comb[2]->currentText(), QStringLiteral("张医生"));
    QCOMPARE(editor->Comb[3]->currentText(), QStringLiteral("个人"));
    QVERIFY(!editor->IsChanged());

    // Opening it again brings the same window forward.
    editor->showMinimized();
    window->menuEdit->trigger();
    QCOMPARE(VisibleChildren<FrmLine>(window), QList<FrmLine *>{editor});
    QVERIFY(!editor->isMinimized());

    Line(editor, 0)->clear();
    TypeText(Line(editor, 0), QStringLiteral("赵七"));
    Line(editor, 1)->clear();
    // "7x" keeps only its leading 7, as the row and the stored value show below.
    TypeText(Line(editor, 1), QStringLiteral("7x"));
    editor->Comb[0]->setCurrentIndex(2);
    // Visibility index 1 is stored as secret 1 and shown as "科室".
    editor->Comb[3]->setCurrentIndex(1);
    QSignalSpy updated(editor, &FrmLine::UpdateOK);
    editor->CmdOK->click();
    QCOMPARE(editor->StatusText(), QStringLiteral("正在修改记录......"));
    QVERIFY(updated.wait(kWait));
    // UpdateOK carries the ID of the edited record.
    QCOMPARE(updated.first().first().toInt(), id);
    QVERIFY(!editor->isVisible());

    // An edit reports its success in one box, unlike an add.
    QCOMPARE(m_boxes->Count(), 1);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("修改成功！"));
    QCOMPARE(m_boxes->Records().first().icon, MsgIcon::Information);
    QCOMPARE(m_boxes->Records().first().caption, QStringLiteral("完成"));

    // The row shows the new values at once; the age reads as in every other row.
    QTreeWidgetItem *row = RowWithId(window->ListView1, id);
    QCOMPARE(row->text(ColName), QStringLiteral("赵七"));
    QCOMPARE(row->text(ColAge), QStringLiteral("7岁"));
    QCOMPARE(row->text(ColSex), QStringLiteral("女"));
    QCOMPARE(row->text(ColSecret), QStringLiteral("科室"));
    QCOMPARE(row->text(ColDate), DaysAgo(3));
    QCOMPARE(row->text(ColNumber), QStringLiteral("A7"));

    // Stored: the new values, the date as created, one more save.
    QCOMPARE(m_records.RecordValue(id, "name"), QStringLiteral("赵七"));
    QCOMPARE(m_records.RecordValue(id, "age"), QStringLiteral("7"));
    QCOMPARE(m_records.RecordValue(id, "secret"), QStringLiteral("1"));
    QCOMPARE(m_records.RecordValue(id, "date"), DaysAgo(3));
    // changenum goes from 1 to 2: the row had been saved once, at its creation.
    QCOMPARE(m_records.RecordValue(id, "changenum"), QStringLiteral("2"));
}

void TestFrmLine::editingAnotherAccountsRecordIsRefused()
{
    // Added by account 102 and visible to the department, so it is listed for account 101 but does
    // not belong to it.
    const int id = m_records.InsertRecord(QStringLiteral("他人"), 102, 1, 1);
    QVERIFY(id > 0);
    auto watch = std::make_shared<MainWatch>();
    frmMain *window = OpenMain(1, 101, 1, watch);
    m_windows << window;
    QVERIFY(WaitForFill(watch, 0));
    QVERIFY(SelectRecord(window->ListView1, id));

    window->EditLine->trigger();
    QCOMPARE(m_boxes->Count(), 1);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("只能修改自己的记录"));
    QCOMPARE(m_boxes->Records().first().icon, MsgIcon::None);
    QCOMPARE(m_boxes->Records().first().caption, AppTitle());
    // The refusal comes before any editor exists; none is even made hidden.
    QVERIFY(window->findChildren<FrmLine *>().isEmpty());
}

void TestFrmLine::deleteMarksRecordThenImages()
{
    // Two records with three images: two belong to the record being deleted and one to the other
    // record.
    const int id = m_records.InsertRecord(QStringLiteral("删我"), 101, 1, 0);
    const int other = m_records.InsertRecord(QStringLiteral("留着"), 101, 1, 0);
    QVERIFY(id > 0 && other > 0);
    QList<int> images;
    for (int person : {id, id, other})
        images << m_records.Insert("saveimg", QStringLiteral("personID=%1,imgname='x',filelen=1,imgorder=0,"
                                                             "addperson=101,imgdate='%2'")
                                                  .arg(person)
                                                  .arg(DaysAgo(0)));
    // Insert returns -1 when a row could not be added.
    QVERIFY(!images.contains(-1));

    // A new record has nothing to delete.
    FrmLine *adding = OpenAddition();
    // Delete on an add window asks nothing and sends nothing.
    adding->CmdDelete->click();
    QCOMPARE(m_boxes->Count(), 0);
    adding->close();

    FrmLine *editor = OpenEditor(id);
    QVERIFY(editor);
    // Cancel is answered first: nothing is sent, and the status stays empty.
    m_boxes->QueueAnswer(QMessageBox::Cancel);
    editor->CmdDelete->click();
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord question = m_boxes->Records().first();
    QCOMPARE(question.text, QStringLiteral("确定要删除该记录吗？"));
    QCOMPARE(question.icon, MsgIcon::Information);
    QCOMPARE(question.caption, QStringLiteral("删除"));
    QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(question.defaultButton, QMessageBox::Cancel);
    QCOMPARE(editor->StatusText(), QString());

    m_boxes->QueueAnswer(QMessageBox::Ok);
    editor->CmdDelete->click();
    QCOMPARE(editor->StatusText(), QStringLiteral("正在删除记录......"));
    // QTRY, because the delete waits for the server's reply before the window closes.
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), kWait);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("记录 %1 已删除！").arg(id));
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("完成"));

    // Marked, not removed; the other record's image is untouched.
    QCOMPARE(m_records.RecordValue(id, "del"), QStringLiteral("1"));
    QCOMPARE(m_records.RecordValue(other, "del"), QStringLiteral("0"));
    // The order follows images: the two images of id, then the image of other.
    const QStringList expectedDel{"1", "1", "0"};
    for (int i = 0; i < images.size(); ++i)
        QCOMPARE(m_records.Value("saveimg", "del", QStringLiteral("ID=%1").arg(images[i])), expectedDel[i]);
}

void TestFrmLine::closeAsksAfterAnyChange_data()
{
    // An empty value means nothing is changed before closing.
    QTest::addColumn<QString>("field"); // object name of the control the user changes

    QTest::newRow("name") << "Txt(0)";
    QTest::newRow("age") << "Txt(1)";
    QTest::newRow("case number") << "Txt(2)";
    QTest::newRow("diagnosis") << "Txt(3)";
    QTest::newRow("details") << "Txt(4)";
    QTest::newRow("sex") << "Comb(0)";
    QTest::newRow("type") << "Comb(1)";
    QTest::newRow("doctor") << "Comb(2)";
    QTest::newRow("visibility") << "Comb(3)";
    QTest::newRow("nothing changed") << "";
}

void TestFrmLine::closeAsksAfterAnyChange()
{
    QFETCH(QString, field);

    const int id = m_records.InsertRecord(QStringLiteral("关闭"), 101, 1, 0, 0,
                                          QStringLiteral("age=30,zhenduan='旧诊断'"));
    FrmLine *editor = OpenEditor(id);
    QVERIFY(editor);
    QVERIFY(QTest::qWaitForWindowExposed(editor));

    if (!field.isEmpty()) {
        QWidget *control = editor->findChild<QWidget *>(field);
        QVERIFY(control);
        control->setFocus();
        if (auto *line = qobject_cast<QLineEdit *>(control)) {
            line->selectAll(); // typing replaces the text, also in a full field
            TypeText(line, QStringLiteral("1"));
        } else if (auto *combo = qobject_cast<QComboBox *>(control); combo && !combo->isEditable()) {
            QTest::keyClick(combo, Qt::Key_Down);
        } else {
            TypeText(control, QStringLiteral("1"));
        }
        QVERIFY(editor->IsChanged());
    }

    // Esc closes; after a change it asks first. Cancel keeps the window.
    m_boxes->QueueAnswer(QMessageBox::Cancel);
    QTest::keyClick(editor, Qt::Key_Escape);
    if (field.isEmpty()) {
        QCOMPARE(m_boxes->Count(), 0);
        QVERIFY(!editor->isVisible());
        return;
    }
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord box = m_boxes->Records().first();
    QCOMPARE(box.text, QStringLiteral("信息有变动，是否保存?"));
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.caption, QStringLiteral("退出"));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Yes is the default, so Enter keeps the changes.
    QCOMPARE(box.defaultButton, QMessageBox::Yes);
    QVERIFY(editor->isVisible());

    // No closes without saving ("取消" asks the same way).
    m_boxes->QueueAnswer(QMessageBox::No);
    editor->CmdCancel->click();
    QCOMPARE(m_boxes->Count(), 2);
    QVERIFY(!editor->isVisible());
    // changenum is still 1, so nothing was saved.
    QCOMPARE(m_records.RecordValue(id, "changenum"), QStringLiteral("1"));
}

void TestFrmLine::closeWithYesSavesThenCloses()
{
    const int id = m_records.InsertRecord(QStringLiteral("保存"), 101, 1, 0, 0, QStringLiteral("zhenduan='旧'"));
    FrmLine *editor = OpenEditor(id);
    QVERIFY(editor);
    Line(editor, 3)->clear();
    TypeText(Line(editor, 3), QStringLiteral("新诊断"));

    m_boxes->QueueAnswer(QMessageBox::Yes);
    // close() with Yes starts the update instead of closing at once.
    editor->close();
    QVERIFY(editor->isVisible()); // open until the server confirms
    QCOMPARE(editor->StatusText(), QStringLiteral("正在修改记录......"));
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), kWait);
    // The question comes first, then the success report after the reply.
    QCOMPARE(m_boxes->Texts(), (QStringList{"信息有变动，是否保存?", "修改成功！"}));
    QCOMPARE(m_records.RecordValue(id, "zhenduan"), QStringLiteral("新诊断"));
    // The host row shows the saved diagnosis.
    QCOMPARE(m_host->topLevelItem(0)->text(ColDiagnosis), QStringLiteral("新诊断"));
}

void TestFrmLine::serverRefusalsKeepWindowOpen_data()
{
    QTest::addColumn<QString>("action");  // "add", "edit", "delete"
    // Together with the table and the when condition, this makes a trigger that refuses matching
    // writes. An empty when refuses every such write.
    QTest::addColumn<QString>("event");   // trigger event and table
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");

    QTest::newRow("insert") << "add" << "INSERT" << "info" << "" << "服务器中添加数据失败!" << int(MsgIcon::Critical);
    QTest::newRow("update") << "edit" << "UPDATE" << "info" << "" << "服务器中修改数据失败!" << int(MsgIcon::Critical);
    // The condition refuses only the update that marks the record deleted.
    QTest::newRow("delete record") << "delete" << "UPDATE" << "info" << "NEW.del=1" << "删除记录失败!"
                                   << int(MsgIcon::Critical);
    // Image rows are refused while marking the record succeeds, and this step reports with an
    // Information icon instead of Critical.
    QTest::newRow("delete images") << "delete" << "UPDATE" << "saveimg" << "" << "删除图片失败!"
                                   << int(MsgIcon::Information);
}

void TestFrmLine::serverRefusalsKeepWindowOpen()
{
    QFETCH(QString, action);
    QFETCH(QString, event);
    QFETCH(QString, table);
    QFETCH(QString, when);
    QFETCH(QString, message);
    QFETCH(int, icon);
    if (!m_records.CanRefuse())
        QSKIP("refusals are made with an SQLite trigger");

    const int id = m_records.InsertRecord(QStringLiteral("拒绝"), 101, 1, 0);
    // Gives the delete an image row to mark in its second step.
    QVERIFY(m_records.Insert("saveimg", QStringLiteral("personID=%1,imgname='x',filelen=1").arg(id)) > 0);
    QVERIFY(m_records.Refuse("refusal", event, table, when));
    // The guard removes the trigger even when a check returns early, so later tests are not
    // refused.
    auto stopRefusing = qScopeGuard([this] { m_records.StopRefusing("refusal"); });

    FrmLine *editor = OpenFor(action == QLatin1String("add"), id);
    QVERIFY(editor);
    // Typing appends: an edited name becomes "拒绝改", and a new one is just "改", as the last check
    // expects.
    TypeText(Line(editor, 0), QStringLiteral("改"));
    if (action == QLatin1String("delete")) {
        m_boxes->QueueAnswer(QMessageBox::Ok);
        editor->CmdDelete->click();
    } else {
        editor->CmdOK->click();
    }

    // QTRY, because the refusal arrives with the asynchronous reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->LastText(), message, kWait);
    QCOMPARE(int(m_boxes->Records().last().icon), icon);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("服务器错误"));
    QVERIFY(editor->isVisible());
    QVERIFY(editor->IsChanged());
    QCOMPARE(editor->FieldText(0), action == QLatin1String("add") ? QStringLiteral("改") : QStringLiteral("拒绝改"));
}

void TestFrmLine::realDataSavedListedAndReopened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("doctor");
    QTest::addColumn<QString>("details");

    // Exactly at the details limit, so nothing may be cut.
    QTest::newRow("20,000 characters of details")
        << "王小明" << "张医生" << DetailsText(RealData::kDetailsLimit);
    QTest::newRow("hostile texts") << "<b>警告" << "<b>Warning</b>" << RealData::HostileLine();
}

void TestFrmLine::realDataSavedListedAndReopened()
{
    QFETCH(QString, name);
    QFETCH(QString, doctor);
    QFETCH(QString, details);

    auto watch = std::make_shared<MainWatch>();
    frmMain *window = OpenMainWindow(watch);
    QVERIFY(window);
    window->AddLine->trigger();
    QList<FrmLine *> editors = VisibleChildren<FrmLine>(window);
    QCOMPARE(editors.size(), 1);
    FrmLine *editor = editors.first();
    TypeText(Line(editor, 0), name);
    editor->Comb[2]->setEditText(doctor);
    auto *detailsField = editor->findChild<QPlainTextEdit *>(QStringLiteral("Txt(4)"));
    detailsField->setPlainText(details);
    QCOMPARE(editor->FieldText(4), details); // within the field's limit, nothing cut

    QSignalSpy added(editor, &FrmLine::AddNewOK);
    editor->CmdOK->click();
    // On failure, the status panel and all box texts show what happened.
    QVERIFY2(WaitForFill(watch, 1), qPrintable(window->PanelText(1) + m_boxes->Texts().join('|')));
    QCOMPARE(added.size(), 1);
    const int id = added.first().first().toInt();
    QCOMPARE(m_boxes->Count(), 0);

    // Stored exactly, listed (the one new row), and reopened from the row.
    QCOMPARE(m_records.RecordValue(id, "tag"), details);
    QCOMPARE(m_records.RecordValue(id, "docname"), doctor);
    QCOMPARE(m_records.RecordValue(id, "name"), name);
    QTreeWidgetItem *row = RowWithId(window->ListView1, id);
    QVERIFY(row);
    QCOMPARE(row->text(ColTag), details);
    QCOMPARE(row->text(ColName), name);
    // Reopened through the main window from the new row, as a user would do.
    FrmLine *reopened = EditFromMain(window, id);
    QVERIFY(reopened);
    QCOMPARE(reopened->FieldText(4), details);
    QCOMPARE(reopened->FieldText(0), name);
    QCOMPARE(reopened->Comb[2]->currentText(), doctor);

    // Saved again unchanged but for the diagnosis: the details stay whole.
    TypeText(Line(reopened, 3), QStringLiteral("复查"));
    QSignalSpy updated(reopened, &FrmLine::UpdateOK);
    reopened->CmdOK->click();
    QVERIFY(updated.wait(kWait));
    QCOMPARE(m_records.RecordValue(id, "tag"), details);
    QCOMPARE(m_records.RecordValue(id, "zhenduan"), QStringLiteral("复查"));
    QCOMPARE(RowWithId(window->ListView1, id)->text(ColTag), details);
}

void TestFrmLine::faultsKeepEditorOpenUntilALaterSave_data()
{
    QTest::addColumn<bool>("adding");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("stallMs"); // beyond the shortened answer time: a time-out
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("caption");

    const QString failedAdd = QStringLiteral("新增记录失败：");
    const QString failedEdit = QStringLiteral("修改记录失败：");
    // Each row pairs a faulty reply with the message, caption and status it must lead to. In every
    // case the editor stays open and keeps what was typed.
    QTest::newRow("add: HTTP 500") << true << 500 << QByteArray("x") << 0
                                   << failedAdd + QStringLiteral("服务器返回错误（HTTP 500）！") << "错误";
    QTest::newRow("add: web page instead of the script")
        << true << 200 << QByteArray("<!DOCTYPE html><p>proxy</p>") << 0
        << failedAdd + QStringLiteral("未连接到服务器！请检查服务器设置") << "错误";
    QTest::newRow("add: unexpected reply") << true << 200 << QByteArray("ok") << 0
                                           << QStringLiteral("服务器中添加数据失败!") << "服务器错误";
    QTest::newRow("edit: script warning") << false << 200 << QByteArray("<b>Warning</b>: x") << 0
                                          << failedEdit + QStringLiteral("服务器操作异常！") << "错误";
    QTest::newRow("edit: unexpected reply") << false << 200 << QByteArray("new12") << 0
                                            << QStringLiteral("服务器中修改数据失败!") << "服务器错误";
    QTest::newRow("edit: time-out") << false << 200 << QByteArray("updateok") << 60000
                                    << failedEdit + QStringLiteral("连接超时！") << "错误";
}

void TestFrmLine::faultsKeepEditorOpenUntilALaterSave()
{
    QFETCH(bool, adding);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, stallMs);
    QFETCH(QString, message);
    QFETCH(QString, caption);

    // Answers each request for the given path with the configured status and body, and can hold a
    // reply back before its headers.
    FaultServer fault;
    FaultServer::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.stallBeforeHeadersMs = stallMs;
    fault.SetReply(QStringLiteral("/medifolio.php"), reply);
    Inet::SetPollTiming({10, 50, 100}); // answers within half a second

    const int id = m_records.InsertRecord(QStringLiteral("原名"), 101, 1, 0);
    FrmLine *editor = OpenFor(adding, id);
    QVERIFY(editor);
    const QString details = DetailsText(3000);
    Line(editor, 0)->clear();
    TypeText(Line(editor, 0), QStringLiteral("新名"));
    editor->findChild<QPlainTextEdit *>(QStringLiteral("Txt(4)"))->setPlainText(details);
    // Only this editor's posts go to the fault server; it is pointed back to the real server
    // before the retry.
    editor->HC1->InitializePost(fault.Url(QStringLiteral("/medifolio.php")));
    QSignalSpy finished(editor, &FrmLine::WriteFinished);
    editor->CmdOK->click();
    // The button is disabled at once while the write is pending.
    QVERIFY(!editor->CmdOK->isEnabled());

    QVERIFY(finished.wait(kWait));
    // Lets any held-back reply finish now that the editor has given up on it.
    fault.ReleaseStalls();
    // WriteFinished carries false for a failed write.
    QCOMPARE(finished.first().first().toBool(), false);
    // Exactly one box: each fault is reported once.
    QCOMPARE(m_boxes->Count(), 1);
    QCOMPARE(m_boxes->LastText(), message);
    QCOMPARE(m_boxes->Records().last().caption, caption);
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QCOMPARE(editor->StatusText(), adding ? QStringLiteral("新增记录失败！") : QStringLiteral("修改记录失败！"));

    // Open, with everything typed, and ready for another try.
    QVERIFY(editor->isVisible());
    QVERIFY(editor->IsChanged());
    QCOMPARE(editor->FieldText(0), QStringLiteral("新名"));
    QCOMPARE(editor->FieldText(4), details);
    QVERIFY(editor->CmdOK->isEnabled());
    QVERIFY(editor->CmdDelete->isEnabled());
    QVERIFY(!Line(editor, 0)->isReadOnly());

    // A later "确定" reaching the real server saves it.
    Inet::SetPollTiming({});
    editor->HC1->InitializePost(m_records.server->baseUrl() + QStringLiteral("medifolio.php"));
    QSignalSpy added(editor, &FrmLine::AddNewOK);
    QSignalSpy updated(editor, &FrmLine::UpdateOK);
    editor->CmdOK->click();
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), kWait);
    // value(0) gives an empty value, not a crash, when no AddNewOK was sent; the size check below
    // then fails instead.
    const int saved = adding ? added.value(0).value(0).toInt() : id;
    QCOMPARE(adding ? added.size() : updated.size(), 1);
    QCOMPARE(m_records.RecordValue(saved, "name"), QStringLiteral("新名"));
    QCOMPARE(m_records.RecordValue(saved, "tag"), details);
}

void TestFrmLine::serverStoppedThenRestarted_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message"); // the message begins with it; the reason follows

    QTest::newRow("add") << "add" << "新增记录失败：";
    QTest::newRow("edit") << "edit" << "修改记录失败：";
    QTest::newRow("delete") << "delete" << "删除记录失败：";
}

void TestFrmLine::serverStoppedThenRestarted()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    if (!m_records.CanRestart())
        QSKIP("the server is restarted on its SQLite data");

    const int id = m_records.InsertRecord(QStringLiteral("停机"), 101, 1, 0);
    FrmLine *editor = OpenFor(action == QLatin1String("add"), id);
    QVERIFY(editor);
    // Details at the full limit, so the failed save must keep a large text too.
    const QString details = DetailsText(RealData::kDetailsLimit, 7);
    TypeText(Line(editor, 0), QStringLiteral("再"));
    editor->findChild<QPlainTextEdit *>(QStringLiteral("Txt(4)"))->setPlainText(details);
    // Read back from the field: for an edit this is the old name with "再" appended.
    const QString name = editor->FieldText(0);

    // Stopped after the editor is open, so only the write fails.
    m_records.Stop();
    // The same action is repeated after the restart.
    const auto act = [&] {
        if (action == QLatin1String("delete")) {
            m_boxes->QueueAnswer(QMessageBox::Ok);
            editor->CmdDelete->click();
        } else {
            editor->CmdOK->click();
        }
    };
    act();
    QTRY_VERIFY_WITH_TIMEOUT(m_boxes->LastText().startsWith(message), kWait);
    QVERIFY2(m_boxes->LastText().size() > message.size(), "the reason follows");
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->FieldText(0), name);
    QCOMPARE(editor->FieldText(4), details);
    QVERIFY(editor->CmdOK->isEnabled());

    QString error;
    // The same editor, still holding its text, tries again once the server is back.
    QVERIFY2(m_records.Restart(&error), qPrintable(error));
    QSignalSpy added(editor, &FrmLine::AddNewOK);
    act();
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), kWait);
    if (action == QLatin1String("delete")) {
        QCOMPARE(m_records.RecordValue(id, "del"), QStringLiteral("1"));
        QCOMPARE(m_boxes->LastText(), QStringLiteral("记录 %1 已删除！").arg(id));
    } else {
        const int saved = action == QLatin1String("add") ? added.value(0).value(0).toInt() : id;
        QVERIFY(saved > 0);
        QCOMPARE(m_records.RecordValue(saved, "name"), name);
        QCOMPARE(m_records.RecordValue(saved, "tag"), details);
    }
}

void TestFrmLine::secondClickWhilePendingIsRefused_data()
{
    QTest::addColumn<bool>("adding");
    QTest::newRow("add") << true;
    QTest::newRow("edit") << false;
}

void TestFrmLine::secondClickWhilePendingIsRefused()
{
    QFETCH(bool, adding);

    // Each row's name differs, so the count at the end finds only this row's record.
    const QString name = adding ? QStringLiteral("双击新") : QStringLiteral("双击改");
    const int id = m_records.InsertRecord(QStringLiteral("双击"), 101, 1, 0);
    FrmLine *editor = OpenFor(adding, id);
    // The edit starts from the record's own name, which is cleared so the name becomes exactly the
    // new one.
    if (!adding && editor)
        Line(editor, 0)->clear();
    QVERIFY(editor);
    TypeText(Line(editor, 0), name);
    QSignalSpy finished(editor, &FrmLine::WriteFinished);
    QTest::mouseClick(editor->CmdOK, Qt::LeftButton);

    // While the first is on its way: the commands are disabled and the
    // fields take no typing, so a second click cannot send other values.
    QVERIFY(editor->IsWritePending());
    QVERIFY(!editor->CmdOK->isEnabled());
    QVERIFY(!editor->CmdDelete->isEnabled());
    // The typing is not accepted, and the second click sends nothing.
    TypeText(Line(editor, 0), QStringLiteral("X"));
    QTest::mouseClick(editor->CmdOK, Qt::LeftButton);
    QCOMPARE(editor->FieldText(0), name);
    // Closing now asks nothing: the reply decides whether the window closes.
    editor->close();
    QVERIFY(editor->isVisible());
    QCOMPARE(m_boxes->Count(), 0);

    QVERIFY(finished.wait(kWait));
    // Exactly one WriteFinished: only the first click was sent.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!editor->isVisible());
    QCOMPARE(m_boxes->Texts(), adding ? QStringList{} : QStringList{"修改成功！"});
    // Exactly one record with that name: the add was not made twice.
    QCOMPARE(m_records.Statement(QStringLiteral("SELECT ID FROM info WHERE name='%1'").arg(name)).count("ID"), 1);
    if (!adding) {
        QCOMPARE(m_records.RecordValue(id, "name"), name);
        QCOMPARE(m_records.RecordValue(id, "changenum"), QStringLiteral("2"));
        QCOMPARE(m_host->topLevelItem(0)->text(ColName), name);
    }
}

void TestFrmLine::deletedRecordLeavesMainListAndStrip()
{
    const int id = m_records.InsertRecord(QStringLiteral("将删除"), 101, 1, 0);
    const int other = m_records.InsertRecord(QStringLiteral("保留"), 101, 1, 0);
    // An image row without a stored file: the strip shows it as one error cell.
    QVERIFY(m_records.Insert("saveimg", QStringLiteral("personID=%1,imgname='x',filelen=10,imgorder=0,"
                                                       "addperson=101,imgdate='%2'")
                                            .arg(id)
                                            .arg(DaysAgo(0)))
            > 0);
    auto watch = std::make_shared<MainWatch>();
    frmMain *window = OpenMainWindow(watch);
    QVERIFY(window);
    QVERIFY(RowWithId(window->ListView1, other));

    QTreeWidgetItem *row = RowWithId(window->ListView1, id);
    QVERIFY(row);
    // The spy is made before the click that starts loading the images.
    QSignalSpy loaded(window->ImageListView1, &ImageListView::LoadImageComplete);
    window->ListView1->scrollToItem(row);
    // Clicking the row's centre selects it as a user would, which loads the image strip for it.
    QTest::mouseClick(window->ListView1->viewport(), Qt::LeftButton, {},
                      window->ListView1->visualItemRect(row).center());
    QCOMPARE(SelectedRow(window->ListView1), row);
    QVERIFY(loaded.wait(kWait));
    QCOMPARE(window->ImageListView1->CurrentRecord(), id);
    QCOMPARE(window->ImageListView1->ImageCount(), 1);

    // Edits the selected row, which is the record to delete.
    window->EditLine->trigger();
    QList<FrmLine *> editors = VisibleChildren<FrmLine>(window);
    QCOMPARE(editors.size(), 1);
    m_boxes->QueueAnswer(QMessageBox::Ok);
    editors.first()->CmdDelete->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->LastText(), QStringLiteral("记录 %1 已删除！").arg(id), kWait);

    // After the delete, the row is gone while the other record stays, nothing is selected, and the
    // image strip is emptied.
    QVERIFY(!RowWithId(window->ListView1, id));
    QVERIFY(RowWithId(window->ListView1, other));
    QVERIFY(!SelectedRow(window->ListView1));
    QVERIFY(window->ImageListView1->CurrentRecord() != id);
    QCOMPARE(window->ImageListView1->ImageCount(), 0);
}

void TestFrmLine::mainCloseWaitsForEditors_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("serverStopped");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("stored"); // the name the server holds afterwards

    // Each row gives the answer to the one question, whether the server is stopped first, whether
    // the main window then closes, and the name stored afterwards.
    QTest::newRow("cancel keeps everything open") << int(QMessageBox::Cancel) << false << false << "关闭前";
    QTest::newRow("yes saves, then closes") << int(QMessageBox::Yes) << false << true << "关闭后";
    QTest::newRow("yes with a failing save stays open") << int(QMessageBox::Yes) << true << false << "关闭前";
    QTest::newRow("no discards and closes") << int(QMessageBox::No) << false << true << "关闭前";
}

void TestFrmLine::mainCloseWaitsForEditors()
{
    QFETCH(int, answer);
    QFETCH(bool, serverStopped);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    if (serverStopped && !m_records.CanRestart())
        QSKIP("the server is restarted on its SQLite data");

    // One record is edited; the other is opened but left unchanged, so it must not add a question.
    const int id = m_records.InsertRecord(QStringLiteral("关闭前"), 101, 1, 0);
    const int untouched = m_records.InsertRecord(QStringLiteral("未改"), 101, 1, 0);
    auto watch = std::make_shared<MainWatch>();
    frmMain *window = OpenMainWindow(watch);
    QVERIFY(window);
    // Becomes null once the main window has been destroyed.
    QPointer<frmMain> main(window);
    QPointer<FrmLine> changed = EditFromMain(window, id);
    QPointer<FrmLine> unchanged = EditFromMain(window, untouched);
    QVERIFY(changed && unchanged);
    Line(changed, 0)->clear();
    TypeText(Line(changed, 0), QStringLiteral("关闭后"));
    const QString details = DetailsText(5000, 3);
    changed->findChild<QPlainTextEdit *>(QStringLiteral("Txt(4)"))->setPlainText(details);
    // A separate top-level window, checked afterwards to show whether it closed together with the
    // main window.
    QWidget other;
    other.show();

    // Stopped before closing, so a Yes answer leads to a failing save.
    if (serverStopped)
        m_records.Stop();
    // Only one answer is queued, because only the changed editor asks.
    m_boxes->QueueAnswer(QMessageBox::StandardButton(answer));
    window->close();
    QCOMPARE(m_boxes->Texts().first(), QStringLiteral("信息有变动，是否保存?")); // asked once, by the changed editor
    QVERIFY(main); // a save first has to be confirmed

    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), kWait);
        QVERIFY(!other.isVisible());
    } else {
        if (serverStopped)
            QTRY_VERIFY_WITH_TIMEOUT(m_boxes->LastText().startsWith(QStringLiteral("修改记录失败：")), kWait);
        QVERIFY(window->isVisible());
        QVERIFY(changed && changed->isVisible());
        QVERIFY(unchanged && unchanged->isVisible());
        QVERIFY(other.isVisible());
        QCOMPARE(changed->FieldText(0), QStringLiteral("关闭后"));
        QCOMPARE(changed->FieldText(4), details);
        QVERIFY(changed->IsChanged());
        QVERIFY(changed->CmdOK->isEnabled());
    }
    QCOMPARE(m_boxes->Count(), answer == QMessageBox::Yes ? 2 : 1); // then "修改成功！" or the failure
    // The server must be running again to read the stored value.
    if (serverStopped) {
        QString error;
        QVERIFY2(m_records.Restart(&error), qPrintable(error));
    }
    QCOMPARE(m_records.RecordValue(id, "name"), stored);

    if (!closes) {
        // The next close, answered Yes with the server back, saves and closes.
        m_boxes->QueueAnswer(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), kWait);
        // Both the new name and the large details text are saved whole by this later close.
        QCOMPARE(m_records.RecordValue(id, "name"), QStringLiteral("关闭后"));
        QCOMPARE(m_records.RecordValue(id, "tag"), details);
    }
}

QTEST_MAIN(TestFrmLine)
#include "tst_frmline.moc"
