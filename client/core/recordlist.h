// The record list: the sixteen columns in which the main window lists records
// (most of them hidden, carrying the record for the other windows), filling it
// from a reply, reading its selected row, and the record-visibility query that
// every record list query begins with.
#pragma once

#include <QString>
#include <qnamespace.h>

class QTreeWidget;
class QTreeWidgetItem;

// Columns of the record list. Column 0 is the row's text; sub-item k is
// column k (sub-item 9 the date, 10 the adder's name, 12 the visibility
// text, 14 the details, 15 the adder's account number).
enum RecordColumn : int {
    ColID = 0,        // "ID": record ID padded to six digits
    ColName = 1,      // "姓名"
    ColAge = 2,       // "年龄": age followed by "岁"
    ColSex = 3,       // "性别": sex text
    ColType = 4,      // "类型": patient type text
    ColNumber = 5,    // "病案号": case number
    ColDiagnosis = 6, // "诊断": zhenduan
    ColDoctor = 7,    // "医生" (hidden): docname
    ColDepart = 8,    // "科室": the department's name; its number is item data (DepartmentRole)
    ColDate = 9,      // "日期"
    ColAdder = 10,    // "添加者" (hidden): AccountName of addperson
    ColChangeNum = 11,// "changnum" (hidden)
    ColSecret = 12,   // "secret" (hidden): visibility text
    ColTreeType = 13, // "treetype" (hidden): classification text
    ColTag = 14,      // "tag" (hidden): free-text details
    ColAddNum = 15,   // "addnum" (hidden): addperson
    RecordColumnCount = 16
};

// Keys of the columns, in column order ("ID", "name", ... "addnum").
QString RecordColumnKey(int column);

// The row tag (the record ID, unpadded) is item data of column 0 in this role.
inline constexpr int RowTagRole = Qt::UserRole;
// The record's department number (departmentnum as sent, as text) is item
// data of the "科室" column in this role; the cell shows the department's name.
inline constexpr int DepartmentRole = Qt::UserRole + 1;

// Sets up a report-style list with the sixteen columns: headers, hidden
// columns at zero width, no tree decoration, single selection, unsorted.
// The shown columns are as wide as their widest expected text in the list's
// font, and follow the font when it changes.
void SetupRecordList(QTreeWidget *list);

// Sets the widths of the shown columns from the list's font: each fits its
// header and the widest text it is expected to hold (a date, a six-digit ID,
// a diagnosis of 16 characters, the longest department name).
void SizeRecordColumns(QTreeWidget *list);

// The department number of a row as sent by the server (empty for no row or
// when the reply had none).
QString RowDepartment(const QTreeWidgetItem *item);
// The text shown in the "科室" column for a department number: the
// department's name; empty for department 0 (no particular department), as
// in the details window; the number itself when no department has it.
QString DepartmentCellText(const QString &departmentNum);
// Shows the department names again in every row, after the department list
// has been (re)loaded.
void RefreshDepartmentNames(QTreeWidget *list);

// The record ID padded with leading zeros to at least six digits (42 → "000042").
QString PaddedId(int id);

// One list row for one reply row (a JSON object). Each cell is filled on its
// own: a missing column or a code outside its table leaves that cell empty.
class JsonValue;
QTreeWidgetItem *MakeRecordRow(const JsonValue &row);

// Clears the list and fills it from a SELECT reply in reply order, in one
// go with updates off. A reply that is not a row set gives no rows. Returns
// the number of rows.
int FillRecordList(QTreeWidget *list, const QString &reply);

// The tag text of a row (empty for no row).
QString RowTag(const QTreeWidgetItem *item);

// The list's selected row, or null when no row is selected.
QTreeWidgetItem *SelectedRow(const QTreeWidget *list);

// The record-visibility query of an edition for account N of department D;
// empty for an edition code other than 0, 1, 2.
QString RecordVisibilityQuery(int edition, int accountNumber, int departmentNum);
// The same for the running edition and the signed-in account. For an
// unknown edition code the program ends at once.
QString RecordVisibilityQuery();
