// LIKE as the SQLite back end evaluates it ("text LIKE pattern [ESCAPE e]"):
// '%' matches any run of characters, '_' one character, ASCII letters match
// either case and every other character only itself. Texts and patterns
// are UTF-8 bytes, read one character at a time (a byte that starts no
// well-formed sequence counts as one character).
//
// The general matcher backtracks to the last '%' only: at most pattern
// length × text length steps, never the exponential search of a recursive
// matcher, and it stops at the caller's deadline.
//
// Searches are nearly all of one form, '%text%' (every field of the search
// window, browse by type). A pattern of that form is looked for as bytes
// (a skip search over the text), which answers at once where the text is
// found; where it is not, the text is checked to be well-formed UTF-8, in
// which case the answer is "no" as well, and only a text that is not
// well-formed goes through the general matcher. The answer is always the
// general matcher's.
#pragma once

#include <QtGlobal>

#include <array>
#include <string>
#include <vector>

namespace LikeMatch {

// One character of UTF-8 at 'p', moving 'p' past it (a stray byte counts
// as one character).
char32_t ReadChar(const unsigned char *&p, const unsigned char *end);

// The steady clock in nanoseconds, the unit of a Clock's deadline.
qint64 SteadyNowNs();

// The deadline of the statement a match runs for: steady-clock ns, 0 for
// none. 'expired' is set when a match stops at it.
struct Clock
{
    const qint64 *deadline;
    bool *expired;
};

enum class Result { No, Yes, Expired };

class Pattern
{
public:
    Pattern(const unsigned char *pattern, const unsigned char *end, bool hasEscape, char32_t escape);

    bool hasEscape() const { return m_hasEscape; }
    char32_t escape() const { return m_escape; }
    // Whether the pattern is of the form '%text%' and searched as bytes.
    bool isLiteralSearch() const { return m_literalSearch; }

    Result match(const unsigned char *text, const unsigned char *end, const Clock &clock) const;
    // The general matcher alone, for any pattern (the reference for the
    // byte search).
    Result matchGeneral(const unsigned char *text, const unsigned char *end, const Clock &clock) const;

private:
    enum Kind : quint8 { Char, One, Any };
    struct Item
    {
        Kind kind;
        char32_t c; // Char: the character, ASCII letters in lower case
    };
    Result findLiteral(const unsigned char *text, const unsigned char *end, const Clock &clock) const;

    std::vector<Item> m_items;
    char32_t m_escape = 0;
    bool m_hasEscape = false;
    bool m_matchesNothing = false; // ends in a lone escape character, as SQLite reads it
    // '%text%': the text's characters in well-formed UTF-8, ASCII letters
    // in lower case, and the skip distance of each (lower-cased) byte.
    bool m_literalSearch = false;
    bool m_literalHasLetters = false;
    std::string m_literal;
    std::array<quint32, 256> m_skip{};
};

} // namespace LikeMatch
