// Splits a statement of the client's SQL language into tokens, MySQL style:
// keywords and names in any case, numbers bare, string literals in single or
// double quotes with the backslash escapes of MySQL.
#pragma once

#include <QList>
#include <QString>

namespace gateway {

enum class TokenType {
    Word,   // keyword or name: letters, digits, '_' and '$', not starting with a digit
    Number, // digits, optionally with one '.' and more digits
    String, // quoted text, escapes already resolved
    Symbol, // one of = <> != < <= > >= ( ) , * + - ;
    End,
};

struct Token
{
    TokenType type = TokenType::End;
    QString text; // word as written, number digits, string value or symbol
    qsizetype offset = 0;

    bool isWord(const char *keyword) const;
    bool isSymbol(const char *symbol) const;
};

struct LexResult
{
    QList<Token> tokens; // always ends with one End token when ok
    QString error;       // empty when ok; a fixed reason otherwise
};

LexResult Lex(const QString &statement);

} // namespace gateway
