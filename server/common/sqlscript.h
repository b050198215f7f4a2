// The statements of an SQL script as the schema scripts are written: a
// statement ends with a ';' at the end of a line, lines starting with "--"
// are comments and empty lines are skipped. A ';' inside a line (in a string
// literal or a trigger body) does not end the statement; text after the last
// statement that has no closing ';' is not a statement and is dropped.
#pragma once

#include <QString>
#include <QStringList>

// Each statement trimmed and without its closing ';', in script order.
QStringList SplitSqlScript(const QString &script);
