/*
 * Builds fonts for Chinese text whose family list is the requested family followed by CJK fallback
 * families.
 */
#include "app/cjkfont.h"

QStringList CjkFamiliesFor(const QString &family)
{
    static const QStringList fallbacks{QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                                       QStringLiteral("Noto Sans CJK SC")};
    QStringList families{family};
    // A fallback equal to the family is skipped so it is not listed twice: "SimSun" gives three
    // families, "宋体" gives four.
    for (const QString &fallback : fallbacks) {
        if (fallback != family)
            families << fallback;
    }
    return families;
}

QFont CjkFont(const QString &family, qreal pointSize, bool bold)
{
    QFont font(family);
    font.setFamilies(CjkFamiliesFor(family));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
