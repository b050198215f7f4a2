/*
 * Edits the comma-joined favourites text in place and turns it into statements. Adding compares
 * each element's numeric value with the ID, and removing cuts the ID out between commas. The list
 * query is built only from parsed integers, while the update statement carries the escaped text.
 */
#include "records/favourites.h"

#include "net/queryprotocol.h"
#include "core/numericvalue.h"

#include <QStringList>

FavouriteAddResult AddFavouriteId(QString &text, int id)
{
    if (id <= 0)
        return FavouriteAddResult::Ignored;
    const QString idText = QString::number(id);
    if (text.isEmpty()) {
        text = idText;
        return FavouriteAddResult::Added;
    }
    const QStringList elements = text.split(QLatin1Char(','));
    for (const QString &element : elements) {
        if (NumericValue(element) == double(id))
            return FavouriteAddResult::AlreadyThere;
    }
    text += QLatin1Char(',') + idText;
    return FavouriteAddResult::Added;
}

bool RemoveFavouriteId(QString &text, int id)
{
    if (id <= 0 || text.isEmpty())
        return false;
    const QString idText = QString::number(id);
    // With one element the text is cleared only when it equals the ID, yet true is returned either
    // way.
    if (!text.contains(QLatin1Char(','))) {
        if (NumericValue(text) == double(id))
            text.clear();
        return true;
    }
    // Framing with commas lets the first and last elements match ",ID," too. For example, removing
    // 12 from "5,12,7" gives ",5,7," and then "5,7". This match is by text, not by numeric value.
    QString framed = QLatin1Char(',') + text + QLatin1Char(',');
    framed.replace(QLatin1Char(',') + idText + QLatin1Char(','), QStringLiteral(","));
    text = framed.mid(1, framed.size() - 2);
    return true;
}

QList<int> FavouriteIds(const QString &text)
{
    QList<int> ids;
    // SkipEmptyParts drops the empties of ",," or a trailing comma, and trimming lets " 12"
    // through, while toInt rejects anything else.
    const QStringList elements = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &element : elements) {
        bool ok = false;
        const int id = element.trimmed().toInt(&ok);
        if (ok)
            ids.append(id);
    }
    return ids;
}

QString FavouritesListQuery(const QString &visibilityQuery, const QString &text)
{
    const QList<int> ids = FavouriteIds(text);
    if (ids.isEmpty())
        return QString();
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    const QString list = parts.join(QLatin1Char(','));
    // The same list fills IN() and FIND_IN_SET, so rows come back in stored order, oldest
    // favourite first.
    return visibilityQuery + QStringLiteral(" AND ID IN(") + list + QStringLiteral(") order by FIND_IN_SET(ID,'")
        + list + QStringLiteral("')");
}

QString FavouritesUpdateStatement(const QString &text, int accountNumber)
{
    return QStringLiteral("UPDATE doctor SET favorite='") + SqlTextEscape(text) + QStringLiteral("' WHERE number=")
        + QString::number(accountNumber);
}
