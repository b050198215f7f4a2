// Steps both sign-in windows share: reading the department and account
// lists from their replies, and opening the window the account's power gets.
#pragma once

#include "app/sharedstate.h"

#include <QString>
#include <QVector>

// The rows of a department reply (columns ID, departname, code).
QVector<DepartmentEntry> DepartmentRowsOf(const QString &reply);
// The rows of an account reply (columns ID, docname, departmentnum, number, power).
QVector<AccountEntry> AccountRowsOf(const QString &reply);

// Opens the window of the signed-in account: administrators (2) the
// administrator window, normal accounts (0) the main window, guests (1) and
// any unknown power the main window in read-only form.
void OpenWindowForSignedInAccount();
