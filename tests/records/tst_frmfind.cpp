// The search window: the condition text in its order with escaping and range
// normalisation, the confirmation for a search without conditions, keys,
// label presses, reset and placement; then searches through the main window
// against a real record server, with texts that need escaping found exactly,
// and the realistic hostile texts (markup, emoji, text outside GBK, SQL-like
// text, reply words) found in the details and the doctor fields.
#include "net/queryprotocol.h"
#include "records/frmfind.h"
#include "recordsfixture.h"
#include "support/realdata.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <functional>

using namespace records_fixture;

// Every test function uses these members: one record server and program folder for the whole run,
// a fresh message box recorder for each test, and every window the test opened, which is deleted
// after each test.
class TestFrmFind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void conditionText_data();
    void conditionText();
    void searchWithoutConditionsAsks();
    void keysAndLabelPresses();
    void tabFollowsLayout();
    void resetAndPlacement();
    void searchesThroughMainWindow();
    void hostileTextsFoundExactly();

private:
    FrmFind *NewWindow();
    QLabel *LabelWithText(FrmFind *window, const QString &text);

    RecordsServer m_records;
    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    // QPointer entries become null when a window is destroyed elsewhere, so the delete in cleanup
    // is then a no-op instead of a double delete.
    QList<QPointer<QWidget>> m_windows;
};

void TestFrmFind::initTestCase()
{
    QString error;
    // If the record server cannot start, the whole run stops here with the server's own error
    // text.
    QVERIFY2(m_records.Start(&error), qPrintable(error));
    m_folder = std::make_unique<TempProgramFolder>();
}

void TestFrmFind::init()
{
    // A new recorder for each test means Count() starts at zero, which conditionText relies on
    // when it checks that no box appeared.
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TestFrmFind::cleanup()
{
    // Deleting the windows before the recorder is reset keeps the recorder alive while any window
    // is destroyed.
    for (const QPointer<QWidget> &window : m_windows)
        delete window.data();
    m_windows.clear();
    m_boxes.reset();
}

FrmFind *TestFrmFind::NewWindow()
{
    // The window is shown so that visibility, focus and key tests work on it, and it is registered
    // so cleanup deletes it even when a check fails.
    auto *window = new FrmFind;
    m_windows << window;
    window->show();
    return window;
}

QLabel *TestFrmFind::LabelWithText(FrmFind *window, const QString &text)
{
    // The comparison is exact, including the doubled spaces in captions such as "姓  名：". It
    // returns null when no label matches.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

void TestFrmFind::conditionText_data()
{
    QTest::addColumn<QStringList>("texts");   // Txt(0) to Txt(5)
    QTest::addColumn<QList<int>>("choices");  // sex and type positions
    QTest::addColumn<QString>("doctor");
    QTest::addColumn<QList<int>>("dates");    // empty: box unchecked; else start and end, days back
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("agesAfter"); // Txt(1) and Txt(4) after the search

    const QString d0 = DaysAgo(0);
    const QString d3 = DaysAgo(3);
    const QString d5 = DaysAgo(5);

    // The clauses follow a fixed order: name, lower age, sex, type, number, diagnosis (Txt(5)),
    // details (Txt(3)), doctor, upper age, dates. The texts are trimmed, and ', % and _ get a
    // backslash inside LIKE. The doctor is compared with = and keeps its leading space. Dates 3
    // and 0 days back become the start and the end.
    QTest::newRow("every field, in order")
        << QStringList{" 王'五 ", "20", " 12.5 ", " x%y ", "40", " 骨_折 "} << QList<int>{2, 1} << " 张医生"
        << QList<int>{3, 0}
        << (QStringLiteral(R"( AND name LIKE '%王\'五%' AND age>=20 AND sex=2 AND type=1 AND number='12.5')")
            + QStringLiteral(R"( AND zhenduan LIKE '%骨\_折%' AND tag LIKE '%x\%y%' AND docname=' 张医生')")
            + QStringLiteral(" AND age<=40 AND date>='%1' AND date<='%2' LIMIT 0,1000").arg(d3, d0))
        << QStringList{"20", "40"};
    // A lower age of 40 and an upper age of 20 give age>=20 AND age<=40, and the two fields are
    // rewritten to "20" and "40".
    QTest::newRow("ages 40 to 20 exchanged")
        << QStringList{"", "40", "", "", "20", ""} << QList<int>{0, 0} << "" << QList<int>{}
        << " AND age>=20 AND age<=40 LIMIT 0,1000" << QStringList{"20", "40"};
    // With only the lower field filled, 30 moves into the upper field and becomes age<=30, and the
    // lower field is left empty.
    QTest::newRow("lower age alone becomes the upper")
        << QStringList{"", "30", "", "", "", ""} << QList<int>{0, 0} << "" << QList<int>{}
        << " AND age<=30 LIMIT 0,1000" << QStringList{"", "30"};
    // A start of today and an end 5 days back are swapped into d5..d0, and later the pickers are
    // also checked to be in order.
    QTest::newRow("dates exchanged, both inclusive")
        << QStringList{"", "", "", "", "", ""} << QList<int>{0, 0} << "" << QList<int>{0, 5}
        << QStringLiteral(" AND date>='%1' AND date<='%2' LIMIT 0,1000").arg(d5, d0) << QStringList{"", ""};
    // Whitespace-only texts and a whitespace-only doctor add no clause. The upper age field keeps
    // its single space, as agesAfter shows.
    QTest::newRow("blank texts and empty choices give no condition")
        << QStringList{"a", "", "  ", "  ", " ", "  "} << QList<int>{0, 0} << "   " << QList<int>{}
        << " AND name LIKE '%a%' LIMIT 0,1000" << QStringList{"", " "};
    // The name a\b"c becomes a\\\\b\"c: the backslash is doubled for the SQL string and doubled
    // again for LIKE. The doctor O\"k% is only SQL-escaped and keeps its %, because it is compared
    // with = and not with LIKE.
    QTest::newRow("backslash and double quote")
        << QStringList{R"(a\b"c)", "", "", "", "", ""} << QList<int>{0, 0} << R"(O\"k%)" << QList<int>{}
        << QStringLiteral(R"( AND name LIKE '%a\\\\b\"c%' AND docname='O\\\"k%' LIMIT 0,1000)")
        << QStringList{"", ""};
}

void TestFrmFind::conditionText()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, choices);
    QFETCH(QString, doctor);
    QFETCH(QList<int>, dates);
    QFETCH(QString, expected);
    QFETCH(QStringList, agesAfter);

    FrmFind *window = NewWindow();
    for (int i = 0; i < texts.size(); ++i)
        window->Txt[i]->setText(texts[i]);
    window->Comb[0]->setCurrentIndex(choices[0]);
    window->Comb[1]->setCurrentIndex(choices[1]);
    // The doctor combo takes free text through its edit field, not only its listed items.
    window->Comb[2]->setEditText(doctor);
    if (!dates.isEmpty()) {
        // The pickers count only while Check1 is checked, so rows with an empty dates list expect
        // no date clause.
        window->Check1->setChecked(true);
        window->DTPicker1[0]->setDate(QDate::currentDate().addDays(-dates[0]));
        window->DTPicker1[1]->setDate(QDate::currentDate().addDays(-dates[1]));
    }

    QSignalSpy found(window, &FrmFind::StartFind);
    // Each click must emit StartFind exactly once, with the whole condition string as the signal's
    // first argument.
    window->CmdOK->click();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().first().toString(), expected);
    QCOMPARE(m_boxes->Count(), 0);
    QCOMPARE(window->Txt[1]->text(), agesAfter[0]);
    QCOMPARE(window->Txt[4]->text(), agesAfter[1]);
    if (!dates.isEmpty())
        QVERIFY(window->DTPicker1[0]->date() <= window->DTPicker1[1]->date());
    QVERIFY(window->isVisible()); // the window stays open for the next search
}

// A search with every field empty shows a confirmation box. Cancel stops it, and OK sends a
// condition that holds nothing but the limit.
void TestFrmFind::searchWithoutConditionsAsks()
{
    FrmFind *window = NewWindow();
    QSignalSpy found(window, &FrmFind::StartFind);

    window->CmdOK->click(); // the recorder answers with the default, Cancel
    QCOMPARE(found.size(), 0);
    QCOMPARE(m_boxes->Count(), 1);
    const MessageRecord box = m_boxes->Records().first();
    QCOMPARE(box.text, QStringLiteral("没有条件的查询将显示所有数据，可能存在大量数据需加载很长时间，是否继续？"));
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.caption, QStringLiteral("查找记录"));
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.defaultButton, QMessageBox::Cancel);

    // Enter answers the default button "查询".
    m_boxes->QueueAnswer(QMessageBox::Ok);
    QTest::keyClick(window->Txt[0], Qt::Key_Return);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().first().toString(), QStringLiteral(" LIMIT 0,1000"));
}

void TestFrmFind::keysAndLabelPresses()
{
    FrmFind *window = NewWindow();
    // Key clicks go to the focused widget only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Number fields take digits, the full stop and Backspace only.
    for (int index : {1, 2, 4}) {
        // "1a.-" leaves only "1.", and the Chinese character is also rejected, in each of the
        // three number fields.
        TypeText(window->Txt[index], QStringLiteral("1a.-"));
        TypeText(window->Txt[index], QStringLiteral("中"));
        QCOMPARE(window->Txt[index]->text(), QStringLiteral("1."));
        QTest::keyClick(window->Txt[index], Qt::Key_Backspace);
        QCOMPARE(window->Txt[index]->text(), QStringLiteral("1"));
    }
    // The name field has no such filter.
    TypeText(window->Txt[0], QStringLiteral("ab王"));
    QCOMPARE(window->Txt[0]->text(), QStringLiteral("ab王"));

    // Esc empties the field it is pressed in and nothing else.
    QTest::keyClick(window->Txt[0], Qt::Key_Escape);
    QCOMPARE(window->Txt[0]->text(), QString());
    QCOMPARE(window->Txt[1]->text(), QStringLiteral("1"));
    QVERIFY(window->isVisible());

    // A press on a label moves the focus to "查询"; "详细信息：" also
    // toggles the date box, which enables and disables the pickers.
    window->Txt[0]->setFocus();
    QTest::mousePress(LabelWithText(window, QStringLiteral("姓  名：")), Qt::LeftButton);
    // QTRY_VERIFY keeps retrying, so a focus change delivered through the event loop is still
    // seen. A press on the name label must not toggle the date box.
    QTRY_VERIFY(window->CmdOK->hasFocus());
    QVERIFY(!window->Check1->isChecked());
    QVERIFY(!window->DTPicker1[0]->isEnabled());

    QLabel *details = LabelWithText(window, QStringLiteral("详细信息："));
    QTest::mousePress(details, Qt::LeftButton);
    QVERIFY(window->Check1->isChecked());
    QVERIFY(window->DTPicker1[0]->isEnabled() && window->DTPicker1[1]->isEnabled());
    // A second press on the same label toggles the box back and disables the pickers again.
    QTest::mousePress(details, Qt::LeftButton);
    QVERIFY(!window->Check1->isChecked());
    QVERIFY(!window->DTPicker1[1]->isEnabled());
}

void TestFrmFind::tabFollowsLayout()
{
    FrmFind *window = NewWindow();
    // Tab moves focus only inside the active window, so the window is activated and the test waits
    // for it.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->Txt[0]->setFocus();

    // Top to bottom, left to right; the date pickers only while the box is
    // checked, and Tab steps through their year, month and day.
    const QStringList fields{"Txt(0)", "Txt(1)", "Txt(4)", "Comb(0)", "Comb(1)", "Txt(2)", "Txt(5)", "Txt(3)",
                             "Comb(2)", "Check1"};
    QCOMPARE(TabWalk(window), (fields + QStringList{"CmdCancel", "CmdOK"}));
    window->Check1->setChecked(true);
    // Each date picker appears three times because Tab steps through its year, month and day
    // sections before leaving it.
    QCOMPARE(TabWalk(window), (fields + QStringList{"DTPicker1(0)", "DTPicker1(0)", "DTPicker1(0)", "DTPicker1(1)",
                                                    "DTPicker1(1)", "DTPicker1(1)", "CmdCancel", "CmdOK"}));

    // Accelerators beside the captions.
    QVERIFY(window->CmdOK->text().startsWith(QStringLiteral("查询")));
    QVERIFY(window->CmdCancel->text().startsWith(QStringLiteral("重  置")));
    window->Txt[0]->setText(QStringLiteral("王"));
    // Alt+R is pressed in another field and still reaches the reset button's accelerator. The
    // reset shows up as the emptied name field.
    QTest::keyClick(window->Txt[1], Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(window->Txt[0]->text(), QString()); // the button is pressed visibly, then clicked
}

void TestFrmFind::resetAndPlacement()
{
    FrmFind *window = NewWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("查询"));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // For example, a 1920-pixel-wide screen and a 400-pixel window give x = 1920 − 560 = 1360. On
    // a screen 1080 high, a 300-pixel window gets y = 390.
    QCOMPARE(window->x(), int(screen.width() - 1.4 * window->width()));
    QCOMPARE(window->y(), (screen.height() - window->height()) / 2);
    QCOMPARE(window->DTPicker1[0]->date(), QDate::currentDate());
    QCOMPARE(window->DTPicker1[1]->date(), QDate::currentDate());
    QCOMPARE(window->Comb[0]->count(), 3);
    // The doctor list starts with an empty item, so index 0 means no doctor.
    QCOMPARE(window->Comb[2]->itemText(0), QString());
    QCOMPARE(window->Comb[2]->itemText(3), QStringLiteral("王医生"));

    for (QLineEdit *edit : window->Txt)
        edit->setText(QStringLiteral("1"));
    window->Comb[0]->setCurrentIndex(1);
    window->Comb[1]->setCurrentIndex(2);
    window->Comb[2]->setCurrentIndex(1);
    window->Check1->setChecked(true);

    // Reset must empty every text, put every combo back to index 0 with empty text, and uncheck
    // the date box, which also disables the pickers.
    window->CmdCancel->click();
    for (QLineEdit *edit : window->Txt)
        QCOMPARE(edit->text(), QString());
    for (QComboBox *combo : window->Comb) {
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(combo->currentText(), QString());
    }
    QVERIFY(!window->Check1->isChecked());
    QVERIFY(!window->DTPicker1[0]->isEnabled());
}

void TestFrmFind::searchesThroughMainWindow()
{
    // name, age, days back, doctor, diagnosis
    struct Record { const char *name; int age; int days; const char *doctor; const char *diagnosis; };
    // The records come in pairs that only an unescaped search would confuse: "5%" and "50", "e\f"
    // and "ef", "g_h" and "gxh", the doctors "Dr%1" and "Dr91", and the diagnoses "a\b" and "ab".
    const Record records[] = {
        {"5%", 20, 0, "Dr%1", "a\\b"}, {"50", 30, 5, "Dr91", "ab"},   {"a'b", 40, 10, "", ""},
        {"c\"d", 50, 0, "", ""},       {"e\\f", 25, 0, "", ""},       {"ef", 35, 0, "", ""},
        {"g_h", 45, 0, "", ""},        {"gxh", 60, 0, "", ""},
    };
    for (const Record &r : records) {
        // Each value is escaped with SqlTextEscape because it is pasted into SQL text.
        const QString more = QStringLiteral("age=%1,docname='%2',zhenduan='%3'")
                                 .arg(r.age)
                                 .arg(SqlTextEscape(QString::fromUtf8(r.doctor)),
                                      SqlTextEscape(QString::fromUtf8(r.diagnosis)));
        QVERIFY(m_records.InsertRecord(SqlTextEscape(QString::fromUtf8(r.name)), 101, 1, 0, r.days, more) > 0);
    }

    auto watch = std::make_shared<MainWatch>();
    // The main window is opened with the same 101 and 1 that the records were inserted with. The
    // test waits for its first list fill before searching.
    frmMain *main = OpenMain(0, 101, 1, watch);
    m_windows << main;
    QVERIFY(WaitForFill(watch, 0));

    main->FindListButton->trigger();
    QList<FrmFind *> windows = VisibleChildren<FrmFind>(main);
    QCOMPARE(windows.size(), 1);
    FrmFind *window = windows.first();
    // The toolbar button and the menu item both show one and the same search window.
    main->menuFind->trigger(); // the one shared window, not a second
    QCOMPARE(VisibleChildren<FrmFind>(main), QList<FrmFind *>{window});

    struct Search
    {
        const char *label;
        std::function<void(FrmFind *)> fill;
        QStringList expected; // sorted names; empty: nothing found
    };
    const QList<Search> searches{
        {"percent sign", [](FrmFind *w) { w->Txt[0]->setText("5%"); }, {"5%"}},
        {"backslash", [](FrmFind *w) { w->Txt[0]->setText("e\\f"); }, {"e\\f"}},
        {"apostrophe", [](FrmFind *w) { w->Txt[0]->setText("a'b"); }, {"a'b"}},
        {"double quote", [](FrmFind *w) { w->Txt[0]->setText("c\"d"); }, {"c\"d"}},
        {"underscore", [](FrmFind *w) { w->Txt[0]->setText("g_h"); }, {"g_h"}},
        {"doctor with percent", [](FrmFind *w) { w->Comb[2]->setEditText("Dr%1"); }, {"5%"}},
        {"diagnosis with backslash", [](FrmFind *w) { w->Txt[5]->setText("a\\b"); }, {"5%"}},
        {"ages 40 to 20", [](FrmFind *w) { w->Txt[1]->setText("40"); w->Txt[4]->setText("20"); },
         {"5%", "a'b", "e\\f", "ef", "50"}},
        {"dates today back to a week",
         [](FrmFind *w) {
             w->Check1->setChecked(true);
             // Today and 7 days back are swapped into a range that holds the records 0 and 5 days
             // old. Only a'b, at 10 days, is left out.
             w->DTPicker1[1]->setDate(QDate::currentDate().addDays(-7));
         },
         {"5%", "50", "c\"d", "e\\f", "ef", "g_h", "gxh"}},
        {"nothing found", [](FrmFind *w) { w->Txt[0]->setText("zzz"); }, {}},
    };
    for (const Search &search : searches) {
        // The counters are read before the search, so the wait is for a fill or empty after this
        // click and not an earlier one.
        const int fills = watch->fills;
        const int empties = watch->empties;
        // Reset first so that fields from the previous search add no conditions.
        window->CmdCancel->click();
        search.fill(window);
        window->CmdOK->click();
        if (search.expected.isEmpty()) {
            QVERIFY2(WaitForEmpty(watch, empties), search.label);
            QCOMPARE(main->PanelText(1), QStringLiteral("查询结果：无数据！"));
            QCOMPARE(main->ListView1->topLevelItemCount(), 0);
        } else {
            QVERIFY2(WaitForFill(watch, fills), search.label);
            QStringList names = ListNames(main->ListView1);
            names.sort();
            QStringList expected = search.expected;
            expected.sort();
            QVERIFY2(names == expected, qPrintable(QString::fromUtf8(search.label) + QStringLiteral(": ")
                                                   + names.join(QStringLiteral(" | "))));
        }
        QCOMPARE(main->Refresh->text(), QStringLiteral("查找结果"));
        QCOMPARE(main->ListMode(), QStringLiteral("find"));
        // Every find query starts with the visibility query and ends with the limit, so the
        // conditions are placed between the two.
        QVERIFY(main->CurrentListQuery().startsWith(RecordVisibilityQuery()));
        QVERIFY(main->CurrentListQuery().endsWith(QStringLiteral(" LIMIT 0,1000")));
    }
}

void TestFrmFind::hostileTextsFoundExactly()
{
    // Each hostile text as a record's details and doctor, with a decoy that
    // differs only where a careless search would not notice: its quotes,
    // backslashes, "%", "_" and "<" turned into "x".
    struct Stored
    {
        QString name;
        QString tag;
        QString doctor;
    };
    QList<Stored> stored;
    const QStringList hostile = RealData::HostileTexts();
    for (int i = 0; i < hostile.size(); ++i) {
        QString decoy = hostile[i];
        for (const QChar c : {u'\'', u'"', u'\\', u'%', u'_', u'<'})
            decoy.replace(c, QLatin1Char('x'));
        // A text with none of the six characters would give a decoy equal to itself, so its first
        // character is dropped instead.
        if (decoy == hostile[i])
            decoy.remove(0, 1);
        // The details wrap the text in other words, so the search has to find it in the middle of
        // a field. The doctor holds the text alone, for an exact match.
        stored << Stored{QStringLiteral("H%1").arg(i), QStringLiteral("前文 ") + hostile[i] + QStringLiteral(" 后文"),
                         hostile[i]}
               << Stored{QStringLiteral("D%1").arg(i), QStringLiteral("前文 ") + decoy + QStringLiteral(" 后文"), decoy};
    }
    for (const Stored &record : stored) {
        const QString more = QStringLiteral("tag='%1',docname='%2'").arg(SqlTextEscape(record.tag),
                                                                      SqlTextEscape(record.doctor));
        QVERIFY2(m_records.InsertRecord(record.name, 102, 1, 0, 0, more) > 0, qPrintable(record.name));
    }

    auto watch = std::make_shared<MainWatch>();
    // The main window is opened with 102, like these inserts, and unlike the 101 used for the
    // records in searchesThroughMainWindow.
    frmMain *main = OpenMain(0, 102, 1, watch);
    m_windows << main;
    QVERIFY(WaitForFill(watch, 0));
    main->FindListButton->trigger();
    FrmFind *window = VisibleChildren<FrmFind>(main).value(0);
    QVERIFY(window);

    const auto search = [&](const std::function<void()> &fill) {
        const int fills = watch->fills;
        window->CmdCancel->click();
        fill();
        window->CmdOK->click();
        if (!WaitForFill(watch, fills))
            return QStringList{QStringLiteral("(not listed: ") + main->PanelText(1) + QStringLiteral(")")};
        QStringList names = ListNames(main->ListView1);
        names.sort();
        return names;
    };
    for (int i = 0; i < hostile.size(); ++i) {
        const QString &text = hostile[i];
        QStringList inDetails;
        QStringList asDoctor;
        for (const Stored &record : std::as_const(stored)) {
            // The expected details matches are worked out over all stored records,
            // case-insensitively, so a record whose details contain this text inside another
            // hostile text is expected as well.
            if (record.tag.contains(text, Qt::CaseInsensitive))
                inDetails << record.name;
            if (record.doctor == text)
                asDoctor << record.name;
        }
        inDetails.sort();
        QCOMPARE(search([&] { window->Txt[3]->setText(text); }), inDetails);
        QCOMPARE(search([&] { window->Comb[2]->setEditText(text); }), asDoctor);
        // The list still holds the doctor search's result, and its first row must show the doctor
        // text unchanged.
        QCOMPARE(main->ListView1->topLevelItem(0)->text(ColDoctor), text);
    }
    // Every search in this test has a condition, so no confirmation box may have appeared.
    QCOMPARE(m_boxes->Count(), 0);
}

QTEST_MAIN(TestFrmFind)
#include "tst_frmfind.moc"
