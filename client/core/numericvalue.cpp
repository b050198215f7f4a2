/*
 * Reads a leading number from text by hand, gives it clamped as an int, and writes doubles back as
 * short text.
 */
#include "core/numericvalue.h"

#include <cmath>
#include <limits>

double NumericValue(const QString &text)
{
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size && (text.at(pos) == QLatin1Char(' ') || text.at(pos) == QLatin1Char('\t')))
        ++pos;

    double sign = 1.0;
    if (pos < size && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        if (text.at(pos) == QLatin1Char('-'))
            sign = -1.0;
        ++pos;
    }

    double value = 0.0;
    double scale = 0.0; // 0 before the decimal point, then 0.1, 0.01, ...
    for (; pos < size; ++pos) {
        const char16_t c = text.at(pos).unicode();
        // A second decimal point ends the number, so "1.2.3" reads as 1.2.
        if (c == u'.' && scale == 0.0) {
            scale = 0.1;
        } else if (c >= u'0' && c <= u'9') {
            if (scale == 0.0) {
                value = value * 10.0 + double(c - u'0');
            } else {
                // Each fraction digit is added at its place value, so "1.25" gives 1 + 0.2 + 0.05.
                value += double(c - u'0') * scale;
                scale /= 10.0;
            }
        } else {
            break;
        }
    }
    return sign * value;
}

int NumericInt(const QString &text)
{
    const double value = std::trunc(NumericValue(text));
    // Clamping first keeps the cast within int's range; "99999999999" gives the int maximum.
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

QString NumberText(double value)
{
    if (value == 0.0)
        return QStringLiteral("0"); // never "-0"
    // Fifteen significant digits let a sum such as 0.1 + 0.2 print as "0.3".
    return QString::number(value, 'g', 15);
}
