// Statements over HTTP against a real medifolio-server: every statement
// shape the client sends, the reply words, JSON rows, escaping, MySQL
// semantics (LIKE, FIND_IN_SET, LIMIT, MAX, defaults), refusals and the
// token check.
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <thread>

#include "gateway/gateway.h"
#include "serverclient.h"
#include "support/realdata.h"
#include "support/serverlauncher.h"

namespace {

const QStringList kInfoColumns = {"ID", "name", "sex", "age", "type", "number", "zhenduan", "tag",
                                  "docname", "departmentnum", "addperson", "changenum", "secret",
                                  "date", "treetype", "del"};

// The record editor's insert, with the fields given.
QString recordInsert(const QString &name, int adder, int department, int secret, const QString &date,
                     const QString &tag = QStringLiteral("details"))
{
    return QStringLiteral("INSERT INTO info SET name='%1',sex=1,age=42,number='123',type=1,secret=%2,"
                          "zhenduan='diag',tag='%3',departmentnum=%4,docname='doc',addperson=%5,"
                          "changenum=changenum+1,date='%6'")
        .arg(ServerClient::escape(name))
        .arg(secret)
        .arg(ServerClient::escape(tag))
        .arg(department)
        .arg(adder)
        .arg(date);
}

QSet<qint64> idsOf(const QJsonArray &rows)
{
    QSet<qint64> ids;
    for (const QJsonValue &row : rows)
        ids.insert(row.toObject().value(QStringLiteral("ID")).toInteger());
    return ids;
}

QList<qint64> idListOf(const QJsonArray &rows)
{
    QList<qint64> ids;
    for (const QJsonValue &row : rows)
        ids.append(row.toObject().value(QStringLiteral("ID")).toInteger());
    return ids;
}

// Keys of the first object of a JSON reply, in the order they were written
// (QJsonObject sorts its keys, so read them from the text).
QStringList keyOrder(const QByteArray &json)
{
    const qsizetype end = json.indexOf('}');
    static const QRegularExpression key(QStringLiteral("\"([^\"]+)\":"));
    QStringList keys;
    auto it = key.globalMatch(QString::fromUtf8(json.left(end)));
    while (it.hasNext())
        keys << it.next().captured(1);
    return keys;
}

} // namespace

class TestServerStatements : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerLauncher> m_server;
    std::unique_ptr<ServerClient> m_client;

    // Everything a refused statement could have changed.
    QByteArray fingerprint()
    {
        QByteArray all;
        for (const char *table : {"info", "doctor", "bone", "saveimg", "department"})
            all += m_client->query(QStringLiteral("SELECT * FROM %1 WHERE ID>0").arg(QLatin1String(table))).body;
        return all;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<ServerLauncher>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_client = std::make_unique<ServerClient>(*m_server);
    }

    void insertThenSelectAll()
    {
        const qint64 id = m_client->insert(recordInsert(QStringLiteral("张三"), 101, 1, 1, QStringLiteral("2026-05-06")));
        QVERIFY(id > 0);
        const HttpReply reply = m_client->query(QStringLiteral("SELECT * FROM info WHERE ID=%1").arg(id));
        QCOMPARE(reply.status, 200);
        QCOMPARE(keyOrder(reply.body), kInfoColumns);
        const QJsonObject row = QJsonDocument::fromJson(reply.body).array().at(0).toObject();
        QCOMPARE(row.value("ID").toInteger(), id);
        QCOMPARE(row.value("name").toString(), QStringLiteral("张三"));
        // Integers travel as numbers, texts as strings.
        QVERIFY(row.value("age").isDouble());
        QCOMPARE(row.value("age").toInt(), 42);
        QVERIFY(row.value("number").isString());
        QCOMPARE(row.value("number").toString(), QStringLiteral("123"));
        QCOMPARE(row.value("date").toString(), QStringLiteral("2026-05-06"));
        // Defaults of the columns the insert leaves out; changenum counted once.
        QCOMPARE(row.value("changenum").toInt(), 1);
        QCOMPARE(row.value("treetype").toString(), QString());
        QVERIFY(row.value("treetype").isString());
        QCOMPARE(row.value("del").toInt(), 0);

        // An edit counts another save and keeps the date.
        QCOMPARE(m_client->query(QStringLiteral("UPDATE info SET name='李四',sex=2,age=43,number='9',type=2,"
                                                "secret=0,zhenduan='d',tag='t',departmentnum=1,docname='x',"
                                                "addperson=101,changenum=changenum+1 WHERE ID=%1").arg(id)).text(),
                 QStringLiteral("updateok"));
        const QJsonObject edited =
            m_client->rows(QStringLiteral("SELECT name,changenum,date FROM info WHERE ID=%1").arg(id)).at(0).toObject();
        QCOMPARE(edited.value("name").toString(), QStringLiteral("李四"));
        QCOMPARE(edited.value("changenum").toInt(), 2);
        QCOMPARE(edited.value("date").toString(), QStringLiteral("2026-05-06"));
    }

    void selectListKeysAndNoResult()
    {
        const HttpReply none = m_client->query(QStringLiteral("SELECT * FROM doctor WHERE number=987654"));
        QCOMPARE(none.status, 200);
        QCOMPARE(none.body, QByteArray("noresult"));

        QVERIFY(m_client->insert(QStringLiteral("INSERT INTO doctor SET number=201,docname ='王医生',departmentnum=3,phone='13800000000'")) > 0);
        const HttpReply reply = m_client->query(QStringLiteral("SELECT ID,docname,departmentnum,number,power FROM doctor WHERE power<>2 AND number=201"));
        QCOMPARE(keyOrder(reply.body), (QStringList{"ID", "docname", "departmentnum", "number", "power"}));
        const QJsonObject row = QJsonDocument::fromJson(reply.body).array().at(0).toObject();
        // The account-information insert leaves power, pw, favorite, jiaoban to their defaults.
        QCOMPARE(row.value("power").toInt(), 0);
        const QJsonObject all = m_client->rows(QStringLiteral("SELECT * FROM doctor WHERE number=201")).at(0).toObject();
        QCOMPARE(all.value("pw").toString(), QString());
        QCOMPARE(all.value("favorite").toString(), QString());
        QCOMPARE(all.value("jiaoban").toString(), QString());
        QCOMPARE(all.value("stopuse").toInt(), 0);
        QCOMPARE(all.value("phone").toString(), QStringLiteral("13800000000"));
    }

    void escapesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("apostrophe") << QStringLiteral("O'Brien");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
        QTest::newRow("backslash") << QStringLiteral("C:\\temp\\");
        QTest::newRow("escaped quote look-alike") << QStringLiteral("\\' OR 1=1 -- ");
        QTest::newRow("percent and underscore") << QStringLiteral("100% _x_");
        QTest::newRow("control characters") << QStringLiteral("line1\nline2\r\n\ttab\x01\x1f end");
        QTest::newRow("chinese and emoji") << QStringLiteral("骨折😀");
        QTest::newRow("empty") << QString();
    }

    void escapesRoundTrip()
    {
        QFETCH(QString, value);
        const qint64 id = m_client->insert(recordInsert(value, 102, 1, 0, QStringLiteral("2026-05-07"), value));
        QVERIFY(id > 0);
        const HttpReply reply = m_client->query(QStringLiteral("SELECT name,tag FROM info WHERE ID=%1").arg(id));
        const QJsonObject row = QJsonDocument::fromJson(reply.body).array().at(0).toObject();
        QCOMPARE(row.value("name").toString(), value);
        QCOMPARE(row.value("tag").toString(), value);
        // No raw control character in the reply text.
        for (char c : reply.body)
            QVERIFY(static_cast<unsigned char>(c) >= 0x20);

        // The same value found again through an exact text condition.
        const QJsonArray found = m_client->rows(
            QStringLiteral("SELECT ID FROM info WHERE addperson=102 AND tag='%1'").arg(ServerClient::escape(value)));
        QVERIFY(idsOf(found).contains(id));
    }

    void likeConditions_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("percent is literal") << QStringLiteral("50%") << QStringList{"50% off"};
        QTest::newRow("case-insensitive") << QStringLiteral("abc") << QStringList{"ABC def", "xabcx"};
        QTest::newRow("apostrophe") << QStringLiteral("d'A") << QStringList{"d'Arc"};
        // MySQL reads the doubled backslash as an escape inside LIKE: the
        // pattern "a\\b" (sent for the search text a\b) finds "ab".
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringList{"ABC def", "ab", "xabcx"};
        QTest::newRow("chinese") << QStringLiteral("骨") << QStringList{"骨折"};
        QTest::newRow("no match") << QStringLiteral("zzz") << QStringList{};
    }

    void likeConditions()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        static bool seeded = false;
        if (!seeded) {
            for (const char *name : {"50% off", "500 off", "ABC def", "xabcx", "d'Arc", "a\\b", "ab", "骨折"})
                QVERIFY(m_client->insert(recordInsert(name, 103, 1, 0, QStringLiteral("2026-05-08"))) > 0);
            seeded = true;
        }
        const QJsonArray rows = m_client->rows(
            QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=103) AND name LIKE '%%1%' LIMIT 0,1000")
                .arg(ServerClient::escapePattern(search)));
        QStringList names;
        for (const QJsonValue &row : rows)
            names << row.toObject().value("name").toString();
        names.sort();
        QCOMPARE(names, expected);
    }

    // "/" travels as "\/", so no stored text shows up in a reply as the
    // script warning the client screens for; every hostile text lists and
    // reads back unchanged.
    void slashesEscaped()
    {
        QStringList texts = RealData::HostileTexts();
        texts << QStringLiteral("<b>Warning</b>") << QStringLiteral("a/b");
        QList<qint64> ids;
        for (const QString &text : texts) {
            ids << m_client->insert(recordInsert(text, 110, 1, 0, QStringLiteral("2026-05-17"), text));
            QVERIFY2(ids.last() > 0, qPrintable(text));
        }
        QVERIFY(m_client->insert(QStringLiteral("INSERT INTO doctor SET number=110,docname ='<b>Warning</b>',departmentnum=1,phone=''")) > 0);

        const HttpReply list = m_client->query(QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=110) ORDER BY ID"));
        QCOMPARE(list.status, 200);
        QVERIFY(list.body.contains("<b>Warning<\\/b>"));
        QVERIFY(list.body.contains("a\\/b"));
        QVERIFY(!list.body.contains("</b>"));
        QVERIFY(!list.body.contains("<b>Warning</b>"));
        const QJsonArray rows = QJsonDocument::fromJson(list.body).array();
        QCOMPARE(rows.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(rows.at(i).toObject().value("name").toString(), texts.at(i));
            QCOMPARE(rows.at(i).toObject().value("tag").toString(), texts.at(i));
        }
        const HttpReply accounts = m_client->query(QStringLiteral("SELECT ID,docname,departmentnum,number,power FROM doctor WHERE power<>2 AND number=110"));
        QVERIFY(!accounts.body.contains("<b>Warning</b>"));
        QCOMPARE(QJsonDocument::fromJson(accounts.body).array().at(0).toObject().value("docname").toString(),
                 QStringLiteral("<b>Warning</b>"));
    }

    // A value its column cannot hold (the MariaDB column types: INT is 32
    // bits, VARCHAR(255) 255 characters) refuses the write with the reply
    // word of a refused write, on every back end, and changes nothing.
    void valuesOutsideTheColumn_data()
    {
        QTest::addColumn<QString>("statement"); // {id}: a live record
        QTest::addColumn<QString>("reply");
        QTest::newRow("insert age of eleven digits") << recordInsert("range", 111, 1, 0, "2026-05-18").replace("age=42", "age=99999999999") << "adderror";
        QTest::newRow("insert one over INT") << "INSERT INTO info SET name='range',age=2147483648,addperson=111" << "adderror";
        QTest::newRow("insert one under INT") << "INSERT INTO info SET name='range',age=-2147483649,addperson=111" << "adderror";
        QTest::newRow("insert beyond 64 bits") << "INSERT INTO info SET name='range',age=99999999999999999999,addperson=111" << "adderror";
        QTest::newRow("insert account number") << "INSERT INTO doctor SET number=99999999999,docname ='x',departmentnum=0,phone=''" << "adderror";
        QTest::newRow("insert text in INT") << "INSERT INTO info SET name='range',age='forty',addperson=111" << "adderror";
        QTest::newRow("insert name of 256 characters") << "INSERT INTO info SET name='" + QString(256, u'名') + "',addperson=111" << "adderror";
        QTest::newRow("update age of eleven digits") << "UPDATE info SET age=99999999999 WHERE ID={id}" << "updateerror";
        QTest::newRow("update key of eleven digits") << "UPDATE info SET age=1 WHERE ID=99999999999" << "updateerror";
        QTest::newRow("update key list") << "UPDATE info SET del=1 WHERE ID IN ({id},99999999999)" << "updateerror";
        QTest::newRow("update increment") << "UPDATE info SET changenum=changenum+2147483648 WHERE ID={id}" << "updateerror";
    }

    void valuesOutsideTheColumn()
    {
        QFETCH(QString, statement);
        QFETCH(QString, reply);
        static qint64 id = 0;
        if (!id) {
            id = m_client->insert(recordInsert(QStringLiteral("in range"), 111, 1, 0, QStringLiteral("2026-05-18")));
            QVERIFY(id > 0);
        }
        const QByteArray before = fingerprint();
        const HttpReply r = m_client->query(statement.replace(QLatin1String("{id}"), QString::number(id)));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.text(), reply);
        QCOMPARE(fingerprint(), before);
    }

    void valuesAtTheColumnLimits()
    {
        const qint64 id = m_client->insert(QStringLiteral("INSERT INTO info SET name='%1',age=2147483647,sex=-2147483648,"
                                                          "addperson=112,changenum=changenum+1").arg(QString(255, u'名')));
        QVERIFY(id > 0);
        const QJsonObject row = m_client->rows(QStringLiteral("SELECT name,age,sex FROM info WHERE ID=%1").arg(id)).at(0).toObject();
        QCOMPARE(row.value("age").toInteger(), 2147483647);
        QCOMPARE(row.value("sex").toInteger(), -2147483648LL);
        QCOMPARE(row.value("name").toString(), QString(255, u'名'));
        // A decimal is rounded as MariaDB rounds it into an INT column.
        QCOMPARE(m_client->query(QStringLiteral("UPDATE info SET age=41.5 WHERE ID=%1").arg(id)).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->rows(QStringLiteral("SELECT age FROM info WHERE ID=%1").arg(id)).at(0).toObject().value("age").toInteger(), 42);
        // Lists compare with any key: one outside the range matches nothing.
        QCOMPARE(m_client->query(QStringLiteral("SELECT * FROM info WHERE ID=99999999999")).text(), QStringLiteral("noresult"));
        QCOMPARE(idsOf(m_client->rows(QStringLiteral("SELECT * FROM info WHERE addperson=112 AND age<99999999999"))), QSet<qint64>{id});
    }

    // Text equality is exact (case, trailing blanks, every character) and
    // LIKE ignores case only, on both back ends; the forum look-up too.
    void textComparisons_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("equal, same case") << "name='ZhaoMin'" << QStringList{"ZhaoMin"};
        QTest::newRow("equal, other case") << "name='ZHAOMIN'" << QStringList{};
        QTest::newRow("equal, no trailing blank") << "name='a b'" << QStringList{"a b"};
        QTest::newRow("equal, trailing blank") << "name='a b '" << QStringList{"a b "};
        QTest::newRow("equal, beyond the BMP") << "name='𠀀'" << QStringList{"𠀀"};
        QTest::newRow("equal, accent") << "name='cafe'" << QStringList{"cafe"};
        QTest::newRow("not equal") << "name<>'zhaomin'"
                                   << QStringList{"ZhaoMin", "a b", "a b ", "𠀀", "𠀁", "cafe", "café", "王秀兰", "１２３号"};
        QTest::newRow("like ignores case") << "name LIKE '%ZHAO%'" << QStringList{"ZhaoMin", "zhaomin"};
        QTest::newRow("like, prefix with blank") << "name LIKE 'a b%'" << QStringList{"a b", "a b "};
        QTest::newRow("like, exact length") << "name LIKE 'a _'" << QStringList{"a b"};
        QTest::newRow("like, beyond the BMP") << "name LIKE '%𠀀%'" << QStringList{"𠀀"};
        QTest::newRow("like, accent") << "name LIKE 'cafe'" << QStringList{"cafe"};
        QTest::newRow("like, accent kept") << "name LIKE '%é'" << QStringList{"café"};
        // Patterns without letters (on MariaDB also matched in the column's
        // collation first).
        QTest::newRow("like, Chinese") << "name LIKE '%秀兰%'" << QStringList{"王秀兰"};
        QTest::newRow("like, Chinese, one character") << "name LIKE '王_兰'" << QStringList{"王秀兰"};
        QTest::newRow("like, fullwidth digits") << "name LIKE '%２３%'" << QStringList{"１２３号"};
        QTest::newRow("like, fullwidth, not ASCII") << "name LIKE '%23%'" << QStringList{};
    }

    void textComparisons()
    {
        QFETCH(QString, condition);
        QFETCH(QStringList, expected);
        static bool seeded = false;
        if (!seeded) {
            for (const char *name : {"ZhaoMin", "zhaomin", "a b", "a b ", "𠀀", "𠀁", "cafe", "café", "王秀兰", "１２３号"})
                QVERIFY(m_client->insert(recordInsert(QString::fromUtf8(name), 113, 1, 0, QStringLiteral("2026-05-19"))) > 0);
            seeded = true;
        }
        QStringList names;
        for (const QJsonValue &row : m_client->rows(QStringLiteral("SELECT * FROM info WHERE addperson=113 AND ") + condition))
            names << row.toObject().value("name").toString();
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }

    // MariaDB: the characters the gateway matches in the column's collation
    // first are safe on this server. The exact LIKE matches text character
    // t to pattern character p when t's binary lower case is p's lower case
    // q; the collation's LIKE must then match t to p as well. So for each
    // such p, p must equal q in the collation, and every character that
    // lowers to q must equal q in it.
    void collationSafeCharactersOnMariaDb()
    {
        if (!m_server->usesMariaDb())
            QSKIP("the characters' case mapping concerns the MariaDB back end only");
        QProcess client;
        client.setProcessEnvironment(MariaDbCli::environment());
        // Every code point whose lower cases differ from it: n, its binary
        // lower case, its lower case in the collation, and whether the
        // collation's LIKE takes n for each of the two.
        const QString query = QStringLiteral(
            "SET SESSION max_recursive_iterations = 2000000; "
            "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1114111), "
            "c AS (SELECT n, CONVERT(CHAR(n USING utf32) USING utf8mb4) COLLATE utf8mb4_general_ci AS ch FROM s "
            "WHERE n NOT BETWEEN 55296 AND 57343), "
            "l AS (SELECT n, ch, ORD(CONVERT(LOWER(CONVERT(ch USING utf8mb4) COLLATE utf8mb4_nopad_bin) USING utf32)) "
            "AS lb, ORD(CONVERT(LOWER(ch) USING utf32)) AS lg FROM c) "
            "SELECT n, lb, lg, ch LIKE CONVERT(CHAR(lb USING utf32) USING utf8mb4) COLLATE utf8mb4_general_ci, "
            "ch LIKE CONVERT(CHAR(lg USING utf32) USING utf8mb4) COLLATE utf8mb4_general_ci "
            "FROM l WHERE lb <> n OR lg <> n");
        client.start(QStringLiteral("mariadb"), MariaDbCli::connection() + QStringList{"-e", query});
        QVERIFY(client.waitForFinished(120000));
        QCOMPARE(client.exitCode(), 0);
        QSet<uint> lowered; // characters seen lowering to another
        const auto hex = [](char32_t c) { return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')); };
        for (const QByteArray &line : client.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() != 5)
                continue;
            const auto n = char32_t(f[0].toUInt()), lb = char32_t(f[1].toUInt()), lg = char32_t(f[2].toUInt());
            if (IsCollationSafeOnMariaDb(n) && lg != n)
                QVERIFY2(IsCollationSafeOnMariaDb(lg) && f[4] == "1",
                         qPrintable(hex(n) + QStringLiteral(" lowers to ") + hex(lg) + QStringLiteral(" unlike it")));
            if (lb == n)
                continue;
            lowered.insert(uint(n));
            if (IsCollationSafeOnMariaDb(lb))
                QVERIFY2(f[3] == "1", qPrintable(hex(n) + QStringLiteral(" lowers to ") + hex(lb)
                                                 + QStringLiteral(", which the collation does not take for it")));
        }
        // The query saw the case mappings: Latin, Cyrillic, fullwidth, the
        // Kelvin sign.
        for (const uint upper : {0x41u, 0x5Au, 0x416u, 0xFF21u, 0x212Au})
            QVERIFY2(lowered.contains(upper), qPrintable(QString::number(upper, 16)));
    }

    void forumNameExact()
    {
        QTemporaryFile passwordFile;
        QVERIFY(passwordFile.open());
        passwordFile.write("zhao123\n");
        passwordFile.close();
        QCOMPARE(m_server->admin({"add-forum-member", "--username", "ZhaoMin", "--uid", "6001", "--password-file",
                                  passwordFile.fileName()}), 0);
        const QString lookup = QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='%1'");
        QCOMPARE(QJsonDocument::fromJson(m_client->forum(lookup.arg("ZhaoMin")).body).array().at(0).toObject().value("uid").toInt(), 6001);
        QCOMPARE(m_client->forum(lookup.arg("zhaomin")).text(), QStringLiteral("noresult"));
        QCOMPARE(m_client->forum(lookup.arg("ZhaoMin ")).text(), QStringLiteral("noresult"));
    }

    void duplicateAccountNumber()
    {
        const QString insert = QStringLiteral("INSERT INTO doctor SET number=301,departmentnum=1,pw='301', power=0,docname='甲'");
        QVERIFY(m_client->insert(insert) > 0);
        QCOMPARE(m_client->query(insert).text(), QStringLiteral("adderror"));
        QCOMPARE(m_client->query(QStringLiteral("INSERT INTO doctor SET number=301,docname ='乙',departmentnum=0,phone=''")).text(),
                 QStringLiteral("adderror"));
        const QJsonArray rows = m_client->rows(QStringLiteral("SELECT * FROM doctor WHERE number=301"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("docname").toString(), QStringLiteral("甲"));
    }

    void updates()
    {
        QVERIFY(m_client->insert(QStringLiteral("INSERT INTO doctor SET number=401,departmentnum=1,pw='401', power=0,docname='丙'")) > 0);
        QCOMPARE(m_client->query(QStringLiteral("UPDATE doctor SET docname='丁',power=1,stopuse=1 WHERE number=401")).text(),
                 QStringLiteral("updateok"));
        QCOMPARE(m_client->query(QStringLiteral("UPDATE doctor SET pw='' WHERE number=401")).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->query(QStringLiteral("UPDATE doctor SET favorite='3,1,2' WHERE number=401")).text(),
                 QStringLiteral("updateok"));
        const QJsonObject row = m_client->rows(QStringLiteral("SELECT * FROM doctor WHERE number=401")).at(0).toObject();
        QCOMPARE(row.value("docname").toString(), QStringLiteral("丁"));
        QCOMPARE(row.value("power").toInt(), 1);
        QCOMPARE(row.value("stopuse").toInt(), 1);
        QCOMPARE(row.value("pw").toString(), QString());
        QCOMPARE(row.value("favorite").toString(), QStringLiteral("3,1,2"));
        // Setting the value a row already holds, and marking the images of a
        // record that has none, both ran: "updateok".
        QCOMPARE(m_client->query(QStringLiteral("UPDATE doctor SET pw='' WHERE number=401")).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->query(QStringLiteral("UPDATE saveimg SET del=1 WHERE personID=999999")).text(),
                 QStringLiteral("updateok"));
    }

    void maxNumber()
    {
        QVERIFY(m_client->insert(QStringLiteral("INSERT INTO doctor SET number=9000,departmentnum=1,pw='9000', power=0,docname='戊'")) > 0);
        QCOMPARE(m_server->admin({"add-account", "--number", "9500", "--name", "管理", "--department", "1", "--power", "2"}), 0);
        const HttpReply reply = m_client->query(QStringLiteral("SELECT MAX(number) FROM doctor WHERE power<>2"));
        QCOMPARE(keyOrder(reply.body), QStringList{"MAX(number)"});
        // The administrator's higher number does not count.
        QCOMPARE(QJsonDocument::fromJson(reply.body).array().at(0).toObject().value("MAX(number)").toInt(), 9000);
    }

    void imageRowsInOrder()
    {
        const qint64 record = m_client->insert(recordInsert(QStringLiteral("img"), 104, 1, 0, QStringLiteral("2026-05-09")));
        QVERIFY(record > 0);
        QList<qint64> ids;
        for (int order : {3, 1, 2}) {
            ids << m_client->insert(QStringLiteral("INSERT INTO saveimg SET personID=%1,imgname ='New Image',filelen=%2,"
                                                   "imgorder=%3,imgdate='2026-05-10',addperson=104")
                                        .arg(record).arg(1000 + order).arg(order));
            QVERIFY(ids.last() > 0);
        }
        QCOMPARE(m_client->query(QStringLiteral("UPDATE saveimg SET del=1 WHERE ID=%1").arg(ids.at(2))).text(),
                 QStringLiteral("updateok"));
        const HttpReply strip = m_client->query(QStringLiteral(
            "SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID=%1 AND del=0 ORDER BY imgorder").arg(record));
        QCOMPARE(keyOrder(strip.body), (QStringList{"ID", "imgname", "imgdate", "filelen", "addperson"}));
        QCOMPARE(idListOf(QJsonDocument::fromJson(strip.body).array()), (QList<qint64>{ids.at(1), ids.at(0)}));
        const QJsonArray downloader = m_client->rows(QStringLiteral(
            "SELECT ID,filelen FROM saveimg WHERE personID=%1 AND del=0 ORDER BY imgorder").arg(record));
        QCOMPARE(downloader.at(0).toObject().value("filelen").toInt(), 1001);
        // Deleting a record marks all its images.
        QCOMPARE(m_client->query(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(record)).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->query(QStringLiteral("UPDATE saveimg SET del=1 WHERE personID=%1").arg(record)).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->query(QStringLiteral("SELECT ID,filelen FROM saveimg WHERE personID=%1 AND del=0 ORDER BY imgorder").arg(record)).text(),
                 QStringLiteral("noresult"));
    }

    void typeTree()
    {
        const qint64 root = m_client->insert(QStringLiteral("INSERT INTO bone SET departmentnum=7,parentID=0,typename='骨折'"));
        const qint64 child = m_client->insert(QStringLiteral("INSERT INTO bone SET departmentnum=7,parentID=%1,typename='上肢'").arg(root));
        QVERIFY(root > 0 && child > 0);
        QCOMPARE(m_client->query(QStringLiteral("UPDATE bone SET typename='下肢' WHERE ID=%1").arg(child)).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->query(QStringLiteral("UPDATE bone SET del=1 WHERE ID=%1").arg(root)).text(), QStringLiteral("updateok"));
        QCOMPARE(idListOf(m_client->rows(QStringLiteral("SELECT * FROM bone WHERE departmentnum=7 AND del=0 ORDER BY ID"))),
                 QList<qint64>{child});
        const HttpReply admin = m_client->query(QStringLiteral("SELECT * FROM bone WHERE departmentnum=7 ORDER BY ID"));
        QCOMPARE(keyOrder(admin.body), (QStringList{"ID", "parentID", "typename", "departmentnum", "del", "tag"}));
        const QJsonArray rows = QJsonDocument::fromJson(admin.body).array();
        QCOMPARE(idListOf(rows), (QList<qint64>{root, child}));
        QCOMPARE(rows.at(1).toObject().value("typename").toString(), QStringLiteral("下肢"));
        QCOMPARE(rows.at(1).toObject().value("tag").toString(), QString());
        QCOMPARE(m_client->query(QStringLiteral("UPDATE bone SET del=0 WHERE ID=%1").arg(root)).text(), QStringLiteral("updateok"));
        QCOMPARE(m_client->rows(QStringLiteral("SELECT * FROM bone WHERE departmentnum=7 AND del=0 ORDER BY ID")).size(), 2);

        // Classification text and the two browse patterns.
        const qint64 record = m_client->insert(recordInsert(QStringLiteral("cls"), 105, 7, 1, QStringLiteral("2026-05-11")));
        const QString text = QStringLiteral("*/%1/%2/*").arg(root).arg(child);
        QCOMPARE(m_client->query(QStringLiteral("UPDATE info SET treetype='%1' WHERE ID=%2").arg(text).arg(record)).text(),
                 QStringLiteral("updateok"));
        const QString visible = QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=105)");
        QCOMPARE(idListOf(m_client->rows(visible + QStringLiteral(" AND treetype LIKE '%*/%1/%' LIMIT 0,1000").arg(root))),
                 QList<qint64>{record});
        QCOMPARE(m_client->query(visible + QStringLiteral(" AND treetype LIKE '%*/%1/*%' LIMIT 0,1000").arg(root)).text(),
                 QStringLiteral("noresult"));
    }

    void departments()
    {
        QCOMPARE(m_server->admin({"add-department", "--name", "骨科", "--code", "GK", "--type", "1"}), 0);
        QCOMPARE(m_server->admin({"add-department", "--name", "信息科", "--code", "XX", "--type", "2"}), 0);
        const HttpReply typeOne = m_client->query(QStringLiteral("SELECT ID,departname,code FROM department WHERE type=1"));
        QCOMPARE(keyOrder(typeOne.body), (QStringList{"ID", "departname", "code"}));
        const QJsonArray rows = QJsonDocument::fromJson(typeOne.body).array();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("departname").toString(), QStringLiteral("骨科"));
        QCOMPARE(m_client->rows(QStringLiteral("SELECT ID,departname,code FROM department")).size(), 2);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM info");
        QTest::newRow("drop") << QStringLiteral("DROP TABLE doctor");
        QTest::newRow("two statements") << QStringLiteral("UPDATE doctor SET pw='' WHERE number=1; DELETE FROM doctor");
        QTest::newRow("trailing comment") << QStringLiteral("UPDATE doctor SET pw='x' WHERE number=401 -- ");
        QTest::newRow("block comment") << QStringLiteral("UPDATE doctor SET pw='x' /* */ WHERE number=401");
        QTest::newRow("subquery") << QStringLiteral("SELECT * FROM info WHERE ID IN (SELECT ID FROM doctor)");
        QTest::newRow("union") << QStringLiteral("SELECT ID FROM info UNION SELECT pw FROM doctor");
        QTest::newRow("unknown table") << QStringLiteral("SELECT * FROM sqlite_master");
        QTest::newRow("forum table on archive") << QStringLiteral("SELECT uid,username,password,salt FROM me_ucenter_members WHERE username='a'");
        QTest::newRow("unknown function") << QStringLiteral("SELECT * FROM info WHERE ID=SLEEP(3)");
        QTest::newRow("load_file") << QStringLiteral("SELECT LOAD_FILE('/etc/passwd') FROM info");
        QTest::newRow("unknown column") << QStringLiteral("SELECT secretcol FROM info");
        QTest::newRow("insert into department") << QStringLiteral("INSERT INTO department SET departname='x'");
        QTest::newRow("update account number") << QStringLiteral("UPDATE doctor SET number=1 WHERE number=401");
        QTest::newRow("unterminated text") << QStringLiteral("UPDATE doctor SET pw='x WHERE number=401");
        QTest::newRow("escape breaks out") << QStringLiteral("UPDATE doctor SET pw='\\\\' WHERE number=401 OR '1'='1'; DROP TABLE info");
        QTest::newRow("empty") << QString();
        QTest::newRow("ddl") << QStringLiteral("CREATE TABLE x (a INT)");
        QTest::newRow("pragma") << QStringLiteral("PRAGMA journal_mode=DELETE");
        QTest::newRow("into outfile") << QStringLiteral("SELECT * FROM info INTO OUTFILE '/tmp/x'");
    }

    void refusals()
    {
        QFETCH(QString, statement);
        const QByteArray before = fingerprint();
        const HttpReply reply = m_client->query(statement);
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.body.isEmpty());
        QVERIFY(reply.body.size() < 300);
        QCOMPARE(fingerprint(), before);
    }

    void tokenChecked_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray insert = "INSERT INTO doctor SET number=777,docname ='x',departmentnum=0,phone=''";
        QTest::newRow("no token") << insert;
        QTest::newRow("wrong token") << QByteArray("WRONGTOKENXX") + insert;
        QTest::newRow("lower-case token") << m_server->token().toLower().toUtf8() + insert;
        QTest::newRow("token cut short") << m_server->token().left(11).toUtf8() + insert;
        QTest::newRow("space before token") << " " + m_server->token().toUtf8() + insert;
        QTest::newRow("empty body") << QByteArray();
    }

    void tokenChecked()
    {
        QFETCH(QByteArray, body);
        const HttpReply reply = m_client->post(QStringLiteral("/medfoldir/medifolio.php"), body);
        QCOMPARE(reply.status, 403);
        QCOMPARE(m_client->query(QStringLiteral("SELECT * FROM doctor WHERE number=777")).text(), QStringLiteral("noresult"));
    }

    void logHoldsNoValues()
    {
        const QString marker = QStringLiteral("SECRETVALUE4711");
        QVERIFY(m_client->insert(recordInsert(marker, 106, 1, 0, QStringLiteral("2026-05-12"))) > 0);
        m_client->query(QStringLiteral("UPDATE doctor SET pw='%1' WHERE number=9999 OR").arg(marker));
        QTRY_VERIFY(m_server->log().contains(QStringLiteral("insert info")));
        const QString log = m_server->log();
        QVERIFY(log.contains(QStringLiteral("POST /medfoldir/medifolio.php 200")));
        QVERIFY(!log.contains(marker));
        QVERIFY(!log.contains(m_server->token()));
    }

    // The record-visibility queries of the three editions over one small
    // archive; a server of its own, so that no other test's records count.
    void visibility_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QString n = QStringLiteral("11"), d = QStringLiteral("1");
        const QString personal = QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=%1)").arg(n);
        const QString department = QStringLiteral("SELECT * FROM info WHERE (del=0 AND ((secret=1 AND (departmentnum=0 OR departmentnum=%1)) or (secret=0 AND addperson=%2)))").arg(d, n);
        const QString hospital = QStringLiteral("SELECT * FROM info WHERE (del=0 AND (secret=2 or (secret=1 AND (departmentnum=0 OR departmentnum=%1)) or (secret=0 AND addperson=%2)))").arg(d, n);
        const QString recent = QStringLiteral(" AND date>='2026-03-01'");
        const QString search = QStringLiteral(" AND name LIKE '%1%' AND sex=1 LIMIT 0,1000");
        QTest::newRow("personal") << personal << QStringList{"own0", "own1", "own2", "old"};
        QTest::newRow("personal recent") << personal + recent << QStringList{"own0", "own1", "own2"};
        QTest::newRow("department") << department << QStringList{"own0", "own1", "dep1", "all1", "old"};
        QTest::newRow("department search") << department + search << QStringList{"own1", "dep1", "all1"};
        QTest::newRow("hospital") << hospital << QStringList{"own0", "own1", "own2", "dep1", "all1", "far2", "old"};
        QTest::newRow("hospital recent") << hospital + recent << QStringList{"own0", "own1", "own2", "dep1", "all1", "far2"};
    }

    void visibility()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        static std::unique_ptr<ServerLauncher> server;
        static std::unique_ptr<ServerClient> client;
        if (!server) {
            server = std::make_unique<ServerLauncher>();
            QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
            client = std::make_unique<ServerClient>(*server);
            struct { const char *name; int adder, dept, secret, del; const char *date; } records[] = {
                {"own0", 11, 1, 0, 0, "2026-04-01"}, {"own1", 11, 1, 1, 0, "2026-04-02"},
                {"own2", 11, 1, 2, 0, "2026-04-03"}, {"mate0", 12, 1, 0, 0, "2026-04-04"},
                {"dep1", 12, 1, 1, 0, "2026-04-05"}, {"other1", 12, 2, 1, 0, "2026-04-06"},
                {"all1", 12, 0, 1, 0, "2026-04-07"}, {"far2", 13, 2, 2, 0, "2026-04-08"},
                {"gone", 11, 1, 1, 1, "2026-04-09"}, {"zero0", 12, 0, 0, 0, "2026-04-10"},
                {"old", 11, 1, 0, 0, "2026-01-10"},
            };
            for (const auto &r : records) {
                const qint64 id = client->insert(recordInsert(QString::fromLatin1(r.name), r.adder, r.dept, r.secret,
                                                              QString::fromLatin1(r.date)));
                QVERIFY(id > 0);
                if (r.del)
                    QCOMPARE(client->query(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(id)).text(), QStringLiteral("updateok"));
            }
        }
        QStringList names;
        for (const QJsonValue &row : client->rows(query))
            names << row.toObject().value("name").toString();
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }

    void favouritesInStoredOrder()
    {
        QList<qint64> ids;
        for (int i = 0; i < 4; ++i)
            ids << m_client->insert(recordInsert(QStringLiteral("fav%1").arg(i), 107, 1, 0, QStringLiteral("2026-05-13")));
        QCOMPARE(m_client->query(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(ids.at(1))).text(), QStringLiteral("updateok"));
        const QString favourites = QStringLiteral("%1,%2,%3,%4").arg(ids.at(3)).arg(ids.at(1)).arg(ids.at(0)).arg(ids.at(2));
        const QString query = QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=107) AND ID IN(%1) order by FIND_IN_SET(ID,'%1')")
                                  .arg(favourites);
        QCOMPARE(idListOf(m_client->rows(query)), (QList<qint64>{ids.at(3), ids.at(0), ids.at(2)}));
        QCOMPARE(m_client->query(QStringLiteral("SELECT jiaoban,favorite FROM doctor WHERE number=107")).text(), QStringLiteral("noresult"));
    }

    // Writers on several keep-alive connections at once (one worker
    // thread and database connection each): every insert is answered with
    // its own ID and every row arrives, none lost to a locked database.
    void concurrentWriters()
    {
        constexpr int kThreads = 8, kEach = 25;
        std::vector<QList<qint64>> ids(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ServerClient client(*m_server);
                for (int i = 0; i < kEach; ++i) {
                    ids[size_t(t)] << client.insert(recordInsert(QStringLiteral("c%1-%2").arg(t).arg(i), 109, 1, 0,
                                                                 QStringLiteral("2026-05-16")));
                    client.query(QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=109)"));
                }
            });
        }
        for (auto &th : threads)
            th.join();
        QSet<qint64> all;
        for (const auto &list : ids) {
            for (qint64 id : list) {
                QVERIFY(id > 0);
                all.insert(id);
            }
        }
        QCOMPARE(all.size(), kThreads * kEach);
        QCOMPARE(idsOf(m_client->rows(QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=109)"))), all);
    }

    void limitCutsRows()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(m_client->insert(recordInsert(QStringLiteral("lim%1").arg(i), 108, 1, 0, QStringLiteral("2026-05-14"))) > 0);
        const QString base = QStringLiteral("SELECT * FROM info WHERE (del=0 AND addperson=108)");
        QCOMPARE(m_client->rows(base + QStringLiteral(" LIMIT 0,1000")).size(), 5);
        QCOMPARE(m_client->rows(base + QStringLiteral(" LIMIT 0,2")).size(), 2);
        QCOMPARE(m_client->rows(base + QStringLiteral(" LIMIT 4,1000")).size(), 1);
        QCOMPARE(m_client->rows(base + QStringLiteral(" AND ID=%1").arg(m_client->insert(recordInsert("newest", 108, 1, 0, "2026-05-15")))).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestServerStatements)
#include "tst_serverstatements.moc"
