#include "gateway/gateway_parser.h"

#include "gateway/gateway_reasons.h"

#include <cmath>

namespace gateway {

namespace {

// Thrown inside the parser with a fixed reason; caught in Parse().
struct Refusal
{
    const char *reason;
};

[[noreturn]] void refuse(const char *reason)
{
    throw Refusal{reason};
}

// Words checked before the grammar so that the refusal names the hazard.
void screen(const QList<Token> &tokens)
{
    const Token &first = tokens.first();
    if (first.type == TokenType::End)
        refuse(reason::Empty);
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens.at(i).isSymbol(";") && tokens.at(i + 1).type != TokenType::End)
            refuse(reason::Stacked);
    }
    if (!(first.isWord("SELECT") || first.isWord("INSERT") || first.isWord("UPDATE")))
        refuse(reason::Kind);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens.at(i);
        if (t.isWord("UNION"))
            refuse(reason::Union);
        if (t.isWord("OUTFILE") || t.isWord("DUMPFILE"))
            refuse(reason::FileOutput);
        if (i > 0 && t.isWord("SELECT"))
            refuse(reason::Subquery);
    }
}

class Parser
{
public:
    explicit Parser(const QList<Token> &tokens) : t(tokens) {}

    Statement statement()
    {
        Statement st;
        if (accept("SELECT"))
            select(st);
        else if (accept("INSERT"))
            insert(st);
        else if (accept("UPDATE"))
            update(st);
        else
            refuse(reason::Kind);
        acceptSymbol(";");
        if (peek().type != TokenType::End)
            refuse(reason::Syntax);
        return st;
    }

private:
    const Token &peek(qsizetype ahead = 0) const
    {
        const qsizetype i = std::min(pos + ahead, t.size() - 1);
        return t.at(i);
    }
    const Token &take()
    {
        const Token &token = peek();
        if (pos < t.size() - 1)
            ++pos;
        return token;
    }
    bool accept(const char *keyword)
    {
        if (!peek().isWord(keyword))
            return false;
        take();
        return true;
    }
    // The name of a function and its "(": takes both when they stand next.
    bool acceptCall(const char *function)
    {
        if (!peek().isWord(function) || !peek(1).isSymbol("("))
            return false;
        take();
        take();
        return true;
    }
    bool acceptSymbol(const char *symbol)
    {
        if (!peek().isSymbol(symbol))
            return false;
        take();
        return true;
    }
    void expect(const char *keyword)
    {
        if (!accept(keyword))
            refuse(reason::Syntax);
    }
    void expectSymbol(const char *symbol)
    {
        if (!acceptSymbol(symbol))
            refuse(reason::Syntax);
    }

    // A name where a column belongs. A name followed by "(" is a
    // function call, which only the places that allow one handle themselves.
    QString name()
    {
        if (peek().type != TokenType::Word)
            refuse(reason::Syntax);
        if (peek(1).isSymbol("("))
            refuse(reason::Function);
        return take().text;
    }

    ColumnRef column() { return ColumnRef{name(), -1}; }

    QString tableName()
    {
        if (peek().type != TokenType::Word)
            refuse(reason::Syntax);
        return take().text;
    }

    // An integer literal; 'overflow' set (and the value a double) when it
    // does not fit 64 bits.
    Literal integerLiteral(bool negative)
    {
        if (peek().type != TokenType::Number)
            refuse(reason::Syntax);
        const QString digits = take().text;
        if (digits.contains(u'.'))
            refuse(reason::Syntax);
        bool ok = false;
        const qlonglong v = (negative ? QLatin1StringView("-") + digits : digits).toLongLong(&ok, 10);
        if (ok)
            return Literal{QVariant(v)};
        const double approximate = digits.toDouble();
        return Literal{QVariant(negative ? -approximate : approximate), true};
    }

    qlonglong integer(bool negative)
    {
        const Literal literal = integerLiteral(negative);
        if (literal.overflow)
            refuse(reason::NumberRange);
        return literal.value.toLongLong();
    }

    Literal number()
    {
        const bool negative = acceptSymbol("-");
        if (peek().type != TokenType::Number)
            refuse(reason::Syntax);
        if (!peek().text.contains(u'.'))
            return integerLiteral(negative);
        bool ok = false;
        double v = take().text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            refuse(reason::NumberRange);
        return Literal{QVariant(negative ? -v : v)};
    }

    Literal literal()
    {
        if (peek().type == TokenType::String)
            return Literal{QVariant(take().text)};
        if (peek().type == TokenType::Word && peek(1).isSymbol("("))
            refuse(reason::Function);
        return number();
    }

    void select(Statement &st)
    {
        st.kind = StatementKind::Select;
        if (acceptSymbol("*")) {
            st.selectAll = true;
        } else {
            do {
                SelectItem item;
                if (acceptCall("MAX")) {
                    item.max = true;
                    item.column = column();
                    expectSymbol(")");
                } else {
                    item.column = column();
                }
                st.select.append(item);
            } while (acceptSymbol(","));
        }
        expect("FROM");
        st.tableWord = tableName();
        if (accept("WHERE"))
            st.where = condition(0);
        if (accept("ORDER")) {
            expect("BY");
            do
                st.order.append(orderItem());
            while (acceptSymbol(","));
        }
        if (accept("LIMIT")) {
            const qlonglong first = integer(false);
            if (acceptSymbol(",")) {
                st.limitOffset = first;
                st.limitCount = integer(false);
            } else if (accept("OFFSET")) {
                st.limitCount = first;
                st.limitOffset = integer(false);
            } else {
                st.limitCount = first;
            }
        }
    }

    OrderItem orderItem()
    {
        OrderItem item;
        if (acceptCall("FIND_IN_SET")) {
            item.findInSet = true;
            item.column = column();
            expectSymbol(",");
            if (peek().type != TokenType::String)
                refuse(reason::Syntax);
            item.setText = take().text;
            if (item.setText.count(u',') >= StatementLimits::MaxListItems)
                refuse(reason::TooManyItems);
            expectSymbol(")");
        } else {
            item.column = column();
        }
        if (accept("DESC"))
            item.descending = true;
        else
            accept("ASC");
        return item;
    }

    void insert(Statement &st)
    {
        st.kind = StatementKind::Insert;
        expect("INTO");
        st.tableWord = tableName();
        expect("SET");
        assignments(st);
    }

    void update(Statement &st)
    {
        st.kind = StatementKind::Update;
        st.tableWord = tableName();
        expect("SET");
        assignments(st);
        if (!accept("WHERE")) {
            if (peek().type == TokenType::End || peek().isSymbol(";"))
                refuse(reason::NeedsWhere);
            refuse(reason::Syntax);
        }
        st.where = condition(0);
    }

    void assignments(Statement &st)
    {
        do {
            Assignment a;
            a.column = column();
            expectSymbol("=");
            if (peek().type == TokenType::Word) {
                a.increment = column();
                expectSymbol("+");
                a.value = integerLiteral(false);
            } else {
                a.value = literal();
            }
            st.assignments.append(a);
        } while (acceptSymbol(","));
    }

    // cond := term (OR term)* ; term := primary (AND primary)*
    Condition condition(int depth)
    {
        if (depth > MaxNesting)
            refuse(reason::TooDeep);
        return joined("OR", Condition::Kind::Or, [&] { return term(depth); });
    }

    Condition term(int depth)
    {
        return joined("AND", Condition::Kind::And, [&] { return primary(depth); });
    }

    // One or more parts read by 'part' and separated by 'word': a single
    // part as it is, several as one condition of 'kind' holding them all.
    template <typename Part>
    Condition joined(const char *word, Condition::Kind kind, Part part)
    {
        Condition first = part();
        if (!peek().isWord(word))
            return first;
        Condition all;
        all.kind = kind;
        all.children.push_back(std::move(first));
        while (accept(word))
            all.children.push_back(part());
        return all;
    }

    Condition primary(int depth)
    {
        if (acceptSymbol("(")) {
            Condition inner = condition(depth + 1);
            expectSymbol(")");
            return inner;
        }
        if (++conditions > StatementLimits::MaxConditions)
            refuse(reason::TooManyConditions);
        Condition c;
        c.column = column();
        if (accept("LIKE")) {
            c.kind = Condition::Kind::Like;
            if (peek().type != TokenType::String)
                refuse(reason::Syntax);
            if (peek().text.size() > StatementLimits::MaxLikePattern)
                refuse(reason::PatternTooLong);
            c.value = Literal{QVariant(take().text)};
            return c;
        }
        if (accept("IN")) {
            c.kind = Condition::Kind::In;
            expectSymbol("(");
            qsizetype items = 0;
            do {
                if (++items > StatementLimits::MaxListItems)
                    refuse(reason::TooManyItems);
                const Literal item = integerLiteral(acceptSymbol("-"));
                if (item.overflow)
                    c.itemOverflow = true;
                else
                    c.items.append(item.value.toLongLong());
            } while (acceptSymbol(","));
            expectSymbol(")");
            return c;
        }
        static const struct
        {
            const char *symbol;
            CompareOp op;
        } ops[] = {{"=", CompareOp::Equal},       {"<>", CompareOp::NotEqual},
                   {"!=", CompareOp::NotEqual},   {"<", CompareOp::Less},
                   {"<=", CompareOp::LessEqual},  {">", CompareOp::Greater},
                   {">=", CompareOp::GreaterEqual}};
        for (const auto &o : ops) {
            if (acceptSymbol(o.symbol)) {
                c.kind = Condition::Kind::Compare;
                c.op = o.op;
                c.value = literal();
                return c;
            }
        }
        refuse(reason::Syntax);
    }

    const QList<Token> &t;
    qsizetype pos = 0;
    qsizetype conditions = 0; // comparisons, LIKE and IN conditions so far
};

} // namespace

ParseResult Parse(const QList<Token> &tokens)
{
    ParseResult result;
    if (tokens.isEmpty()) {
        result.error = QLatin1StringView(reason::Empty);
        return result;
    }
    try {
        screen(tokens);
        result.statement = Parser(tokens).statement();
    } catch (const Refusal &r) {
        result.error = QLatin1StringView(r.reason);
    }
    return result;
}

} // namespace gateway
