#include "signinfixture.h"

#include "app/appglobals.h"
#include "signin/frmsethost.h"
#include "signin/gethost.h"
#include "support/msgboxrecorder.h"
#include "support/tempprogramfolder.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// init sets this base before each case; finding it afterwards proves the save did not replace the
// base.
const QString kUnchanged = QStringLiteral("http://unchanged:1/medfoldir/");

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a missing h.ini compares as empty
    // instead of failing here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    // On failure QVERIFY returns only from this helper; the calling case goes on running, but the
    // failure is already recorded.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Marker 0x023E5AF2 and the letter count, little-endian, then the letters.
QByteArray HostFile(const QByteArray &letters, quint32 marker = 0x023E5AF2, int count = -1)
{
    // count defaults to the real number of letters; passing another value lets a file claim more
    // letters than it holds. The cast keeps only 16 bits.
    const quint16 n = quint16(count < 0 ? letters.size() : count);
    QByteArray bytes;
    // For HostFile("GA") the shifts 0, 8, 16 and 24 give F2 5A 3E 02, then the count gives 02 00,
    // then G and A follow: eight bytes in all.
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((marker >> shift) & 0xFF);
    bytes += char(n & 0xFF);
    bytes += char(n >> 8);
    return bytes + letters;
}

} // namespace

class TstGetHost : public QObject
{
    Q_OBJECT

    MsgBoxRecorder boxes;

private slots:
    void init()
    {
        boxes.Clear();
        SetRecordServerBase(kUnchanged);
    }

    // Saving through the window: normalised host text, the exact file, the
    // base address replaced at once, and GetHost reading the same back.
    void savedAddressIsStoredExactlyAndReadBack_data()
    {
        // typed goes into the box, host is the normalised text expected inside the base, and
        // letters is what must follow the six header bytes of h.ini.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("letters");
        QTest::newRow("one letter") << "a" << "a" << QByteArray("GA");
        // The scheme, the blanks and the trailing slash are removed; the port is kept.
        QTest::newRow("address and port with scheme and slash")
            << "  HTTP://127.0.0.1:8750/  " << "127.0.0.1:8750" << QByteArray("DADADECKDFCIDHCGDIDADDDLDIDO");
        // Inner slashes are dropped rather than ending the host there, and upper case is lowered.
        QTest::newRow("path segments joined") << "http://Host/Path/To" << "hostpathto"
                                              << QByteArray("GJGNHAHAHFGHHDGAHNGF");
        // Two GBK bytes per Chinese character, two letters per byte.
        QTest::newRow("Chinese host name") << QStringLiteral("医院:8750") << QStringLiteral("医院:8750")
                                           << QByteArray("NDLPNHLODPDODADNDJ");
    }
    void savedAddressIsStoredExactlyAndReadBack()
    {
        QFETCH(QString, typed);
        QFETCH(QString, host);
        QFETCH(QByteArray, letters);
        // Each case gets its own folder, so h.ini starts absent and no case sees another's file.
        TempProgramFolder folder;
        FrmSetHost window;
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("服务器地址设置："));
        // The box starts empty and OK is the default button, so Enter saves.
        QVERIFY(window.TxtHost->text().isEmpty());
        QVERIFY(window.CmdOK->isDefault());
        window.TxtHost->setText(typed);
        QTest::mouseClick(window.CmdOK, Qt::LeftButton);

        QCOMPARE(boxes.Texts(), QStringList());
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(!window.isVisible());
        const QString base = QStringLiteral("http://") + host + QStringLiteral("/medfoldir/");
        QCOMPARE(RecordServerBase(), base);
        // Comparing with HostFile checks the header bytes and that nothing is written after the
        // letters.
        QCOMPARE(ReadFile(folder.FilePath("h.ini")), HostFile(letters));
        QCOMPARE(GetHost(), base);
    }

    // The box has a label with an example of what to type; Alt+H reaches
    // the box and Tab goes on to the buttons.
    void labelAndKeys()
    {
        TempProgramFolder folder;
        FrmSetHost window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.LblHost->text(), QStringLiteral("服务器地址(&H)："));
        QCOMPARE(window.LblHost->buddy(), window.TxtHost);
        QCOMPARE(window.LblExample->text(), QStringLiteral("例如 192.168.1.10:8750"));
        QVERIFY(window.LblHost->isVisible() && window.LblExample->isVisible());
        QCOMPARE(window.CmdOK->text(), QStringLiteral("保存(&S)"));
        QCOMPARE(window.CmdCancel->text(), QStringLiteral("取消(&C)"));
        // Focus starts on Cancel, so the box can only be reached through the label's buddy when
        // Alt+H is pressed.
        window.CmdCancel->setFocus();
        QTest::keyClick(&window, Qt::Key_H, Qt::AltModifier);
        QVERIFY(window.TxtHost->hasFocus());
        QCOMPARE(TabChain(window.TxtHost), (QStringList{"TxtHost", "CmdOK", "CmdCancel"}));
    }

    void refusedInputSavesNothing_data()
    {
        QTest::addColumn<QString>("typed");
        // Each of these texts normalises to nothing: a bare scheme, blanks only, or slashes only.
        QTest::newRow("scheme only") << "http://";
        QTest::newRow("blanks") << "   ";
        QTest::newRow("slashes") << "//";
    }
    void refusedInputSavesNothing()
    {
        QFETCH(QString, typed);
        TempProgramFolder folder;
        FrmSetHost window;
        window.show();
        window.TxtHost->setText(typed);
        QTest::mouseClick(window.CmdOK, Qt::LeftButton);
        QCOMPARE(boxes.Texts(), QStringList{"输入错误，未保存！"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::None);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("网络设置"));
        // Here the box is cleared on refusal, unlike the rows refused for an inner blank in
        // typedTextsNormaliseStablyAndReadBack, which keep the typed text.
        QVERIFY(window.TxtHost->text().isEmpty());
        QVERIFY(window.isVisible());
        QVERIFY(!QFile::exists(folder.FilePath("h.ini")));
        QCOMPARE(RecordServerBase(), kUnchanged);
    }

    // Texts as people type them: whatever is saved reads back as the same
    // address at the next start, and normalising twice changes nothing; a
    // text that cannot be kept is refused, keeps the box and writes nothing.
    void typedTextsNormaliseStablyAndReadBack_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("host"); // null: refused
        QTest::newRow("blank before a trailing slash") << "10.0.0.5 /" << "10.0.0.5";
        QTest::newRow("blank after the scheme") << "http:// 10.0.0.5" << "10.0.0.5";
        QTest::newRow("tab and slashes around") << "\t/10.0.0.5:8750/\t" << "10.0.0.5:8750";
        QTest::newRow("ideographic spaces") << QStringLiteral("\u300010.0.0.5\u3000") << "10.0.0.5";
        // Taking the scheme out once leaves another scheme behind, which must also go; the result,
        // lowered, is server.
        QTest::newRow("scheme hidden in a scheme") << "hthttp:tp://Server" << "server";
        QTest::newRow("upper-case scheme, port and blanks") << "  HTTP:// Host:8750 / " << "host:8750";
        QTest::newRow("Chinese host") << QStringLiteral(" http://医院服务器 /") << QStringLiteral("医院服务器");
        // A blank between host and port, or between two hosts, is refused rather than dropped.
        // Blanks are only trimmed at the ends and next to the scheme or slashes.
        QTest::newRow("blank inside") << "10.0.0.5 :8750" << QString();
        QTest::newRow("two hosts") << "10.0.0.5 10.0.0.6" << QString();
        // A character with no GBK form, or a control character, is refused in the same way, with
        // the same message that mentions 空格.
        QTest::newRow("outside GBK") << QStringLiteral("服务器😷") << QString();
        QTest::newRow("control character") << "10.0.0.5\x01" << QString();
    }
    void typedTextsNormaliseStablyAndReadBack()
    {
        QFETCH(QString, typed);
        QFETCH(QString, host);
        // Normalising the result again must not change it. This is checked for refused texts as
        // well.
        const QString normalised = NormaliseHostText(typed);
        QCOMPARE(NormaliseHostText(normalised), normalised);

        TempProgramFolder folder;
        FrmSetHost window;
        window.show();
        window.TxtHost->setText(typed);
        QTest::mouseClick(window.CmdOK, Qt::LeftButton);
        // A null host marks a refused row: one box whose text starts with the usual refusal and
        // mentions 空格, the window left open, no file and the base unchanged.
        if (host.isNull()) {
            QCOMPARE(boxes.Count(), 1);
            QVERIFY2(boxes.LastText().startsWith(QStringLiteral("输入错误，未保存！")), qPrintable(boxes.LastText()));
            QVERIFY(boxes.LastText().contains(QStringLiteral("空格")));
            QVERIFY(window.isVisible());
            QCOMPARE(window.TxtHost->text(), typed); // kept to be corrected
            QVERIFY(!QFile::exists(folder.FilePath("h.ini")));
            QCOMPARE(RecordServerBase(), kUnchanged);
            return;
        }
        QCOMPARE(normalised, host);
        QCOMPARE(boxes.Texts(), QStringList());
        QVERIFY(!window.isVisible());
        const QString base = QStringLiteral("http://") + host + QStringLiteral("/medfoldir/");
        QCOMPARE(RecordServerBase(), base);
        QCOMPARE(GetHost(), base); // what the next start reads
    }

    void unwritableFolderKeepsTheWindowAndTheAddress()
    {
        TempProgramFolder folder;
        SetProgramFolder(folder.FilePath("missing")); // a folder that does not exist
        FrmSetHost window;
        window.show();
        window.TxtHost->setText(QStringLiteral("10.0.0.5:8750"));
        // The write fails because the folder does not exist. A critical box appears, the window
        // and the typed text stay, and the base is left as it was.
        QTest::mouseClick(window.CmdOK, Qt::LeftButton);
        QCOMPARE(boxes.Texts(), QStringList{"保存失败！请确保程序目录可写"});
        QCOMPARE(boxes.Records().first().icon, MsgIcon::Critical);
        QCOMPARE(boxes.Records().first().caption, QStringLiteral("错误!"));
        QVERIFY(window.isVisible());
        QCOMPARE(window.TxtHost->text(), QStringLiteral("10.0.0.5:8750"));
        QCOMPARE(RecordServerBase(), kUnchanged);
    }

    void cancelChangesNothing()
    {
        TempProgramFolder folder;
        // A valid address is already stored, so Cancel must leave that file byte for byte
        // unchanged and must not load a base from it.
        WriteFile(folder.FilePath("h.ini"), HostFile("GA"));
        FrmSetHost window;
        window.show();
        QVERIFY(window.TxtHost->text().isEmpty()); // the stored address is not shown
        window.TxtHost->setText(QStringLiteral("other"));
        QTest::mouseClick(window.CmdCancel, Qt::LeftButton);
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY(!window.isVisible());
        QCOMPARE(RecordServerBase(), kUnchanged);
        QCOMPARE(ReadFile(folder.FilePath("h.ini")), HostFile("GA"));

        // A second window checks that Escape also closes without saving.
        FrmSetHost again;
        again.show();
        QTest::keyClick(&again, Qt::Key_Escape);
        QVERIFY(!again.isVisible());
        QCOMPARE(RecordServerBase(), kUnchanged);
    }

    void storedFiles_data()
    {
        // Every damaged layout makes GetHost give nothing: a missing or empty file, a header with
        // no count, a zero count, a count beyond the data, an odd count, or a letter outside A to
        // P, lower case included.
        QTest::addColumn<bool>("create");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("base");
        const QString none;
        QTest::newRow("no file") << false << QByteArray() << none;
        QTest::newRow("empty file") << true << QByteArray() << none;
        QTest::newRow("marker only") << true << QByteArray("\xF2\x5A\x3E\x02", 4) << none;
        QTest::newRow("count 0") << true << HostFile("") << none;
        QTest::newRow("count beyond the file") << true << HostFile("GA", 0x023E5AF2, 4) << none;
        QTest::newRow("odd count") << true << HostFile("GAB") << none;
        QTest::newRow("letter beyond P") << true << HostFile("GZ") << none;
        QTest::newRow("lower-case letters") << true << HostFile("ga") << none;
        QTest::newRow("letter below A") << true << HostFile("G@") << none;
        // Decodes to "A": upper case is never stored.
        QTest::newRow("text a save cannot write") << true << HostFile("EA") << none;
        // The first four bytes are not checked, so a zero marker still reads as a. Bytes after the
        // counted letters are ignored.
        QTest::newRow("marker ignored") << true << HostFile("GA", 0) << "http://a/medfoldir/";
        QTest::newRow("bytes after the letters ignored") << true << HostFile("GA") + "XYZ"
                                                         << "http://a/medfoldir/";
    }
    void storedFiles()
    {
        QFETCH(bool, create);
        QFETCH(QByteArray, contents);
        QFETCH(QString, base);
        TempProgramFolder folder;
        if (create)
            WriteFile(folder.FilePath("h.ini"), contents);
        // GetHost is called without any window, so it reads only the file in the fresh folder.
        QCOMPARE(GetHost(), base);
    }
};

QTEST_MAIN(TstGetHost)
#include "tst_gethost.moc"
