// Favourites: the text operations, the list query built from numbers only,
// and the main window's favourites against a real record server: add,
// duplicate, list in stored order, remove from the middle, records that
// disappeared, the reset, the server's refusals and a stopped server (the
// text changes only once the server stored it), and quick successive
// commands ending with the server holding what the window shows.
#include "net/queryprotocol.h"
#include "records/favourites.h"
#include "recordsfixture.h"

#include <QAction>

using namespace records_fixture;

class TestFavourites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addToText_data();
    void addToText();
    void removeFromText_data();
    void removeFromText();
    void statementsUseOnlyNumbers();

    void addListRemoveAndReset();
    void foreignTextInFavouritesListsOnlyNumbers();
    void refusedWritesAreReported();
    void quickSuccessiveCommandsAllReachTheServer();
    void stoppedServerLeavesFavouritesUnchanged();

private:
    frmMain *Open(int account);
    // Selects the record's row and triggers a command; waits for the status
    // to change when a reply is expected.
    void Act(QAction *command, int id);

    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::shared_ptr<MainWatch> m_watch;
    QPointer<frmMain> m_main;
};

void TestFavourites::initTestCase()
{
    QString error;
    QVERIFY2(m_records.Start(&error), qPrintable(error));
    m_folder = std::make_unique<TempProgramFolder>();
}

void TestFavourites::init()
{
    m_boxes = std::make_unique<MsgBoxRecorder>();
    m_watch = std::make_shared<MainWatch>();
}

void TestFavourites::cleanup()
{
    delete m_main.data();
    m_boxes.reset();
}

frmMain *TestFavourites::Open(int account)
{
    m_main = OpenMain(0, account, 1, m_watch);
    return m_main;
}

void TestFavourites::Act(QAction *command, int id)
{
    QVERIFY(SelectRecord(m_main->ListView1, id));
    command->trigger();
}

void TestFavourites::addToText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("result");

    const int added = int(FavouriteAddResult::Added);
    const int there = int(FavouriteAddResult::AlreadyThere);
    const int ignored = int(FavouriteAddResult::Ignored);
    QTest::newRow("empty: bare ID") << "" << 12 << "12" << added;
    QTest::newRow("appended last") << "12,7" << 30 << "12,7,30" << added;
    QTest::newRow("already there") << "12,7,30" << 7 << "12,7,30" << there;
    QTest::newRow("same number, other text") << "12,07" << 7 << "12,07" << there;
    QTest::newRow("no ID") << "5" << 0 << "5" << ignored;
}

void TestFavourites::addToText()
{
    QFETCH(QString, text);
    QFETCH(int, id);
    QFETCH(QString, after);
    QFETCH(int, result);

    QCOMPARE(int(AddFavouriteId(text, id)), result);
    QCOMPARE(text, after);
}

void TestFavourites::removeFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("write");

    QTest::newRow("middle") << "12,7,30" << 7 << "12,30" << true;
    QTest::newRow("first") << "12,7,30" << 12 << "7,30" << true;
    QTest::newRow("last") << "12,7,30" << 30 << "12,7" << true;
    QTest::newRow("only one") << "12" << 12 << "" << true;
    QTest::newRow("only one, another ID") << "12" << 7 << "12" << true;
    QTest::newRow("not a whole element") << "12,7,30" << 3 << "12,7,30" << true;
    QTest::newRow("empty") << "" << 3 << "" << false;
}

void TestFavourites::removeFromText()
{
    QFETCH(QString, text);
    QFETCH(int, id);
    QFETCH(QString, after);
    QFETCH(bool, write);

    QCOMPARE(RemoveFavouriteId(text, id), write);
    QCOMPARE(text, after);
}

void TestFavourites::statementsUseOnlyNumbers()
{
    QCOMPARE(FavouritesListQuery("Q", "12,7,30"),
             QStringLiteral("Q AND ID IN(12,7,30) order by FIND_IN_SET(ID,'12,7,30')"));
    // Whatever else the stored text holds never reaches the statement.
    QCOMPARE(FavouritesListQuery("Q", "3,4) OR (1=1,x, 5,'"),
             QStringLiteral("Q AND ID IN(3,5) order by FIND_IN_SET(ID,'3,5')"));
    QCOMPARE(FavouritesListQuery("Q", "x') OR ('1"), QString());
    QCOMPARE(FavouritesUpdateStatement("1,2", 101), QStringLiteral("UPDATE doctor SET favorite='1,2' WHERE number=101"));
    QCOMPARE(FavouritesUpdateStatement("1',x", 7), QStringLiteral("UPDATE doctor SET favorite='1\\',x' WHERE number=7"));
}

void TestFavourites::addListRemoveAndReset()
{
    QCOMPARE(m_records.Statement("UPDATE doctor SET favorite='' WHERE number=101"), QStringLiteral("updateok"));
    const int a = m_records.InsertRecord("A", 101, 1, 0);
    const int b = m_records.InsertRecord("B", 101, 1, 0);
    const int c = m_records.InsertRecord("C", 101, 1, 0);
    QVERIFY(a > 0 && b > 0 && c > 0);

    frmMain *window = Open(101);
    QVERIFY(WaitForFill(m_watch, 0));

    // Nothing kept yet.
    window->menuFav->trigger();
    QCOMPARE(m_boxes->Count(), 1);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("收藏夹是空的，你需要将记录先添加到收藏夹！"));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::None);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("收藏夹"));
    QCOMPARE(window->ListMode(), QStringLiteral("getday"));

    // Added in the order B, C, A; each write waits for its reply.
    QString stored;
    for (int id : {b, c, a}) {
        Act(window->menuAddFav, id);
        QTRY_COMPARE_WITH_TIMEOUT(window->PanelText(1), QStringLiteral("记录%1已加入收藏夹！").arg(PaddedId(id)), kWait);
        stored += (stored.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(id);
        QCOMPARE(m_records.Favourites(101), stored);
    }
    QCOMPARE(window->FavoritesText(), stored);

    // A duplicate is refused with a status text and nothing is written.
    Act(window->menuAddFav, c);
    QCOMPARE(window->PanelText(1), QStringLiteral("收藏夹中已有记录%1！").arg(PaddedId(c)));
    QCOMPARE(window->FavoritesText(), stored);

    // Listed in stored order, not by ID.
    int fills = m_watch->fills;
    window->menuFav->trigger();
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(window->ListView1), (QStringList{"B", "C", "A"}));
    QCOMPARE(window->Refresh->text(), QStringLiteral("收藏夹"));
    QCOMPARE(window->ListMode(), QStringLiteral("fav"));
    QVERIFY(window->menuDelFav->isVisible());
    QVERIFY(!window->menuAddFav->isVisible());

    // Removing the middle one: its row leaves the list, the rest is stored.
    Act(window->menuDelFav, c);
    QTRY_COMPARE_WITH_TIMEOUT(ListNames(window->ListView1), (QStringList{"B", "A"}), kWait);
    const QString left = QStringLiteral("%1,%2").arg(b).arg(a);
    QCOMPARE(window->FavoritesText(), left);
    QCOMPARE(m_records.Favourites(101), left);

    // Deleted records drop out of the list; the text stays as it is.
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(b)),
             QStringLiteral("updateok"));
    fills = m_watch->fills;
    window->menuFav->trigger();
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(window->ListView1), QStringList{"A"});
    QCOMPARE(window->FavoritesText(), left);
    QCOMPARE(m_boxes->Count(), 1);

    // None left: the empty fill, the message, then the reset.
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(a)),
             QStringLiteral("updateok"));
    fills = m_watch->fills;
    window->menuFav->trigger();
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(window->ListView1->topLevelItemCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 3, kWait);
    QCOMPARE(m_boxes->Texts().mid(1), (QStringList{"有收藏记录，但这些记录已经被删除了！将重置收藏夹",
                                                   "收藏夹已重置，已可以正常访问收藏夹！"}));
    QCOMPARE(m_boxes->Records().at(1).caption, AppTitle());
    QCOMPARE(m_boxes->Records().at(1).icon, MsgIcon::None);
    QCOMPARE(m_boxes->Records().at(2).caption, QStringLiteral("成功"));
    QCOMPARE(window->FavoritesText(), QString());
    QCOMPARE(m_records.Favourites(101), QString());
}

void TestFavourites::foreignTextInFavouritesListsOnlyNumbers()
{
    const int own = m_records.InsertRecord("own", 102, 1, 0);
    QVERIFY(own > 0);
    const QString foreign = QString::number(own) + QStringLiteral(",0) OR (1=1");
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE doctor SET favorite='%1' WHERE number=102").arg(foreign)),
             QStringLiteral("updateok"));

    frmMain *window = Open(102);
    QVERIFY(WaitForFill(m_watch, 0));
    QCOMPARE(window->FavoritesText(), foreign);
    const int fills = m_watch->fills;
    window->menuFav->trigger();
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(ListNames(window->ListView1), QStringList{"own"});
    QCOMPARE(window->CurrentListQuery(),
             RecordVisibilityQuery() + QStringLiteral(" AND ID IN(%1) order by FIND_IN_SET(ID,'%1')").arg(own));

    // A text without any number lists nothing and is reset.
    QCOMPARE(m_records.Statement("UPDATE doctor SET favorite='x' WHERE number=102"), QStringLiteral("updateok"));
    delete m_main.data();
    Open(102);
    QVERIFY(WaitForFill(m_watch, fills + 1));
    m_main->menuFav->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 2, kWait);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("收藏夹已重置，已可以正常访问收藏夹！"));
    QCOMPARE(m_records.Favourites(102), QString());
}

void TestFavourites::refusedWritesAreReported()
{
    if (!m_records.CanRefuse())
        QSKIP("refusals are made with an SQLite trigger");
    const int gone = m_records.InsertRecord("gone", 201, 2, 0);
    const int kept = m_records.InsertRecord("kept", 201, 2, 0);
    QVERIFY(gone > 0 && kept > 0);
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE doctor SET favorite='%1' WHERE number=201").arg(gone)),
             QStringLiteral("updateok"));
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE info SET del=1 WHERE ID=%1").arg(gone)),
             QStringLiteral("updateok"));

    frmMain *window = OpenMain(0, 201, 2, m_watch);
    m_main = window;
    QVERIFY(WaitForFill(m_watch, 0));
    QVERIFY(m_records.Refuse("refuse_doctor", "UPDATE", "doctor"));
    auto stopRefusing = qScopeGuard([this] { m_records.StopRefusing("refuse_doctor"); });

    // The addition is refused: reported, and the text stays as stored.
    Act(window->menuAddFav, kept);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 1, kWait);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("添加收藏失败！"));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("服务器错误"));
    QCOMPARE(window->FavoritesText(), QString::number(gone));
    QCOMPARE(m_records.Favourites(201), QString::number(gone));

    // Listing finds nothing (deleted), and the reset is refused too.
    window->menuFav->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 3, kWait);
    QCOMPARE(m_boxes->LastText(), QStringLiteral("重置收藏夹失败！"));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QCOMPARE(m_boxes->Records().last().caption, QStringLiteral("服务器错误"));
    QCOMPARE(window->FavoritesText(), QString::number(gone));

    // Once the server takes writes again, the next addition stores the whole text.
    stopRefusing.dismiss();
    QVERIFY(m_records.StopRefusing("refuse_doctor"));
    window->menuday[4]->trigger();
    QVERIFY(WaitForFill(m_watch, m_watch->fills));
    Act(window->menuAddFav, kept);
    const QString both = QStringLiteral("%1,%2").arg(gone).arg(kept);
    QTRY_COMPARE_WITH_TIMEOUT(m_records.Favourites(201), both, kWait);
    QCOMPARE(window->FavoritesText(), both);
}

void TestFavourites::quickSuccessiveCommandsAllReachTheServer()
{
    QCOMPARE(m_records.Statement("UPDATE doctor SET favorite='' WHERE number=102"), QStringLiteral("updateok"));
    QList<int> ids;
    for (const QString &name : RealData::HostileTexts().mid(0, 4))
        ids << m_records.InsertRecord(SqlTextEscape(name), 102, 1, 0);
    QVERIFY(!ids.contains(-1));

    frmMain *window = Open(102);
    QVERIFY(WaitForFill(m_watch, 0));

    // Four additions in a row, none waiting for a reply: each waits for the
    // one before it, and the last status names the last record.
    for (int id : ids)
        Act(window->menuAddFav, id);
    QCOMPARE(window->FavoritesText(), QString()); // nothing stored yet
    QTRY_COMPARE_WITH_TIMEOUT(window->PendingFavouriteWrites(), 0, kWait);
    QStringList stored;
    for (int id : ids)
        stored << QString::number(id);
    QCOMPARE(m_records.Favourites(102), stored.join(','));
    QCOMPARE(window->FavoritesText(), stored.join(','));
    QCOMPARE(window->PanelText(1), QStringLiteral("记录%1已加入收藏夹！").arg(PaddedId(ids.last())));
    QCOMPARE(m_boxes->Count(), 0);

    // A duplicate of a queued addition is caught before it is sent.
    const int extra = m_records.InsertRecord("extra", 102, 1, 0);
    window->menuday[0]->trigger();
    QVERIFY(WaitForFill(m_watch, m_watch->fills));
    Act(window->menuAddFav, extra);
    Act(window->menuAddFav, extra);
    QCOMPARE(window->PanelText(1), QStringLiteral("收藏夹中已有记录%1！").arg(PaddedId(extra)));
    QTRY_COMPARE_WITH_TIMEOUT(window->PendingFavouriteWrites(), 0, kWait);
    stored << QString::number(extra);
    QCOMPARE(m_records.Favourites(102), stored.join(','));

    // Two quick removals from the favourites list: both rows leave, both
    // are stored.
    int fills = m_watch->fills;
    window->menuFav->trigger();
    QVERIFY(WaitForFill(m_watch, fills));
    QCOMPARE(window->ListView1->topLevelItemCount(), 5);
    Act(window->menuDelFav, ids[1]);
    Act(window->menuDelFav, ids[2]);
    QTRY_COMPARE_WITH_TIMEOUT(window->PendingFavouriteWrites(), 0, kWait);
    const QString left = QStringLiteral("%1,%2,%3").arg(ids[0]).arg(ids[3]).arg(extra);
    QCOMPARE(m_records.Favourites(102), left);
    QCOMPARE(window->FavoritesText(), left);
    QVERIFY(!RowWithId(window->ListView1, ids[1]));
    QVERIFY(!RowWithId(window->ListView1, ids[2]));
    QCOMPARE(window->ListView1->topLevelItemCount(), 3);
}

void TestFavourites::stoppedServerLeavesFavouritesUnchanged()
{
    if (!m_records.CanRestart())
        QSKIP("the server is restarted on its SQLite data");
    const int a = m_records.InsertRecord("fa", 101, 1, 0);
    const int b = m_records.InsertRecord("fb", 101, 1, 0);
    QCOMPARE(m_records.Statement(QStringLiteral("UPDATE doctor SET favorite='%1' WHERE number=101").arg(a)),
             QStringLiteral("updateok"));
    frmMain *window = Open(101);
    QVERIFY(WaitForFill(m_watch, 0));
    int fills = m_watch->fills;
    window->menuFav->trigger();
    QVERIFY(WaitForFill(m_watch, fills));
    window->menuday[0]->trigger();
    QVERIFY(WaitForFill(m_watch, fills + 1));

    m_records.Stop();
    QString error;
    auto restart = qScopeGuard([&] { m_records.Restart(&error); });
    Act(window->menuAddFav, b);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Count(), 1, kWait);
    QVERIFY2(m_boxes->LastText().startsWith(QStringLiteral("添加收藏失败：")), qPrintable(m_boxes->LastText()));
    QCOMPARE(m_boxes->Records().last().icon, MsgIcon::Critical);
    QCOMPARE(window->FavoritesText(), QString::number(a));

    // The favourites list fails to load: the previous list stays and the
    // status says why.
    const QStringList before = ListNames(window->ListView1);
    window->menuFav->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window->PanelText(1).startsWith(QStringLiteral("加载失败：")), kWait);
    QCOMPARE(ListNames(window->ListView1), before);
    QCOMPARE(window->ListMode(), QStringLiteral("getday"));

    restart.dismiss();
    QVERIFY2(m_records.Restart(&error), qPrintable(error));
    Act(window->menuAddFav, b);
    const QString both = QStringLiteral("%1,%2").arg(a).arg(b);
    QTRY_COMPARE_WITH_TIMEOUT(m_records.Favourites(101), both, kWait);
    // The server stores before it answers: the window follows once the
    // reply has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(window->FavoritesText(), both, kWait);
}

QTEST_MAIN(TestFavourites)
#include "tst_favourites.moc"
