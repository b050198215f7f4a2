// The numeric value of a typed text, as the record windows read their
// number fields, list tags and favourites: leading blanks are skipped, then an
// optional sign and digits with at most one decimal point are read; reading
// stops at the first other character, and a text without a number gives 0
// ("5a" → 5, " 42岁" → 42, "" → 0, "x" → 0, "1.5" → 1.5).
#pragma once

#include <QString>

double NumericValue(const QString &text);

// The same, with the fraction dropped and clamped to the 32-bit range.
int NumericInt(const QString &text);

// A numeric value written back as text: "30", "1.5", "0.5".
QString NumberText(double value);
