/*
 * Splits an SQL script into statements at lines ending in ';', skipping blank lines and lines
 * starting with "--".
 */
#include "common/sqlscript.h"

QStringList SplitSqlScript(const QString &script)
{
    QStringList statements;
    QString current;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("--")) || trimmed.isEmpty())
            continue;
        current += line + QLatin1Char('\n');
        if (!trimmed.endsWith(QLatin1Char(';')))
            continue;
        // chopped(1) drops the closing ';'; any text after the last such line never becomes a
        // statement.
        statements << current.trimmed().chopped(1);
        current.clear();
    }
    return statements;
}
