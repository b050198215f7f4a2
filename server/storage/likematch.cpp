#include "storage/likematch.h"

#include "common/utf8check.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace LikeMatch {

qint64 SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Steps between two looks at the clock.
constexpr quint32 kClockSteps = 0x10000;

} // namespace

char32_t ReadChar(const unsigned char *&p, const unsigned char *end)
{
    char32_t c = *p++;
    if (c < 0xC0)
        return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    c &= char32_t(0x3F >> extra);
    while (extra-- > 0 && p < end && (*p & 0xC0) == 0x80)
        c = (c << 6) | (*p++ & 0x3F);
    return c;
}

namespace {

// SQLite's LIKE folds the case of ASCII letters only.
char32_t fold(char32_t c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

unsigned char foldByte(unsigned char b)
{
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
}

// The shortest UTF-8 of 'c', as readChar reads it back (values past
// U+10FFFF included, in four bytes).
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | ((c >> 18) & 0x07)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

bool pastDeadline(const Clock &clock)
{
    if (*clock.deadline == 0 || SteadyNowNs() < *clock.deadline)
        return false;
    *clock.expired = true;
    return true;
}

} // namespace

Pattern::Pattern(const unsigned char *p, const unsigned char *end, bool hasEscape, char32_t escape)
    : m_escape(escape)
    , m_hasEscape(hasEscape)
{
    while (p < end) {
        char32_t c = ReadChar(p, end);
        if (hasEscape && c == escape) {
            if (p >= end) {
                m_matchesNothing = true;
                break;
            }
            m_items.push_back({Char, fold(ReadChar(p, end))});
        } else if (c == '%') {
            if (m_items.empty() || m_items.back().kind != Any)
                m_items.push_back({Any, 0});
        } else if (c == '_') {
            m_items.push_back({One, 0});
        } else {
            m_items.push_back({Char, fold(c)});
        }
    }
    // '%text%': Any, one or more Char, Any.
    const size_t n = m_items.size();
    m_literalSearch = !m_matchesNothing && n >= 3 && m_items.front().kind == Any && m_items.back().kind == Any
        && std::all_of(m_items.begin() + 1, m_items.end() - 1, [](const Item &item) { return item.kind == Char; });
    if (!m_literalSearch)
        return;
    for (size_t i = 1; i + 1 < n; ++i) {
        appendUtf8(m_literal, m_items[i].c);
        m_literalHasLetters = m_literalHasLetters || (m_items[i].c >= 'a' && m_items[i].c <= 'z');
    }
    // Horspool's skip table over lower-cased bytes: how far the last byte
    // of a window may move before the literal could end at it.
    const size_t m = m_literal.size();
    m_skip.fill(quint32(m));
    for (size_t i = 0; i + 1 < m; ++i)
        m_skip[static_cast<unsigned char>(m_literal[i])] = quint32(m - 1 - i);
}

Result Pattern::match(const unsigned char *text, const unsigned char *end, const Clock &clock) const
{
    if (!m_literalSearch)
        return matchGeneral(text, end, clock);
    const Result found = findLiteral(text, end, clock);
    if (found != Result::No)
        return found;
    // Not found as bytes. In well-formed UTF-8 (as the gateway takes it
    // from a statement) every character is written the one way the literal
    // is, so the answer stands; a text that is not (a stray byte, an
    // over-long form) may hold a character of the literal written
    // otherwise, which only the general matcher reads.
    if (IsWellFormedUtf8(QByteArrayView(text, end - text)))
        return Result::No;
    return matchGeneral(text, end, clock);
}

// A match of the literal's bytes starts at a byte that starts a character
// (no character of the literal starts with a continuation byte, and a
// character as readChar reads it never takes in a byte that is not one),
// and reads back as the literal's characters: a match as bytes is a match
// of the pattern in any text.
Result Pattern::findLiteral(const unsigned char *text, const unsigned char *end, const Clock &clock) const
{
    const auto *literal = reinterpret_cast<const unsigned char *>(m_literal.data());
    const size_t m = m_literal.size();
    const size_t n = size_t(end - text);
    if (m > n)
        return Result::No;
    if (!m_literalHasLetters) {
        // Bytes compare as they are: the C library's search, linear in
        // the text and the literal whatever they hold.
        return memmem(text, n, literal, m) ? Result::Yes : Result::No;
    }
    const unsigned char last = literal[m - 1];
    quint32 steps = 0;
    for (size_t at = 0; at + m <= n;) {
        const unsigned char b = foldByte(text[at + m - 1]);
        if (b == last) {
            size_t i = 0;
            while (i + 1 < m && foldByte(text[at + i]) == literal[i])
                ++i;
            if (i + 1 == m)
                return Result::Yes;
            steps += quint32(i);
        }
        at += m_skip[b];
        if (++steps >= kClockSteps) {
            steps = 0;
            if (pastDeadline(clock))
                return Result::Expired;
        }
    }
    return Result::No;
}

Result Pattern::matchGeneral(const unsigned char *t, const unsigned char *end, const Clock &clock) const
{
    if (m_matchesNothing)
        return Result::No;
    const auto &items = m_items;
    const size_t n = items.size();
    constexpr size_t none = size_t(-1);
    size_t pi = 0, star = none;
    const unsigned char *starText = nullptr;
    quint32 steps = 0;
    while (t < end) {
        if (++steps == kClockSteps) {
            steps = 0;
            if (pastDeadline(clock))
                return Result::Expired;
        }
        if (pi < n && items[pi].kind == Any) {
            star = pi++;
            starText = t;
            continue;
        }
        if (pi < n) {
            const unsigned char *next = t;
            const char32_t c = ReadChar(next, end);
            if (items[pi].kind == One || items[pi].c == fold(c)) {
                t = next;
                ++pi;
                continue;
            }
        }
        if (star == none)
            return Result::No;
        pi = star + 1;
        ReadChar(starText, end);
        t = starText;
    }
    while (pi < n && items[pi].kind == Any)
        ++pi;
    return pi == n ? Result::Yes : Result::No;
}

} // namespace LikeMatch
