// State shared by all windows: the signed-in account, the fixed code tables,
// and the three lists loaded at sign-in (departments, accounts, tree rows).
#pragma once

#include <QString>
#include <QVector>

class QComboBox;

// The signed-in account; all 0 until a sign-in succeeds.
struct SignedInAccount
{
    int number = 0;        // account number
    int departmentNum = 0; // department ID, 0 = none
    int power = 0;         // 0 normal, 1 guest, 2 department administrator
};
SignedInAccount &CurrentAccount();

// The session the record server gave the signed-in account, when it signs
// users in itself; empty when it speaks the query-token protocol or before
// a sign-in. It stands where the query token stands in every request.
QString SessionKey();
void SetSessionKey(const QString &key);
bool HoldsSession();

struct DepartmentEntry
{
    int ID = 0;
    QString departname;
    QString code;
};

struct AccountEntry
{
    int ID = 0;
    QString docname;
    int departmentnum = 0;
    int number = 0;
    int power = 0;
};

// One row of the department's type tree; element 0 of the list is the loaded
// marker (ID 0 = not loaded, -1 = loaded).
struct TreeRow
{
    int ID = 0;
    int parentID = 0;
    QString typeName;
    QString tag;
    int del = 0;
};

// Lists indexed from 0. Element 0 of the department and account lists is an
// empty element; the server's rows are elements 1..n.
QVector<DepartmentEntry> &DepartmentList();
QVector<AccountEntry> &AccountList();
QVector<TreeRow> &TreeRows();

// Replaces elements 1..n of a list with the given rows; no rows leaves the
// list as it was.
void FillDepartmentList(const QVector<DepartmentEntry> &rows);
void FillAccountList(const QVector<AccountEntry> &rows);

// Resets the tree rows to the loaded marker alone (not loaded).
void ResetTreeRows();

// Forgets the signed-in account, its session and the loaded lists (start of
// a new run).
void ResetSharedState();

// Code tables, indexed 0..2. Code-to-text outside 0..2 gives the empty text;
// text-to-code gives the first exact match from 0 upward, no match gives 0.
QString SexName(int code);
QString PatientTypeName(int code);
QString VisibilityName(int code);
int SexCode(const QString &text);
int PatientTypeCode(const QString &text);
int VisibilityCode(const QString &text);

// List lookups: the first match from element 0 upward.
QString DepartmentName(int departmentId); // no match: empty text
QString AccountName(int accountNumber);   // no match: "未知"

// Combo fillers: each clears the combo first.
void FillSexCombo(QComboBox *combo);
void FillPatientTypeCombo(QComboBox *combo);
void FillAccountCombo(QComboBox *combo);
void FillVisibilityCombo(QComboBox *combo); // items offered by the edition
