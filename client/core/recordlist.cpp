#include "core/recordlist.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "codec/jsonvalue.h"
#include "net/rowreader.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <array>
#include <cstdlib>

namespace {

struct ColumnInfo
{
    const char *key;
    const char *header;
    bool shown;
};

const std::array<ColumnInfo, RecordColumnCount> &Columns()
{
    static const std::array<ColumnInfo, RecordColumnCount> columns{{
        {"ID", "ID", true},
        {"name", "姓名", true},
        {"age", "年龄", true},
        {"sex", "性别", true},
        {"type", "类型", true},
        {"number", "病案号", true},
        {"bonetype", "诊断", true},
        {"doc", "医生", false},
        {"depart", "科室", true},
        {"datex", "日期", true},
        {"addp", "添加者", false},
        {"chn", "changnum", false},
        {"secr", "secret", false},
        {"treetype", "treetype", false},
        {"tag", "tag", false},
        {"addnum", "addnum", false},
    }};
    return columns;
}

bool IsShown(int column)
{
    return column >= 0 && column < RecordColumnCount && Columns()[column].shown;
}

// The widest text a shown column is expected to hold; the column is made
// as wide as this text in the list's font, so it is not cut off whatever the
// font size or the screen's scaling.
QString WidestText(int column)
{
    const QChar wide(0x56FD); // a full-width character
    switch (column) {
    case ColID: return QStringLiteral("0000000");        // six digits and room for a seventh
    case ColName: return QString(6, wide);                // the name field's limit
    case ColAge: return QStringLiteral("100岁");
    case ColSex: return QString(1, wide);
    case ColType: return QString(2, wide);
    case ColNumber: return QStringLiteral("000000000000"); // a twelve-digit case number
    case ColDiagnosis: return QString(16, wide);           // the diagnosis field's limit
    case ColDepart: {
        QString widest(4, wide);
        for (const DepartmentEntry &entry : DepartmentList()) {
            if (entry.departname.size() > widest.size())
                widest = entry.departname;
        }
        return widest;
    }
    case ColDate: return QStringLiteral("0000-00-00");
    default: return QString();
    }
}

// The width of a shown column: its widest expected text with the margins a
// cell draws around its text, or its header text with the header's margins
// and room for the sort arrow, whichever is wider.
int ShownWidth(const QTreeWidget *list, int column)
{
    const QStyle *style = list->style();
    const QFontMetrics cellMetrics(list->font());
    const int cellMargin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    const int cell = cellMetrics.horizontalAdvance(WidestText(column)) + cellMargin + cellMetrics.averageCharWidth();

    const QHeaderView *header = list->header();
    const QFontMetrics headerMetrics(header->font());
    const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int headerText = headerMetrics.horizontalAdvance(list->headerItem()->text(column)) + 4 * headerMargin
        + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    return qMax(cell, headerText);
}

// Sizes the columns again when the list's font changes (a larger font, a
// different screen scaling).
class ColumnSizer : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            if (auto *list = qobject_cast<QTreeWidget *>(watched))
                SizeRecordColumns(list);
        }
        return QObject::eventFilter(watched, event);
    }
};

// A column present in the row and convertible to a number; false leaves
// the cell empty.
bool ReadCode(const JsonValue &row, const QString &column, int &code)
{
    const JsonValue &value = row.value(column);
    if (value.isEmpty())
        return false;
    bool ok = false;
    code = value.toInt(&ok);
    return ok;
}

// A column present in the row, as text.
bool ReadPresent(const JsonValue &row, const QString &column, QString &text)
{
    const JsonValue &value = row.value(column);
    if (value.isEmpty())
        return false;
    text = value.toText();
    return true;
}

} // namespace

QString RecordColumnKey(int column)
{
    if (column < 0 || column >= RecordColumnCount)
        return QString();
    return QString::fromLatin1(Columns()[column].key);
}

namespace {

// Rows are one text line high. The hidden columns hold multi-line details;
// without this the rows would grow to fit text nobody sees.
class SingleLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(option.fontMetrics.height() + 6);
        return size;
    }
};

} // namespace

void SetupRecordList(QTreeWidget *list)
{
    list->setItemDelegate(new SingleLineDelegate(list));
    list->setColumnCount(RecordColumnCount);
    QStringList headers;
    for (const ColumnInfo &info : Columns())
        headers << QString::fromUtf8(info.header);
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSortingEnabled(false); // rows stay in server order until a header click
    QHeaderView *header = list->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setMinimumSectionSize(0);
    for (int column = 0; column < RecordColumnCount; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        if (!IsShown(column))
            list->setColumnWidth(column, 0);
    }
    SizeRecordColumns(list);
    list->installEventFilter(new ColumnSizer(list));
}

void SizeRecordColumns(QTreeWidget *list)
{
    for (int column = 0; column < RecordColumnCount; ++column) {
        if (IsShown(column))
            list->setColumnWidth(column, ShownWidth(list, column));
    }
}

QString RowDepartment(const QTreeWidgetItem *item)
{
    return item ? item->data(ColDepart, DepartmentRole).toString() : QString();
}

QString DepartmentCellText(const QString &departmentNum)
{
    // Department 0 is no particular department (its records are shared with
    // every department): like the details window, it shows no name. A number
    // that no department has is shown as sent, so it is not mistaken for 0.
    bool ok = false;
    const int number = departmentNum.trimmed().toInt(&ok);
    if (ok && number == 0)
        return DepartmentName(0);
    const QString name = ok ? DepartmentName(number) : QString();
    return name.isEmpty() ? departmentNum : name;
}

void RefreshDepartmentNames(QTreeWidget *list)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        const QVariant number = item->data(ColDepart, DepartmentRole);
        if (number.isValid())
            item->setText(ColDepart, DepartmentCellText(number.toString()));
    }
    if (list->columnWidth(ColDepart) > 0)
        list->setColumnWidth(ColDepart, qMax(list->columnWidth(ColDepart), ShownWidth(list, ColDepart)));
}

QString PaddedId(int id)
{
    const QString digits = QString::number(qAbs(qint64(id))).rightJustified(6, QLatin1Char('0'));
    return id < 0 ? QLatin1Char('-') + digits : digits;
}

QTreeWidgetItem *MakeRecordRow(const JsonValue &row)
{
    auto *item = new QTreeWidgetItem;
    QString text;
    int code = 0;

    if (ReadCode(row, QStringLiteral("ID"), code)) {
        item->setText(ColID, PaddedId(code));
        item->setData(ColID, RowTagRole, QString::number(code));
    }
    if (ReadPresent(row, QStringLiteral("name"), text))
        item->setText(ColName, text);
    if (ReadPresent(row, QStringLiteral("age"), text))
        item->setText(ColAge, text + QStringLiteral("岁"));
    if (ReadCode(row, QStringLiteral("sex"), code))
        item->setText(ColSex, SexName(code));
    if (ReadCode(row, QStringLiteral("type"), code))
        item->setText(ColType, PatientTypeName(code));
    if (ReadPresent(row, QStringLiteral("number"), text))
        item->setText(ColNumber, text);
    if (ReadPresent(row, QStringLiteral("zhenduan"), text))
        item->setText(ColDiagnosis, text);
    if (ReadPresent(row, QStringLiteral("docname"), text))
        item->setText(ColDoctor, text);
    if (ReadPresent(row, QStringLiteral("departmentnum"), text)) {
        item->setData(ColDepart, DepartmentRole, text);
        item->setText(ColDepart, DepartmentCellText(text));
    }
    if (ReadPresent(row, QStringLiteral("date"), text))
        item->setText(ColDate, text);
    if (ReadCode(row, QStringLiteral("addperson"), code))
        item->setText(ColAdder, AccountName(code));
    if (ReadPresent(row, QStringLiteral("changenum"), text))
        item->setText(ColChangeNum, text);
    if (ReadCode(row, QStringLiteral("secret"), code))
        item->setText(ColSecret, VisibilityName(code));
    if (ReadPresent(row, QStringLiteral("treetype"), text))
        item->setText(ColTreeType, text);
    if (ReadPresent(row, QStringLiteral("tag"), text))
        item->setText(ColTag, text);
    if (ReadPresent(row, QStringLiteral("addperson"), text))
        item->setText(ColAddNum, text);
    return item;
}

int FillRecordList(QTreeWidget *list, const QString &reply)
{
    const bool updates = list->updatesEnabled();
    list->setUpdatesEnabled(false);
    list->clear();

    const RowSet rows(reply);
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.count());
    for (int i = 1; i <= rows.count(); ++i)
        items.append(MakeRecordRow(rows.row(i)));
    list->addTopLevelItems(items);

    list->setUpdatesEnabled(updates);
    return int(items.size());
}

QString RowTag(const QTreeWidgetItem *item)
{
    return item ? item->data(ColID, RowTagRole).toString() : QString();
}

QTreeWidgetItem *SelectedRow(const QTreeWidget *list)
{
    if (!list)
        return nullptr;
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QString RecordVisibilityQuery(int edition, int accountNumber, int departmentNum)
{
    const QString N = QString::number(accountNumber);
    const QString D = QString::number(departmentNum);
    switch (edition) {
    case 0:
        return QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=") + N + QStringLiteral(")");
    case 1:
        return QStringLiteral("SELECT * FROM info WHERE (del=0 AND ((secret=1 AND (departmentnum=0 OR departmentnum=")
            + D + QStringLiteral(")) or (secret=0 AND addperson=") + N + QStringLiteral(")))");
    case 2:
        return QStringLiteral("SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR departmentnum=")
            + D + QStringLiteral(")) or (secret=0 AND addperson=") + N + QStringLiteral(")))");
    default:
        return QString();
    }
}

QString RecordVisibilityQuery()
{
    const SignedInAccount &account = CurrentAccount();
    const QString query = RecordVisibilityQuery(Edition(), account.number, account.departmentNum);
    if (query.isEmpty())
        std::exit(0); // no visibility rule for this edition: the program cannot list records
    return query;
}
