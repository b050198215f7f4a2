// The demo data set: departments, a three-level type tree with deleted
// types, normal, guest and administrator accounts, forum members whose uid
// is the account number (plus one without an archive account), about 60
// records over the last 90 days at all three visibility levels, some
// classified, some with generated JPEG images.
#pragma once

#include <QString>
#include <QStringList>

class ArchiveAdmin;

namespace DemoData {

// Loads the set; returns false with a reason. 'summary' receives the lines
// describing the accounts and their passwords.
bool load(ArchiveAdmin &admin, QStringList *summary, QString *error);

} // namespace DemoData
