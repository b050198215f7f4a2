// The input box: what it returns for OK, Enter, the accelerators and the
// ways to cancel, its caption, and the single- and multi-line fields.
#include "app/appglobals.h"
#include "records/frminput.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestFrmInput : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void captionPromptAndDefaultText();
    void maximumLength();

private:
    // Runs ShowInputBox and lets 'act' work on the box once it is shown.
    QString Run(const QString &title, const QString &prompt, bool multiLine, int maxLength,
                const QString &defaultText, const std::function<void(FrmInput *)> &act);
};

// ShowInputBox blocks while the box is open. A 10 ms timer polls for the active modal FrmInput and
// hands it to act. Each act in this file ends the box with OK, Enter, a cancel or a close, and
// that lets ShowInputBox return.
QString TestFrmInput::Run(const QString &title, const QString &prompt, bool multiLine, int maxLength,
                          const QString &defaultText, const std::function<void(FrmInput *)> &act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<FrmInput *>(QApplication::activeModalWidget());
        // The acted flag makes act run once only, even if the timer fires again while the box is
        // still visible.
        if (!box || acted || !box->isVisible())
            return;
        acted = true;
        act(box);
    });
    poll.start();
    const QString result = ShowInputBox(title, prompt, multiLine, maxLength, defaultText);
    poll.stop();
    // qFail records the failure, but the result is still returned to the caller.
    if (!acted)
        QTest::qFail("the input box was not shown", __FILE__, __LINE__);
    return result;
}

void TestFrmInput::answers_data()
{
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QString>("how"); // ok, enter, cancel, escape, close
    QTest::addColumn<QString>("expected");

    // The default text 骨折 with "abc" typed after it is the accepted answer. Every way of
    // cancelling gives an empty string.
    QTest::newRow("single, OK") << false << "ok" << "骨折abc";
    QTest::newRow("single, Enter accepts") << false << "enter" << "骨折abc";
    QTest::newRow("single, Cancel") << false << "cancel" << "";
    QTest::newRow("single, Esc") << false << "escape" << "";
    QTest::newRow("single, closed") << false << "close" << "";
    // In the multi-line field, Return adds a new line instead of accepting, so only OK ends the
    // box.
    QTest::newRow("multi, Enter is a new line, OK accepts") << true << "enter-then-ok" << "骨折abc\nx";
    QTest::newRow("multi, Cancel") << true << "cancel" << "";
    // Tab leaves the multi-line field for the OK button instead of inserting a tab, and Alt+O then
    // accepts.
    QTest::newRow("multi, Tab leaves the field, Alt+O accepts") << true << "tab-then-alt-o" << "骨折abc";
    QTest::newRow("single, Alt+C cancels") << false << "alt-c" << "";
}

void TestFrmInput::answers()
{
    QFETCH(bool, multiLine);
    QFETCH(QString, how);
    QFETCH(QString, expected);

    // A maximum length of 0 does not cut the 5-character result in any of these rows.
    const QString result = Run(QStringLiteral("名称"), QStringLiteral("请输入："), multiLine, 0, QStringLiteral("骨折"),
                               [&](FrmInput *box) {
        QWidget *field = multiLine ? static_cast<QWidget *>(box->TxtInput2) : box->TxtInput1;
        QVERIFY(field->isVisible());
        // Only the field that matches the mode is shown, and the other one is hidden.
        QVERIFY((multiLine ? box->TxtInput1 : static_cast<QWidget *>(box->TxtInput2))->isHidden());
        QTest::keyClicks(field, QStringLiteral("abc")); // typed after the default text
        if (how == QLatin1String("ok")) {
            QTest::mouseClick(box->CmdOk, Qt::LeftButton);
        } else if (how == QLatin1String("enter")) {
            QTest::keyClick(field, Qt::Key_Return);
        } else if (how == QLatin1String("enter-then-ok")) {
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY(box->isVisible());
            QTest::keyClicks(field, QStringLiteral("x"));
            QTest::mouseClick(box->CmdOk, Qt::LeftButton);
        } else if (how == QLatin1String("tab-then-alt-o")) {
            QTest::keyClick(field, Qt::Key_Tab);
            QCOMPARE(box->focusWidget(), box->CmdOk);
            QTest::keyClick(box->CmdOk, Qt::Key_O, Qt::AltModifier);
        } else if (how == QLatin1String("alt-c")) {
            QTest::keyClick(field, Qt::Key_C, Qt::AltModifier);
        } else if (how == QLatin1String("cancel")) {
            QTest::mouseClick(box->CmdCancel, Qt::LeftButton);
        } else if (how == QLatin1String("escape")) {
            QTest::keyClick(field, Qt::Key_Escape);
        } else {
            // Closing the window counts as a cancel.
            box->close();
        }
    });
    QCOMPARE(result, expected);
}

void TestFrmInput::captionPromptAndDefaultText()
{
    QString caption, prompt, text;
    const QString result = Run(QString(), QStringLiteral("新节点名称："), false, 30, QStringLiteral("默认"),
                               [&](FrmInput *box) {
        caption = box->windowTitle();
        prompt = box->Label1->text();
        text = box->TxtInput1->text();
        QTest::mouseClick(box->CmdOk, Qt::LeftButton);
    });
    // An empty title falls back to the application title, and the default text is shown already
    // filled in.
    QCOMPARE(caption, AppTitle()); // empty title: the application title
    QCOMPARE(prompt, QStringLiteral("新节点名称："));
    QCOMPARE(text, QStringLiteral("默认"));
    QCOMPARE(result, QStringLiteral("默认")); // accepting the default text returns it
}

void TestFrmInput::maximumLength()
{
    const QString single = Run(QStringLiteral("t"), QString(), false, 4, QString(), [](FrmInput *box) {
        // With a limit of 4, the single-line field keeps "abcd" out of "abcdef".
        QTest::keyClicks(box->TxtInput1, QStringLiteral("abcdef"));
        QTest::mouseClick(box->CmdOk, Qt::LeftButton);
    });
    QCOMPARE(single, QStringLiteral("abcd"));

    const QString multi = Run(QStringLiteral("t"), QString(), true, 4, QString(), [](FrmInput *box) {
        QTest::keyClicks(box->TxtInput2, QStringLiteral("ab"));
        QTest::keyClick(box->TxtInput2, Qt::Key_Return);
        QTest::keyClicks(box->TxtInput2, QStringLiteral("cdef"));
        QTest::mouseClick(box->CmdOk, Qt::LeftButton);
    });
    // The new line counts toward the limit: "ab" plus the new line makes 3, so only "c" of "cdef"
    // fits, which gives "ab\nc".
    QCOMPARE(multi, QStringLiteral("ab\nc"));
}

QTEST_MAIN(TestFrmInput)
#include "tst_frminput.moc"
