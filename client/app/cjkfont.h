// Fonts for Chinese text: a named family followed by installed CJK
// fallbacks, so that text stays readable where the family (e.g. "宋体") is
// missing, while the font keeps the name it was given.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The family followed by the CJK fallback families.
QStringList CjkFamiliesFor(const QString &family);

// A font of the family and point size with the CJK fallbacks.
QFont CjkFont(const QString &family, qreal pointSize, bool bold = false);
