// The search index: two real servers on the same generated archive (a few
// thousand records of clinical text, hostile texts among them), one
// answering searches from the index and one with "--search-index off"
// scanning, must give byte-identical replies to every search the client
// sends: every text field of the search window, browse by type, escaped
// "%" and "_", Chinese and Latin, mixed case, terms too short for the
// index, ORs of several LIKEs, all three editions' visibility queries, and
// a signed-in account's searches with the server's own visibility rule.
// Writes through statements must keep the index in step, and an archive
// made before the index gets it when the server opens it.
#include <QtTest>

#include <memory>

#include "common/dburl.h"
#include "core/recordlist.h"
#include "datagen.h"
#include "gateway/gateway.h"
#include "net/queryprotocol.h"
#include "serverclient.h"
#include "storage/searchindex.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

#include <sqlite3.h>

namespace {

constexpr int kRecords = 3000;
constexpr int kAccount = 2002; // a normal doctor of department 1 in the generated archive

// A search text as the search window writes it between the "%" signs:
// backslash and "_" escaped for LIKE, then the pattern escaping.
QString likeText(const QString &text)
{
    QString pattern = text;
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    pattern = SqlPatternEscape(pattern);
    pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return pattern;
}

QString like(const char *column, const QString &text)
{
    return QString::fromLatin1(column) + QStringLiteral(" LIKE '%") + likeText(text) + QStringLiteral("%'");
}

// Browse by type: the classification pattern, pattern-escaped only.
QString browse(const QString &pattern)
{
    return QStringLiteral("treetype LIKE '%") + SqlPatternEscape(pattern) + QStringLiteral("%'");
}

QString sqliteValue(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    QString value;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

} // namespace

class TestSearchIndex : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerLauncher> m_indexed, m_scan;
    QString m_sessionIndexed, m_sessionScan;
    QString m_rootPattern, m_leafPattern; // browse patterns of classified records

    static QString archive(const ServerLauncher &server) { return server.dataDir() + QStringLiteral("/medifolio.db"); }

    // Where a condition's candidates come from.
    enum Candidates { Scan, Trigrams, ShortTexts };

    // The conditions of the search window and the browse window (condition
    // text, where its candidates come from).
    void conditionRows()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<int>("candidates");
        const auto row = [](const QString &name, const QString &condition, Candidates candidates) {
            QTest::newRow(qPrintable(name)) << condition << int(candidates);
        };
        row("name, one character", like("name", QStringLiteral("王")), ShortTexts);
        row("name, two characters", like("name", QStringLiteral("欧阳")), ShortTexts);
        row("name, three characters", like("name", QStringLiteral("欧阳秀")), Trigrams);
        row("diagnosis", like("zhenduan", QStringLiteral("股骨颈骨折")), Trigrams);
        row("diagnosis, short", like("zhenduan", QStringLiteral("骨折")), ShortTexts);
        row("details, Chinese", like("tag", QStringLiteral("切开复位内固定")), Trigrams);
        row("details, Chinese and Latin", like("tag", QStringLiteral("（ORIF）")), Trigrams);
        row("details, Latin lower case", like("tag", QStringLiteral("fracture")), Trigrams);
        row("details, Latin upper case", like("tag", QStringLiteral("FRACTURE OF")), Trigrams);
        row("details, mixed case", like("tag", QStringLiteral("FrAcTuRe")), Trigrams);
        row("details, non-ASCII case", like("tag", QStringLiteral("école")), Trigrams);
        row("details, non-ASCII upper", like("tag", QStringLiteral("ÉCOLE")), Trigrams);
        row("details, numbers and units", like("tag", QStringLiteral("500mg")), Trigrams);
        row("details, line break", like("tag", QStringLiteral("第一行\n第二行")), Trigrams);
        row("details, literal percent", like("tag", QStringLiteral("100%")), Trigrams);
        row("details, literal percent and underscore", like("tag", QStringLiteral("50%_off")), Trigrams);
        row("details, literal underscore", like("tag", QStringLiteral("治愈_率")), Trigrams);
        row("details, backslashes", like("tag", QStringLiteral("C:\\temp\\new")), Trigrams);
        row("details, escaped escapes", like("tag", QStringLiteral("\\% \\_ end\\")), Trigrams);
        row("details, quotes", like("tag", QStringLiteral("It's \"quoted\"")), Trigrams);
        row("details, double quotes only", like("tag", QStringLiteral("\"\"\"")), Trigrams);
        row("details, query syntax", like("tag", QStringLiteral("NEAR(a b) AND OR")), Trigrams);
        row("details, markup", like("tag", QStringLiteral("<script>")), Trigrams);
        row("details, emoji", like("tag", QStringLiteral("骨折😀")), Trigrams);
        row("details, two emoji", like("tag", QStringLiteral("😀😀")), Scan);
        row("details, after a NUL", like("tag", QStringLiteral("after NUL")), Trigrams);
        row("details, SQL-like", like("tag", QStringLiteral("1=1; --")), Trigrams);
        row("details, nothing matches", like("tag", QStringLiteral("不存在的词语")), Trigrams);
        row("details, one character", like("tag", QStringLiteral("%")), Scan);
        row("inner wildcard", QStringLiteral("zhenduan LIKE '%股骨%骨折%'"), ShortTexts);
        row("one-character wildcard", QStringLiteral("zhenduan LIKE '%股骨_骨折%'"), ShortTexts);
        row("prefix pattern", QStringLiteral("name LIKE '王%'"), ShortTexts);
        row("name, literal percent", like("name", QStringLiteral("%")), ShortTexts);
        row("name, emoji", like("name", QStringLiteral("🦴")), ShortTexts);
        row("name, quote", like("name", QStringLiteral("'s")), ShortTexts);
        row("short texts together", like("name", QStringLiteral("王")) + QStringLiteral(" AND sex=1 AND ")
                                        + like("zhenduan", QStringLiteral("骨折")), ShortTexts);
        row("short texts in an OR", QStringLiteral("(") + like("name", QStringLiteral("王")) + QStringLiteral(" OR ")
                                        + like("zhenduan", QStringLiteral("骨折")) + u')', Scan);
        row("browse with sub-types", browse(m_rootPattern), Trigrams);
        row("browse exactly this type", browse(m_leafPattern), Trigrams);
        row("browse without node, with sub-types", browse(QStringLiteral("*")), Scan);
        row("browse without node, exact", browse(QStringLiteral("**")), Scan);
        row("fields together",
            like("name", QStringLiteral("王")) + QStringLiteral(" AND age>=20 AND sex=1 AND ")
                + like("tag", QStringLiteral("术后恢复")) + QStringLiteral(" AND date>='2022-01-01' AND date<='2024-06-30'"),
            Trigrams);
        row("details and diagnosis", like("zhenduan", QStringLiteral("骨折")) + QStringLiteral(" AND ")
                                         + like("tag", QStringLiteral("内固定术")), Trigrams);
        row("OR of LIKEs",
            QStringLiteral("(") + like("tag", QStringLiteral("头孢呋辛")) + QStringLiteral(" OR ")
                + like("zhenduan", QStringLiteral("半月板撕裂")) + QStringLiteral(" OR age=5)"),
            Trigrams);
        row("OR of common LIKEs", QStringLiteral("(") + like("tag", QStringLiteral("利伐沙班")) + QStringLiteral(" OR ")
                                      + like("zhenduan", QStringLiteral("半月板撕裂")) + QStringLiteral(" OR ")
                                      + like("tag", QStringLiteral("fracture")) + QStringLiteral(")"), Trigrams);
        row("date range and a common LIKE", QStringLiteral("date>='2022-01-01' AND date<='2024-12-31' AND ")
                                                + like("tag", QStringLiteral("mmHg")), Trigrams);
        row("a date and a rare LIKE", QStringLiteral("date>='2021-03-01' AND ") + like("tag", QStringLiteral("BP 168/9")), Trigrams);
        row("case number and doctor", QStringLiteral("number='2023000001' OR docname<>'' AND ")
                                          + like("tag", QStringLiteral("低分子肝素")), Trigrams);
    }

    // The reply of both servers to one statement; fails when they differ.
    void compareReplies(const QString &statement, int *rows)
    {
        ServerClient indexed(*m_indexed), scan(*m_scan);
        const HttpReply a = indexed.query(statement);
        const HttpReply b = scan.query(statement);
        QCOMPARE(a.status, 200);
        QCOMPARE(b.status, 200);
        if (a.body != b.body)
            QFAIL(qPrintable(QStringLiteral("replies differ (%1 vs %2 bytes) for %3")
                                 .arg(a.body.size())
                                 .arg(b.body.size())
                                 .arg(statement.left(300))));
        *rows = a.body == "noresult" ? 0 : int(QJsonDocument::fromJson(a.body).array().size());
    }

private slots:
    void initTestCase()
    {
        if (ServerLauncher::mariaDbRequested())
            QSKIP("the index is SQLite's; MariaDB keeps the scan (see gatewayOnMariaDb)");
        const QStringList sessions{QStringLiteral("--auth"), QStringLiteral("sessions")};
        // A small sample, so that this archive holds all three cases: a
        // text few records hold (its candidates listed), one most hold
        // (LIMITed searches scan), one many hold (listed in two reads).
        m_indexed = std::make_unique<ServerLauncher>(ServerLauncher::Empty,
                                                     sessions + QStringList{QStringLiteral("--search-sample"), QStringLiteral("100")});
        m_scan = std::make_unique<ServerLauncher>(ServerLauncher::Empty,
                                                  sessions + QStringList{QStringLiteral("--search-index"), QStringLiteral("off")});
        QVERIFY2(m_indexed->isRunning(), qPrintable(m_indexed->errorString()));
        QVERIFY2(m_scan->isRunning(), qPrintable(m_scan->errorString()));
        // "init" made the index (and "off" leaves it made and kept in step).
        QCOMPARE(sqliteValue(archive(*m_indexed), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'info_fts%'"),
                 QStringLiteral("9"));
        // The same archive on both, written while the servers run.
        Datagen::Options options;
        options.records = kRecords;
        options.hostile = true;
        options.seed = 18;
        for (const ServerLauncher *server : {m_indexed.get(), m_scan.get()}) {
            Datagen::Result result;
            QString error;
            QVERIFY2(Datagen::Generate(server->dataDir(), options, &result, &error), qPrintable(error));
            QCOMPARE(result.records, kRecords + Datagen::HostileTexts().size());
        }
        // A root type and a leaf type that records carry.
        const QString root = sqliteValue(archive(*m_scan), "SELECT ID FROM bone WHERE parentID=0 AND departmentnum=1");
        const QString leaf = sqliteValue(archive(*m_scan),
                                         "SELECT b.parentID || '/' || b.ID FROM bone b JOIN bone p ON b.parentID=p.ID "
                                         "WHERE p.parentID<>0 AND b.departmentnum=1");
        QVERIFY(!root.isEmpty() && !leaf.isEmpty());
        m_rootPattern = QStringLiteral("*/%1/").arg(root);
        m_leafPattern = QStringLiteral("*/%1/%2/*").arg(root, leaf);
        // A signed-in doctor (hospital edition) on each server. The
        // generated accounts have empty plain-text passwords, which a
        // session-mode server would have changed first: the operator key
        // stores one (hashed) instead.
        for (auto [server, session] : {std::pair{m_indexed.get(), &m_sessionIndexed}, std::pair{m_scan.get(), &m_sessionScan}}) {
            QCOMPARE(TestArchive::Statement(*server, QStringLiteral("UPDATE doctor SET pw='search-index-test' WHERE number=%1")
                                                         .arg(kAccount)),
                     QStringLiteral("updateok"));
            const TestArchive::SignInReply reply =
                TestArchive::SignIn(*server, 2, QString::number(kAccount), QStringLiteral("search-index-test"));
            QCOMPARE(reply.result(), QStringLiteral("ok"));
            *session = reply.session();
        }
    }

    void indexAndScanAgree_data() { conditionRows(); }
    void indexAndScanAgree()
    {
        QFETCH(QString, condition);
        QFETCH(int, candidates);
        int total = 0;
        // Each edition's visibility query, as the main window sends it.
        for (int edition : {0, 1, 2}) {
            const QString statement = RecordVisibilityQuery(edition, kAccount, 1) + QStringLiteral(" AND ") + condition
                + QStringLiteral(" LIMIT 0,1000");
            // The rewrite happens exactly where the index can answer.
            GatewayOptions options;
            options.searchIndex = true;
            const GatewayResult translated = TranslateStatement(statement, Endpoint::Archive, options);
            QVERIFY2(translated.ok, qPrintable(translated.reason));
            QCOMPARE(translated.statement.sql.contains(QLatin1String(SearchIndex::TableName)), candidates == Trigrams);
            // The short-texts index where the scan reads the table in ID
            // order: the hospital edition's visibility has no index.
            QCOMPARE(translated.statement.sql.contains(QLatin1String(SearchIndex::ShortTextsIndexName)),
                     candidates == ShortTexts && edition == 2);
            int rows = 0;
            compareReplies(statement, &rows);
            if (QTest::currentTestFailed())
                return;
            total += rows;
        }
        // Without any visibility condition (every live record, the limit reached).
        int rows = 0;
        compareReplies(QStringLiteral("SELECT * FROM info WHERE del=0 AND ") + condition + QStringLiteral(" LIMIT 0,1000"),
                       &rows);
        if (QTest::currentTestFailed())
            return;
        // A signed-in account: the server adds its own visibility condition.
        const QString statement = RecordVisibilityQuery(2, kAccount, 1) + QStringLiteral(" AND ") + condition
            + QStringLiteral(" LIMIT 0,1000");
        const TestArchive::HttpText a = TestArchive::SessionStatement(*m_indexed, m_sessionIndexed, statement);
        const TestArchive::HttpText b = TestArchive::SessionStatement(*m_scan, m_sessionScan, statement);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.text, b.text);
        qDebug("%d rows over the editions, %d without visibility", total, rows);
    }

    // Common terms match far more than the limit: the first 1000 in the
    // scan's order, and a search of every row.
    void limitAndOrder()
    {
        int rows = 0;
        compareReplies(QStringLiteral("SELECT * FROM info WHERE ") + like("tag", QStringLiteral("患者")) + QStringLiteral(" LIMIT 0,1000"),
                       &rows);
        QCOMPARE(rows, 1000);
        compareReplies(QStringLiteral("SELECT ID,name FROM info WHERE ") + like("tag", QStringLiteral("mmHg"))
                           + QStringLiteral(" ORDER BY ID DESC"),
                       &rows);
        QVERIFY(rows > 1000);
        compareReplies(QStringLiteral("SELECT ID FROM info WHERE ") + like("tag", QStringLiteral("mmHg"))
                           + QStringLiteral(" LIMIT 200,100"),
                       &rows);
        QCOMPARE(rows, 100);
        // A LIMIT so small that the scan reads a few dozen rows where the
        // index would list over a thousand: the indexed server scans.
        for (const char *limit : {" LIMIT 0,10", " LIMIT 5,10"}) {
            compareReplies(QStringLiteral("SELECT * FROM info WHERE ") + like("tag", QStringLiteral("mmHg"))
                               + QLatin1StringView(limit),
                           &rows);
            QCOMPARE(rows, 10);
        }
    }

    // Inserts, edits, classification and soft deletes through statements
    // (and a row removed in the database itself) keep the index in step.
    void writesKeepTheIndexInStep()
    {
        const QString insert = QStringLiteral(
            "INSERT INTO info SET name='检索测',sex=1,age=40,type=1,number='999',zhenduan='检索用诊断甲',"
            "tag='独一无二的描述 Unique Words 50%% done',docname='医生',departmentnum=1,addperson=2002,changenum=1,"
            "secret=1,date='2025-12-31'");
        qint64 id = 0;
        for (const ServerLauncher *server : {m_indexed.get(), m_scan.get()}) {
            const qint64 got = ServerClient(*server).insert(insert);
            QVERIFY(got > 0);
            QVERIFY(id == 0 || got == id);
            id = got;
        }
        const QString where = QStringLiteral(" WHERE ID=%1").arg(id);
        const QStringList searches{like("tag", QStringLiteral("独一无二")), like("tag", QStringLiteral("unique words")),
                                   like("tag", QStringLiteral("改写后的")), like("zhenduan", QStringLiteral("检索用诊断")),
                                   like("name", QStringLiteral("检索测")), like("name", QStringLiteral("新名字")),
                                   browse(QStringLiteral("*/77/")), like("tag", QStringLiteral("50%"))};
        const auto check = [&](int expected, const QString &search) {
            int rows = 0;
            compareReplies(QStringLiteral("SELECT ID FROM info WHERE ") + search + QStringLiteral(" AND ID>=") + QString::number(id),
                           &rows);
            if (!QTest::currentTestFailed() && rows != expected)
                QTest::qFail(qPrintable(QStringLiteral("%1 rows for %2, expected %3").arg(rows).arg(search).arg(expected)),
                             __FILE__, __LINE__);
        };
        const QList<int> afterInsert{1, 1, 0, 1, 1, 0, 0, 1};
        for (int i = 0; i < searches.size(); ++i)
            check(afterInsert.at(i), searches.at(i));
        for (const QString &update : {QStringLiteral("UPDATE info SET tag='改写后的描述',changenum=changenum+1"),
                                      QStringLiteral("UPDATE info SET name='新名字'"),
                                      QStringLiteral("UPDATE info SET treetype='*/77/78/*'"),
                                      QStringLiteral("UPDATE info SET del=1")}) {
            for (const ServerLauncher *server : {m_indexed.get(), m_scan.get()})
                QCOMPARE(ServerClient(*server).query(update + where).text(), QStringLiteral("updateok"));
        }
        const QList<int> afterUpdates{0, 0, 1, 1, 0, 1, 1, 0};
        for (int i = 0; i < searches.size(); ++i)
            check(afterUpdates.at(i), searches.at(i));
        if (QTest::currentTestFailed())
            return;
        // Rows are never removed through statements; a removal in the
        // database itself (a repair by hand) leaves the index right too.
        for (const ServerLauncher *server : {m_indexed.get(), m_scan.get()}) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open_v2(archive(*server).toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            sqlite3_busy_timeout(db, 10000);
            QCOMPARE(sqlite3_exec(db, QStringLiteral("DELETE FROM info WHERE ID=%1").arg(id).toUtf8().constData(), nullptr,
                                  nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        for (const QString &search : searches)
            check(0, search);
        QCOMPARE(sqliteValue(archive(*m_indexed), "SELECT count(*) FROM info_fts_docsize"),
                 sqliteValue(archive(*m_indexed), "SELECT count(*) FROM info"));
    }

    // An archive made before the index gets it when the server opens it,
    // once; its searches then agree with the scan.
    void builtForAnOlderArchive()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Datagen::Options options;
        options.records = 500;
        options.hostile = true;
        options.searchIndex = false;
        Datagen::Result result;
        QString error;
        QVERIFY2(Datagen::Generate(dir.path(), options, &result, &error), qPrintable(error));
        const QString file = dir.path() + QStringLiteral("/medifolio.db");
        const char *indexes = "SELECT count(*) FROM sqlite_master WHERE name LIKE 'info_fts%' OR name = 'info_short_texts'";
        QCOMPARE(sqliteValue(file, indexes), QStringLiteral("0"));
        // An index of the short texts' name in another order than by ID
        // would change the order of replies: it is made again.
        {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "CREATE INDEX info_short_texts ON info (name, zhenduan)", nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        const DatabaseUrl url = DatabaseUrl::sqliteFile(file);
        QVERIFY2(SearchIndex::Prepare(url, true, &error), qPrintable(error));
        QCOMPARE(sqliteValue(file, indexes), QStringLiteral("10"));
        QCOMPARE(sqliteValue(file, "SELECT sql FROM sqlite_master WHERE name = 'info_short_texts'"),
                 QStringLiteral("CREATE INDEX info_short_texts ON info (ID, name, zhenduan)"));
        QCOMPARE(sqliteValue(file, "SELECT count(*) FROM info_fts_docsize"), QString::number(result.records));
        // Opened again: nothing to do, nothing changed.
        const QString pages = sqliteValue(file, "SELECT count(*) FROM info_fts_data");
        QVERIFY2(SearchIndex::Prepare(url, true, &error), qPrintable(error));
        QCOMPARE(sqliteValue(file, "SELECT count(*) FROM info_fts_data"), pages);
        // Not wanted, or MariaDB: the gateway scans.
        QVERIFY(!SearchIndex::Prepare(url, false, &error) && error.isEmpty());
        // The index finds every row that holds a text exactly as written
        // (instr() is an exact, case-sensitive substring test).
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        const auto count = [db](const char *sql, const QString &a, const QString &b) {
            sqlite3_stmt *stmt = nullptr;
            qint64 n = -1;
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
                const QByteArray first = a.toUtf8(), second = b.toUtf8();
                sqlite3_bind_text(stmt, 1, first.constData(), int(first.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 2, second.constData(), int(second.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) == SQLITE_ROW)
                    n = sqlite3_column_int64(stmt, 0);
            }
            sqlite3_finalize(stmt);
            return n;
        };
        int checked = 0;
        for (const QString &text : Datagen::HostileTexts() + QStringList{QStringLiteral("after NUL 骨折后"), QStringLiteral("fracture")}) {
            for (const QString &piece : text.split(QChar(0))) {
                if (piece.toUcs4().size() < 3)
                    continue;
                const qint64 exact = count("SELECT count(*) FROM info WHERE instr(tag, ?1) > 0 AND ?2 <> ''", piece,
                                           QStringLiteral("x"));
                const qint64 found = count(("SELECT count(*) FROM info WHERE instr(tag, ?) > 0 AND ID IN ("
                                            + SearchIndex::CandidatesSql() + u')')
                                               .toUtf8()
                                               .constData(),
                                           piece, SearchIndex::MatchQuery(u"tag", piece));
                QVERIFY2(exact >= 1, qPrintable(piece));
                QCOMPARE(found, exact);
                ++checked;
            }
        }
        sqlite3_close(db);
        QVERIFY(checked >= 10);
    }

    void indexableTerms_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("term"); // empty: the scan
        QTest::newRow("plain") << "%abc%" << "abc";
        QTest::newRow("two characters") << "%ab%" << "";
        QTest::newRow("repeated percent") << "%%abc%%" << "abc";
        QTest::newRow("escaped percent") << "%a\\%b%" << "a%b";
        QTest::newRow("escaped underscore") << "%ab\\_%" << "ab_";
        QTest::newRow("escaped escape") << "%a\\\\b%" << "a\\b";
        QTest::newRow("underscore") << "%a_bc%" << "";
        QTest::newRow("inner percent") << "%ab%cd%" << "";
        QTest::newRow("no leading percent") << "abc%" << "";
        QTest::newRow("no trailing percent") << "%abc" << "";
        QTest::newRow("lone escape at the end") << "%abc\\" << "";
        QTest::newRow("escaped final percent") << "%abc\\%" << "";
        QTest::newRow("two emoji") << "%😀😀%" << "";
        QTest::newRow("three emoji") << "%😀😀😀%" << "😀😀😀";
        QTest::newRow("NUL") << QStringLiteral("%ab") + QChar(0) + QStringLiteral("c%") << "";
        QTest::newRow("Chinese") << "%骨折后%" << "骨折后";
        QTest::newRow("only percent") << "%%%" << "";
    }
    void indexableTerms()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, term);
        const std::optional<QString> got = SearchIndex::IndexableTerm(pattern);
        QCOMPARE(got.value_or(QString()), term);
        QCOMPARE(SearchIndex::MatchQuery(u"tag", u"say \"hi\""), QStringLiteral("{tag} : \"say \"\"hi\"\"\""));
    }

    // MariaDB keeps the scan: its statements never name the index.
    void gatewayOnMariaDb()
    {
        GatewayOptions options;
        options.dialect = SqlDialect::MySQL;
        options.searchIndex = true;
        const GatewayResult translated = TranslateStatement(
            QStringLiteral("SELECT * FROM info WHERE del=0 AND ") + like("tag", QStringLiteral("fracture")), Endpoint::Archive,
            options);
        QVERIFY(translated.ok);
        QVERIFY(!translated.statement.sql.contains(QLatin1String("info_fts")));
        // Nor does a write on SQLite, nor a table without the index.
        options.dialect = SqlDialect::SQLite;
        for (const QString &statement : {QStringLiteral("UPDATE info SET del=1 WHERE ") + like("tag", QStringLiteral("fracture")),
                                         QStringLiteral("SELECT * FROM saveimg WHERE ") + like("imgname", QStringLiteral("New Image"))}) {
            const GatewayResult t = TranslateStatement(statement, Endpoint::Archive, options);
            QVERIFY2(t.ok, qPrintable(t.reason));
            QVERIFY(!t.statement.sql.contains(QLatin1String("info_fts")));
        }
    }
};

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_searchindex.moc"
