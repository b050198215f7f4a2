// What the program sets up for the desktop before any window opens: Qt's
// standard buttons and dialogs in Chinese, the open-file dialog's starting
// folder, and each edition's icon and name.
#include "app/appglobals.h"
#include "app/msgbox.h"
#include "main/startup.h"
#include "images/modcommondlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A button or label text without its accelerator mark: "是(&Y)" gives "是",
// "&Open" gives "Open".
QString Plain(QString text)
{
    // The parenthesised mark such as "(&Y)" is removed first so its letter does not remain; any
    // '&' left after that is dropped.
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

bool HasLatinWord(const QString &text)
{
    // Two Latin letters in a row count as a word, so a lone letter in a text does not fail the
    // checks.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    return latin.match(text).hasMatch();
}

// Runs `inspect` on the modal dialog of type T once it is shown, from the
// event loop that dialog's exec() runs.
template <typename T>
void WhenModal(std::function<void(T *)> inspect)
{
    // The timer has no parent. Once it finds the dialog it is deleted with deleteLater. It must be
    // started before the call that opens the dialog, because that call only returns when the
    // dialog closes; until then the timer fires from the dialog's own event loop every 5 ms.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        // The active modal widget may be of another type or not yet shown; then the next tick
        // tries again.
        if (!dialog || !dialog->isVisible())
            return;
        // Stops before inspect() so the check cannot fire again while inspect() closes the dialog.
        timer->stop();
        timer->deleteLater();
        inspect(dialog);
    });
    timer->start();
}

} // namespace

class TstPlatform : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // A home of our own: the dialog's starting folder depends on it.
        QVERIFY(m_home.isValid());
        // Both variables are set before PrepareApplication(), so folders and settings found
        // through them lie inside the temporary home.
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toLocal8Bit());
        // The argument is the edition; the last test checks the application as prepared for
        // edition 1, the department edition.
        PrepareApplication(1);
        // Without the Qt translation file every text check would fail, so the whole test case
        // stops here.
        QVERIFY2(LoadChineseTranslations(), "qtbase_zh_CN.qm was not found");
    }

    void messageBoxButtonsAreChinese()
    {
        QMap<QMessageBox::StandardButton, QString> texts;
        WhenModal<QMessageBox>([&texts](QMessageBox *box) {
            for (auto button : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
                texts[button] = Plain(box->button(button)->text());
            // Clicking Cancel closes the box, so MsgBox() returns Cancel.
            box->button(QMessageBox::Cancel)->click();
        });
        // All four standard buttons are asked for, so one box supplies all four texts.
        const auto answer = MsgBox(QStringLiteral("信息有变动，是否保存?"), MsgIcon::Question, QString(),
                                   QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answer, QMessageBox::Cancel);
        QCOMPARE(texts.value(QMessageBox::Ok), QStringLiteral("确定"));
        QCOMPARE(texts.value(QMessageBox::Cancel), QStringLiteral("取消"));
        QCOMPARE(texts.value(QMessageBox::Yes), QStringLiteral("是"));
        QCOMPARE(texts.value(QMessageBox::No), QStringLiteral("否"));
    }

    void fileDialogIsChineseAndOpensInPictures()
    {
        // No pictures folder: home. With one: there.
        ModCommonDlg::ForgetLastFolder();
        // ForgetLastFolder() clears the remembered folder first, so StartFolder() depends only on
        // the home and whether Pictures exists.
        QCOMPARE(QDir(ModCommonDlg::StartFolder()), QDir(m_home.path()));
        QVERIFY(QDir(m_home.path()).mkpath("Pictures"));
        const QString pictures = m_home.filePath("Pictures");
        QCOMPARE(QDir(ModCommonDlg::StartFolder()), QDir(pictures));

        QVERIFY(QDir(m_home.path()).mkpath("scans"));
        // The file sits in a folder other than Pictures, so the later StartFolder() check shows
        // the folder the user went to. Its Chinese name checks that a non-ASCII path comes back
        // intact.
        const QString chosen = m_home.filePath("scans/片.jpg");
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QString shownFolder, openText, nameLabel, lookInLabel;
        QStringList latin;
        // Registered before ShowFileDialog(), which does not return until the dialog is closed.
        WhenModal<QFileDialog>([&](QFileDialog *dialog) {
            shownFolder = dialog->directory().absolutePath();
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            openText = Plain(buttons->button(QDialogButtonBox::Open)->text());
            nameLabel = Plain(dialog->findChild<QLabel *>("fileNameLabel")->text());
            lookInLabel = Plain(dialog->findChild<QLabel *>("lookInLabel")->text());
            // Every visible label and button still carrying an English word is collected, so one
            // failure reports them all at once.
            for (const auto *label : dialog->findChildren<QLabel *>())
                if (label->isVisible() && HasLatinWord(label->text()))
                    latin << label->text();
            for (const auto *button : dialog->findChildren<QAbstractButton *>())
                if (button->isVisible() && HasLatinWord(button->text()))
                    latin << button->text();
            // Selecting the file and then calling the accept slot by name makes the dialog return
            // that path as if the user had chosen it.
            dialog->selectFile(chosen);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        const QString result =
            ModCommonDlg::ShowFileDialog(nullptr, "open", QStringLiteral("选择图片文件"), QString(),
                                         ModCommonDlg::PictureFileFilter(QStringLiteral("图片文件")));
        QCOMPARE(QDir(shownFolder), QDir(pictures));
        QCOMPARE(openText, QStringLiteral("打开"));
        QVERIFY2(!HasLatinWord(nameLabel) && !nameLabel.isEmpty(), qPrintable(nameLabel));
        QVERIFY2(!HasLatinWord(lookInLabel) && !lookInLabel.isEmpty(), qPrintable(lookInLabel));
        QVERIFY2(latin.isEmpty(), qPrintable(latin.join(" | ")));
        QCOMPARE(result, QFileInfo(chosen).absoluteFilePath());

        // Within the run the dialog goes back where the user went; once that
        // folder is gone, to the pictures folder again.
        QCOMPARE(QDir(ModCommonDlg::StartFolder()), QDir(m_home.filePath("scans")));
        // Removing the remembered folder must send the dialog back to the pictures folder.
        QVERIFY(QDir(m_home.filePath("scans")).removeRecursively());
        QCOMPARE(QDir(ModCommonDlg::StartFolder()), QDir(pictures));
        // Leaves no remembered folder for anything that runs after this test.
        ModCommonDlg::ForgetLastFolder();
    }

    void colourAndFontDialogsAreChinese()
    {
        QColorDialog colour;
        QFontDialog font;
        // Both dialogs are constructed but never shown; their titles and button texts are checked
        // as set at construction.
        for (QDialog *dialog : std::initializer_list<QDialog *>{&colour, &font}) {
            QVERIFY2(!HasLatinWord(dialog->windowTitle()), qPrintable(dialog->windowTitle()));
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            QCOMPARE(Plain(buttons->button(QDialogButtonBox::Ok)->text()), QStringLiteral("确定"));
            QCOMPARE(Plain(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("取消"));
        }
    }

    void editionsHaveTheirOwnIconAndName()
    {
        // The application prepared for the department edition.
        QCOMPARE(QGuiApplication::applicationDisplayName(), EditionDisplayName(1));
        // The display name carries the edition, while the application name stays the plain title
        // used in captions.
        QCOMPARE(QGuiApplication::applicationName(), QStringLiteral("Medifolio")); // captions keep the title
        QWidget window;
        // A new widget with no icon of its own shows the edition's icon; the two are compared as
        // 32-pixel images.
        QCOMPARE(window.windowIcon().pixmap(32).toImage(), EditionIcon(1).pixmap(32).toImage());

        // Three names and three icons, none alike, each with a 32 and a
        // 256 pixel drawing.
        QSet<QString> names;
        QList<QImage> icons;
        for (int edition : {0, 1, 2}) {
            const QString name = EditionDisplayName(edition);
            QVERIFY(name.startsWith(AppTitle()) && name.size() > AppTitle().size());
            names << name;
            const QIcon icon = EditionIcon(edition);
            QVERIFY(!icon.isNull());
            QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
            QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
            const QImage image = icon.pixmap(32).toImage();
            // QImage comparison is by pixels, so no two editions may draw the same 32-pixel icon.
            QVERIFY(!icons.contains(image));
            icons << image;
        }
        // The set drops duplicates, so a size of 3 means all three names differ.
        QCOMPARE(names.size(), 3);
    }
};

QTEST_MAIN(TstPlatform)
#include "tst_platform.moc"
