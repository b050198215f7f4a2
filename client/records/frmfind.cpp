/*
 * Builds a search form over the record fields and turns what is filled in into SQL condition text
 * for the StartFind signal. The constructor creates six line edits, three combos, a date check box
 * with two pickers and two buttons, lays them out and places the window. eventFilter watches the
 * line edits and captions: it empties a field on Esc, keeps the age and case-number fields to
 * digits and full stops, and moves focus to the search button when a caption is pressed. Search
 * first puts the age and date ranges in order inside the widgets, then turns each filled field
 * into one condition. It asks before running a search with no conditions, then emits the joined
 * text. Reset returns the fields and choices to empty but keeps the dates.
 */
#include "records/frmfind.h"

#include "app/buttonrow.h"
#include "app/msgbox.h"
#include "app/sharedstate.h"
#include "net/queryprotocol.h"
#include "core/numericvalue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// Values are indexes into Txt and the numbers in the edits' object names, so they follow creation
// order, not screen order: the upper age is 4, after details.
enum Field : int {
    FieldName = 0,
    FieldAgeFrom = 1,
    FieldNumber = 2,
    FieldDetails = 3,
    FieldAgeTo = 4,
    FieldDiagnosis = 5,
};
enum Choice : int { ChoiceSex = 0, ChoiceType = 1, ChoiceDoctor = 2 };

// Used both for what the pickers show and for the date text written into the conditions, so the
// two always agree.
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

bool IsNumberField(int index)
{
    // These three fields only accept digits and the full stop in eventFilter.
    return index == FieldAgeFrom || index == FieldNumber || index == FieldAgeTo;
}

// A search text placed between "%" signs in a LIKE condition. LIKE reads a
// backslash as its escape character and "_" as a wildcard, so both are
// escaped for the pattern first; SqlPatternEscape then escapes the quoted
// literal and the "%" signs. What is typed is what is matched.
QString LikeText(const QString &text)
{
    // For "a_b" the steps give "a\_b", so LIKE matches only a literal underscore and not any
    // single character.
    QString pattern = text;
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    pattern = SqlPatternEscape(pattern);
    pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return pattern;
}

QString Like(const char *column, const QString &text)
{
    // For the column "name" and the text "张" this gives name LIKE '%张%', which matches the text
    // anywhere in the column.
    return QString::fromLatin1(column) + QStringLiteral(" LIKE '%") + LikeText(text) + QStringLiteral("%'");
}

// An exact comparison: the value is matched as typed, so it is only text
// escaped (a "\%" would stay two characters outside LIKE).
QString Equals(const char *column, const QString &text)
{
    return QString::fromLatin1(column) + QStringLiteral("='") + SqlTextEscape(text) + QStringLiteral("'");
}

} // namespace

FrmFind::FrmFind(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint
                          | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FrmFind"));
    setWindowTitle(QStringLiteral("查询"));

    // Maximum lengths by Field index: name 6, lower age 2, case number 16, details 20000, upper
    // age 2, diagnosis 20000.
    const int limits[] = {6, 2, 16, 20000, 2, 20000};
    for (int i = 0; i < 6; ++i) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Txt(%1)").arg(i));
        edit->setMaxLength(limits[i]);
        // Every line edit goes through eventFilter, which handles Esc and filters keys in the
        // number fields.
        edit->installEventFilter(this);
        Txt.append(edit);
    }
    for (int i = 0; i < 3; ++i) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("Comb(%1)").arg(i));
        // Only the doctor combo accepts typed text, which is why Reset also clears its edit text.
        combo->setEditable(i == ChoiceDoctor);
        Comb.append(combo);
    }
    Check1 = new QCheckBox(QStringLiteral("日期："), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    for (int i = 0; i < 2; ++i) {
        auto *picker = new QDateEdit(this);
        picker->setObjectName(QStringLiteral("DTPicker1(%1)").arg(i));
        picker->setDisplayFormat(kDateFormat);
        picker->setCalendarPopup(true);
        // The pickers start disabled and are only enabled while Check1 is checked (see the toggled
        // connection below).
        picker->setEnabled(false);
        DTPicker1.append(picker);
    }
    // The captions carry their Alt accelerators in the usual "(&X)" form.
    CmdCancel = MakeButton(QStringLiteral("CmdCancel"), QStringLiteral("重  置(&R)"), this);
    // As the dialog's default button, OK is what Enter in a line edit presses, so Enter runs a
    // search.
    CmdOK = new QPushButton(QStringLiteral("查询(&Q)"), this);
    CmdOK->setObjectName(QStringLiteral("CmdOK"));
    CmdOK->setDefault(true);

    // Each caption is collected in m_labels and filtered, so eventFilter can tell a press on a
    // caption from other presses.
    auto label = [this](const char *text) {
        auto *caption = new QLabel(QString::fromUtf8(text), this);
        caption->installEventFilter(this);
        m_labels.append(caption);
        return caption;
    };
    auto *grid = new QGridLayout;
    grid->addWidget(label("姓  名："), 0, 0);
    grid->addWidget(Txt[FieldName], 0, 1, 1, 3);
    auto *ages = new QHBoxLayout;
    ages->addWidget(Txt[FieldAgeFrom]);
    ages->addWidget(label("至"));
    ages->addWidget(Txt[FieldAgeTo]);
    ages->addWidget(label("岁"));
    grid->addWidget(label("年  龄："), 1, 0);
    grid->addLayout(ages, 1, 1, 1, 3);
    grid->addWidget(label("性  别："), 2, 0);
    grid->addWidget(Comb[ChoiceSex], 2, 1, 1, 3);
    grid->addWidget(label("类  型："), 3, 0);
    grid->addWidget(Comb[ChoiceType], 3, 1, 1, 3);
    grid->addWidget(label("病案号："), 4, 0);
    grid->addWidget(Txt[FieldNumber], 4, 1, 1, 3);
    grid->addWidget(label("诊  断："), 5, 0);
    grid->addWidget(Txt[FieldDiagnosis], 5, 1, 1, 3);
    m_detailsLabel = label("详细信息：");
    grid->addWidget(m_detailsLabel, 6, 0);
    grid->addWidget(Txt[FieldDetails], 6, 1, 1, 3);
    grid->addWidget(label("医  生："), 7, 0);
    grid->addWidget(Comb[ChoiceDoctor], 7, 1, 1, 3);
    grid->addWidget(Check1, 8, 0);
    grid->addWidget(DTPicker1[0], 8, 1);
    grid->addWidget(label("至"), 8, 2);
    grid->addWidget(DTPicker1[1], 8, 3);

    QHBoxLayout *buttons = ButtonRow({CmdCancel, CmdOK});

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);
    // With SetFixedSize the window always takes the layout's size hint and cannot be resized by
    // the user.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Tab follows the layout, top to bottom, left to right.
    const QList<QWidget *> tabOrder{Txt[FieldName],      Txt[FieldAgeFrom], Txt[FieldAgeTo],  Comb[ChoiceSex],
                                    Comb[ChoiceType],    Txt[FieldNumber],  Txt[FieldDiagnosis], Txt[FieldDetails],
                                    Comb[ChoiceDoctor],  Check1,            DTPicker1[0],     DTPicker1[1],
                                    CmdCancel,           CmdOK};
    // setTabOrder is chained pair by pair; each call places the second widget right after the
    // first.
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));

    // Checking the box turns both pickers on together; unchecking it, also from Reset, turns them
    // off.
    connect(Check1, &QCheckBox::toggled, this, [this](bool checked) {
        for (QDateEdit *picker : DTPicker1)
            picker->setEnabled(checked);
    });
    connect(CmdCancel, &QPushButton::clicked, this, &FrmFind::Reset);
    connect(CmdOK, &QPushButton::clicked, this, &FrmFind::Search);

    // Load.
    FillSexCombo(Comb[ChoiceSex]);
    FillPatientTypeCombo(Comb[ChoiceType]);
    FillAccountCombo(Comb[ChoiceDoctor]);
    // Both dates start at today, so checking the box without changing anything limits the search
    // to today's records.
    for (QDateEdit *picker : DTPicker1)
        picker->setDate(QDate::currentDate());
    // Placed last, once every widget exists, because PlaceOnScreen needs the final size.
    PlaceOnScreen();
}

void FrmFind::PlaceOnScreen()
{
    // Right of the screen's middle, vertically centred; the window stays on
    // top, so it remains usable beside the maximised main window.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On a 1920×1080 screen with a 400×300 window: x = 1920 − 560 = 1360, so the right edge is
        // at 1760; y = (1080 − 300) / 2 = 390.
        move(area.x() + int(area.width() - 1.4 * width()), area.y() + (area.height() - height()) / 2);
    }
}

bool FrmFind::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false lets the label receive the press as usual; only the focus change and the
    // optional toggle are added.
    if (event->type() == QEvent::MouseButtonPress && m_labels.contains(watched)) {
        CmdOK->setFocus();
        if (watched == m_detailsLabel)
            Check1->toggle();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        // Objects that are not line edits, such as the captions, cast to null and give −1, so only
        // the six fields are handled here.
        const int index = Txt.indexOf(qobject_cast<QLineEdit *>(watched));
        if (index >= 0) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape) {
                // The filter consumes Esc, so the field is emptied and the key never reaches the
                // dialog.
                Txt[index]->clear();
                return true;
            }
            // Backspace always passes so a digit can be deleted.
            if (IsNumberField(index) && key->key() != Qt::Key_Backspace) {
                const QString typed = key->text();
                // Digits and the full stop only; keys that type nothing
                // (arrows, shortcuts) pass.
                for (const QChar c : typed) {
                    // Only ASCII 0–9 and "." pass, so "a" is blocked and "5" is accepted; control
                    // keys such as Ctrl+C carry no printable text and pass.
                    if (c.isPrint() && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('.'))
                        return true;
                }
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmFind::keyPressEvent(QKeyEvent *event)
{
    // Esc empties a text field (see eventFilter); it never closes the window.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own Esc handling would reject and close the window; accepting the event here
        // stops that.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FrmFind::Reset()
{
    for (QLineEdit *edit : Txt)
        edit->clear();
    for (QComboBox *combo : Comb)
        combo->setCurrentIndex(0);
    // Setting index 0 puts that item's text in the editable doctor combo; clearing it keeps the
    // doctor condition out of the search.
    Comb[ChoiceDoctor]->setEditText(QString());
    Check1->setChecked(false);
}

void FrmFind::Search()
{
    // Ranges are put in order in the fields themselves.
    if (NumericValue(Txt[FieldAgeTo]->text()) < NumericValue(Txt[FieldAgeFrom]->text())) {
        const QString from = Txt[FieldAgeFrom]->text();
        Txt[FieldAgeFrom]->setText(Txt[FieldAgeTo]->text());
        Txt[FieldAgeTo]->setText(from);
    }
    if (DTPicker1[0]->date() > DTPicker1[1]->date()) {
        const QDate start = DTPicker1[0]->date();
        DTPicker1[0]->setDate(DTPicker1[1]->date());
        DTPicker1[1]->setDate(start);
    }

    // Conditions are gathered in a fixed field order; empty fields add nothing.
    QStringList conditions;
    const QString name = Txt[FieldName]->text().trimmed();
    if (!name.isEmpty())
        conditions << Like("name", name);
    if (!Txt[FieldAgeFrom]->text().trimmed().isEmpty())
        conditions << QStringLiteral("age>=") + NumberText(NumericValue(Txt[FieldAgeFrom]->text()));
    // The stored sex code is the combo position itself, for example index 1 gives sex=1.
    if (Comb[ChoiceSex]->currentIndex() > 0)
        conditions << QStringLiteral("sex=") + QString::number(Comb[ChoiceSex]->currentIndex());
    if (Comb[ChoiceType]->currentIndex() > 0)
        conditions << QStringLiteral("type=") + QString::number(Comb[ChoiceType]->currentIndex());
    const QString number = Txt[FieldNumber]->text().trimmed();
    if (!number.isEmpty())
        conditions << Equals("number", number);
    const QString diagnosis = Txt[FieldDiagnosis]->text().trimmed();
    if (!diagnosis.isEmpty())
        conditions << Like("zhenduan", diagnosis);
    const QString details = Txt[FieldDetails]->text().trimmed();
    if (!details.isEmpty())
        conditions << Like("tag", details);
    const QString doctor = Comb[ChoiceDoctor]->currentText();
    // The emptiness test trims the text, but the comparison uses the doctor text as typed, spaces
    // included.
    if (!doctor.trimmed().isEmpty())
        conditions << Equals("docname", doctor);
    if (!Txt[FieldAgeTo]->text().trimmed().isEmpty())
        conditions << QStringLiteral("age<=") + NumberText(NumericValue(Txt[FieldAgeTo]->text()));
    if (Check1->isChecked()) {
        // Both bounds are inclusive and written as quoted yyyy-MM-dd text.
        conditions << QStringLiteral("date>='") + DTPicker1[0]->date().toString(kDateFormat) + QStringLiteral("'");
        conditions << QStringLiteral("date<='") + DTPicker1[1]->date().toString(kDateFormat) + QStringLiteral("'");
    }

    // Cancel is the default button, so pressing Enter at this question runs no search.
    if (conditions.isEmpty()) {
        const auto answer = MsgBox(
            QStringLiteral("没有条件的查询将显示所有数据，可能存在大量数据需加载很长时间，是否继续？"),
            MsgIcon::Information, QStringLiteral("查找记录"), QMessageBox::Ok | QMessageBox::Cancel,
            QMessageBox::Cancel, this);
        if (answer != QMessageBox::Ok)
            return;
    }

    QString sqlExt;
    // Each condition is preceded by " AND "; a name "张" plus sex index 1 give " AND name LIKE
    // '%张%' AND sex=1 LIMIT 0,1000".
    for (const QString &condition : conditions)
        sqlExt += QStringLiteral(" AND ") + condition;
    // At most 1000 rows are returned, starting from the first.
    sqlExt += QStringLiteral(" LIMIT 0,1000");
    // The window stays open after emitting, so the same conditions can be changed and searched
    // again.
    emit StartFind(sqlExt);
}
