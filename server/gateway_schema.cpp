/*
 * Builds the allow-list of tables and columns once and finds tables and columns in it by
 * case-insensitive name. buildTables lists each table with its endpoint and its columns in schema
 * order. Each column carries its access flags and a third value, which is empty except for
 * changenum's 0. Tables caches the list in a function-local static, FindTable and
 * TableRule::columnIndex search it linearly, and columnNames returns the names in schema order.
 */
#include "gateway_schema.h"

namespace gateway {

namespace {

constexpr unsigned R = Read;
constexpr unsigned RI = Read | Insert;
constexpr unsigned RU = Read | Update;
constexpr unsigned RIU = Read | Insert | Update;

QList<TableRule> buildTables()
{
    // Which columns the client writes: record editor (insert and update of
    // info, soft delete, classification), image upload and deletion (saveimg),
    // tree administration (bone), account form and administration, password
    // change and favourites (doctor). Nothing writes department or the forum table.
    return {
        {"info", Endpoint::Archive,
         {{"ID", R, {}},
          {"name", RIU, {}},
          {"sex", RIU, {}},
          {"age", RIU, {}},
          {"type", RIU, {}},
          {"number", RIU, {}},
          {"zhenduan", RIU, {}},
          {"tag", RIU, {}},
          {"docname", RIU, {}},
          {"departmentnum", RIU, {}},
          {"addperson", RIU, {}},
          {"changenum", RIU | Increment, QVariant(qlonglong(0))},
          {"secret", RIU, {}},
          {"date", RI, {}},
          {"treetype", RU, {}},
          {"del", RU, {}}}},
        {"saveimg", Endpoint::Archive,
         {{"ID", R, {}},
          {"personID", RI, {}},
          {"imgname", RI, {}},
          {"imgdate", RI, {}},
          {"filelen", RI, {}},
          {"imgorder", RI, {}},
          {"addperson", RI, {}},
          {"del", RU, {}}}},
        {"bone", Endpoint::Archive,
         {{"ID", R, {}},
          {"parentID", RI, {}},
          {"typename", RIU, {}},
          {"departmentnum", RI, {}},
          {"del", RU, {}},
          {"tag", R, {}}}},
        {"doctor", Endpoint::Archive,
         {{"ID", R, {}},
          {"number", RI, {}},
          {"pw", RIU, {}},
          {"docname", RIU, {}},
          {"departmentnum", RI, {}},
          {"power", RIU, {}},
          {"stopuse", RU, {}},
          {"phone", RI, {}},
          {"favorite", RU, {}},
          {"jiaoban", R, {}}}},
        {"department", Endpoint::Archive,
         {{"ID", R, {}}, {"departname", R, {}}, {"code", R, {}}, {"type", R, {}}}},
        {"me_ucenter_members", Endpoint::Forum,
         {{"uid", R, {}}, {"username", R, {}}, {"password", R, {}}, {"salt", R, {}}}},
    };
}

// Compares a statement word with a Latin-1 allow-list name, ignoring case.
bool sameWord(QStringView word, const char *name)
{
    return word.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0;
}

} // namespace

// Returns the first match in schema order, or -1 when no column matches.
int TableRule::columnIndex(QStringView word) const
{
    for (int i = 0; i < columns.size(); ++i) {
        if (sameWord(word, columns.at(i).name))
            return i;
    }
    return -1;
}

// Names come back in schema order, converted from Latin-1.
QStringList TableRule::columnNames() const
{
    QStringList names;
    for (const ColumnRule &c : columns)
        names << QString::fromLatin1(c.name);
    return names;
}

// Initialized once, even with concurrent first callers, and kept until exit, so table pointers
// handed out stay valid.
const QList<TableRule> &Tables()
{
    static const QList<TableRule> tables = buildTables();
    return tables;
}

// Ignores the endpoint: any table named is found, whether archive or forum.
const TableRule *FindTable(QStringView word)
{
    for (const TableRule &t : Tables()) {
        if (sameWord(word, t.name))
            return &t;
    }
    return nullptr;
}

} // namespace gateway
