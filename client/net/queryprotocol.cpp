/*
 * Builds a query's POST body as the request key followed by the statement. It sorts the short
 * words a script sends in place of JSON rows and reads the inserted row's ID out of a "new" reply.
 * It also escapes values placed inside quoted statements.
 */
#include "net/queryprotocol.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"

#include <limits>

QString RequestKey()
{
    return HoldsSession() ? SessionKey() : QueryToken();
}

QString QueryText(const QString &statement)
{
    return RequestKey() + statement;
}

ReplyWord ReplyWordOf(const QString &reply)
{
    if (reply == QLatin1String("noresult"))
        return ReplyWord::NoResult;
    if (reply == QLatin1String("adderror"))
        return ReplyWord::AddError;
    if (reply == QLatin1String("updateok"))
        return ReplyWord::UpdateOk;
    if (reply == QLatin1String("updateerror"))
        return ReplyWord::UpdateError;
    if (reply.startsWith(QLatin1String("new")))
        return ReplyWord::New;
    return ReplyWord::None;
}

bool IsReplyWord(const QString &reply)
{
    return ReplyWordOf(reply) != ReplyWord::None;
}

int NewIdOf(const QString &reply)
{
    if (ReplyWordOf(reply) != ReplyWord::New)
        return 0;
    // The ID is built in 64 bits so the check against the int maximum runs before the value can
    // wrap.
    qint64 id = 0;
    // Digits start after the three letters of "new". For example, "new42x" reads 4, then 42, and
    // stops at "x", giving 42. A bare "new" gives 0.
    for (qsizetype i = 3; i < reply.size(); ++i) {
        const char16_t c = reply.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        id = id * 10 + (c - u'0');
        if (id > std::numeric_limits<int>::max())
            return 0; // no row ID is that large: treat it as no number
    }
    return static_cast<int>(id);
}

QString SqlTextEscape(const QString &text)
{
    QString escaped = text;
    // Backslashes first, so the ones put before quotes are not doubled again.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return escaped;
}

QString SqlPatternEscape(const QString &text)
{
    QString escaped = SqlTextEscape(text);
    // This runs after SqlTextEscape so that the backslash put before "%" is not doubled again.
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    return escaped;
}
