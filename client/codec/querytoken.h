// The query token every request to the record server carries: the client
// builds it from the three token texts of its build configuration, and the
// server expects the same token unless it is given another.
#pragma once

#include <QString>

// The leftmost 3 characters of the first text, the rightmost 4 of the
// second and the rightmost 5 of the third, in that order; a text shorter
// than its share gives all it has.
QString CutQueryToken(const QString &text1, const QString &text2, const QString &text3);
