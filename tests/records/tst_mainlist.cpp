// The main window's record list with real data and outages, against a real
// record server: more than a thousand records listed; list loads that fail
// (server stopped) keep the previous list and say why; an outage at start
// recovered with F5, the department list reloaded when the sign-in could not
// read it; and a list asked for while another is on its way.
#include "recordsfixture.h"
#include "support/realdata.h"

#include <QAction>

#include <functional>

using namespace records_fixture;

class TestMainList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void thousandsOfRecordsList();
    void failedLoadsKeepTheListAndSayWhy();
    void outageAtStartRecoveredWithRefresh();
    void latestListRequestWins();

private:
    frmMain *Open(int edition, int account, int department);
    // IDs that a statement selects, in reply order.
    QList<int> Ids(const QString &sql) const;

    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::shared_ptr<MainWatch> m_watch;
    QPointer<frmMain> m_main;
    int m_today = 0;
    int m_older = 0;
};

void TestMainList::initTestCase()
{
    QString error;
    QVERIFY2(m_records.Start(&error), qPrintable(error));
    m_folder = std::make_unique<TempProgramFolder>();
    m_today = m_records.InsertRecord(QStringLiteral("今天的"), 101, 1, 0, 0);
    m_older = m_records.InsertRecord(QStringLiteral("上周的"), 101, 1, 0, 6);
    QVERIFY(m_today > 0 && m_older > 0);
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE doctor SET favorite='%1' WHERE number=101").arg(m_older)),
             QStringLiteral("updateok"));
}

void TestMainList::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
    m_watch = std::make_shared<MainWatch>();
}

void TestMainList::cleanup()
{
    delete m_main.data();
    m_boxes.reset();
    FillDepartmentList({{1, QStringLiteral("骨科"), QStringLiteral("GK")},
                        {2, QStringLiteral("外科"), QStringLiteral("WK")}});
    QString error;
    QVERIFY2(m_records.Restart(&error), qPrintable(error)); // after a test that stopped it
}

frmMain *TestMainList::Open(int edition, int account, int department)
{
    m_main = OpenMain(edition, account, department, m_watch);
    return m_main;
}

QList<int> TestMainList::Ids(const QString &sql) const
{
    const RowSet rows(m_records.Statement(sql));
    QList<int> ids;
    for (int i = 1; i <= rows.count(); ++i) {
        int id = 0;
        ReadInt(rows.row(i), QStringLiteral("ID"), id);
        ids << id;
    }
    return ids;
}

void TestMainList::thousandsOfRecordsList()
{
    QCOMPARE(RealData::InsertRecords(*m_records.server, 1050, 102, 1, 0), 1050);
    frmMain *window = Open(0, 102, 1);
    QVERIFY(WaitForFill(m_watch, 0));

    // Three months of them, every one the server selects, in its order.
    window->menuday[4]->trigger();
    QVERIFY(WaitForFill(m_watch, 1));
    const QList<int> expected =
        Ids(QStringLiteral("SELECT ID FROM info WHERE del=0 AND addperson=102 AND date>='%1'").arg(DaysAgo(90)));
    QVERIFY(expected.size() > 250);
    QCOMPARE(window->ListView1->topLevelItemCount(), expected.size());
    QCOMPARE(window->PanelText(1), QStringLiteral("已完成！共%1条记录").arg(expected.size()));
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(RowTag(window->ListView1->topLevelItem(i)), QString::number(expected[i]));

    // Rows holding hostile texts ("<b>Warning</b>", quotes, emoji, text
    // outside GBK) are listed as stored.
    int hostileRows = 0;
    for (int i = 0; i < window->ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = window->ListView1->topLevelItem(i);
        if (!row->text(ColTag).contains(QStringLiteral("<b>Warning</b>"))
            && !row->text(ColDiagnosis).contains(QStringLiteral("<b>Warning</b>"))
            && !row->text(ColTag).contains(QStringLiteral("𠮷")))
            continue;
        ++hostileRows;
        const int id = RowTag(row).toInt();
        QCOMPARE(row->text(ColTag), m_records.RecordValue(id, "tag"));
        QCOMPARE(row->text(ColDiagnosis), m_records.RecordValue(id, "zhenduan"));
    }
    QVERIFY(hostileRows > 20);

    // A search without conditions lists the first thousand.
    window->OnStartFind(QStringLiteral(" LIMIT 0,1000"));
    QVERIFY(WaitForFill(m_watch, 2));
    QCOMPARE(window->ListView1->topLevelItemCount(), 1000);
}

void TestMainList::failedLoadsKeepTheListAndSayWhy()
{
    if (!m_records.CanRestart())
        QSKIP("the server is restarted on its SQLite data");
    // The sign-in could not read the departments: the window reads them.
    DepartmentList().resize(1);
    frmMain *window = Open(1, 101, 1);
    QVERIFY(WaitForFill(m_watch, 0));
    QTRY_COMPARE_WITH_TIMEOUT(window->PanelText(3), QStringLiteral("骨科"), kWait);
    QCOMPARE(DepartmentName(2), QStringLiteral("外科"));
    window->menuday[1]->trigger();
    QVERIFY(WaitForFill(m_watch, 1));
    const QStringList names = ListNames(window->ListView1);
    QVERIFY(names.contains(QStringLiteral("今天的")));
    const QString query = window->CurrentListQuery();

    m_records.Stop();
    struct Attempt
    {
        const char *label;
        std::function<void()> ask;
    };
    const QList<Attempt> attempts{
        {"F5", [window] { window->menuRefreshInf->trigger(); }},
        {"recent entry", [window] { window->menuday[4]->trigger(); }},
        {"search", [window] { window->OnStartFind(QStringLiteral(" AND name LIKE '%的%' LIMIT 0,1000")); }},
        {"favourites", [window] { window->menuFav->trigger(); }},
    };
    for (const Attempt &attempt : attempts) {
        attempt.ask();
        QCOMPARE(window->PanelText(1), QStringLiteral("正在加载数据......"));
        QTRY_VERIFY2_WITH_TIMEOUT(window->PanelText(1).startsWith(QStringLiteral("加载失败：")), attempt.label, kWait);
        QVERIFY2(window->PanelText(1).size() > 5, attempt.label); // the reason follows
        QCOMPARE(ListNames(window->ListView1), names);
        QCOMPARE(window->Refresh->text(), QStringLiteral("最近3天"));
        QCOMPARE(window->ListMode(), QStringLiteral("getday"));
        QCOMPARE(window->CurrentListQuery(), query);
    }
    QCOMPARE(m_watch->fills, 2);
    QCOMPARE(m_watch->empties, 0);

    QString error;
    QVERIFY2(m_records.Restart(&error), qPrintable(error));
    window->menuday[0]->trigger();
    QVERIFY(WaitForFill(m_watch, 2));
    QCOMPARE(ListNames(window->ListView1), QStringList{QStringLiteral("今天的")});
    QCOMPARE(window->Refresh->text(), QStringLiteral("今天"));
}

void TestMainList::outageAtStartRecoveredWithRefresh()
{
    if (!m_records.CanRestart())
        QSKIP("the server is restarted on its SQLite data");
    DepartmentList().resize(1);
    m_records.Stop();
    frmMain *window = Open(0, 101, 1);
    QTRY_VERIFY_WITH_TIMEOUT(window->PanelText(1).startsWith(QStringLiteral("加载失败：")), kWait);
    QCOMPARE(window->PanelText(3), QString());
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);

    // The favourites are unknown: no command may overwrite them.
    window->menuFav->trigger();
    QCOMPARE(m_boxes->LastText(), QStringLiteral("收藏夹尚未读取，请按F5重新加载后再试！"));

    // With the server back, F5 reads the account's row, lists the first
    // list and reads the departments.
    QString error;
    QVERIFY2(m_records.Restart(&error), qPrintable(error));
    window->menuRefreshInf->trigger();
    QVERIFY(WaitForFill(m_watch, 0));
    QCOMPARE(window->Refresh->text(), QStringLiteral("最近1月"));
    QVERIFY(ListNames(window->ListView1).contains(QStringLiteral("上周的")));
    QTRY_COMPARE_WITH_TIMEOUT(window->PanelText(3), QStringLiteral("骨科"), kWait);
    QCOMPARE(m_boxes->Count(), 1);
}

void TestMainList::latestListRequestWins()
{
    frmMain *window = Open(0, 101, 1);
    QVERIFY(WaitForFill(m_watch, 0));

    // Asked one after the other without waiting: the first reply is
    // dropped and the list, caption and query are those of the last.
    window->menuday[4]->trigger();
    window->OnStartFind(QStringLiteral(" AND name='上周的' LIMIT 0,1000"));
    window->menuday[0]->trigger();
    QVERIFY(WaitForFill(m_watch, 1));
    QTRY_VERIFY_WITH_TIMEOUT(window->PanelText(1).startsWith(QStringLiteral("已完成")), kWait);
    QCOMPARE(ListNames(window->ListView1), QStringList{QStringLiteral("今天的")});
    QCOMPARE(window->Refresh->text(), QStringLiteral("今天"));
    QVERIFY(window->CurrentListQuery().endsWith(QStringLiteral("date>='%1'").arg(DaysAgo(0))));
    QCOMPARE(m_watch->fills, 2);
}

QTEST_MAIN(TestMainList)
#include "tst_mainlist.moc"
