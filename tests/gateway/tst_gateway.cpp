// The statement gateway: every statement shape the client sends, translated
// for both back ends; the refusals; the string escapes; and a small SQLite
// database that shows the translations keep MySQL's meaning.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>

#include <sqlite3.h>

#include "common/dburl.h"
#include "gateway/gateway.h"

namespace {

// I, S and D fix the QVariant type of an expected bind (qlonglong, QString, double), which
// compareBinds checks as well as the value; I(1) is a LongLong, never an Int.
QVariant I(qlonglong v) { return QVariant(v); }
QVariant S(const QString &v) { return QVariant(v); }
QVariant D(double v) { return QVariant(v); }

// The columns of each table in the order the storage side creates them.
const QStringList infoColumns = {"ID", "name", "sex", "age", "type", "number", "zhenduan", "tag",
                                 "docname", "departmentnum", "addperson", "changenum", "secret",
                                 "date", "treetype", "del"};
// Used where SELECT * on doctor is expanded, and as the reply keys of such a row.
const QStringList doctorColumns = {"ID", "number", "pw", "docname", "departmentnum",
                                   "power", "stopuse", "phone", "favorite", "jiaoban"};
const QStringList boneColumns = {"ID", "parentID", "typename", "departmentnum", "del", "tag"};

// Puts each name in double quotes and joins them with ", ", as the SQLite text lists columns;
// {"ID","name"} gives "\"ID\", \"name\"".
QString quoted(const QStringList &columns)
{
    QStringList q;
    for (const QString &c : columns)
        q << '"' + c + '"';
    return q.join(", ");
}

// What SELECT * FROM info becomes: the star is expanded to every info column in schema order.
const QString selectInfo = "SELECT " + quoted(infoColumns) + " FROM \"info\"";

// The record-visibility queries of the three editions (account 1001, department 3)
// and what they become.
const QString visibility0 = "SELECT * FROM info WHERE (del=0 AND addperson=1001)";
// The outer parentheses that only group AND terms vanish in the translation, while parentheses
// that keep an OR inside an AND stay, as where1 shows.
const QString visibility1 = "SELECT * FROM info WHERE (del=0 AND ((secret=1 AND (departmentnum=0 OR "
                            "departmentnum=3)) or (secret=0 AND addperson=1001)))";
const QString visibility2 = "SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND "
                            "(departmentnum=0 OR departmentnum=3)) or (secret=0 AND addperson=1001)))";
// Each literal becomes a ? and its value moves to the binds, in the order the literals appear in
// the text.
const QString where0 = selectInfo + " WHERE \"del\" = ? AND \"addperson\" = ?";
const QVariantList binds0 = {I(0), I(1001)};
const QString where1 = selectInfo + " WHERE \"del\" = ? AND (\"secret\" = ? AND (\"departmentnum\" = ? OR "
                                    "\"departmentnum\" = ?) OR \"secret\" = ? AND \"addperson\" = ?)";
// Six binds for the six ? of where1, in text order: del, secret, two departments, secret, account.
const QVariantList binds1 = {I(0), I(1), I(0), I(3), I(0), I(1001)};
const QString where2 = selectInfo + " WHERE \"del\" = ? AND (\"secret\" = ? OR \"secret\" = ? AND "
                                    "(\"departmentnum\" = ? OR \"departmentnum\" = ?) OR \"secret\" = ? AND "
                                    "\"addperson\" = ?)";
// Seven binds for where2, whose first OR term secret=2 adds one value to the binds of where1.
const QVariantList binds2 = {I(0), I(2), I(1), I(0), I(3), I(0), I(1001)};

// The join that gives FIND_IN_SET's positions, on each back end.
const QString fisJoin = " LEFT JOIN (SELECT value AS fis_key, MIN(key) + 1 AS fis_pos FROM json_each(?) GROUP BY value) "
                        "AS \"fis1\" ON \"fis1\".\"fis_key\" = \"info\".\"ID\"";
// JSON_TABLE's FOR ORDINALITY already counts from 1, so the MySQL join needs no +1, while SQLite's
// json_each key counts from 0; MIN keeps the first position of an ID that the list repeats.
const QString fisJoinMySql =
    " LEFT JOIN (SELECT fis_key, MIN(fis_pos) AS fis_pos FROM JSON_TABLE(?, '$[*]' COLUMNS(fis_pos FOR ORDINALITY, "
    "fis_key BIGINT PATH '$')) AS fis_items GROUP BY fis_key) AS `fis1` ON `fis1`.`fis_key` = `info`.`ID`";
// The MySQL form of the IN list: the same bound JSON array, taken apart by JSON_TABLE because
// MySQL has no json_each.
const QString inListMySql = " IN (SELECT in_item FROM JSON_TABLE(?, '$[*]' COLUMNS(in_item BIGINT PATH '$')) AS in_items)";

// Binds must match in type as well as in value: a number bound as text (or
// an empty text bound as NULL) behaves differently in the database.
void compareBinds(const QVariantList &actual, const QVariantList &expected)
{
    // The sizes are compared first, so every index used in the loop below exists in both lists.
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        // Labels a failure with the bind's index, so a failing row points at the bad value.
        const QByteArray where = "bind " + QByteArray::number(i);
        // The type check catches a value that is equal but was bound with another type, such as 1
        // against "1".
        QVERIFY2(actual.at(i).typeId() == expected.at(i).typeId(), where.constData());
        QVERIFY2(actual.at(i) == expected.at(i), where.constData());
        // A non-null string means an empty literal '' reached the bind as empty text, not as a
        // null QString.
        if (actual.at(i).typeId() == QMetaType::QString)
            QVERIFY2(!actual.at(i).toString().isNull(), where.constData());
    }
}

// The MySQL text of a statement is the SQLite text with backticks for names,
// the backslash of the LIKE escape written twice, and JSON_TABLE where
// SQLite takes a list apart with json_each.
QString asMySql(QString sql)
{
    // The join and the IN replacements run before the quote swap, since fisJoin holds
    // double-quoted names that the swap would change first.
    sql.replace(fisJoin, fisJoinMySql);
    sql.replace(" IN (SELECT value FROM json_each(?))", inListMySql);
    sql.replace('"', '`');
    // MySQL reads a backslash in a string literal as an escape, so the single backslash of ESCAPE
    // '\' is written as two.
    sql.replace("ESCAPE '\\'", "ESCAPE '\\\\'");
    return sql;
}

} // namespace

// TstGateway drives TranslateStatement, which turns one client statement into SQL with ? binds,
// reply keys, a kind and a table, or refuses it with a reason; the last test covers
// DatabaseUrl::parse.
class TstGateway : public QObject
{
    Q_OBJECT

private slots:
    void translate_data();
    void translate();
    // Reuses every translate row, so each statement is checked for both dialects with the same
    // expected data.
    void translateMySql_data() { translate_data(); }
    void translateMySql();
    void mySqlLikeWithK();
    void forumTable();
    void stringLiterals_data();
    void stringLiterals();
    void refusals_data();
    void refusals();
    void sqliteKeepsMySqlMeaning();
    void writtenValues_data();
    void writtenValues();
    void limits_data();
    void limits();
    void utf8_data();
    void utf8();
    void listsBoundWhole();
    void longConditionChains();
    void databaseSettings_data();
    void databaseSettings();
};

void TstGateway::translate_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<Endpoint>("endpoint");
    // The reply keys are the names the client gets for each column of a row, empty for writes.
    QTest::addColumn<QString>("sql"); // SQLite text
    QTest::addColumn<QVariantList>("binds");
    QTest::addColumn<QStringList>("keys");
    const Endpoint A = Endpoint::Archive;

    // Sign-in and accounts.
    QTest::newRow("departments of type 1")
        << "SELECT ID,departname,code FROM department WHERE type=1" << A
        << "SELECT \"ID\", \"departname\", \"code\" FROM \"department\" WHERE \"type\" = ?"
        << QVariantList{I(1)} << QStringList{"ID", "departname", "code"};
    QTest::newRow("all departments")
        << "SELECT ID,departname,code FROM department" << A
        << "SELECT \"ID\", \"departname\", \"code\" FROM \"department\"" << QVariantList{}
        << QStringList{"ID", "departname", "code"};
    // The backslash-quote inside the literal is unescaped, so the bind holds a plain quote.
    QTest::newRow("forum member look-up")
        << "SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='zhang\\'san'"
        << Endpoint::Forum
        << "SELECT \"uid\", \"username\", \"password\", \"salt\" FROM \"me_ucenter_members\" WHERE "
           "\"username\" = ?"
        << QVariantList{S("zhang'san")} << QStringList{"uid", "username", "password", "salt"};
    // The star turns into the schema's column list, and the reply keys follow the same order.
    QTest::newRow("archive account, star in schema order")
        << "SELECT * FROM doctor WHERE number=10086" << A
        << "SELECT " + quoted(doctorColumns) + " FROM \"doctor\" WHERE \"number\" = ?"
        << QVariantList{I(10086)} << doctorColumns;
    QTest::newRow("account list of one account")
        << "SELECT ID,docname,departmentnum,number,power FROM doctor WHERE power<>2 AND number=10086" << A
        << "SELECT \"ID\", \"docname\", \"departmentnum\", \"number\", \"power\" FROM \"doctor\" WHERE "
           "\"power\" <> ? AND \"number\" = ?"
        << QVariantList{I(2), I(10086)}
        << QStringList{"ID", "docname", "departmentnum", "number", "power"};
    QTest::newRow("tree of an administrator")
        << "SELECT * FROM bone WHERE departmentnum=3 ORDER BY ID" << A
        << "SELECT " + quoted(boneColumns) + " FROM \"bone\" WHERE \"departmentnum\" = ? ORDER BY \"ID\""
        << QVariantList{I(3)} << boneColumns;
    QTest::newRow("live tree")
        << "SELECT * FROM bone WHERE departmentnum=3 AND del=0 ORDER BY ID" << A
        << "SELECT " + quoted(boneColumns)
            + " FROM \"bone\" WHERE \"departmentnum\" = ? AND \"del\" = ? ORDER BY \"ID\""
        << QVariantList{I(3), I(0)} << boneColumns;
    QTest::newRow("password check")
        << "SELECT number,pw,departmentnum,power FROM doctor WHERE number=1001" << A
        << "SELECT \"number\", \"pw\", \"departmentnum\", \"power\" FROM \"doctor\" WHERE \"number\" = ?"
        << QVariantList{I(1001)} << QStringList{"number", "pw", "departmentnum", "power"};
    QTest::newRow("password change with quotes and backslash")
        << "UPDATE doctor SET pw='it\\'s \\\\ \\\"x\\\"' WHERE number=1001" << A
        << "UPDATE \"doctor\" SET \"pw\" = ? WHERE \"number\" = ?"
        << QVariantList{S("it's \\ \"x\""), I(1001)} << QStringList{};
    QTest::newRow("department accounts")
        << "SELECT ID,docname,departmentnum,number,power,stopuse FROM doctor WHERE power<>2 AND "
           "departmentnum=3"
        << A
        << "SELECT \"ID\", \"docname\", \"departmentnum\", \"number\", \"power\", \"stopuse\" FROM \"doctor\" "
           "WHERE \"power\" <> ? AND \"departmentnum\" = ?"
        << QVariantList{I(2), I(3)}
        << QStringList{"ID", "docname", "departmentnum", "number", "power", "stopuse"};
    // The MySQL INSERT ... SET form becomes a column list with VALUES; pw='1002' stays text
    // because it was quoted, while number=1002 is bound as an integer.
    QTest::newRow("new account")
        << "INSERT INTO doctor SET number=1002,departmentnum=3,pw='1002', power=0,docname='李 四'" << A
        << "INSERT INTO \"doctor\" (\"number\", \"departmentnum\", \"pw\", \"power\", \"docname\") VALUES "
           "(?, ?, ?, ?, ?)"
        << QVariantList{I(1002), I(3), S("1002"), I(0), S("李 四")} << QStringList{};
    // The reply key keeps the client's own text MAX(number), while the SQL quotes the column
    // inside the function.
    QTest::newRow("highest account number")
        << "SELECT MAX(number) FROM doctor WHERE power<>2" << A
        << "SELECT MAX(\"number\") FROM \"doctor\" WHERE \"power\" <> ?" << QVariantList{I(2)}
        << QStringList{"MAX(number)"};
    QTest::newRow("account change")
        << "UPDATE doctor SET docname='O\\'Brien',power=1,stopuse=0 WHERE number=1002" << A
        << "UPDATE \"doctor\" SET \"docname\" = ?, \"power\" = ?, \"stopuse\" = ? WHERE \"number\" = ?"
        << QVariantList{S("O'Brien"), I(1), I(0), I(1002)} << QStringList{};
    // An empty literal is bound as empty text, S(""), not as NULL.
    QTest::newRow("password cleared")
        << "UPDATE doctor SET pw='' WHERE number=1002" << A
        << "UPDATE \"doctor\" SET \"pw\" = ? WHERE \"number\" = ?" << QVariantList{S(""), I(1002)}
        << QStringList{};
    // A blank before the equals sign is accepted, and the number-like phone stays text because it
    // was quoted.
    QTest::newRow("account information")
        << "INSERT INTO doctor SET number=77,docname ='张三',departmentnum=0,phone='13800138000'" << A
        << "INSERT INTO \"doctor\" (\"number\", \"docname\", \"departmentnum\", \"phone\") VALUES (?, ?, ?, ?)"
        << QVariantList{I(77), S("张三"), I(0), S("13800138000")} << QStringList{};

    // Record lists.
    QTest::newRow("personal recent list")
        << visibility0 + " AND date>='2024-05-01'" << A << where0 + " AND \"date\" >= ?"
        << (binds0 + QVariantList{S("2024-05-01")}) << infoColumns;
    QTest::newRow("department new record")
        << visibility1 + " AND ID=42" << A << where1 + " AND \"ID\" = ?"
        << (binds1 + QVariantList{I(42)}) << infoColumns;
    // MySQL's LIMIT offset,count becomes LIMIT ? OFFSET ?, so the binds take the count 1000 before
    // the offset 0; every LIKE gains ESCAPE '\' so backslash escapes keep their MySQL meaning.
    QTest::newRow("hospital search example")
        << visibility2 + " AND name LIKE '%王%' AND sex=2 LIMIT 0,1000" << A
        << where2 + " AND \"name\" LIKE ? ESCAPE '\\' AND \"sex\" = ? LIMIT ? OFFSET ?"
        << (binds2 + QVariantList{S("%王%"), I(2), I(1000), I(0)}) << infoColumns;
    QTest::newRow("every search condition")
        << visibility0
            + " AND name LIKE '%O\\'Ne\\%%' AND age>=20 AND sex=1 AND type=2 AND number='00123' AND "
              "zhenduan LIKE '%骨折%' AND tag LIKE '%a\\\\b \\\"q\\\"%' AND docname='王医生' AND age<=40 AND "
              "date>='2024-01-01' AND date<='2024-12-31' LIMIT 0,1000"
        << A
        << where0
            + " AND \"name\" LIKE ? ESCAPE '\\' AND \"age\" >= ? AND \"sex\" = ? AND \"type\" = ? AND "
              "\"number\" = ? AND \"zhenduan\" LIKE ? ESCAPE '\\' AND \"tag\" LIKE ? ESCAPE '\\' AND "
              "\"docname\" = ? AND \"age\" <= ? AND \"date\" >= ? AND \"date\" <= ? LIMIT ? OFFSET ?"
        << (binds0
            + QVariantList{S("%O'Ne\\%%"), I(20), I(1), I(2), S("00123"), S("%骨折%"), S("%a\\b \"q\"%"),
                           S("王医生"), I(40), S("2024-01-01"), S("2024-12-31"), I(1000), I(0)})
        << infoColumns;
    // A fractional number is bound as a double, not cut to an integer.
    QTest::newRow("fractional age")
        << visibility0 + " AND age>=3.5 LIMIT 0,1000" << A
        << where0 + " AND \"age\" >= ? LIMIT ? OFFSET ?"
        << (binds0 + QVariantList{D(3.5), I(1000), I(0)}) << infoColumns;
    // The lists are one bound JSON array each, whatever their length; the
    // FIND_IN_SET positions come from a join with its list.
    QTest::newRow("favourites list")
        << visibility1 + " AND ID IN(12,7,30) order by FIND_IN_SET(ID,'12,7,30')" << A
        << selectInfo + fisJoin + where1.mid(selectInfo.size())
            + " AND \"ID\" IN (SELECT value FROM json_each(?)) ORDER BY COALESCE(\"fis1\".\"fis_pos\", 0)"
        << (QVariantList{S("[12,7,30]")} + binds1 + QVariantList{S("[12,7,30]")}) << infoColumns;
    // Items that can never equal an ID's decimal text keep their position as
    // a null; a repeated ID keeps its first position (the join groups by ID).
    QTest::newRow("FIND_IN_SET with odd items")
        << "SELECT ID FROM info WHERE del=0 ORDER BY FIND_IN_SET(ID,'12, 7,007,x,30,12') DESC" << A
        << "SELECT \"ID\" FROM \"info\"" + fisJoin
            + " WHERE \"del\" = ? ORDER BY COALESCE(\"fis1\".\"fis_pos\", 0) DESC"
        << QVariantList{S("[12,null,null,null,30,12]"), I(0)} << QStringList{"ID"};
    // An empty list gives every row 0, so the term orders nothing and is dropped with no join and
    // no bind, leaving ORDER BY ID.
    QTest::newRow("FIND_IN_SET of an empty list orders nothing")
        << "SELECT ID FROM info WHERE del=0 ORDER BY FIND_IN_SET(ID,''), ID" << A
        << "SELECT \"ID\" FROM \"info\" WHERE \"del\" = ? ORDER BY \"ID\"" << QVariantList{I(0)}
        << QStringList{"ID"};
    // Star and slash are not LIKE wildcards, so the pattern is bound unchanged.
    QTest::newRow("browse by type")
        << visibility2 + " AND treetype LIKE '%*/3/17/*%' LIMIT 0,1000" << A
        << where2 + " AND \"treetype\" LIKE ? ESCAPE '\\' LIMIT ? OFFSET ?"
        << (binds2 + QVariantList{S("%*/3/17/*%"), I(1000), I(0)}) << infoColumns;
    QTest::newRow("favourites and handover text")
        << "SELECT jiaoban,favorite FROM doctor WHERE number=1001" << A
        << "SELECT \"jiaoban\", \"favorite\" FROM \"doctor\" WHERE \"number\" = ?" << QVariantList{I(1001)}
        << QStringList{"jiaoban", "favorite"};
    QTest::newRow("favourites written")
        << "UPDATE doctor SET favorite='12,7,30' WHERE number=1001" << A
        << "UPDATE \"doctor\" SET \"favorite\" = ? WHERE \"number\" = ?"
        << QVariantList{S("12,7,30"), I(1001)} << QStringList{};
    // Keywords of any case are written in upper case and names take the schema's spelling (id
    // becomes ID, DOCTOR becomes doctor); -5 is one negative bind, and LIMIT 10 binds just the
    // count.
    QTest::newRow("keywords in any case, negative number, plain limit")
        << "select id, DocName from DOCTOR where Power<>2 or number = -5 order by id desc limit 10" << A
        << "SELECT \"ID\", \"docname\" FROM \"doctor\" WHERE \"power\" <> ? OR \"number\" = ? ORDER BY "
           "\"ID\" DESC LIMIT ?"
        << QVariantList{I(2), I(-5), I(10)} << QStringList{"ID", "docname"};
    // One trailing semicolon and the blanks after it are dropped; the refusals show that a second
    // semicolon is not.
    QTest::newRow("trailing semicolon")
        << "SELECT ID FROM department WHERE type=1 ;  " << A
        << "SELECT \"ID\" FROM \"department\" WHERE \"type\" = ?" << QVariantList{I(1)}
        << QStringList{"ID"};

    // Record editor.
    const QString assignments =
        "SET name='王\\'五',sex=1,age=35,number='A-1\\\\2',type=1,secret=1,zhenduan='左股骨骨折',"
        "tag='第一行\r\n第二行 100% \\\"ok\\\"',departmentnum=3,docname='李医生',addperson=1001,"
        "changenum=changenum+1";
    // The increment changenum+1 contributes I(1), the amount added, to the binds.
    const QVariantList values = {S("王'五"), I(1), I(35), S("A-1\\2"), I(1), I(1), S("左股骨骨折"),
                                 S("第一行\r\n第二行 100% \"ok\""), I(3), S("李医生"), I(1001), I(1)};
    // An INSERT has no earlier row, so changenum=changenum+1 becomes the plain value 0+1=1,
    // counted from the column's default of 0.
    QTest::newRow("new record: changenum from its default")
        << "INSERT INTO info " + assignments + ",date='2024-06-01'" << A
        << "INSERT INTO \"info\" (\"name\", \"sex\", \"age\", \"number\", \"type\", \"secret\", \"zhenduan\", "
           "\"tag\", \"departmentnum\", \"docname\", \"addperson\", \"changenum\", \"date\") VALUES (?, ?, ?, "
           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        << (values + QVariantList{S("2024-06-01")}) << QStringList{};
    // On UPDATE the increment stays an expression on the column itself, with only the amount
    // bound.
    QTest::newRow("record change: changenum incremented")
        << "UPDATE info " + assignments + " WHERE ID=42" << A
        << "UPDATE \"info\" SET \"name\" = ?, \"sex\" = ?, \"age\" = ?, \"number\" = ?, \"type\" = ?, "
           "\"secret\" = ?, \"zhenduan\" = ?, \"tag\" = ?, \"departmentnum\" = ?, \"docname\" = ?, "
           "\"addperson\" = ?, \"changenum\" = \"changenum\" + ? WHERE \"ID\" = ?"
        << (values + QVariantList{I(42)}) << QStringList{};
    QTest::newRow("record deleted")
        << "UPDATE info SET del=1 WHERE ID=42" << A << "UPDATE \"info\" SET \"del\" = ? WHERE \"ID\" = ?"
        << QVariantList{I(1), I(42)} << QStringList{};
    QTest::newRow("images of a record deleted")
        << "UPDATE saveimg SET del=1 WHERE personID=42" << A
        << "UPDATE \"saveimg\" SET \"del\" = ? WHERE \"personID\" = ?" << QVariantList{I(1), I(42)}
        << QStringList{};
    QTest::newRow("classification saved")
        << "UPDATE info SET treetype='*/3/17/*/5/*' WHERE ID=42" << A
        << "UPDATE \"info\" SET \"treetype\" = ? WHERE \"ID\" = ?"
        << QVariantList{S("*/3/17/*/5/*"), I(42)} << QStringList{};

    // Images.
    QTest::newRow("image strip list")
        << "SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID=42 AND del=0 ORDER BY "
           "imgorder"
        << A
        << "SELECT \"ID\", \"imgname\", \"imgdate\", \"filelen\", \"addperson\" FROM \"saveimg\" WHERE "
           "\"personID\" = ? AND \"del\" = ? ORDER BY \"imgorder\""
        << QVariantList{I(42), I(0)} << QStringList{"ID", "imgname", "imgdate", "filelen", "addperson"};
    QTest::newRow("downloader list")
        << "SELECT ID,filelen FROM saveimg WHERE personID=42 AND del=0 ORDER BY imgorder" << A
        << "SELECT \"ID\", \"filelen\" FROM \"saveimg\" WHERE \"personID\" = ? AND \"del\" = ? ORDER BY "
           "\"imgorder\""
        << QVariantList{I(42), I(0)} << QStringList{"ID", "filelen"};
    QTest::newRow("image row")
        << "INSERT INTO saveimg SET personID=42,imgname ='New Image',filelen=123456,imgorder=3,"
           "imgdate='2024-06-02',addperson=1001"
        << A
        << "INSERT INTO \"saveimg\" (\"personID\", \"imgname\", \"filelen\", \"imgorder\", \"imgdate\", "
           "\"addperson\") VALUES (?, ?, ?, ?, ?, ?)"
        << QVariantList{I(42), S("New Image"), I(123456), I(3), S("2024-06-02"), I(1001)} << QStringList{};
    QTest::newRow("image deleted")
        << "UPDATE saveimg SET del=1 WHERE ID=9" << A << "UPDATE \"saveimg\" SET \"del\" = ? WHERE \"ID\" = ?"
        << QVariantList{I(1), I(9)} << QStringList{};

    // Type tree.
    QTest::newRow("type added")
        << "INSERT INTO bone SET departmentnum=3,parentID=0,typename='髋关节 \\\"THA\\\" O\\'x'" << A
        << "INSERT INTO \"bone\" (\"departmentnum\", \"parentID\", \"typename\") VALUES (?, ?, ?)"
        << QVariantList{I(3), I(0), S("髋关节 \"THA\" O'x")} << QStringList{};
    QTest::newRow("type deleted")
        << "UPDATE bone SET del=1 WHERE ID=17" << A << "UPDATE \"bone\" SET \"del\" = ? WHERE \"ID\" = ?"
        << QVariantList{I(1), I(17)} << QStringList{};
    QTest::newRow("type renamed")
        << "UPDATE bone SET typename='膝关节' WHERE ID=17" << A
        << "UPDATE \"bone\" SET \"typename\" = ? WHERE \"ID\" = ?" << QVariantList{S("膝关节"), I(17)}
        << QStringList{};
    QTest::newRow("type restored")
        << "UPDATE bone SET del=0 WHERE ID=17" << A << "UPDATE \"bone\" SET \"del\" = ? WHERE \"ID\" = ?"
        << QVariantList{I(0), I(17)} << QStringList{};
}

// Runs each row through the default options, which the expected texts show to be the SQLite
// dialect.
void TstGateway::translate()
{
    QFETCH(QString, statement);
    QFETCH(Endpoint, endpoint);
    QFETCH(QString, sql);
    QFETCH(QVariantList, binds);
    QFETCH(QStringList, keys);

    const GatewayResult r = TranslateStatement(statement, endpoint);
    QVERIFY2(r.ok, qPrintable(r.reason));
    // A statement that is accepted leaves the reason empty.
    QVERIFY(r.reason.isEmpty());
    QCOMPARE(r.statement.sql, sql);
    compareBinds(r.statement.binds, binds);
    // None of the expected SQL texts holds a ? inside a string, so counting ? checks that every
    // placeholder has exactly one bind.
    QCOMPARE(r.statement.sql.count('?'), r.statement.binds.size());
    QCOMPARE(r.statement.replyKeys, keys);
    // Every row starts with an upper-case INSERT or UPDATE when it writes, so any other start,
    // including the lower-case select row, is a read.
    const StatementKind kind = statement.startsWith("INSERT") ? StatementKind::Insert
        : statement.startsWith("UPDATE")                      ? StatementKind::Update
                                                              : StatementKind::Select;
    QCOMPARE(r.statement.kind, kind);
}

void TstGateway::translateMySql()
{
    QFETCH(QString, statement);
    QFETCH(Endpoint, endpoint);
    QFETCH(QString, sql);
    QFETCH(QVariantList, binds);

    // Text equality and LIKE differ on MariaDB: equality is exact (an
    // indexed comparison plus a binary one, the value bound twice), LIKE
    // ignores case only.
    const QString exact = " COLLATE utf8mb4_nopad_bin";
    // Both sides go through LOWER under the binary collation, so the match ignores case but
    // nothing else the column's collation would fold.
    const auto like = [&](const QString &column) {
        return "LOWER(CONVERT(`" + column + "` USING utf8mb4)" + exact + ") LIKE LOWER(?) ESCAPE '\\\\'";
    };
    // A pattern without "K" or "k" is matched in the column's collation first.
    const auto prefilteredLike = [&](const QString &column) {
        return "(`" + column + "` LIKE ? ESCAPE '\\\\' AND " + like(column) + ")";
    };
    const auto equal = [&](const QString &column) {
        return "(`" + column + "` = ? AND CONVERT(`" + column + "` USING utf8mb4)" + exact + " = ?)";
    };
    // asMySql only swaps quote characters in selectInfo, leaving its length unchanged, so
    // mid(selectInfo.size()) on the converted where2 cuts off exactly the SELECT part.
    const QString info = asMySql(selectInfo);
    const QString visible2 = asMySql(where2).mid(selectInfo.size());
    // Rows whose MySQL text differs from the plain asMySql form, keyed by data tag; only text
    // equality and LIKE change, and each such value appears twice in the binds.
    const QHash<QString, QPair<QString, QVariantList>> differs = {
        {"forum member look-up",
         {"SELECT `uid`, `username`, `password`, `salt` FROM `me_ucenter_members` WHERE " + equal("username"),
          {S("zhang'san"), S("zhang'san")}}},
        {"hospital search example",
         {info + visible2 + " AND " + prefilteredLike("name") + " AND `sex` = ? LIMIT ? OFFSET ?",
          binds2 + QVariantList{S("%王%"), S("%王%"), I(2), I(1000), I(0)}}},
        {"every search condition",
         {info + " WHERE `del` = ? AND `addperson` = ? AND " + prefilteredLike("name")
              + " AND `age` >= ? AND `sex` = ? AND `type` = ? AND " + equal("number") + " AND "
              + prefilteredLike("zhenduan") + " AND " + prefilteredLike("tag") + " AND " + equal("docname")
              + " AND `age` <= ? AND `date` >= ? AND `date` <= ? LIMIT ? OFFSET ?",
          binds0
              + QVariantList{S("%O'Ne\\%%"), S("%O'Ne\\%%"), I(20), I(1), I(2), S("00123"), S("00123"),
                             S("%骨折%"), S("%骨折%"), S("%a\\b \"q\"%"), S("%a\\b \"q\"%"), S("王医生"), S("王医生"),
                             I(40), S("2024-01-01"), S("2024-12-31"), I(1000), I(0)}}},
        {"browse by type",
         {info + visible2 + " AND " + prefilteredLike("treetype") + " LIMIT ? OFFSET ?",
          binds2 + QVariantList{S("%*/3/17/*%"), S("%*/3/17/*%"), I(1000), I(0)}}},
    };

    GatewayOptions options;
    options.dialect = SqlDialect::MySQL;
    const GatewayResult r = TranslateStatement(statement, endpoint, options);
    QVERIFY2(r.ok, qPrintable(r.reason));
    // The current data tag picks the special form; every other row must match the SQLite text
    // after asMySql.
    const auto special = differs.constFind(QString::fromLatin1(QTest::currentDataTag()));
    if (special == differs.cend()) {
        QCOMPARE(r.statement.sql, asMySql(sql));
        compareBinds(r.statement.binds, binds);
    } else {
        QCOMPARE(r.statement.sql, special->first);
        compareBinds(r.statement.binds, special->second);
    }
}

// A "K" or "k" (either case: LOWER() meets the Kelvin sign) keeps the exact
// comparison alone, as does a character beyond the ranges the collation is
// known to match alike.
void TstGateway::mySqlLikeWithK()
{
    GatewayOptions options;
    options.dialect = SqlDialect::MySQL;
    // Two texts hold a K, one holds a character beyond plain ASCII and one a character beyond the
    // BMP.
    for (const QString &text : {QStringLiteral("Kirschner"), QStringLiteral("wire k"), QStringLiteral("café"),
                                QStringLiteral("𠀀")}) {
        const GatewayResult r =
            TranslateStatement(QStringLiteral("SELECT * FROM info WHERE tag LIKE '%%1%'").arg(text), Endpoint::Archive, options);
        QVERIFY2(r.ok, qPrintable(r.reason));
        // With no plain LIKE in the text and a single bind, the pattern is used once, in the exact
        // comparison alone.
        QVERIFY2(!r.statement.sql.contains(QLatin1String("`tag` LIKE ?")), qPrintable(r.statement.sql));
        QCOMPARE(r.statement.binds.size(), 1);
    }
}

void TstGateway::forumTable()
{
    // The look-up shape is the only one the forum endpoint accepts, as the refusals show.
    const QString lookup = "SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='a'";
    GatewayOptions options;
    options.dialect = SqlDialect::MySQL;
    // A dotted configured name is written as two backtick-quoted parts, while statement.table
    // keeps the name the client used.
    options.forumTable = "forum.pre_ucenter_members";
    GatewayResult r = TranslateStatement(lookup, Endpoint::Forum, options);
    QVERIFY2(r.ok, qPrintable(r.reason));
    QCOMPARE(r.statement.sql, "SELECT `uid`, `username`, `password`, `salt` FROM `forum`.`pre_ucenter_members` "
                              "WHERE (`username` = ? AND CONVERT(`username` USING utf8mb4) COLLATE "
                              "utf8mb4_nopad_bin = ?)");
    QCOMPARE(r.statement.table, "me_ucenter_members");

    // A configured name is still a quoted name, whatever it holds.
    options.dialect = SqlDialect::SQLite;
    // A double quote inside the configured name is doubled in the SQLite quoting, so odd"name
    // becomes "odd""name".
    options.forumTable = "odd\"name";
    r = TranslateStatement(lookup, Endpoint::Forum, options);
    QVERIFY(r.ok);
    QVERIFY2(r.statement.sql.contains(" FROM \"odd\"\"name\" WHERE"), qPrintable(r.statement.sql));
}

void TstGateway::stringLiterals_data()
{
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("value");

    // \0 gives a NUL character inside the text rather than ending it.
    QTest::newRow("NUL") << "'a\\0b'" << QString("a") + QChar(0) + "b";
    // The literal holds \' then \" then a doubled '' inside single quotes, giving the three
    // characters '"'.
    QTest::newRow("quotes") << "'\\'\\\"'''" << "'\"'";
    // \Z gives the character 0x1A, as in MySQL string escapes.
    QTest::newRow("control characters") << "'\\b\\n\\r\\t\\Z'" << "\b\n\r\t\x1a";
    QTest::newRow("backslash") << "'C:\\\\dir\\\\'" << "C:\\dir\\";
    // Backslash-percent and backslash-underscore keep their backslash in a plain literal, not only
    // in a LIKE pattern.
    QTest::newRow("escaped wildcards keep their backslash") << "'100\\% \\_x'" << "100\\% \\_x";
    // For any other escaped character the backslash is dropped and the character kept, including a
    // Chinese one.
    QTest::newRow("other escapes drop it") << "'\\a\\q\\中'" << "aq中";
    // A double-quoted literal is a string too, with "" standing for one double quote.
    QTest::newRow("double quotes") << "\"it's \"\"x\"\"\"" << "it's \"x\"";
    QTest::newRow("Chinese and emoji unchanged") << "'骨折 😀'" << "骨折 😀";
    QTest::newRow("raw line breaks") << "'a\r\nb'" << "a\r\nb";
    QTest::newRow("empty") << "''" << "";
}

void TstGateway::stringLiterals()
{
    QFETCH(QString, literal);
    QFETCH(QString, value);
    // The literal is the first assigned value, so it is the first bind and the ID is the second.
    const GatewayResult r = TranslateStatement("UPDATE info SET tag=" + literal + " WHERE ID=1", Endpoint::Archive);
    QVERIFY2(r.ok, qPrintable(r.reason));
    compareBinds(r.statement.binds, {S(value), I(1)});
}

void TstGateway::refusals_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<Endpoint>("endpoint");
    QTest::addColumn<QString>("reason");
    const Endpoint A = Endpoint::Archive;
    const Endpoint F = Endpoint::Forum;
    // The most general reason, given for a form the parser does not take at all.
    const QString syntax = "syntax error";

    QTest::newRow("empty") << "" << A << "empty statement";
    // Blanks, tabs and line breaks alone count as an empty statement.
    QTest::newRow("blank") << " \r\n\t" << A << "empty statement";

    QTest::newRow("stacked") << "SELECT * FROM info WHERE ID=1; DROP TABLE info" << A
                             << "only one statement is allowed";
    // One trailing semicolon is accepted, but a second makes two statements.
    QTest::newRow("two semicolons") << "SELECT * FROM info;;" << A << "only one statement is allowed";
    QTest::newRow("stacked update") << "UPDATE info SET del=1 WHERE ID=1;UPDATE doctor SET pw='' WHERE ID>0"
                                    << A << "only one statement is allowed";

    const QString comment = "comments are not allowed";
    QTest::newRow("dash comment") << "SELECT * FROM doctor WHERE number=1 -- AND power<>2" << A << comment;
    QTest::newRow("hash comment") << "SELECT * FROM doctor WHERE number=1 #x" << A << comment;
    QTest::newRow("block comment") << "SELECT * FROM info /* x */ WHERE ID=1" << A << comment;
    // A versioned comment is refused like any block comment, so its hidden text never runs.
    QTest::newRow("versioned comment") << "SELECT * FROM info WHERE ID=1/*!50000 OR 1=1*/" << A << comment;

    QTest::newRow("union")
        << "SELECT ID,name FROM info WHERE ID=1 UNION SELECT uid,password FROM me_ucenter_members" << A
        << "UNION is not allowed";
    QTest::newRow("union all") << "SELECT ID FROM info union all SELECT ID FROM doctor" << A
                               << "UNION is not allowed";
    // A nested SELECT is refused wherever it stands, in an IN list or as an assigned value.
    QTest::newRow("subquery in IN") << "SELECT * FROM info WHERE ID IN (SELECT personID FROM saveimg)" << A
                                    << "subqueries are not allowed";
    QTest::newRow("subquery as value") << "UPDATE doctor SET pw=(select pw from doctor where number=1) WHERE number=2"
                                       << A << "subqueries are not allowed";

    const QString kind = "only SELECT, INSERT and UPDATE are allowed";
    QTest::newRow("DELETE") << "DELETE FROM info WHERE ID=1" << A << kind;
    QTest::newRow("DROP") << "DROP TABLE info" << A << kind;
    QTest::newRow("CREATE") << "CREATE TABLE x (a INT)" << A << kind;
    QTest::newRow("ALTER") << "ALTER TABLE doctor ADD x INT" << A << kind;
    QTest::newRow("TRUNCATE") << "TRUNCATE info" << A << kind;
    QTest::newRow("REPLACE") << "REPLACE INTO doctor SET number=1" << A << kind;
    QTest::newRow("PRAGMA") << "PRAGMA table_info(info)" << A << kind;
    QTest::newRow("ATTACH") << "ATTACH DATABASE '/tmp/x' AS x" << A << kind;
    // SET as a statement of its own is refused, though SET is part of the INSERT and UPDATE forms.
    QTest::newRow("SET") << "SET sql_mode='NO_BACKSLASH_ESCAPES'" << A << kind;

    const QString function = "function not allowed";
    QTest::newRow("SLEEP") << "SELECT * FROM info WHERE ID=SLEEP(5)" << A << function;
    QTest::newRow("LOAD_FILE in list") << "SELECT LOAD_FILE('/etc/passwd') FROM info" << A << function;
    QTest::newRow("LOAD_FILE in SET") << "UPDATE info SET tag=LOAD_FILE('/etc/passwd') WHERE ID=1" << A
                                      << function;
    QTest::newRow("BENCHMARK") << "SELECT * FROM info WHERE BENCHMARK(1000000,MD5('a'))=0" << A << function;
    // Besides MAX in the select list and FIND_IN_SET in ORDER BY, which other rows accept, any
    // function is refused.
    QTest::newRow("COUNT") << "SELECT COUNT(*) FROM info" << A << function;
    QTest::newRow("RAND order") << "SELECT * FROM info ORDER BY RAND()" << A << function;
    // FIND_IN_SET is taken only as an ORDER BY term, never as a condition.
    QTest::newRow("FIND_IN_SET as condition") << "SELECT * FROM info WHERE FIND_IN_SET(ID,'1,2')" << A
                                              << function;
    // MAX is accepted only as a select-list item, not in ORDER BY or in a condition.
    QTest::newRow("MAX in order") << "SELECT * FROM info ORDER BY MAX(ID)" << A << function;
    QTest::newRow("MAX in condition") << "SELECT ID FROM doctor WHERE number=MAX(number)" << A << function;

    const QString file = "INTO OUTFILE and DUMPFILE are not allowed";
    QTest::newRow("OUTFILE") << "SELECT * FROM doctor INTO OUTFILE '/tmp/x'" << A << file;
    QTest::newRow("DUMPFILE") << "SELECT pw FROM doctor WHERE number=1 INTO DUMPFILE '/tmp/x'" << A << file;

    QTest::newRow("unknown table") << "SELECT * FROM users" << A << "unknown table";
    QTest::newRow("sqlite_master") << "SELECT name FROM sqlite_master" << A << "unknown table";
    QTest::newRow("unknown table in insert") << "INSERT INTO evil SET a=1" << A << "unknown table";
    // A dotted table name is a syntax error, not an unknown table, so the dot never forms part of
    // a name.
    QTest::newRow("schema-qualified table") << "SELECT * FROM mysql.user" << A << syntax;
    QTest::newRow("unknown column") << "SELECT ID,secret2 FROM info" << A << "unknown column in info";
    QTest::newRow("column of another table") << "SELECT * FROM info WHERE uid=1" << A
                                             << "unknown column in info";
    // rowid is refused because it is not one of the table's schema columns.
    QTest::newRow("rowid") << "SELECT * FROM info ORDER BY rowid" << A << "unknown column in info";
    QTest::newRow("unknown column written") << "UPDATE doctor SET admin=1 WHERE number=1" << A
                                            << "unknown column in doctor";

    // Each table has its own set of columns a client may insert or update; ID and del are not
    // insertable into info.
    QTest::newRow("ID inserted") << "INSERT INTO info SET ID=5,name='x'" << A << "info.ID is not insertable";
    QTest::newRow("del inserted") << "INSERT INTO info SET name='x',del=1" << A << "info.del is not insertable";
    QTest::newRow("department written") << "INSERT INTO department SET departname='x'" << A
                                        << "department.departname is not insertable";
    QTest::newRow("ID updated") << "UPDATE bone SET ID=1 WHERE ID=2" << A << "bone.ID is not updatable";
    QTest::newRow("account number changed") << "UPDATE doctor SET number=1 WHERE number=5" << A
                                            << "doctor.number is not updatable";
    QTest::newRow("account moved") << "UPDATE doctor SET departmentnum=1 WHERE number=5" << A
                                   << "doctor.departmentnum is not updatable";
    QTest::newRow("record date changed") << "UPDATE info SET date='2020-01-01' WHERE ID=1" << A
                                         << "info.date is not updatable";
    QTest::newRow("handover text written") << "UPDATE doctor SET jiaoban='x' WHERE number=1" << A
                                           << "doctor.jiaoban is not updatable";
    QTest::newRow("image moved") << "UPDATE saveimg SET personID=1 WHERE ID=2" << A
                                 << "saveimg.personID is not updatable";
    // An increment is taken only on changenum and only from changenum itself.
    QTest::newRow("increment of a plain column") << "UPDATE info SET age=age+1 WHERE ID=1" << A
                                                 << "info.age cannot be incremented";
    QTest::newRow("increment from another column") << "UPDATE info SET changenum=addperson+1 WHERE ID=1" << A
                                                   << "info.changenum cannot be incremented";
    // Names match without regard to case, so name and NAME are the same column assigned twice.
    QTest::newRow("assigned twice") << "UPDATE info SET name='a',NAME='b' WHERE ID=1" << A
                                    << "info.name is assigned twice";
    // An UPDATE must carry a WHERE clause.
    QTest::newRow("UPDATE without WHERE") << "UPDATE doctor SET pw=''" << A << "UPDATE needs a WHERE condition";

    // Each endpoint serves its own tables; the archive tables are refused on the forum endpoint
    // and the other way round.
    QTest::newRow("archive table on forum") << "SELECT * FROM doctor WHERE number=1" << F
                                            << "table doctor is not served on this endpoint";
    QTest::newRow("forum table on archive")
        << "SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='a'" << A
        << "table me_ucenter_members is not served on this endpoint";
    // On the forum endpoint only one shape goes through: uid, username, password and salt by one
    // exact username, with no LIMIT, pattern, OR, MAX or write.
    const QString lookupOnly = "only the member look-up is allowed on this endpoint";
    QTest::newRow("forum by uid") << "SELECT uid,username FROM me_ucenter_members WHERE uid=1" << F << lookupOnly;
    QTest::newRow("forum pattern") << "SELECT uid,password,salt FROM me_ucenter_members WHERE username LIKE '%'"
                                   << F << lookupOnly;
    QTest::newRow("forum two names")
        << "SELECT uid FROM me_ucenter_members WHERE username='a' OR username='b'" << F << lookupOnly;
    QTest::newRow("forum all members") << "SELECT username,password FROM me_ucenter_members" << F << lookupOnly;
    QTest::newRow("forum update") << "UPDATE me_ucenter_members SET password='x' WHERE uid=1" << F << lookupOnly;
    QTest::newRow("forum MAX") << "SELECT MAX(uid) FROM me_ucenter_members WHERE username='a'" << F << lookupOnly;
    QTest::newRow("forum limit") << "SELECT uid FROM me_ucenter_members WHERE username='a' LIMIT 1" << F
                                 << lookupOnly;

    QTest::newRow("no columns") << "SELECT FROM info" << A << syntax;
    QTest::newRow("no condition") << "SELECT * FROM info WHERE" << A << syntax;
    QTest::newRow("unterminated") << "SELECT * FROM info WHERE name='x" << A << "unterminated string";
    QTest::newRow("backslash at the end") << "SELECT * FROM info WHERE name='x\\" << A << "unterminated string";
    // Only decimal numbers are taken; a hex literal is a syntax error.
    QTest::newRow("hex number") << "SELECT * FROM info WHERE ID=0x41" << A << syntax;
    QTest::newRow("variable") << "SELECT * FROM info WHERE ID=@@version" << A << syntax;
    QTest::newRow("adjacent strings") << "SELECT * FROM info WHERE name='a' 'b'" << A << syntax;
    // A comparison needs a column on one side and a literal on the other, so 1=1 and ID=addperson
    // are both syntax errors.
    QTest::newRow("tautology") << "SELECT * FROM info WHERE ID=1 OR 1=1" << A << syntax;
    QTest::newRow("column compared to column") << "SELECT * FROM info WHERE ID=addperson" << A << syntax;
    // LIMIT takes no negative number, though a condition may compare with one.
    QTest::newRow("negative limit") << "SELECT * FROM info LIMIT -1" << A << syntax;
    QTest::newRow("empty IN") << "SELECT * FROM info WHERE ID IN ()" << A << syntax;
    // An IN list takes only integers.
    QTest::newRow("text in IN") << "SELECT * FROM info WHERE ID IN ('1')" << A << syntax;
    // Backtick quoting is refused in the client text, though the MySQL output uses it.
    QTest::newRow("backtick") << "SELECT `name` FROM info" << A << syntax;
    // A ? in the client text is refused, so every placeholder in the output comes from the
    // gateway.
    QTest::newRow("placeholder") << "SELECT * FROM info WHERE ID=?" << A << syntax;
    // INSERT is taken only in the SET form.
    QTest::newRow("VALUES form") << "INSERT INTO info (name) VALUES ('x')" << A << syntax;
    // A client ESCAPE clause is refused; the gateway writes its own.
    QTest::newRow("ESCAPE clause") << "SELECT * FROM info WHERE name LIKE 'a' ESCAPE '|'" << A << syntax;
    QTest::newRow("FOR UPDATE") << "SELECT * FROM info WHERE ID=1 FOR UPDATE" << A << syntax;
    QTest::newRow("pipes") << "SELECT * FROM info WHERE name='a'||'b'" << A << syntax;
    QTest::newRow("update with limit") << "UPDATE info SET del=1 WHERE ID>0 LIMIT 1" << A << syntax;
    // An ideographic space U+3000 does not count as a blank between words.
    QTest::newRow("full-width blank") << "SELECT\u3000* FROM info" << A << syntax;

    // In a SELECT a number beyond 64 bits is a plain refusal; in a write the same number is a
    // refused value, as writtenValues shows.
    QTest::newRow("huge number") << "SELECT * FROM info WHERE ID=99999999999999999999" << A
                                 << "number out of range";
    // One hundred nested parentheses are beyond the depth the parser allows.
    QTest::newRow("deep nesting")
        << "SELECT * FROM info WHERE " + QString(100, '(') + "ID=1" + QString(100, ')') << A
        << "conditions nested too deeply";
    QTest::newRow("MAX with a column") << "SELECT MAX(number),docname FROM doctor" << A
                                       << "MAX cannot be mixed with plain columns";
    QTest::newRow("FIND_IN_SET by name") << "SELECT * FROM info ORDER BY FIND_IN_SET(name,'a,b')" << A
                                         << "FIND_IN_SET orders by ID only";
}

// Both dialects must refuse with the same reason and leave sql and binds empty.
void TstGateway::refusals()
{
    QFETCH(QString, statement);
    QFETCH(Endpoint, endpoint);
    QFETCH(QString, reason);
    for (SqlDialect dialect : {SqlDialect::SQLite, SqlDialect::MySQL}) {
        GatewayOptions options;
        options.dialect = dialect;
        const GatewayResult r = TranslateStatement(statement, endpoint, options);
        QVERIFY(!r.ok);
        QCOMPARE(r.reason, reason);
        QVERIFY(r.statement.sql.isEmpty());
        QVERIFY(r.statement.binds.isEmpty());
    }
}

// Runs translated statements on an in-memory SQLite database to show that the
// translation keeps MySQL's meaning: case-insensitive LIKE with backslash
// escapes, FIND_IN_SET order, LIMIT offset,count, changenum counting, '' as text.
void TstGateway::sqliteKeepsMySqlMeaning()
{
    // A named connection keeps the default connection untouched, and :memory: gives a fresh empty
    // database on each run.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "gateway");
    db.setDatabaseName(":memory:");
    QVERIFY(db.open());
    QSqlQuery ddl(db);
    // Every column is NOT NULL with a default, so an INSERT that names few columns fills the rest,
    // and changenum starts at 0.
    QVERIFY(ddl.exec("CREATE TABLE info (ID INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '', sex INTEGER "
                     "NOT NULL DEFAULT 0, age INTEGER NOT NULL DEFAULT 0, type INTEGER NOT NULL DEFAULT 0, number "
                     "TEXT NOT NULL DEFAULT '', zhenduan TEXT NOT NULL DEFAULT '', tag TEXT NOT NULL DEFAULT '', "
                     "docname TEXT NOT NULL DEFAULT '', departmentnum INTEGER NOT NULL DEFAULT 0, addperson "
                     "INTEGER NOT NULL DEFAULT 0, changenum INTEGER NOT NULL DEFAULT 0, secret INTEGER NOT NULL "
                     "DEFAULT 0, date TEXT NOT NULL DEFAULT '', treetype TEXT NOT NULL DEFAULT '', del INTEGER "
                     "NOT NULL DEFAULT 0)"));
    QVERIFY(ddl.exec("CREATE TABLE doctor (ID INTEGER PRIMARY KEY, number INTEGER NOT NULL DEFAULT 0, pw TEXT "
                     "NOT NULL DEFAULT '', docname TEXT NOT NULL DEFAULT '', departmentnum INTEGER NOT NULL "
                     "DEFAULT 0, power INTEGER NOT NULL DEFAULT 0, stopuse INTEGER NOT NULL DEFAULT 0, phone TEXT "
                     "NOT NULL DEFAULT '', favorite TEXT NOT NULL DEFAULT '', jiaoban TEXT NOT NULL DEFAULT '')"));

    // Runs one statement; returns the first column of every row.
    auto run = [&db](const QString &statement) -> QStringList {
        const GatewayResult r = TranslateStatement(statement, Endpoint::Archive);
        if (!r.ok)
            return {"refused: " + r.reason};
        QSqlQuery q(db);
        if (!q.prepare(r.statement.sql))
            return {"prepare: " + q.lastError().text()};
        for (int i = 0; i < r.statement.binds.size(); ++i)
            q.bindValue(i, r.statement.binds.at(i));
        if (!q.exec())
            return {"exec: " + q.lastError().text()};
        QStringList rows;
        while (q.next())
            rows << q.value(0).toString();
        return rows;
    };

    // Mixed case, a literal percent, a digit-only near match, a literal underscore and a trailing
    // backslash, so the LIKE checks below can tell each rule apart.
    const QStringList names = {"Abc", "100%", "1000", "a_c", "abc", "x\\"};
    for (const QString &name : names) {
        QString escaped = name;
        escaped.replace("\\", "\\\\");
        QCOMPARE(run("INSERT INTO info SET name='" + escaped + "',changenum=changenum+1,date='2024-06-01'"),
                 QStringList{});
    }
    // The insert's changenum=changenum+1 gives 1; the two updates below raise it to 3.
    QCOMPARE(run("SELECT changenum FROM info WHERE ID=1"), QStringList{"1"});
    QCOMPARE(run("UPDATE info SET changenum=changenum+1 WHERE ID=1"), QStringList{});
    QCOMPARE(run("UPDATE info SET changenum=changenum+1 WHERE ID=1"), QStringList{});
    QCOMPARE(run("SELECT changenum FROM info WHERE ID=1"), QStringList{"3"});

    // IDs 1..6 hold the names above in order.
    QCOMPARE(run("SELECT ID FROM info WHERE name LIKE '%ABC%' ORDER BY ID"), (QStringList{"1", "5"}));
    // The escaped percent matches a literal %, so 100% (ID 2) is found and 1000 (ID 3) is not.
    QCOMPARE(run("SELECT ID FROM info WHERE name LIKE '%100\\%%'"), QStringList{"2"});
    // The underscore matches any one character: Abc, a_c and abc, IDs 1, 4 and 5.
    QCOMPARE(run("SELECT ID FROM info WHERE name LIKE 'a_c' ORDER BY ID"), (QStringList{"1", "4", "5"}));
    // The escaped underscore matches only a literal underscore, so only a_c (ID 4) is left.
    QCOMPARE(run("SELECT ID FROM info WHERE name LIKE 'a\\_c'"), QStringList{"4"});
    // A lone backslash at the end of a pattern matches a backslash, as in MySQL.
    QCOMPARE(run("SELECT ID FROM info WHERE name LIKE 'x\\\\'"), QStringList{"6"});

    // The rows come back in the list's order 3, 1, 5, not in ID order.
    QCOMPARE(run("SELECT ID FROM info WHERE ID IN(3,1,5) order by FIND_IN_SET(ID,'3,1,5')"),
             (QStringList{"3", "1", "5"}));
    // Rows whose ID is not in the list sort first, as FIND_IN_SET gives them 0.
    QCOMPARE(run("SELECT ID FROM info WHERE del=0 ORDER BY FIND_IN_SET(ID,'3,1'), ID"),
             (QStringList{"2", "4", "5", "6", "3", "1"}));
    // LIMIT 1,2 skips one row and keeps two: IDs 2 and 3.
    QCOMPARE(run("SELECT ID FROM info WHERE del=0 ORDER BY ID LIMIT 1,2"), (QStringList{"2", "3"}));

    QCOMPARE(run("INSERT INTO doctor SET number=1002,departmentnum=3,pw='1002', power=0,docname='李四'"),
             QStringList{});
    // The cleared password reads back as one row holding empty text, not as NULL.
    QCOMPARE(run("UPDATE doctor SET pw='' WHERE number=1002"), QStringList{});
    QCOMPARE(run("SELECT pw FROM doctor WHERE number=1002"), QStringList{""});
    QCOMPARE(run("SELECT MAX(number) FROM doctor WHERE power<>2"), QStringList{"1002"});
}

// Values a column cannot hold refuse the write, as the database would
// (answered "adderror" / "updateerror"); values it can hold are bound in the
// form the column stores.
void TstGateway::writtenValues_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QVariantList>("binds"); // when not refused

    // 255 Chinese characters fill a VARCHAR(255) exactly; 255 characters beyond the BMP are 510
    // UTF-16 units and still pass, so the limit counts characters, not QChar units.
    const QString name255 = QString(255, u'名');
    QString emoji255;
    for (int i = 0; i < 255; ++i)
        emoji255 += QStringLiteral("😀");
    // Both ends of the INT range are accepted and bound as integers.
    QTest::newRow("INT maximum") << "INSERT INTO info SET age=2147483647" << false << QVariantList{I(2147483647)};
    QTest::newRow("INT minimum") << "INSERT INTO info SET age=-2147483648" << false << QVariantList{I(-2147483648LL)};
    QTest::newRow("one over INT") << "INSERT INTO info SET age=2147483648" << true << QVariantList{};
    QTest::newRow("one under INT") << "INSERT INTO info SET age=-2147483649" << true << QVariantList{};
    // One value that does not fit refuses the whole write, even with other columns set.
    QTest::newRow("eleven digits") << "INSERT INTO info SET name='x',age=99999999999" << true << QVariantList{};
    QTest::newRow("beyond 64 bits") << "INSERT INTO info SET age=99999999999999999999" << true << QVariantList{};
    // Halves round away from zero: 41.5 gives 42 and -1.5 gives -2, bound as integers.
    QTest::newRow("decimal rounded") << "INSERT INTO info SET age=41.5,sex=-1.5" << false << QVariantList{I(42), I(-2)};
    // 2147483647.5 rounds to 2147483648, one over INT, so it is refused.
    QTest::newRow("decimal over INT") << "INSERT INTO info SET age=2147483647.5" << true << QVariantList{};
    // Digits in text are taken for an INT column once the blanks around them are trimmed, and
    // bound as the integer 42.
    QTest::newRow("digits as text") << "INSERT INTO info SET age=' 42 '" << false << QVariantList{I(42)};
    QTest::newRow("text in INT") << "INSERT INTO info SET age='4x'" << true << QVariantList{};
    QTest::newRow("empty text in INT") << "INSERT INTO info SET age=''" << true << QVariantList{};
    // The INSERT value is the default 0 plus 2147483647, which still fits INT.
    QTest::newRow("changenum from its default at the maximum")
        << "INSERT INTO info SET changenum=changenum+2147483647" << false << QVariantList{I(2147483647)};
    QTest::newRow("increment over INT") << "UPDATE info SET changenum=changenum+2147483648 WHERE ID=1" << true
                                        << QVariantList{};
    QTest::newRow("update value over INT") << "UPDATE info SET age=99999999999 WHERE ID=1" << true << QVariantList{};
    // A key beyond INT in an UPDATE's WHERE is refused as a value, while a SELECT binds it and
    // simply matches nothing.
    QTest::newRow("update key over INT") << "UPDATE info SET name='x' WHERE ID=99999999999" << true << QVariantList{};
    QTest::newRow("update key beyond 64 bits") << "UPDATE info SET del=1 WHERE ID=99999999999999999999" << true
                                               << QVariantList{};
    QTest::newRow("update key list over INT") << "UPDATE saveimg SET del=1 WHERE ID IN (1,2147483648)" << true
                                              << QVariantList{};
    // The IN list is bound as one JSON text after del's value, so the binds are 1 and
    // "[1,2147483647]".
    QTest::newRow("update key at INT maximum") << "UPDATE saveimg SET del=1 WHERE ID IN (1,2147483647)" << false
                                               << QVariantList{I(1), S("[1,2147483647]")};
    QTest::newRow("select key over INT matches nothing")
        << "SELECT ID FROM info WHERE ID=99999999999" << false << QVariantList{I(99999999999LL)};
    QTest::newRow("VARCHAR(255) full") << "INSERT INTO info SET name='" + name255 + "'" << false
                                       << QVariantList{S(name255)};
    QTest::newRow("VARCHAR(255) of characters beyond the BMP")
        << "INSERT INTO info SET name='" + emoji255 + "'" << false << QVariantList{S(emoji255)};
    QTest::newRow("VARCHAR(255) one over") << "INSERT INTO info SET name='" + name255 + "x'" << true
                                           << QVariantList{};
    // The date column holds ten characters; "2024-06-011" has eleven.
    QTest::newRow("VARCHAR(10) date one over") << "INSERT INTO info SET date='2024-06-011'" << true
                                               << QVariantList{};
    // 20,000 characters of three UTF-8 bytes each, 60,000 bytes in all, are taken in tag.
    QTest::newRow("MEDIUMTEXT 20000 Chinese characters")
        << "UPDATE info SET tag='" + QString(20000, u'病') + "' WHERE ID=1" << false
        << QVariantList{S(QString(20000, u'病')), I(1)};
    // 21845 characters of three bytes make 65535 bytes, the most zhenduan takes; 21846 make 65538
    // and are refused.
    QTest::newRow("TEXT full") << "UPDATE info SET zhenduan='" + QString(21845, u'病') + "' WHERE ID=1" << false
                               << QVariantList{S(QString(21845, u'病')), I(1)};
    QTest::newRow("TEXT over 65535 bytes") << "UPDATE info SET zhenduan='" + QString(21846, u'病') + "' WHERE ID=1"
                                           << true << QVariantList{};
}

// A refused value is marked valueRefused and keeps the kind and table, so the reply can name the
// failed write.
void TstGateway::writtenValues()
{
    QFETCH(QString, statement);
    QFETCH(bool, refused);
    QFETCH(QVariantList, binds);
    for (SqlDialect dialect : {SqlDialect::SQLite, SqlDialect::MySQL}) {
        GatewayOptions options;
        options.dialect = dialect;
        const GatewayResult r = TranslateStatement(statement, Endpoint::Archive, options);
        if (!refused) {
            QVERIFY2(r.ok, qPrintable(r.reason));
            compareBinds(r.statement.binds, binds);
            continue;
        }
        QVERIFY(!r.ok);
        QVERIFY(r.valueRefused);
        QCOMPARE(r.statement.kind, statement.startsWith("INSERT") ? StatementKind::Insert : StatementKind::Update);
        // Only info and saveimg appear among the refused rows.
        QVERIFY(r.statement.table == "info" || r.statement.table == "saveimg");
        QVERIFY(r.statement.sql.isEmpty());
        QVERIFY2(r.reason.startsWith("value does not fit "), qPrintable(r.reason));
    }
}

// A statement at each limit goes through; one item, condition or byte more
// is refused with its reason.
void TstGateway::limits_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("reason"); // empty: accepted

    // Builds "1,2,...,n", so n is both the item count and the largest ID.
    const auto ids = [](qsizetype n) {
        QStringList items;
        for (qsizetype i = 1; i <= n; ++i)
            items << QString::number(i);
        return items.join(',');
    };
    // Builds n equality terms joined by OR, one condition each.
    const auto conditions = [](qsizetype n) {
        QStringList terms;
        for (qsizetype i = 1; i <= n; ++i)
            terms << "ID=" + QString::number(i);
        return "SELECT ID FROM info WHERE " + terms.join(" OR ");
    };
    const qsizetype maxItems = StatementLimits::MaxListItems;
    QTest::newRow("IN list at the limit") << "SELECT ID FROM info WHERE ID IN (" + ids(maxItems) + ")" << "";
    QTest::newRow("IN list over") << "SELECT ID FROM info WHERE ID IN (" + ids(maxItems + 1) + ")"
                                  << "too many items in a list";
    QTest::newRow("FIND_IN_SET at the limit")
        << "SELECT ID FROM info ORDER BY FIND_IN_SET(ID,'" + ids(maxItems) + "')" << "";
    QTest::newRow("FIND_IN_SET over") << "SELECT ID FROM info ORDER BY FIND_IN_SET(ID,'" + ids(maxItems + 1) + "')"
                                      << "too many items in a list";
    QTest::newRow("conditions at the limit") << conditions(StatementLimits::MaxConditions) << "";
    QTest::newRow("conditions over") << conditions(StatementLimits::MaxConditions + 1) << "too many conditions";
    // MaxLikePattern-2 characters plus the two percent signs make a pattern exactly at the limit;
    // the extra x makes it one over.
    const QString pattern(StatementLimits::MaxLikePattern - 2, u'病');
    QTest::newRow("LIKE pattern at the limit") << "SELECT ID FROM info WHERE tag LIKE '%" + pattern + "%'" << "";
    QTest::newRow("LIKE pattern over") << "SELECT ID FROM info WHERE tag LIKE '%" + pattern + "x%'"
                                       << "LIKE pattern too long";
    // Bytes of UTF-8 count, not characters: 病 is three.
    const QString head = "UPDATE info SET tag='";
    const QString tail = "' WHERE ID=1";
    // head and tail are ASCII, so their sizes are byte counts; room % 3 x's and room / 3
    // three-byte characters fill exactly room bytes, for example 10 as 1 + 3×3, and the over row
    // adds one x.
    const qsizetype room = StatementLimits::MaxBytes - head.size() - tail.size();
    QTest::newRow("statement at the limit") << head + QString(room % 3, u'x') + QString(room / 3, u'病') + tail << "";
    QTest::newRow("statement over") << head + QString(room % 3 + 1, u'x') + QString(room / 3, u'病') + tail
                                    << "statement too long";
}

// The QString and the UTF-8 byte forms of TranslateStatement must give the same result at each
// limit.
void TstGateway::limits()
{
    QFETCH(QString, statement);
    QFETCH(QString, reason);
    for (SqlDialect dialect : {SqlDialect::SQLite, SqlDialect::MySQL}) {
        GatewayOptions options;
        options.dialect = dialect;
        for (const GatewayResult &r : {TranslateStatement(statement, Endpoint::Archive, options),
                                       TranslateStatement(QByteArrayView(statement.toUtf8()), Endpoint::Archive, options)}) {
            QCOMPARE(r.reason, reason);
            QCOMPARE(r.ok, reason.isEmpty());
        }
    }
}

// Bytes that are not UTF-8 are refused, never stored as U+FFFD; every
// well-formed character goes through unchanged.
void TstGateway::utf8_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("Chinese") << QByteArray("病例") << true;
    QTest::newRow("beyond the BMP") << QByteArray("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF") << true;
    // U+FFFD sent as its own valid bytes goes through; only bytes that are not UTF-8 are refused.
    QTest::newRow("replacement character sent as such") << QByteArray("\xEF\xBF\xBD") << true;
    QTest::newRow("GBK") << QByteArray("\xB2\xA1\xC0\xFD") << false;
    QTest::newRow("stray continuation") << QByteArray("a\x80") << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("cut short") << QByteArray("\xE7\x97") << false;
    QTest::newRow("Latin-1") << QByteArray("caf\xE9") << false;
}

void TstGateway::utf8()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, wellFormed);
    // The statement stays bytes, so bad UTF-8 reaches the gateway without a conversion to QString.
    const QByteArray statement = "INSERT INTO info SET name='" + value + "'";
    const GatewayResult r = TranslateStatement(QByteArrayView(statement), Endpoint::Archive);
    // IsWellFormedUtf8 must agree with the gateway's decision for every row.
    QCOMPARE(IsWellFormedUtf8(statement), wellFormed);
    QCOMPARE(r.ok, wellFormed);
    // A well-formed value comes back byte for byte in the first bind.
    if (wellFormed)
        QCOMPARE(r.statement.binds.value(0).toString().toUtf8(), value);
    else
        QCOMPARE(r.reason, QString("statement is not valid UTF-8"));
}

// An IN list and a FIND_IN_SET list are one bound value each: the SQL text
// is the same for 3 items and for 40,000, and the translation's cost grows
// with the list's length only (40,000 items within 20 times the cost of
// 2,000, and generous slack, where a cost growing with the square would
// take 400 times).
void TstGateway::listsBoundWhole()
{
    // The IDs start at 100000 in steps of 7, and the same list feeds both IN and FIND_IN_SET.
    const auto statement = [](int n) {
        QStringList items;
        for (int i = 0; i < n; ++i)
            items << QString::number(100000 + i * 7);
        const QString list = items.join(',');
        return "SELECT * FROM info WHERE (del=0 AND addperson=1) AND ID IN(" + list + ") order by FIND_IN_SET(ID,'"
            + list + "')";
    };
    for (SqlDialect dialect : {SqlDialect::SQLite, SqlDialect::MySQL}) {
        GatewayOptions options;
        options.dialect = dialect;
        const GatewayResult small = TranslateStatement(statement(3), Endpoint::Archive, options);
        const GatewayResult large = TranslateStatement(statement(40000), Endpoint::Archive, options);
        QVERIFY(small.ok && large.ok);
        // The same SQL and the same number of binds for 3 and 40,000 items show that each list is
        // one bind.
        QCOMPARE(large.statement.sql, small.statement.sql);
        QCOMPARE(large.statement.binds.size(), small.statement.binds.size());
    }
    const QString s2k = statement(2000), s40k = statement(40000);
    // Returns the mean time of three translations in nanoseconds.
    const auto cost = [](const QString &text) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            TranslateStatement(text, Endpoint::Archive);
        return timer.nsecsElapsed() / 3;
    };
    // A first run is thrown away, so one-off start-up work does not count toward the small case.
    cost(s2k);
    const qint64 small = cost(s2k), large = cost(s40k);
    // With 2,000 items taking 1 ms, the bound is 20×1×3 + 50 = 110 ms, while a cost growing with
    // the square would reach 400 ms.
    QVERIFY2(large <= 20 * small * 3 + 50'000'000,
             qPrintable(QString("2,000 items %1 ms, 40,000 items %2 ms").arg(small / 1e6).arg(large / 1e6)));
}

// An OR chain of thousands of terms, at any nesting the parser allows, is
// written so that SQLite takes it: it answers rows, not an error.
void TstGateway::longConditionChains()
{
    // Uses the sqlite3 C API directly; the guard closes the database on every exit, including a
    // failed QCOMPARE.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    const auto guard = qScopeGuard([db] { sqlite3_close(db); });
    QCOMPARE(sqlite3_exec(db, "CREATE TABLE info (ID INTEGER PRIMARY KEY, name TEXT, del INTEGER)", nullptr, nullptr, nullptr),
             SQLITE_OK);
    // A recursive query fills IDs 1 to 2000 with names n1 to n2000 and del 0.
    QCOMPARE(sqlite3_exec(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<2000) "
                              "INSERT INTO info SELECT x, 'n' || x, 0 FROM c", nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Counts the rows of the translated statement; -1 marks a refusal, -2 a failed prepare and -3
    // a failed step, none of which equal a real count.
    const auto count = [db](const QString &statement) -> qint64 {
        const GatewayResult r = TranslateStatement(statement, Endpoint::Archive);
        if (!r.ok) {
            qWarning("%s", qPrintable(r.reason));
            return -1;
        }
        const QByteArray sql = ("SELECT count(*) FROM (" + r.statement.sql + ")").toUtf8();
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            qWarning("%s", sqlite3_errmsg(db));
            return -2;
        }
        // SQLITE_TRANSIENT has SQLite copy the text; the list keeps each UTF-8 buffer alive until
        // the bind call returns.
        QList<QByteArray> texts;
        for (int i = 0; i < r.statement.binds.size(); ++i) {
            const QVariant &b = r.statement.binds.at(i);
            if (b.typeId() == QMetaType::QString) {
                texts << b.toString().toUtf8();
                // SQLite numbers parameters from 1, hence i + 1.
                sqlite3_bind_text(stmt, i + 1, texts.last().constData(), int(texts.last().size()), SQLITE_TRANSIENT);
            } else {
                // Every bind that is not text is an integer in these statements, so it is bound as
                // int64.
                sqlite3_bind_int64(stmt, i + 1, b.toLongLong());
            }
        }
        const qint64 n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -3;
        sqlite3_finalize(stmt);
        return n;
    };
    // Each level wraps the condition in del=0 AND (ID<0 OR ...); ID<0 never holds, so the row
    // count is unchanged at any depth.
    const auto nest = [](QString inner, int depth) {
        for (int i = 0; i < depth; ++i)
            inner = "del=0 AND (ID<0 OR " + inner + ")";
        return inner;
    };
    for (int terms : {999, 1000, 5000, int(StatementLimits::MaxConditions)}) {
        // IDs 1..2000 are in the table: the terms of IDs above match nothing.
        const qint64 rows = std::min(terms, 2000);
        QStringList ors, likes;
        for (int i = 1; i <= terms; ++i) {
            ors << "ID=" + QString::number(i);
            // LIKE 'N5' has no wildcard and matches only n5 when case is ignored, so the LIKE
            // chain finds the same rows as the ID chain.
            if (terms <= 1000)
                likes << "name LIKE 'N" + QString::number(i) + "'";
        }
        QCOMPARE(count("SELECT ID FROM info WHERE " + ors.join(" OR ")), rows);
        if (!likes.isEmpty())
            QCOMPARE(count("SELECT ID FROM info WHERE del=0 AND (" + likes.join(" or ") + ")"), rows);
        // Nested as deep as the gateway allows, with a long chain inside.
        const QString chain = "ID>0 AND (" + ors.mid(0, 9000).join(" OR ") + ")";
        // Nine levels around a long chain are accepted, and thirteen are refused.
        QCOMPARE(count("SELECT ID FROM info WHERE " + nest(chain, 9)), rows);
        QCOMPARE(TranslateStatement("SELECT ID FROM info WHERE " + nest(chain, 13), Endpoint::Archive).reason,
                 QString("conditions nested too deeply"));
    }
    // Without a long chain, a condition may nest a little deeper.
    QCOMPARE(count("SELECT ID FROM info WHERE " + nest("ID=2", 12)), qint64(1));
    QCOMPARE(TranslateStatement("SELECT ID FROM info WHERE " + nest("ID=2", 13), Endpoint::Archive).reason,
             QString("conditions nested too deeply"));
}

void TstGateway::databaseSettings_data()
{
    // timeoutMs of -1 marks a URL that parse refuses; defaults are 5000 ms, full sync on and a
    // 2048 MB memory map.
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("timeoutMs"); // -1: refused
    QTest::addColumn<bool>("fullSync");
    QTest::addColumn<QString>("pathOrDatabase");
    QTest::newRow("sqlite defaults") << "sqlite:/srv/m.db" << 5000 << true << "/srv/m.db";
    QTest::newRow("sqlite lowered") << "sqlite:/srv/m.db?synchronous=normal&statement_timeout_ms=300" << 300 << false
                                    << "/srv/m.db";
    // Three slashes after sqlite: give the same path as one.
    QTest::newRow("sqlite no limit") << "sqlite:///srv/m.db?statement_timeout_ms=0" << 0 << true << "/srv/m.db";
    // A path without a scheme keeps its ? as part of the file name, not as the start of settings.
    QTest::newRow("plain path keeps its ?") << "/srv/a?b.db" << 5000 << true << "/srv/a?b.db";
    QTest::newRow("mysql") << "mysql://u@h:3307/db1?statement_timeout_ms=2500" << 2500 << true << "db1";
    // A setting parse does not know is refused, not ignored.
    QTest::newRow("unknown setting") << "sqlite:/srv/m.db?journal=off" << -1 << true << "";
    QTest::newRow("bad synchronous") << "sqlite:/srv/m.db?synchronous=off" << -1 << true << "";
    QTest::newRow("negative limit") << "sqlite:/srv/m.db?statement_timeout_ms=-1" << -1 << true << "";
    // synchronous and mmap_mb are SQLite settings, so a mysql URL refuses them.
    QTest::newRow("synchronous on mysql") << "mysql://u@h/db1?synchronous=normal" << -1 << true << "";
    QTest::newRow("memory map off") << "sqlite:/srv/m.db?mmap_mb=0" << 5000 << true << "/srv/m.db";
    // A memory map can be turned off with 0, but one of 2,000,000 MB is refused.
    QTest::newRow("memory map too large") << "sqlite:/srv/m.db?mmap_mb=2000000" << -1 << true << "";
    QTest::newRow("memory map on mysql") << "mysql://u@h/db1?mmap_mb=64" << -1 << true << "";
}

void TstGateway::databaseSettings()
{
    QFETCH(QString, url);
    QFETCH(int, timeoutMs);
    QFETCH(bool, fullSync);
    QFETCH(QString, pathOrDatabase);
    DatabaseUrl parsed;
    QString error;
    const bool ok = DatabaseUrl::parse(url, &parsed, &error);
    // parse must fail exactly for the rows marked -1, and the other fields are checked only after
    // success.
    QCOMPARE(ok, timeoutMs >= 0);
    if (!ok)
        return;
    QCOMPARE(parsed.statementTimeoutMs, timeoutMs);
    QCOMPARE(parsed.fullSync, fullSync);
    QCOMPARE(parsed.mmapMb, url.contains(QLatin1String("mmap_mb=0")) ? 0 : 2048);
    // The path is checked for SQLite and the database name for MySQL.
    QCOMPARE(parsed.kind == DatabaseUrl::Kind::SQLite ? parsed.path : parsed.database, pathOrDatabase);
}

// Creates a QCoreApplication without a GUI before the tests run.
QTEST_GUILESS_MAIN(TstGateway)
#include "tst_gateway.moc"
