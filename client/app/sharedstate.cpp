/*
 * Keeps all shared state in one function-local Shared object reached through s(), and the
 * accessors hand out references to its parts. The code tables are constant string lists in which a
 * code is an index. Lookups, code conversion and combo filling read these tables and lists.
 * ResetSharedState and ResetTreeRows restore the object's starting values.
 */
#include "app/sharedstate.h"

#include "app/appglobals.h"

#include <QComboBox>
#include <QStringList>

namespace {

struct Shared
{
    SignedInAccount account;
    QString sessionKey;
    QVector<DepartmentEntry> departments;
    QVector<AccountEntry> accounts;
    // The tree rows start with the loaded marker alone, ID 0, meaning not loaded.
    QVector<TreeRow> treeRows{TreeRow{}};
};

Shared &s()
{
    static Shared shared;
    return shared;
}

const QStringList &SexTable()
{
    static const QStringList table{QString(), QStringLiteral("男"), QStringLiteral("女")};
    return table;
}

const QStringList &PatientTypeTable()
{
    static const QStringList table{QString(), QStringLiteral("住院"), QStringLiteral("门诊")};
    return table;
}

const QStringList &VisibilityTable()
{
    static const QStringList table{QStringLiteral("个人"), QStringLiteral("科室"),
                                   QStringLiteral("全部")};
    return table;
}

QString NameOf(const QStringList &table, int code)
{
    // The range check means -1 or 3 give the empty text.
    return code >= 0 && code < table.size() ? table.at(code) : QString();
}

int CodeOf(const QStringList &table, const QString &text)
{
    const int index = table.indexOf(text);
    // No match gives 0, which for sex and patient type is the empty entry and for visibility is
    // "个人".
    return index < 0 ? 0 : index;
}

template <typename Entry>
void FillList(QVector<Entry> &list, const QVector<Entry> &rows)
{
    if (rows.isEmpty())
        return;
    // Element 0 is reset to an empty entry before the rows are appended, so 3 rows give a list of
    // 4.
    list.resize(1);
    list[0] = Entry{};
    list += rows;
}

void FillCombo(QComboBox *combo, const QStringList &items)
{
    if (!combo)
        return;
    combo->clear();
    combo->addItems(items);
}

} // namespace

SignedInAccount &CurrentAccount()
{
    return s().account;
}

QString SessionKey()
{
    return s().sessionKey;
}

void SetSessionKey(const QString &key)
{
    s().sessionKey = key;
}

bool HoldsSession()
{
    return !s().sessionKey.isEmpty();
}

QVector<DepartmentEntry> &DepartmentList()
{
    return s().departments;
}

QVector<AccountEntry> &AccountList()
{
    return s().accounts;
}

QVector<TreeRow> &TreeRows()
{
    return s().treeRows;
}

void FillDepartmentList(const QVector<DepartmentEntry> &rows)
{
    FillList(s().departments, rows);
}

void FillAccountList(const QVector<AccountEntry> &rows)
{
    FillList(s().accounts, rows);
}

void ResetTreeRows()
{
    s().treeRows = QVector<TreeRow>{TreeRow{}};
}

void ResetSharedState()
{
    // Assigning a default Shared clears the account, the session and the lists, and restores the
    // tree marker.
    s() = Shared{};
}

QString SexName(int code)
{
    return NameOf(SexTable(), code);
}

QString PatientTypeName(int code)
{
    return NameOf(PatientTypeTable(), code);
}

QString VisibilityName(int code)
{
    return NameOf(VisibilityTable(), code);
}

int SexCode(const QString &text)
{
    return CodeOf(SexTable(), text);
}

int PatientTypeCode(const QString &text)
{
    return CodeOf(PatientTypeTable(), text);
}

int VisibilityCode(const QString &text)
{
    return CodeOf(VisibilityTable(), text);
}

QString DepartmentName(int departmentId)
{
    for (const DepartmentEntry &entry : s().departments) {
        // Element 0 has ID 0 and an empty name, so once the list is filled, department 0 gives
        // empty text.
        if (entry.ID == departmentId)
            return entry.departname;
    }
    return QString();
}

QString AccountName(int accountNumber)
{
    for (const AccountEntry &entry : s().accounts) {
        // Likewise, once the list is filled, account number 0 matches element 0 and gives empty
        // text, not "未知".
        if (entry.number == accountNumber)
            return entry.docname;
    }
    return QStringLiteral("未知");
}

void FillSexCombo(QComboBox *combo)
{
    FillCombo(combo, SexTable());
}

void FillPatientTypeCombo(QComboBox *combo)
{
    FillCombo(combo, PatientTypeTable());
}

void FillAccountCombo(QComboBox *combo)
{
    QStringList names;
    // When the list is filled, the combo's first item is the empty name of element 0.
    for (const AccountEntry &entry : s().accounts)
        names << entry.docname;
    FillCombo(combo, names);
}

void FillVisibilityCombo(QComboBox *combo)
{
    // Personal offers level 0, department 0..1, hospital 0..2.
    const int levels = qBound(1, Edition() + 1, 3);
    // Edition 0 gives 1 level ("个人") and edition 2 gives 3; out-of-range editions are clamped to
    // 1..3 levels.
    FillCombo(combo, VisibilityTable().mid(0, levels));
}
