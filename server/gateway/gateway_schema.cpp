/*
 * Builds the gateway's allow-list once and answers lookups into it. buildTables puts together each
 * table's columns through the small intColumn, varChar and textColumn helpers. Tables keeps the
 * result in a function-local static. FindTable and TableRule::columnIndex search it by
 * case-insensitive name and return the first match in schema order. ColumnRule::textFits checks a
 * text value against the column's declared size, counting the way MariaDB counts.
 */
#include "gateway/gateway_schema.h"

namespace gateway {

namespace {

// Access shorthands for the table below: R is read-only, and each added letter grants INSERT or
// UPDATE through SET.
constexpr unsigned R = Read;
constexpr unsigned RI = Read | Insert;
constexpr unsigned RU = Read | Update;
constexpr unsigned RIU = Read | Insert | Update;

// Column types as the MariaDB schema declares them (schema_mysql.sql and
// forum_mysql.sql); the SQLite schema has the same columns.
constexpr ColumnType Int = ColumnType::Int;
constexpr ColumnType Text = ColumnType::Text;
constexpr ColumnType MediumText = ColumnType::MediumText;

// Builds an Int column with length 0. A default is passed only where an INSERT may increment the
// column, as for changenum, which starts from 0.
ColumnRule intColumn(const char *name, unsigned access, QVariant defaultValue = {})
{
    return {name, access, Int, 0, std::move(defaultValue)};
}

// 'length' is the n of VARCHAR(n). It is 255 unless the table passes a narrower one, such as 10
// for date and imgdate or 64 for code and phone.
ColumnRule varChar(const char *name, unsigned access, int length = 255)
{
    return {name, access, ColumnType::VarChar, length};
}

ColumnRule textColumn(const char *name, unsigned access, ColumnType type = Text)
{
    return {name, access, type};
}

QList<TableRule> buildTables()
{
    // Which columns the client writes: record editor (insert and update of
    // info, soft delete, classification), image upload and deletion (saveimg),
    // tree administration (bone), account form and administration, password
    // change and favourites (doctor). Nothing writes department or the forum table.
    return {
        {"info", Endpoint::Archive,
         {intColumn("ID", R),
          varChar("name", RIU),
          intColumn("sex", RIU),
          intColumn("age", RIU),
          intColumn("type", RIU),
          varChar("number", RIU),
          textColumn("zhenduan", RIU),
          textColumn("tag", RIU, MediumText),
          varChar("docname", RIU),
          intColumn("departmentnum", RIU),
          intColumn("addperson", RIU),
          intColumn("changenum", RIU | Increment, QVariant(qlonglong(0))),
          intColumn("secret", RIU),
          varChar("date", RI, 10),
          textColumn("treetype", RU),
          intColumn("del", RU)}},
        {"saveimg", Endpoint::Archive,
         {intColumn("ID", R),
          intColumn("personID", RI),
          varChar("imgname", RI),
          varChar("imgdate", RI, 10),
          intColumn("filelen", RI),
          intColumn("imgorder", RI),
          intColumn("addperson", RI),
          intColumn("del", RU)}},
        {"bone", Endpoint::Archive,
         {intColumn("ID", R),
          intColumn("parentID", RI),
          varChar("typename", RIU),
          intColumn("departmentnum", RI),
          intColumn("del", RU),
          textColumn("tag", R)}},
        {"doctor", Endpoint::Archive,
         {intColumn("ID", R),
          intColumn("number", RI),
          varChar("pw", RIU),
          varChar("docname", RIU),
          intColumn("departmentnum", RI),
          intColumn("power", RIU),
          intColumn("stopuse", RU),
          varChar("phone", RI, 64),
          textColumn("favorite", RU),
          textColumn("jiaoban", R, MediumText)}},
        {"department", Endpoint::Archive,
         {intColumn("ID", R), varChar("departname", R), varChar("code", R, 64), intColumn("type", R)}},
        {"me_ucenter_members", Endpoint::Forum,
         {intColumn("uid", R), varChar("username", R), varChar("password", R, 32), varChar("salt", R, 16)}},
    };
}

// Compares a statement word with an allow-list name held as Latin-1 text, ignoring case.
bool sameWord(QStringView word, const char *name)
{
    return word.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0;
}

} // namespace

bool ColumnRule::textFits(const QString &text) const
{
    switch (type) {
    case ColumnType::Int:
        // A text never fits an Int column.
        return false;
    case ColumnType::VarChar: {
        // MariaDB counts characters: a pair of surrogates is one.
        if (text.size() <= length)
            return true;
        // Only reached when the text has more UTF-16 units than the limit. For example, with
        // length 10, a 12-unit text holding two surrogate pairs counts 10 characters and fits.
        qsizetype characters = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A low surrogate right after a high one completes a pair and is not counted again. An
            // unpaired surrogate counts as one character.
            if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
                ++characters;
        }
        return characters <= length;
    }
    case ColumnType::Text:
    case ColumnType::MediumText: {
        // Byte limits of TEXT and MEDIUMTEXT. The shortcut below avoids encoding: with limit
        // 65535, up to 21845 units always fit, and a longer text is encoded to UTF-8 and its real
        // byte count compared.
        const qsizetype limit = type == ColumnType::Text ? 65535 : 16777215;
        // Each UTF-16 unit is at most three bytes of UTF-8.
        if (text.size() * 3 <= limit)
            return true;
        return text.toUtf8().size() <= limit;
    }
    }
    // Reached only for a value outside the enum, which is treated as not fitting.
    return false;
}

// Linear search in schema order, so the first column whose name matches wins.
int TableRule::columnIndex(QStringView word) const
{
    for (int i = 0; i < columns.size(); ++i) {
        if (sameWord(word, columns.at(i).name))
            return i;
    }
    return -1;
}

QStringList TableRule::columnNames() const
{
    QStringList names;
    for (const ColumnRule &c : columns)
        names << QString::fromLatin1(c.name);
    return names;
}

// Built on the first call. The language guarantees the static is initialized once even with
// concurrent callers, and the list lives until exit, so table pointers handed out stay valid.
const QList<TableRule> &Tables()
{
    static const QList<TableRule> tables = buildTables();
    return tables;
}

// Does not look at the endpoint: an archive or forum table is found alike for any word naming it.
const TableRule *FindTable(QStringView word)
{
    for (const TableRule &t : Tables()) {
        if (sameWord(word, t.name))
            return &t;
    }
    return nullptr;
}

} // namespace gateway
