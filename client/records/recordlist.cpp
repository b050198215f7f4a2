/*
 * Sets up and fills the record table. A table of sixteen columns gives each column's key, header
 * and whether it starts visible, and SetupRecordList turns that into headers and widths.
 * FillRecordList then replaces every row with those parsed from a server reply, each built by
 * MakeRecordRow. The ID cell keeps the record number under RowTagRole, which RowTag reads back
 * from a row such as the one SelectedRow returns. RecordVisibilityQuery builds the SELECT that
 * decides which records the signed-in account may list.
 */
#include "records/recordlist.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "codec/jsonvalue.h"
#include "net/rowreader.h"

#include <QHeaderView>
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

// Indexed by column number, so the order of the entries is the order of the columns on screen. The
// keys here are what RecordColumnKey returns; MakeRecordRow reads some cells from different reply
// fields (for example "zhenduan" for the diagnosis column).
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

// Widths of the shown columns, in pixels.
int ShownWidth(int column)
{
    switch (column) {
    case ColID: return 70;
    case ColName: return 80;
    case ColAge: return 50;
    case ColSex: return 45;
    case ColType: return 50;
    case ColNumber: return 100;
    case ColDiagnosis: return 200;
    case ColDepart: return 50;
    case ColDate: return 95;
    default: return 80;
    }
}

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
    // A negative or too large column gives an empty key rather than reading past the table.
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
        // Only the height is overridden; the width still comes from the base delegate. With this,
        // every row has the same height as uniform row heights require.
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
    // Without a zero minimum the header would widen the hidden columns, whose width is set to 0
    // below, back to its minimum section size.
    header->setMinimumSectionSize(0);
    for (int column = 0; column < RecordColumnCount; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        list->setColumnWidth(column, Columns()[column].shown ? ShownWidth(column) : 0);
    }
}

QString PaddedId(int id)
{
    // Widening to qint64 before qAbs keeps the most negative int from overflowing. Worked example:
    // 42 gives "000042", -7 gives "-000007", and 1234567 stays "1234567" because rightJustified
    // pads but never truncates.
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
        // The tag is the plain number without padding, for example "42" for the cell "000042". A
        // row whose ID is missing or not numeric gets no tag, so RowTag returns an empty string
        // for it.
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
    if (ReadPresent(row, QStringLiteral("departmentnum"), text))
        item->setText(ColDepart, text);
    if (ReadPresent(row, QStringLiteral("date"), text))
        item->setText(ColDate, text);
    // The same "addperson" field fills two cells: here through AccountName, and below as raw text
    // in ColAddNum.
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
    // Repainting is paused while the whole list is rebuilt, and the earlier setting is restored
    // afterwards rather than forced on.
    const bool updates = list->updatesEnabled();
    list->setUpdatesEnabled(false);
    list->clear();

    const RowSet rows(reply);
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.count());
    // Rows are numbered from 1, as RowSet::row is used everywhere here; an empty reply leaves the
    // list cleared and returns 0.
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
    // With single selection the first selected item is the only one. No selection gives nullptr.
    return selected.isEmpty() ? nullptr : selected.first();
}

QString RecordVisibilityQuery(int edition, int accountNumber, int departmentNum)
{
    const QString N = QString::number(accountNumber);
    const QString D = QString::number(departmentNum);
    // Worked example for account 12 in department 3: edition 0 lists only rows added by 12.
    // Edition 1 also lists secret=1 rows of department 3 or of department 0. Edition 2 further
    // adds every secret=2 row. In each case rows with del other than 0 are left out.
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
