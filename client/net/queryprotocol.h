// What goes over the wire to the query scripts: the query text (token then
// one statement), the reply words, and the two escapings for values placed
// inside statements.
#pragma once

#include <QString>

// What stands in front of every statement: the session key while the
// signed-in account holds a session, otherwise the query token.
QString RequestKey();

// The request key immediately followed by the statement: the whole POST body.
QString QueryText(const QString &statement);

// Reply words a script answers instead of JSON rows.
enum class ReplyWord {
    None,        // not a reply word (JSON rows or anything else)
    NoResult,    // "noresult": a SELECT matched no row
    New,         // "new" followed by the ID of the inserted row
    AddError,    // "adderror"
    UpdateOk,    // "updateok"
    UpdateError, // "updateerror"
};

// Whole-text, case-sensitive compares; "new" only needs to be the first three
// characters.
ReplyWord ReplyWordOf(const QString &reply);
bool IsReplyWord(const QString &reply);
// The ID after "new": the decimal number its leading digits form; 0 when
// nothing (or no number) follows, and for a reply that is not "new...".
int NewIdOf(const QString &reply);

// Free text placed inside single quotes: a backslash before every backslash,
// then before every single quote, then before every double quote.
QString SqlTextEscape(const QString &text);
// Search text placed between "%" signs in LIKE conditions: SqlTextEscape,
// then a backslash before every "%".
QString SqlPatternEscape(const QString &text);
