#include "signin/signinsteps.h"

#include "net/rowreader.h"
#include "records/frmmain.h"
#include "signin/frmadmin.h"

QVector<DepartmentEntry> DepartmentRowsOf(const QString &reply)
{
    const RowSet rows(reply);
    QVector<DepartmentEntry> departments;
    departments.reserve(rows.count());
    for (int i = 1; i <= rows.count(); ++i) {
        DepartmentEntry entry;
        ReadInt(rows.row(i), QStringLiteral("ID"), entry.ID);
        ReadText(rows.row(i), QStringLiteral("departname"), entry.departname);
        ReadText(rows.row(i), QStringLiteral("code"), entry.code);
        departments << entry;
    }
    return departments;
}

QVector<AccountEntry> AccountRowsOf(const QString &reply)
{
    const RowSet rows(reply);
    QVector<AccountEntry> accounts;
    accounts.reserve(rows.count());
    for (int i = 1; i <= rows.count(); ++i) {
        AccountEntry entry;
        ReadInt(rows.row(i), QStringLiteral("ID"), entry.ID);
        ReadText(rows.row(i), QStringLiteral("docname"), entry.docname);
        ReadInt(rows.row(i), QStringLiteral("departmentnum"), entry.departmentnum);
        ReadInt(rows.row(i), QStringLiteral("number"), entry.number);
        ReadInt(rows.row(i), QStringLiteral("power"), entry.power);
        accounts << entry;
    }
    return accounts;
}

void OpenWindowForSignedInAccount()
{
    const int power = CurrentAccount().power;
    if (power == 2) {
        (new frmAdmin)->show();
        return;
    }
    auto *main = new frmMain;
    if (power != 0)
        main->SetReadOnly(true);
    main->showMaximized();
}
