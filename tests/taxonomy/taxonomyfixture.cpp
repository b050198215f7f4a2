/*
 * Gives each taxonomy test a running server seeded with two departments and two accounts, plus a
 * temporary program folder, and points the client's globals at both. Helpers send statements and
 * inserts through TestArchive, build trees of types in the bone table, read columns back and load
 * a department's tree rows into the client. RunOnDatabase(), Refuse() and StopRefusing() reach
 * past the server into its SQLite file to add or drop triggers that make chosen statements fail.
 */
#include "taxonomyfixture.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "net/queryprotocol.h"
#include "support/realdata.h"
#include "support/teststatements.h"
#include "taxonomy/treetype.h"

#include <QSqlDatabase>
#include <QSqlQuery>

TaxonomyFixture::TaxonomyFixture()
    : m_server(std::make_unique<ServerLauncher>()), m_folder(std::make_unique<TempProgramFolder>())
{
    // A server that did not start leaves the client globals untouched, and the test sees
    // isRunning() false.
    if (!m_server->isRunning())
        return;
    // Account 301 gets power 2; the lists filled below repeat these departments and accounts, with
    // IDs 1 and 2 in the order added.
    TestArchive::Seed(*m_server, {{"骨科", "GK"}, {"外科", "WK"}}, {{101, "张医生", 1}, {301, "管理员", 1, 2}});
    SetRecordServerBase(m_server->baseUrl());
    SetQueryToken(m_server->token());
    // A server that signs users in takes image fetches only with a session
    // in their body; its operator key stands in for one here.
    if (m_server->sessions())
        SetSessionKey(m_server->token());
    SetCacheRoot(m_folder->FilePath(QStringLiteral("caches")));
    // The cache folder lives inside the temporary program folder and goes away with it.
    MakeFolder(CacheRoot());
    FillDepartmentList({{1, QStringLiteral("骨科"), QStringLiteral("GK")}, {2, QStringLiteral("外科"), QStringLiteral("WK")}});
    FillAccountList({{1, QStringLiteral("张医生"), 1, 101, 0}, {2, QStringLiteral("管理员"), 1, 301, 2}});
}

TaxonomyFixture::~TaxonomyFixture() = default;

QString TaxonomyFixture::Statement(const QString &sql) const
{
    return TestArchive::Statement(*m_server, sql);
}

int TaxonomyFixture::Insert(const QString &sql) const
{
    return TestArchive::Insert(*m_server, sql);
}

int TaxonomyFixture::AddType(int department, int parentId, const QString &name) const
{
    return Insert(QStringLiteral("INSERT INTO bone SET departmentnum=%1,parentID=%2,typename='%3'")
                      .arg(department)
                      .arg(parentId)
                      .arg(SqlTextEscape(name)));
}

QString TaxonomyFixture::TreeTypeName(int n)
{
    static const QStringList names = [] {
        QStringList usable;
        for (const QString &text : RealData::HostileTexts()) {
            if (!text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('*')))
                usable << text;
        }
        return usable;
    }();
    // With 10 usable texts, n=12 gives the third text followed by " 12"; the number keeps names
    // distinct when the texts repeat.
    return names.at(n % names.size()) + QLatin1Char(' ') + QString::number(n);
}

QVector<int> TaxonomyFixture::AddTree(int department, int roots, int children, int grandchildren) const
{
    QVector<int> ids;
    const auto add = [&](int parent) {
        // ids.size() names each type by its position within this call, so names repeat across
        // separate calls.
        const int id = AddType(department, parent, TreeTypeName(int(ids.size())));
        if (id > 0)
            ids << id;
        return id;
    };
    for (int r = 0; r < roots; ++r) {
        const int root = add(0);
        // A parent that failed to insert gets no children.
        for (int c = 0; root > 0 && c < children; ++c) {
            const int child = add(root);
            for (int g = 0; child > 0 && g < grandchildren; ++g)
                add(child);
        }
    }
    // 2 roots, 3 children and 4 grandchildren expect 2*(1+3*(1+4)) = 32 IDs; any failed insert
    // gives an empty vector.
    return ids.size() == roots * (1 + children * (1 + grandchildren)) ? ids : QVector<int>();
}

QString TaxonomyFixture::Column(const QString &table, const QString &column, int id) const
{
    return TestArchive::Value(*m_server, table, column, QStringLiteral("ID=%1").arg(id));
}

void TaxonomyFixture::LoadTreeRowsOf(int department, int power) const
{
    // Earlier rows are cleared first, so one department's rows never mix with another's.
    ResetTreeRows();
    const QString reply = Statement(QStringLiteral("SELECT * FROM bone WHERE departmentnum=%1%2")
                                        .arg(department)
                                        .arg(power == 2 ? QStringLiteral(" ORDER BY ID")
                                                        : QStringLiteral(" AND del=0 ORDER BY ID")));
    LoadTreeRows(reply); // "noresult" gives no rows, marked loaded
}

bool TaxonomyFixture::RunOnDatabase(const QString &sql) const
{
    // Only the SQLite back end has a file here; with MariaDB this returns false without running
    // anything.
    if (m_server->usesMariaDb())
        return false;
    const QString connection = QStringLiteral("taxonomy-fixture");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(m_server->dataDir() + QStringLiteral("/medifolio.db"));
        // Waits up to 5 seconds for the server's lock on the file instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(sql);
        }
        // The handle is destroyed at the end of this block, before removeDatabase(); Qt needs a
        // connection to be out of use before it can be removed.
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool TaxonomyFixture::Refuse(const QString &name, const QString &event, const QString &when) const
{
    // The trigger aborts each row statement that 'event' and 'when' select, with the message
    // "refused", so the server's statement fails; both go into the SQL as given.
    return RunOnDatabase(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 FOR EACH ROW WHEN %3 "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                             .arg(name, event, when));
}

bool TaxonomyFixture::StopRefusing(const QString &name) const
{
    // IF EXISTS lets dropping a trigger that was never made succeed.
    return RunOnDatabase(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
}
