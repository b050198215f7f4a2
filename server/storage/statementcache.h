// The prepared-statement cache both database back ends keep per connection
// (Qt Sql queries, SQLite's native statements).
#pragma once

#include <QString>

#include <cstddef>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

// Prepared statements of one connection by SQL text, the least recently
// used dropped first, bounded by their number and by the length of their
// texts together: what a statement holds in the database library grows with
// its text, and every worker thread keeps a cache. A text longer than
// kMaxKeptText is prepared for its one run and not kept.
template <typename Ptr>
class StatementCache
{
public:
    using Handle = typename Ptr::pointer;

    static constexpr size_t kMaxCount = 64;
    static constexpr size_t kMaxText = 128 * 1024; // characters of all kept texts
    static constexpr size_t kMaxKeptText = 16 * 1024;

    // The statement prepared for 'sql', now the most recently used; null
    // when there is none.
    Handle find(const QString &sql)
    {
        const auto it = m_index.find(sql);
        if (it == m_index.end())
            return Handle();
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->statement.get();
    }

    // Takes 'statement', prepared for 'sql', and returns it; it stays valid
    // until the next add() or erase().
    Handle add(const QString &sql, Ptr statement)
    {
        m_oneOff.reset();
        if (size_t(sql.size()) > kMaxKeptText) {
            m_oneOff = std::move(statement);
            return m_oneOff.get();
        }
        m_entries.push_front(Entry{sql, std::move(statement)});
        m_index.emplace(sql, m_entries.begin());
        m_text += size_t(sql.size());
        while (m_entries.size() > kMaxCount || m_text > kMaxText)
            drop(std::prev(m_entries.end()));
        return m_entries.front().statement.get();
    }

    void erase(const QString &sql)
    {
        m_oneOff.reset();
        const auto it = m_index.find(sql);
        if (it != m_index.end())
            drop(it->second);
    }

    void clear()
    {
        m_oneOff.reset();
        m_index.clear();
        m_entries.clear();
        m_text = 0;
    }

    size_t count() const { return m_entries.size(); }
    size_t textLength() const { return m_text; }

private:
    struct Entry
    {
        QString sql;
        Ptr statement;
    };
    using Iterator = typename std::list<Entry>::iterator;

    void drop(Iterator it)
    {
        m_text -= size_t(it->sql.size());
        m_index.erase(it->sql);
        m_entries.erase(it);
    }

    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<QString, Iterator> m_index;
    size_t m_text = 0;
    Ptr m_oneOff;
};
