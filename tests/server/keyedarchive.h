// A server's archive whose rows a test names by key ("R1", "I1", "B1"):
// statements written with "{R1}" get the row IDs, and the operator key
// reads everything a statement could change, to show that a refused or
// blind statement changed nothing.
#pragma once

#include <QHash>
#include <QString>

#include <memory>

#include "support/serverlauncher.h"
#include "support/teststatements.h"

class KeyedArchive
{
protected:
    std::unique_ptr<ServerLauncher> m_server;
    QHash<QString, qint64> m_ids; // "R1", "I1", "B1", ... -> row ID

    // "{R1}" and the like replaced by the row IDs.
    QString expand(QString text) const
    {
        for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it)
            text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), QString::number(it.value()));
        return text;
    }

    // A statement of the operator key (no account rules).
    QString op(const QString &sql) const { return TestArchive::Statement(*m_server, expand(sql)); }

    // Every row of every archive table, read with the operator key.
    QString snapshot() const
    {
        QString all;
        for (const char *table : {"info", "doctor", "bone", "saveimg", "department"})
            all += op(QStringLiteral("SELECT * FROM %1 WHERE ID>0 ORDER BY ID").arg(QLatin1String(table))) + u'\n';
        return all;
    }
};
