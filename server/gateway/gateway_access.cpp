#include "gateway/gateway_access.h"

#include <QSet>

#include <algorithm>

namespace gateway {

namespace {

Condition rawCondition(const QString &sql, const QVariantList &binds)
{
    Condition c;
    c.kind = Condition::Kind::Raw;
    c.rawSql = sql;
    c.rawBinds = binds;
    return c;
}

ColumnRef columnRef(const TableRule &table, const char *name)
{
    ColumnRef ref;
    ref.word = QString::fromLatin1(name);
    ref.index = table.columnIndex(ref.word);
    Q_ASSERT(ref.index >= 0);
    return ref;
}

Condition equals(const TableRule &table, const char *column, qlonglong value)
{
    Condition c;
    c.kind = Condition::Kind::Compare;
    c.column = columnRef(table, column);
    c.op = CompareOp::Equal;
    c.value.value = QVariant(value);
    return c;
}

// The statement's condition, narrowed by 'extra'.
void narrow(Statement &st, Condition extra)
{
    if (!st.where) {
        st.where = std::move(extra);
        return;
    }
    Condition both;
    both.kind = Condition::Kind::And;
    both.children.push_back(std::move(extra));
    both.children.push_back(std::move(*st.where));
    st.where = std::move(both);
}

// Two or more conditions joined by AND or OR.
Condition joinedOf(Condition::Kind kind, std::vector<Condition> parts)
{
    Condition c;
    c.kind = kind;
    c.children = std::move(parts);
    return c;
}

// The record-visibility condition of the account's edition as its ANDed
// parts, built as the parser builds the same text (VisibleRecordsSql and
// the client's own list statements), so that it can be compared with what
// the client sent.
std::vector<Condition> visibleRecordsParts(const TableRule &info, const AccessAccount &account)
{
    using Kind = Condition::Kind;
    // The columns are looked up once: every read of a record list comes by.
    struct Columns
    {
        Condition del, addperson, secret, departmentnum;
    };
    static const Columns columns{equals(info, "del", 0), equals(info, "addperson", 0), equals(info, "secret", 0),
                                 equals(info, "departmentnum", 0)};
    const auto is = [](const Condition &column, qlonglong value) {
        Condition c = column;
        c.value.value = QVariant(value);
        return c;
    };
    std::vector<Condition> parts;
    parts.push_back(columns.del);
    if (account.edition == 0) {
        parts.push_back(is(columns.addperson, account.number));
        return parts;
    }
    std::vector<Condition> either;
    if (account.edition != 1)
        either.push_back(is(columns.secret, 2));
    either.push_back(joinedOf(Kind::And, {is(columns.secret, 1),
                                          joinedOf(Kind::Or, {is(columns.departmentnum, 0),
                                                              is(columns.departmentnum, account.department)})}));
    either.push_back(joinedOf(Kind::And, {is(columns.secret, 0), is(columns.addperson, account.number)}));
    parts.push_back(joinedOf(Kind::Or, std::move(either)));
    return parts;
}

// Whether two conditions are the same test written the same way: same
// structure, columns, operators and values of the same type. Anything
// else (LIKE, IN, the server's raw conditions) is never taken as the same.
bool sameCondition(const Condition &a, const Condition &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Condition::Kind::And:
    case Condition::Kind::Or:
        return a.children.size() == b.children.size()
            && std::equal(a.children.cbegin(), a.children.cend(), b.children.cbegin(), sameCondition);
    case Condition::Kind::Compare:
        return a.column.index >= 0 && a.column.index == b.column.index && a.op == b.op && !a.value.overflow
            && !b.value.overflow && a.value.value.typeId() == b.value.value.typeId() && a.value.value == b.value.value;
    default:
        return false;
    }
}

// The parts of a condition that must all hold: the children of its
// top-level ANDs, however nested, or the condition itself.
void andedParts(const Condition &c, std::vector<const Condition *> *parts)
{
    if (c.kind != Condition::Kind::And) {
        parts->push_back(&c);
        return;
    }
    for (const Condition &child : c.children)
        andedParts(child, parts);
}

// Narrows the statement by each of 'required' that its own condition does
// not already require word for word. The client's list statements carry
// the visibility condition themselves; adding the same test again would
// only make the database evaluate it twice.
void narrowUnlessStated(Statement &st, std::vector<Condition> required)
{
    std::vector<const Condition *> stated;
    if (st.where)
        andedParts(*st.where, &stated);
    std::vector<Condition> missing;
    for (Condition &part : required) {
        if (std::none_of(stated.cbegin(), stated.cend(),
                         [&part](const Condition *own) { return sameCondition(part, *own); }))
            missing.push_back(std::move(part));
    }
    if (missing.empty())
        return;
    narrow(st, missing.size() == 1 ? std::move(missing.front()) : joinedOf(Condition::Kind::And, std::move(missing)));
}

bool conditionNames(const Condition &c, int column)
{
    if (c.kind == Condition::Kind::And || c.kind == Condition::Kind::Or)
        return std::any_of(c.children.cbegin(), c.children.cend(),
                           [column](const Condition &child) { return conditionNames(child, column); });
    return c.kind != Condition::Kind::Raw && c.column.index == column;
}

// Whether the statement reads 'column': select list (a "*" included),
// condition or order.
bool reads(const Statement &st, int column)
{
    if (st.selectAll)
        return true;
    for (const SelectItem &item : st.select) {
        if (item.column.index == column)
            return true;
    }
    for (const OrderItem &item : st.order) {
        if (item.column.index == column)
            return true;
    }
    return st.where && conditionNames(*st.where, column);
}

// Whether the statement reads or writes 'column'.
bool names(const Statement &st, int column)
{
    return reads(st, column)
        || std::any_of(st.assignments.cbegin(), st.assignments.cend(),
                       [column](const Assignment &a) { return a.column.index == column; });
}

// Columns of an account that only the account itself reads.
constexpr const char *kPersonal[] = {"phone", "favorite", "jiaoban"};

// Images of the records the account may see: a correlated test per image
// row ("personID IN (SELECT ...)" would read every visible record, details
// and all, first).
Condition visibleImages(const AccessAccount &account)
{
    QVariantList binds;
    const QString visible = VisibleRecordsSql(account, &binds);
    return rawCondition(
        QStringLiteral("EXISTS (SELECT 1 FROM info WHERE info.ID = saveimg.personID AND ") + visible + u')', binds);
}

// The records a write may match: those the account sees, and its own
// whether deleted or not (the editor deletes a record, then its images;
// an account's own rows tell it nothing about anyone else's).
QString ownOrVisibleSql(const AccessAccount &account, QVariantList *binds)
{
    *binds << account.number;
    return QStringLiteral("(addperson = ? OR (") + VisibleRecordsSql(account, binds) + QStringLiteral("))");
}

SelectItem hiddenColumn(const TableRule &table, const char *name)
{
    SelectItem item;
    item.column = columnRef(table, name);
    item.hidden = true;
    return item;
}

SelectItem hiddenSql(const QString &sql, const QVariantList &binds = {})
{
    SelectItem item;
    item.hidden = true;
    item.rawSql = sql;
    item.rawBinds = binds;
    return item;
}

// The column naming the record a row belongs to, or nullptr.
const char *recordColumn(const TableRule &table)
{
    const QLatin1StringView name(table.name);
    if (name == QLatin1StringView("info"))
        return "ID";
    if (name == QLatin1StringView("saveimg"))
        return "personID";
    return nullptr;
}

class Rules
{
public:
    Rules(Statement &statement, const TableRule &rule, const AccessAccount &who)
        : st(statement)
        , table(rule)
        , account(who)
        , name(QLatin1StringView(rule.name))
    {}

    AccessPlan run()
    {
        if (st.kind == StatementKind::Select)
            read();
        else
            write();
        return plan;
    }

private:
    bool isTable(const char *tableName) const { return name == QLatin1StringView(tableName); }
    int column(const char *columnName) const { return table.columnIndex(QString::fromLatin1(columnName)); }

    void refuse(const char *reason)
    {
        if (plan.refusal.isEmpty())
            plan.refusal = QLatin1StringView(reason);
    }

    // ---- reads ----

    // The personal columns of an account, readable from its own row only.
    // (Writing them is a matter of rights: see writeAccounts.)
    bool readsPersonal() const
    {
        return std::any_of(std::begin(kPersonal), std::end(kPersonal),
                           [this](const char *personal) { return reads(st, column(personal)); });
    }

    // Narrows the statement to the rows of its table that the account may
    // read. Every condition of the statement is then evaluated over those
    // rows alone, so that nothing it answers (rows, a word, a count)
    // depends on a row the account may not read. An UPDATE may also match
    // the account's own deleted records and their images.
    void keepToReadable()
    {
        const bool update = st.kind == StatementKind::Update;
        QVariantList binds;
        if (isTable("info") && update) {
            const QString records = ownOrVisibleSql(account, &binds);
            narrow(st, rawCondition(records, binds));
        } else if (isTable("info")) {
            narrowUnlessStated(st, visibleRecordsParts(table, account));
        } else if (isTable("saveimg") && update) {
            const QString records = ownOrVisibleSql(account, &binds);
            narrow(st, rawCondition(QStringLiteral("EXISTS (SELECT 1 FROM info WHERE info.ID = saveimg.personID AND ")
                                        + records + u')',
                                    binds));
        } else if (isTable("saveimg")) {
            narrow(st, visibleImages(account));
        } else if (isTable("doctor") && readsPersonal()) {
            narrow(st, equals(table, "number", account.number));
        }
    }

    // ---- reads ----

    void read()
    {
        const bool aggregate =
            std::any_of(st.select.cbegin(), st.select.cend(), [](const SelectItem &i) { return i.max; });
        if (isTable("doctor") && !readAccounts())
            return;
        keepToReadable();
        if (isTable("department"))
            return; // nothing to keep from anyone, nothing to audit
        if (aggregate) {
            // One value read over many rows: the audit trail lists the
            // records the condition took in.
            if (recordColumn(table))
                auditAggregate();
            return;
        }
        // The audit trail's row IDs and record IDs, read back with the
        // rows: one column where the rows are the records themselves.
        plan.auditColumns = true;
        st.select << hiddenColumn(table, "ID");
        if (isTable("info"))
            return;
        if (const char *record = recordColumn(table))
            st.select << hiddenColumn(table, record);
        else
            st.select << hiddenSql(QStringLiteral("0"));
    }

    // Records an aggregate took in: the rows its condition matches, up to
    // one more than the trail lists for one statement.
    void auditAggregate()
    {
        Statement check;
        check.kind = StatementKind::Select;
        check.tableWord = st.tableWord;
        check.where = st.where;
        check.select << hiddenColumn(table, "ID") << hiddenColumn(table, recordColumn(table))
                     << hiddenSql(QStringLiteral("1"));
        check.limitCount = MaxAggregateRecords + 1;
        plan.check = std::move(check);
        plan.checkTable = &table;
        plan.aggregate = true;
    }

    // False when the statement is refused.
    bool readAccounts()
    {
        // Neither read nor compared nor sorted by: each would tell it.
        const int pw = column("pw");
        if ((st.where && conditionNames(*st.where, pw))
            || std::any_of(st.select.cbegin(), st.select.cend(),
                           [pw](const SelectItem &i) { return i.column.index == pw; })
            || std::any_of(st.order.cbegin(), st.order.cend(), [pw](const OrderItem &i) { return i.column.index == pw; })) {
            refuse("doctor.pw cannot be read");
            return false;
        }
        // Every column but the password, in table order.
        if (st.selectAll) {
            st.selectAll = false;
            QList<SelectItem> items;
            for (int i = 0; i < table.columns.size(); ++i) {
                if (i == pw)
                    continue;
                SelectItem item;
                item.column.word = table.columnName(i);
                item.column.index = i;
                items << item;
            }
            // Personal columns among them: keepToReadable() keeps the
            // statement to the own row.
            st.select = items + st.select;
        }
        return true;
    }

    // ---- writes ----

    void write()
    {
        if (isTable("doctor")) {
            writeAccounts();
        } else if (account.power == 1) {
            refuse("a guest account changes nothing");
        } else if (isTable("info")) {
            writeRecords();
        } else if (isTable("saveimg")) {
            writeImages();
        } else if (isTable("bone")) {
            writeTree();
        } else {
            refuse("not writable");
        }
    }

    Assignment *assigned(const char *columnName)
    {
        const int index = column(columnName);
        for (Assignment &a : st.assignments) {
            if (a.column.index == index)
                return &a;
        }
        return nullptr;
    }

    // The value an assignment stores (after the validator made it the
    // column's form), or nullopt for an increment.
    static std::optional<qlonglong> numberOf(const Assignment &a)
    {
        if (a.increment || a.value.isString())
            return std::nullopt;
        return a.value.value.toLongLong();
    }

    // The column must hold 'value': refused when the statement writes
    // another, filled in when it writes none (INSERT).
    void require(const char *columnName, qlonglong value, const char *reason)
    {
        if (Assignment *a = assigned(columnName)) {
            if (numberOf(*a) != value)
                refuse(reason);
            return;
        }
        if (st.kind != StatementKind::Insert)
            return;
        Assignment a;
        a.column = columnRef(table, columnName);
        a.value.value = QVariant(value);
        st.assignments << a;
    }

    void requireRange(const char *columnName, qlonglong low, qlonglong high, const char *reason)
    {
        if (Assignment *a = assigned(columnName)) {
            const std::optional<qlonglong> n = numberOf(*a);
            if (!n || *n < low || *n > high)
                refuse(reason);
        }
    }

    // UPDATE: the account may change only rows for which 'rights' holds.
    // The statement is first kept to the rows the account may read; the
    // check then reads every such row the client's condition matches,
    // with whether it may be changed, and the update itself is narrowed
    // to those rows too. Rows the account may not read are never matched,
    // so the answer is the same whether they exist or not.
    void restrictUpdate(const QString &rights, const QVariantList &binds)
    {
        keepToReadable();
        Statement check;
        check.kind = StatementKind::Select;
        check.tableWord = st.tableWord;
        check.where = st.where;
        check.select << hiddenColumn(table, "ID");
        if (const char *record = recordColumn(table))
            check.select << hiddenColumn(table, record);
        else
            check.select << hiddenSql(QStringLiteral("0"));
        check.select << hiddenSql(QStringLiteral("CASE WHEN (") + rights + QStringLiteral(") THEN 1 ELSE 0 END"),
                                  binds);
        plan.check = std::move(check);
        plan.checkTable = &table;
        narrow(st, rawCondition(rights, binds));
    }

    // INSERT: the insert depends on row 'id' of 'rule', for which 'rights'
    // must hold. 'readable' (when set) keeps the check to rows the account
    // may read, so that a row it may not read answers as a missing one.
    void requireRow(const TableRule &rule, qlonglong id, const QString &rights, const QVariantList &binds,
                    std::optional<Condition> readable = std::nullopt)
    {
        Statement check;
        check.kind = StatementKind::Select;
        check.tableWord = QLatin1StringView(rule.name);
        check.where = equals(rule, "ID", id);
        if (readable)
            narrow(check, std::move(*readable));
        check.select << hiddenColumn(rule, "ID");
        if (const char *record = recordColumn(rule))
            check.select << hiddenColumn(rule, record);
        else
            check.select << hiddenSql(QStringLiteral("0"));
        check.select << hiddenSql(QStringLiteral("CASE WHEN (") + rights + QStringLiteral(") THEN 1 ELSE 0 END"),
                                  binds);
        plan.check = std::move(check);
        plan.checkTable = &rule;
    }

    void writeRecords()
    {
        if (account.power != 0) {
            refuse("only a normal account changes records");
            return;
        }
        require("addperson", account.number, "a record is written in the adder's name only");
        require("departmentnum", account.department, "a record is written in the adder's department only");
        // The edition offers visibility levels 0 to its own number.
        requireRange("secret", 0, account.edition, "visibility level not offered");
        if (st.kind == StatementKind::Update)
            restrictUpdate(QStringLiteral("addperson = ?"), {account.number});
    }

    void writeImages()
    {
        if (account.power != 0) {
            refuse("only a normal account changes images");
            return;
        }
        require("addperson", account.number, "an image is added in the adder's name only");
        if (st.kind == StatementKind::Update) {
            restrictUpdate(QStringLiteral("addperson = ?"), {account.number});
            return;
        }
        const Assignment *record = assigned("personID");
        const std::optional<qlonglong> recordId = record ? numberOf(*record) : std::nullopt;
        if (!recordId) {
            refuse("an image needs its record");
            return;
        }
        plan.insertRecord = *recordId;
        QVariantList visibleBinds;
        const QString visible = VisibleRecordsSql(account, &visibleBinds);
        requireRow(*FindTable(u"info"), *recordId, QStringLiteral("addperson = ? AND del = 0"), {account.number},
                   rawCondition(visible, visibleBinds));
    }

    void writeTree()
    {
        if (account.power != 2) {
            refuse("only an administrator changes the type tree");
            return;
        }
        require("departmentnum", account.department, "types are added to the administrator's department only");
        if (st.kind == StatementKind::Update) {
            restrictUpdate(QStringLiteral("departmentnum = ?"), {account.department});
            return;
        }
        if (const Assignment *parent = assigned("parentID")) {
            const std::optional<qlonglong> parentId = numberOf(*parent);
            if (!parentId)
                refuse("bad parent type");
            else if (*parentId != 0)
                requireRow(table, *parentId, QStringLiteral("departmentnum = ?"), {account.department});
        }
    }

    void writeAccounts()
    {
        // Passwords are never compared, and never chosen by anyone but
        // their owner (the password change) or the server (a reset).
        if (names(st, column("pw"))) {
            refuse("doctor.pw is written by the password change and resets only");
            return;
        }
        const int favourite = column("favorite");
        const bool onlyFavourites = st.kind == StatementKind::Update && !st.assignments.isEmpty()
            && std::all_of(st.assignments.cbegin(), st.assignments.cend(),
                           [favourite](const Assignment &a) { return a.column.index == favourite; });
        if (onlyFavourites) {
            // Everyone keeps their own favourites, guests included: they
            // change no record, only the account's own list.
            restrictUpdate(QStringLiteral("number = ?"), {account.number});
            return;
        }
        if (account.power != 2 || assigned("favorite")) {
            refuse("only an administrator changes accounts");
            return;
        }
        if (st.kind == StatementKind::Insert) {
            // With a one-time password the server makes (account.php).
            refuse("accounts are created through account.php");
            return;
        }
        requireRange("power", 0, 1, "an administrator makes normal and guest accounts only");
        restrictUpdate(QStringLiteral("departmentnum = ? AND power <> 2"), {account.department});
    }

    Statement &st;
    const TableRule &table;
    const AccessAccount &account;
    QLatin1StringView name;
    AccessPlan plan;
};

} // namespace

QString VisibleRecordsSql(const AccessAccount &account, QVariantList *binds)
{
    switch (account.edition) {
    case 0:
        *binds << account.number;
        return QStringLiteral("del = 0 AND addperson = ?");
    case 1:
        *binds << account.department << account.number;
        return QStringLiteral("del = 0 AND ((secret = 1 AND (departmentnum = 0 OR departmentnum = ?)) "
                              "OR (secret = 0 AND addperson = ?))");
    default:
        *binds << account.department << account.number;
        return QStringLiteral("del = 0 AND (secret = 2 OR (secret = 1 AND (departmentnum = 0 OR departmentnum = ?)) "
                              "OR (secret = 0 AND addperson = ?))");
    }
}

qint64 ImageRecordOf(const Statement &statement, const TableRule &table)
{
    if (statement.kind != StatementKind::Insert || QLatin1StringView(table.name) != QLatin1StringView("saveimg"))
        return 0;
    const int record = table.columnIndex(u"personID");
    for (const Assignment &a : statement.assignments) {
        if (a.column.index == record && !a.increment && !a.value.isString())
            return a.value.value.toLongLong();
    }
    return 0;
}

int PasswordBindOf(const Statement &statement, const TableRule &table)
{
    if (statement.kind == StatementKind::Select || QLatin1StringView(table.name) != QLatin1StringView("doctor"))
        return -1;
    const int pw = table.columnIndex(u"pw");
    for (qsizetype i = 0; i < statement.assignments.size(); ++i) {
        if (statement.assignments.at(i).column.index == pw)
            return int(i);
    }
    return -1;
}

AccessPlan ApplyAccessRules(Statement &statement, const TableRule &table, const AccessAccount &account)
{
    return Rules(statement, table, account).run();
}

} // namespace gateway
