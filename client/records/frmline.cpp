/*
 * Adds, edits and deletes one record through HC1. AddList opens an empty application-modal window
 * for a new record, and EditList fills a non-modal one from the selected row of a list, but only
 * for the signed-in account's own records. Save builds one SET clause and sends it as an INSERT or
 * UPDATE. Send marks the write as pending, which locks the fields and write buttons. OnResponse
 * and OnResponseError only act on the reply whose task matches m_pendingTask. On success the
 * window updates the host row for an edit, closes and emits its signals. Deletion takes two
 * writes, the record and then its images. closeEvent refuses to close while a write is pending and
 * asks about unsaved changes tracked in m_changed.
 */
#include "records/frmline.h"

#include "app/appglobals.h"
#include "app/buttonrow.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "net/recordserverlink.h"
#include "core/numericvalue.h"
#include "core/recordlist.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHash>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Task numbers of HC1.
enum Task : int {
    // These numbers go out with each request and come back with the reply; 0 is not used, because
    // m_pendingTask 0 means no write is pending.
    TaskInsert = 1,
    TaskUpdate = 2,
    TaskDeleteRecord = 3,
    TaskDeleteImages = 4,
};

// Indexes into Txt: the details slot holds a QPlainTextEdit, the other four hold QLineEdits.
enum Field : int { FieldName = 0, FieldAge = 1, FieldNumber = 2, FieldDiagnosis = 3, FieldDetails = 4 };
enum Choice : int { ChoiceSex = 0, ChoiceType = 1, ChoiceDoctor = 2, ChoiceVisibility = 3 };

// Characters the details field may hold; anything past this is cut off by LimitLength.
constexpr int kDetailsLimit = 20000;
constexpr int kDetailsLines = 12;   // lines of details on show
constexpr int kDiagnosisLength = 16; // characters the diagnosis field holds

// The width a single-line field needs to show count full-width characters
// in its own font, with its frame and text margins.
int FieldWidthFor(const QLineEdit *edit, int count)
{
    const QFontMetrics metrics = edit->fontMetrics();
    // The width of count full-width characters, plus two average characters and 8 pixels for the
    // frame and text margins.
    return metrics.horizontalAdvance(QString(count, QChar(0x56FD))) + 2 * metrics.averageCharWidth() + 8;
}

// Selects the choice at index when the combo has it; otherwise the combo
// keeps its choice.
void SetChoice(QComboBox *combo, int index)
{
    // An index of −1 or one past the end leaves the current choice in place.
    if (index >= 0 && index < combo->count())
        combo->setCurrentIndex(index);
}

// A choice as stored: its position, 0 when nothing is chosen.
int ChoiceCode(const QComboBox *combo)
{
    // An empty combo reports −1, which is stored as 0.
    return qMax(0, combo->currentIndex());
}

// Keeps a multi-line field within its limit by cutting what goes past it.
void LimitLength(QPlainTextEdit *edit, int limit)
{
    // characterCount counts the closing paragraph separator too, so minus 1 is the text length.
    if (edit->document()->characterCount() - 1 <= limit)
        return;
    QTextCursor cursor(edit->document());
    cursor.setPosition(limit);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // With a limit of 20000, a paste reaching 20005 loses its last 5 characters; the removal fires
    // textChanged again, which then returns early here.
    cursor.removeSelectedText();
}

} // namespace

FrmLine::FrmLine(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    // Closing deletes the window, so each window serves one add or edit; a refused close keeps it
    // alive.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FrmLine"));

    auto line = [this](int index, int maxLength) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Txt(%1)").arg(index));
        edit->setMaxLength(maxLength);
        // Connected before the combos are filled; the constructor, AddList and EditList reset
        // m_changed after filling so that filling alone does not count as an edit.
        connect(edit, &QLineEdit::textChanged, this, &FrmLine::MarkChanged);
        return edit;
    };
    // Sized first so that each field can be stored at its Field index, which is not its creation
    // order.
    Txt.resize(5);
    Txt[FieldName] = line(FieldName, 6);
    Txt[FieldAge] = line(FieldAge, 2);
    Txt[FieldNumber] = line(FieldNumber, 16);
    Txt[FieldDiagnosis] = line(FieldDiagnosis, kDiagnosisLength);
    // Wide enough to show the whole diagnosis the field can hold.
    Txt[FieldDiagnosis]->setMinimumWidth(FieldWidthFor(static_cast<QLineEdit *>(Txt[FieldDiagnosis]), kDiagnosisLength));
    auto *details = new QPlainTextEdit(this);
    details->setObjectName(QStringLiteral("Txt(4)"));
    details->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the buttons; the details are typed, not tabulated.
    details->setTabChangesFocus(true);
    // Fixed at twelve lines of the field's own font, plus its frame and the document margin above
    // and below.
    details->setFixedHeight(details->fontMetrics().lineSpacing() * kDetailsLines + 2 * details->frameWidth()
                            + int(details->document()->documentMargin() * 2));
    connect(details, &QPlainTextEdit::textChanged, this, [this, details] {
        LimitLength(details, kDetailsLimit);
        MarkChanged();
    });
    Txt[FieldDetails] = details;

    for (int i = 0; i < 4; ++i) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("Comb(%1)").arg(i));
        // Only the doctor combo is editable; typing changes its text but not its index, so it is
        // watched through editTextChanged.
        combo->setEditable(i == ChoiceDoctor);
        if (i == ChoiceDoctor)
            connect(combo, &QComboBox::editTextChanged, this, &FrmLine::MarkChanged);
        else
            connect(combo, &QComboBox::currentIndexChanged, this, &FrmLine::MarkChanged);
        Comb.append(combo);
    }

    // The captions carry their Alt accelerators in the usual "(&X)" form.
    CmdDelete = MakeButton(QStringLiteral("CmdDelete"), QStringLiteral("删除记录(&D)"), this);
    CmdCancel = MakeButton(QStringLiteral("CmdCancel"), QStringLiteral("取消(&C)"), this);
    CmdOK = MakeButton(QStringLiteral("CmdOK"), QStringLiteral("确定(&O)"), this);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    m_statusPanel = new QLabel(StatusBar1);
    m_statusPanel->setObjectName(QStringLiteral("Panel1"));
    StatusBar1->addWidget(m_statusPanel, 1);

    // Two fields a row, read left to right, top to bottom; Tab follows the
    // same order: name, sex, age, type, case number, diagnosis, doctor,
    // visibility, details, then the buttons.
    auto *grid = new QGridLayout;
    auto label = [this](const char *text) { return new QLabel(QString::fromUtf8(text), this); };
    grid->addWidget(label("姓  名："), 0, 0);
    grid->addWidget(Txt[FieldName], 0, 1);
    grid->addWidget(label("性  别："), 0, 2);
    grid->addWidget(Comb[ChoiceSex], 0, 3);
    grid->addWidget(label("年  龄："), 1, 0);
    grid->addWidget(Txt[FieldAge], 1, 1);
    grid->addWidget(label("类  型："), 1, 2);
    grid->addWidget(Comb[ChoiceType], 1, 3);
    grid->addWidget(label("病案号："), 2, 0);
    grid->addWidget(Txt[FieldNumber], 2, 1);
    grid->addWidget(label("诊  断："), 2, 2);
    grid->addWidget(Txt[FieldDiagnosis], 2, 3);
    grid->addWidget(label("医  生："), 3, 0);
    grid->addWidget(Comb[ChoiceDoctor], 3, 1);
    grid->addWidget(label("权  限："), 3, 2);
    grid->addWidget(Comb[ChoiceVisibility], 3, 3);
    grid->addWidget(label("详  细："), 4, 0, Qt::AlignTop);
    grid->addWidget(details, 4, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 2);

    QHBoxLayout *buttons = ButtonRow({CmdCancel, CmdOK}, {CmdDelete});

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);
    outer->addWidget(StatusBar1);
    // The window always takes the layout's size and cannot be resized.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    const QList<QWidget *> tabOrder{Txt[FieldName],      Comb[ChoiceSex],    Txt[FieldAge],
                                    Comb[ChoiceType],    Txt[FieldNumber],   Txt[FieldDiagnosis],
                                    Comb[ChoiceDoctor],  Comb[ChoiceVisibility], details,
                                    CmdDelete,           CmdCancel,          CmdOK};
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));

    // Replies to HC1 requests come back to OnResponse or OnResponseError, which match them by task
    // number.
    HC1 = MakeRecordServerLink(this, &FrmLine::OnResponse, &FrmLine::OnResponseError);

    connect(CmdOK, &QPushButton::clicked, this, &FrmLine::Save);
    connect(CmdCancel, &QPushButton::clicked, this, &FrmLine::close);
    // For a new record m_recordId is 0, so DeleteID does nothing.
    connect(CmdDelete, &QPushButton::clicked, this, [this] { DeleteID(m_recordId); });

    // Load.
    PointAtRecordServer(HC1);
    FillSexCombo(Comb[ChoiceSex]);
    FillPatientTypeCombo(Comb[ChoiceType]);
    FillAccountCombo(Comb[ChoiceDoctor]);
    FillVisibilityCombo(Comb[ChoiceVisibility]);
    // Filling the combos counted as changes; the window starts unchanged.
    m_changed = false;
}

QString FrmLine::StatusText() const
{
    return m_statusPanel->text();
}

void FrmLine::SetStatus(const QString &text)
{
    m_statusPanel->setText(text);
}

QString FrmLine::FieldText(int index) const
{
    if (index < 0 || index >= Txt.size())
        return QString();
    if (auto *edit = qobject_cast<const QLineEdit *>(Txt.at(index)))
        return edit->text();
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(Txt.at(index)))
        return edit->toPlainText();
    return QString();
}

void FrmLine::SetFieldText(int index, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(Txt.at(index)))
        edit->setText(text);
    else if (auto *longEdit = qobject_cast<QPlainTextEdit *>(Txt.at(index)))
        longEdit->setPlainText(text);
}

void FrmLine::CentreOnScreen()
{
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void FrmLine::AddList()
{
    // An id of 0 makes Save send an INSERT rather than an UPDATE.
    m_recordId = 0;
    m_tag.clear();
    setProperty("tag", QString());
    Comb[ChoiceSex]->setCurrentIndex(0);
    Comb[ChoiceType]->setCurrentIndex(0);
    // A new record's doctor defaults to the signed-in account's name.
    Comb[ChoiceDoctor]->setEditText(AccountName(CurrentAccount().number));
    // Personal edition: "个人"; department and hospital editions: "科室".
    SetChoice(Comb[ChoiceVisibility], Edition() == 0 ? 0 : 1);
    m_changed = false;
    setWindowTitle(QStringLiteral("新增记录"));
    // Modality is set before show(), because it is only applied when the window is shown.
    setWindowModality(Qt::ApplicationModal);
    CentreOnScreen();
    show();
    raise();
    activateWindow();
    FocusFirstField();
}

void FrmLine::FocusFirstField()
{
    // The keyboard starts in the name, with the caret after the text: typing
    // adds to a name instead of replacing it.
    auto *name = static_cast<QLineEdit *>(Txt[FieldName]);
    name->setFocus(Qt::OtherFocusReason);
    name->deselect();
    name->end(false);
}

bool FrmLine::EditList(QTreeWidget *ListViewX, const QString &fKey)
{
    // The list is kept even when the method returns false; UpdateHostRow later searches it for the
    // edited row.
    m_hostList = ListViewX;
    const QTreeWidgetItem *row = SelectedRow(ListViewX);
    if (!row)
        return false;
    // The row's tag holds the record id; 0 means the row does not stand for a record.
    const int id = NumericInt(RowTag(row));
    if (id == 0)
        return false;
    // The row's adding account must be the signed-in one; any other record is refused with a
    // message.
    if (NumericInt(row->text(ColAddNum)) != CurrentAccount().number) {
        MsgBox(QStringLiteral("只能修改自己的记录"));
        return false;
    }
    m_recordId = id;

    SetFieldText(FieldName, row->text(ColName));
    // The age field receives only the number that the cell converts to.
    SetFieldText(FieldAge, QString::number(NumericInt(row->text(ColAge))));
    SetFieldText(FieldNumber, row->text(ColNumber));
    SetFieldText(FieldDiagnosis, row->text(ColDiagnosis));
    SetFieldText(FieldDetails, row->text(ColTag));
    SetChoice(Comb[ChoiceSex], SexCode(row->text(ColSex)));
    SetChoice(Comb[ChoiceType], PatientTypeCode(row->text(ColType)));
    Comb[ChoiceDoctor]->setEditText(row->text(ColDoctor));
    SetChoice(Comb[ChoiceVisibility], VisibilityCode(row->text(ColSecret)));
    // The filled values are the record's own, so nothing is unsaved yet.
    m_changed = false;

    // For example, an fKey of "E" and id 42 give the tag "E42".
    m_tag = fKey + QString::number(id);
    setProperty("tag", m_tag);
    setWindowTitle(QStringLiteral("修改编号为 ") + row->text(ColID) + QStringLiteral(" 的信息"));
    setWindowModality(Qt::NonModal);
    CentreOnScreen();
    // showNormal also restores the window if it was minimised.
    showNormal();
    raise();
    activateWindow();
    FocusFirstField();
    return true;
}

void FrmLine::Save()
{
    // A second press while a write is on its way sends nothing.
    if (IsWritePending())
        return;
    const SignedInAccount &account = CurrentAccount();
    QString name = FieldText(FieldName).trimmed();
    // An empty name is stored as "无"; any other name is trimmed and escaped for the quoted
    // literal.
    name = name.isEmpty() ? QStringLiteral("无") : SqlTextEscape(name);

    // One SET clause serves both INSERT and UPDATE; department and adding person come from the
    // signed-in account, and changenum is raised by the server on each write.
    const QString assignments = QStringLiteral("SET name='") + name
        + QStringLiteral("',sex=") + QString::number(ChoiceCode(Comb[ChoiceSex]))
        + QStringLiteral(",age=") + QString::number(NumericInt(FieldText(FieldAge)))
        + QStringLiteral(",number='") + SqlTextEscape(FieldText(FieldNumber).trimmed())
        + QStringLiteral("',type=") + QString::number(ChoiceCode(Comb[ChoiceType]))
        + QStringLiteral(",secret=") + QString::number(ChoiceCode(Comb[ChoiceVisibility]))
        + QStringLiteral(",zhenduan='") + SqlTextEscape(FieldText(FieldDiagnosis).trimmed())
        + QStringLiteral("',tag='") + SqlTextEscape(FieldText(FieldDetails))
        + QStringLiteral("',departmentnum=") + QString::number(account.departmentNum)
        + QStringLiteral(",docname='") + SqlTextEscape(Comb[ChoiceDoctor]->currentText().trimmed())
        + QStringLiteral("',addperson=") + QString::number(account.number)
        + QStringLiteral(",changenum=changenum+1");

    // The host row shows what was sent, as the fields stood (not trimmed,
    // not escaped; the age as a number), once the server confirms it.
    m_sent = SentValues{FieldText(FieldName),
                        QString::number(NumericInt(FieldText(FieldAge))),
                        FieldText(FieldNumber),
                        FieldText(FieldDiagnosis),
                        FieldText(FieldDetails),
                        Comb[ChoiceSex]->currentText(),
                        Comb[ChoiceType]->currentText(),
                        Comb[ChoiceDoctor]->currentText(),
                        Comb[ChoiceVisibility]->currentText()};

    // A non-zero id means an existing record; a new one also gets today's date.
    if (m_recordId != 0) {
        Send(QStringLiteral("UPDATE info ") + assignments + QStringLiteral(" WHERE ID=") + QString::number(m_recordId),
             TaskUpdate, QStringLiteral("正在修改记录......"));
    } else {
        Send(QStringLiteral("INSERT INTO info ") + assignments + QStringLiteral(",date='")
                 + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("'"),
             TaskInsert, QStringLiteral("正在新增记录......"));
    }
}

void FrmLine::Send(const QString &statement, int task, const QString &status)
{
    // Without an endpoint the multiplexer shows its own message and sends
    // nothing, so no reply would ever end the write.
    if (HC1->HostHttpAddr().isEmpty()) {
        HC1->ExecuteRemoteQuery(QueryText(statement), qint16(task));
        return;
    }
    SetStatus(status);
    // The pending task is set before the request goes out, because OnResponse drops any reply
    // whose task differs from it.
    SetWritePending(task);
    HC1->ExecuteRemoteQuery(QueryText(statement), qint16(task));
}

void FrmLine::SetWritePending(int task)
{
    // While a write is on its way the commands that write are disabled and
    // the fields cannot change, so what the server stores is what the window
    // shows; the reply, whatever it is, enables them again.
    m_pendingTask = task;
    // Task 0 unlocks everything; any other value locks it.
    const bool pending = task != 0;
    CmdOK->setEnabled(!pending);
    CmdDelete->setEnabled(!pending);
    for (QWidget *field : std::as_const(Txt)) {
        if (auto *edit = qobject_cast<QLineEdit *>(field))
            edit->setReadOnly(pending);
        else if (auto *longEdit = qobject_cast<QPlainTextEdit *>(field))
            longEdit->setReadOnly(pending);
    }
    for (QComboBox *combo : std::as_const(Comb))
        combo->setEnabled(!pending);
}

void FrmLine::DeleteID(int id)
{
    // A new record (id 0) cannot be deleted, and nothing starts while another write is pending.
    if (id == 0 || IsWritePending())
        return;
    const auto answer = MsgBox(QStringLiteral("确定要删除该记录吗？"), MsgIcon::Information, QStringLiteral("删除"),
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, this);
    if (answer != QMessageBox::Ok)
        return;
    Send(QStringLiteral("UPDATE info SET del=1 WHERE ID=") + QString::number(id), TaskDeleteRecord,
         QStringLiteral("正在删除记录......"));
}

void FrmLine::WriteFailed(int task, const QString &message, const QString &caption, const QString &reason)
{
    // The write did not happen: say so, keep every field as typed and let
    // the user try again.
    static const QHash<int, QString> failedStatus{
        {TaskInsert, QStringLiteral("新增记录失败！")},
        {TaskUpdate, QStringLiteral("修改记录失败！")},
        {TaskDeleteRecord, QStringLiteral("删除记录失败！")},
        {TaskDeleteImages, QStringLiteral("删除图片失败！")},
    };
    // Unlocked first, so the fields can be edited again as soon as the message is dismissed.
    SetWritePending(0);
    SetStatus(failedStatus.value(task));
    // An image deletion refused by the server, with no reason text, is only informational; a
    // failure with a reason text, and every other failed task, is shown as critical.
    const MsgIcon icon = task == TaskDeleteImages && reason.isEmpty() ? MsgIcon::Information : MsgIcon::Critical;
    MsgBox(reason.isEmpty() ? message : message + reason, icon, caption, QMessageBox::Ok, QMessageBox::NoButton,
           this);
    emit WriteFinished(false);
}

void FrmLine::OnResponse(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    // Stale replies, including any that come after a failure has reset the task to 0, are ignored.
    if (TaskId != m_pendingTask)
        return;
    const ReplyWord word = ReplyWordOf(text);
    const QString serverError = QStringLiteral("服务器错误");
    switch (TaskId) {
    case TaskInsert:
        if (word != ReplyWord::New) {
            // "adderror" and any other answer: nothing was stored.
            WriteFailed(TaskId, QStringLiteral("服务器中添加数据失败!"), serverError);
            return;
        }
        SetWritePending(0);
        // The new id is read from the reply and passed on with AddNewOK.
        m_recordId = NewIdOf(text);
        m_changed = false;
        // With WA_DeleteOnClose the object is deleted later by the event loop, so the signals
        // after close() are still emitted.
        close();
        emit WriteFinished(true);
        emit AddNewOK(m_recordId);
        break;
    case TaskUpdate:
        if (word != ReplyWord::UpdateOk) {
            WriteFailed(TaskId, QStringLiteral("服务器中修改数据失败!"), serverError);
            return;
        }
        SetWritePending(0);
        MsgBox(QStringLiteral("修改成功！"), MsgIcon::Information, QStringLiteral("完成"), QMessageBox::Ok,
               QMessageBox::NoButton, this);
        // The list row is updated before closing, while m_hostList and m_sent are still at hand.
        UpdateHostRow();
        m_changed = false;
        close();
        emit WriteFinished(true);
        emit UpdateOK(m_recordId);
        break;
    case TaskDeleteRecord:
        if (word != ReplyWord::UpdateOk) {
            WriteFailed(TaskId, QStringLiteral("删除记录失败!"), serverError);
            return;
        }
        // The record is no longer listed anywhere; its images follow.
        emit DeleteOK(m_recordId);
        Send(QStringLiteral("UPDATE saveimg SET del=1 WHERE personID=") + QString::number(m_recordId),
             TaskDeleteImages, QStringLiteral("正在删除该记录的影像......"));
        break;
    case TaskDeleteImages:
        if (word != ReplyWord::UpdateOk) {
            WriteFailed(TaskId, QStringLiteral("删除图片失败!"), serverError);
            return;
        }
        SetWritePending(0);
        MsgBox(QStringLiteral("记录 ") + QString::number(m_recordId) + QStringLiteral(" 已删除！"),
               MsgIcon::Information, QStringLiteral("完成"), QMessageBox::Ok, QMessageBox::NoButton, this);
        m_changed = false;
        close();
        emit WriteFinished(true);
        break;
    default:
        break;
    }
}

void FrmLine::OnResponseError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    if (TaskId != m_pendingTask)
        return;
    static const QHash<int, QString> what{
        {TaskInsert, QStringLiteral("新增记录失败：")},
        {TaskUpdate, QStringLiteral("修改记录失败：")},
        {TaskDeleteRecord, QStringLiteral("删除记录失败：")},
        {TaskDeleteImages, QStringLiteral("删除图片失败：")},
    };
    // The transport's text becomes the reason appended to the message.
    WriteFailed(TaskId, what.value(TaskId), QStringLiteral("错误"), text);
}

void FrmLine::UpdateHostRow()
{
    if (!m_hostList)
        return;
    // Rows are searched by their tag id, and only the first match is updated.
    for (int i = 0; i < m_hostList->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_hostList->topLevelItem(i);
        if (NumericInt(RowTag(row)) != m_recordId)
            continue;
        row->setText(ColName, m_sent.name);
        row->setText(ColAge, m_sent.age + QStringLiteral("岁")); // as the list shows every age
        row->setText(ColNumber, m_sent.number);
        row->setText(ColDiagnosis, m_sent.diagnosis);
        row->setText(ColTag, m_sent.details);
        row->setText(ColSex, m_sent.sex);
        row->setText(ColType, m_sent.type);
        row->setText(ColDoctor, m_sent.doctor);
        row->setText(ColSecret, m_sent.visibility);
        return;
    }
}

// QDialog's reject would hide the window without a close event; going through close() makes
// closeEvent check pending writes and unsaved changes.
void FrmLine::reject()
{
    // Esc and "取消" close the window the way its frame does.
    close();
}

QMessageBox::StandardButton FrmLine::AskToSave()
{
    // Yes is the default, so Enter keeps what was typed.
    return MsgBox(QStringLiteral("信息有变动，是否保存?"), MsgIcon::Information, QStringLiteral("退出"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, this);
}

void FrmLine::Discard()
{
    // With m_changed cleared, closeEvent accepts without asking.
    m_changed = false;
    close();
}

void FrmLine::closeEvent(QCloseEvent *event)
{
    // A write on its way ends the window itself: a confirmed one closes it,
    // a failed one leaves it open with the message and the fields.
    if (IsWritePending()) {
        // The close is refused; a successful reply closes the window later.
        SetStatus(QStringLiteral("正在等待服务器回复，请稍候......"));
        event->ignore();
        return;
    }
    if (!m_changed) {
        event->accept();
        return;
    }
    const auto answer = AskToSave();
    // No closes without saving; Cancel and Yes both keep the window open, and Yes also starts the
    // save.
    if (answer == QMessageBox::No) {
        event->accept();
        return;
    }
    if (answer == QMessageBox::Yes)
        Save(); // the window closes itself once the server confirms the save
    event->ignore();
}
