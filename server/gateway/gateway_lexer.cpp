#include "gateway/gateway_lexer.h"

#include "gateway/gateway_reasons.h"

namespace gateway {

bool Token::isWord(const char *keyword) const
{
    return type == TokenType::Word
        && text.compare(QLatin1StringView(keyword), Qt::CaseInsensitive) == 0;
}

bool Token::isSymbol(const char *symbol) const
{
    return type == TokenType::Symbol && text == QLatin1StringView(symbol);
}

namespace {

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isWordStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '$';
}

bool isWordChar(QChar c)
{
    return isWordStart(c) || isDigit(c);
}

// The character a MySQL backslash escape stands for. "\%" and "\_" keep their
// backslash so that a LIKE pattern still sees an escaped wildcard; any other
// escaped character stands for itself.
QString unescape(QChar c)
{
    switch (c.unicode()) {
    case '0': return QString(QChar(u'\0'));
    case 'b': return QStringLiteral("\b");
    case 'n': return QStringLiteral("\n");
    case 'r': return QStringLiteral("\r");
    case 't': return QStringLiteral("\t");
    case 'Z': return QString(QChar(u'\x1a'));
    case '%': return QStringLiteral("\\%");
    case '_': return QStringLiteral("\\_");
    default: return QString(c);
    }
}

class Lexer
{
public:
    explicit Lexer(const QString &text) : s(text) {}

    LexResult run()
    {
        LexResult result;
        while (true) {
            while (pos < s.size() && isSpace(s.at(pos)))
                ++pos;
            if (pos >= s.size())
                break;
            Token token;
            token.offset = pos;
            const QString error = next(token);
            if (!error.isEmpty()) {
                result.error = error;
                result.tokens.clear();
                return result;
            }
            result.tokens.append(std::move(token));
        }
        Token end;
        end.offset = s.size();
        result.tokens.append(end);
        return result;
    }

private:
    QChar at(qsizetype i) const { return i < s.size() ? s.at(i) : QChar(); }

    QString next(Token &token)
    {
        const QChar c = s.at(pos);
        const QChar n = at(pos + 1);
        if (c == u'#' || (c == u'-' && n == u'-') || (c == u'/' && n == u'*'))
            return QLatin1StringView(reason::Comment);
        if (c == u'\'' || c == u'"')
            return quoted(token, c);
        if (isDigit(c))
            return number(token);
        if (isWordStart(c)) {
            const qsizetype start = pos;
            while (pos < s.size() && isWordChar(s.at(pos)))
                ++pos;
            token.type = TokenType::Word;
            token.text = s.mid(start, pos - start);
            return {};
        }
        static const char *const twoChar[] = {"<>", "<=", ">=", "!="};
        for (const char *sym : twoChar) {
            if (c == QLatin1Char(sym[0]) && n == QLatin1Char(sym[1])) {
                token.type = TokenType::Symbol;
                token.text = QLatin1StringView(sym);
                pos += 2;
                return {};
            }
        }
        if (QStringView(u"=<>(),*+-;").contains(c)) {
            token.type = TokenType::Symbol;
            token.text = QString(c);
            ++pos;
            return {};
        }
        return QLatin1StringView(reason::Syntax);
    }

    QString number(Token &token)
    {
        const qsizetype start = pos;
        while (pos < s.size() && isDigit(s.at(pos)))
            ++pos;
        if (at(pos) == u'.' && isDigit(at(pos + 1))) {
            ++pos;
            while (pos < s.size() && isDigit(s.at(pos)))
                ++pos;
        }
        // "12abc", "1e5", "0x1F", "1.2.3": not numbers of this language.
        if (pos < s.size() && (isWordChar(s.at(pos)) || s.at(pos) == u'.'))
            return QLatin1StringView(reason::Syntax);
        token.type = TokenType::Number;
        token.text = s.mid(start, pos - start);
        return {};
    }

    QString quoted(Token &token, QChar quote)
    {
        ++pos;
        // Never a null QString: Qt Sql binds a null string as NULL, and ''
        // must reach the database as an empty text.
        QString value = QLatin1StringView("");
        while (pos < s.size()) {
            const QChar c = s.at(pos);
            if (c == u'\\') {
                if (pos + 1 >= s.size())
                    break;
                value += unescape(s.at(pos + 1));
                pos += 2;
            } else if (c == quote) {
                if (at(pos + 1) == quote) {
                    value += quote;
                    pos += 2;
                } else {
                    ++pos;
                    token.type = TokenType::String;
                    token.text = value;
                    return {};
                }
            } else {
                value += c;
                ++pos;
            }
        }
        return QLatin1StringView(reason::Unterminated);
    }

    const QString &s;
    qsizetype pos = 0;
};

} // namespace

LexResult Lex(const QString &statement)
{
    return Lexer(statement).run();
}

} // namespace gateway
