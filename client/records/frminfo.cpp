#include "records/frminfo.h"

#include "app/sharedstate.h"
#include "core/recordlist.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kFieldCount = 12;
constexpr int kDiagnosisField = 10;
constexpr int kDetailsField = 11;

const char *const kLabels[kFieldCount] = {
    "病案号：", "姓  名：", "性  别：", "年  龄：", "类  型：", "编号  ID：",
    "记录日期：", "主管医生：", "所属科室：", "查看权限：", "诊  断：", "详细信息：",
};

// Makes a field read like a label: locked, borderless, window-coloured.
void LookLikeLabel(QWidget *field, const QColor &background)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, background);
    field->setPalette(palette);
    field->setAutoFillBackground(true);
}

} // namespace

frmInfo::frmInfo(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmInfo"));

    PicInfAll = new QWidget(this);
    PicInfAll->setObjectName(QStringLiteral("PicInfAll"));
    auto *grid = new QGridLayout(PicInfAll);

    for (int i = 0; i < kFieldCount; ++i) {
        auto *label = new QLabel(QString::fromUtf8(kLabels[i]), PicInfAll);
        QWidget *field = nullptr;
        if (i == kDiagnosisField || i == kDetailsField) {
            auto *text = new QPlainTextEdit(PicInfAll);
            text->setReadOnly(true);
            text->setFrameShape(QFrame::NoFrame);
            text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            text->setTabChangesFocus(true);
            // Two lines of diagnosis, twelve of details, in the field's font.
            const int lines = i == kDetailsField ? 12 : 2;
            text->setFixedHeight(text->fontMetrics().lineSpacing() * lines + 2 * text->frameWidth()
                                 + int(text->document()->documentMargin() * 2));
            field = text;
        } else {
            auto *line = new QLineEdit(PicInfAll);
            line->setReadOnly(true);
            line->setFrame(false);
            // Room for a sixteen-character case number or a long name.
            line->setMinimumWidth(line->fontMetrics().horizontalAdvance(QString(10, QChar(0x56FD))));
            field = line;
        }
        field->setObjectName(QStringLiteral("TxtInf(%1)").arg(i));
        field->installEventFilter(this);
        TxtInf.append(field);

        // Ten short fields in two columns, then diagnosis and details across.
        if (i < kDiagnosisField) {
            const int row = i / 2;
            const int column = (i % 2) * 2;
            grid->addWidget(label, row, column);
            grid->addWidget(field, row, column + 1);
        } else {
            const int row = 5 + (i - kDiagnosisField);
            grid->addWidget(label, row, 0, Qt::AlignTop);
            grid->addWidget(field, row, 1, 1, 3);
        }
    }

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(PicInfAll);
    // A fixed size that follows the font, so nothing is cut off at a larger
    // font or screen scaling.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Tab goes through the fields as they are laid out; the fields were
    // created in that order.
    for (int i = 1; i < TxtInf.size(); ++i)
        setTabOrder(TxtInf.at(i - 1), TxtInf.at(i));

    // Load: the panel and every field take the window's background colour.
    const QColor background = palette().color(QPalette::Window);
    LookLikeLabel(PicInfAll, background);
    for (QWidget *field : TxtInf)
        LookLikeLabel(field, background);
}

void frmInfo::SetField(int index, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(TxtInf.at(index))) {
        line->setText(text);
        line->setCursorPosition(0);
    } else if (auto *multi = qobject_cast<QPlainTextEdit *>(TxtInf.at(index))) {
        multi->setPlainText(text);
    }
}

QString frmInfo::FieldText(int index) const
{
    if (index < 0 || index >= TxtInf.size())
        return QString();
    if (auto *line = qobject_cast<QLineEdit *>(TxtInf.at(index)))
        return line->text();
    if (auto *multi = qobject_cast<QPlainTextEdit *>(TxtInf.at(index)))
        return multi->toPlainText();
    return QString();
}

void frmInfo::ShowInf(QTreeWidget *ListViewX)
{
    const QTreeWidgetItem *row = SelectedRow(ListViewX);
    if (!row)
        return;

    SetField(0, row->text(ColNumber));
    SetField(1, row->text(ColName));
    SetField(2, row->text(ColSex));
    SetField(3, row->text(ColAge));
    SetField(4, row->text(ColType));
    SetField(5, row->text(ColID));
    SetField(6, row->text(ColDate));
    SetField(7, row->text(ColDoctor));
    // The list shows the department's name; its number travels as item data.
    const QString department = row->data(ColDepart, DepartmentRole).isValid() ? RowDepartment(row)
                                                                              : row->text(ColDepart);
    SetField(8, DepartmentName(department.trimmed().toInt()));
    SetField(9, row->text(ColSecret));
    SetField(kDiagnosisField, row->text(ColDiagnosis));
    SetField(kDetailsField, row->text(ColTag));

    setWindowTitle(QStringLiteral("编号为 ") + row->text(ColID) + QStringLiteral(" 的详细信息"));
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    if (!isVisible()) {
        adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    activateWindow();
}

bool frmInfo::eventFilter(QObject *watched, QEvent *event)
{
    // The window sees key presses before its fields: Esc closes it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
