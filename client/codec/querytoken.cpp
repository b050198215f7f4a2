/*
 * Joins fixed-size end pieces of three texts into one token.
 */
#include "codec/querytoken.h"

QString CutQueryToken(const QString &text1, const QString &text2, const QString &text3)
{
    return text1.left(3) + text2.right(4) + text3.right(5);
}
