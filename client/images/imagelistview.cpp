#include "images/imagelistview.h"

#include "app/appglobals.h"
#include "app/desktop.h"
#include "app/frmprogress.h"
#include "app/msgbox.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "images/fittedpicture.h"
#include "images/frmfo.h"
#include "images/imagefetch.h"
#include "images/modcommondlg.h"
#include "images/modjpg.h"
#include "net/hc.h"
#include "net/queryprotocol.h"
#include "records/recordlist.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Task numbers of HC1 besides the list (1) and the image (2) of ImageFetch.
enum Task : qint16 {
    TaskInsert = 3, // insert of a new image row
    TaskUpload = 4, // the image bytes
    TaskDelete = 6, // deletion
    TaskWithdraw = 7, // marks the row of a failed upload deleted
};

constexpr int kCellGap = 4;
// Cached pictures decoded ahead of the entry the fetch loop is at.
constexpr int kDecodeAhead = 8;
constexpr int kUploadQuality = 80;

const char kCacheWriteFailed[] = "写入缓存文件失败！请确保软件所在目录可写入";
const char kServerAddFailed[] = "服务器中添加数据失败!";
const char kServerError[] = "服务器错误";
const char kAskRetry[] = "\n图片未保存，是否重新上传？";

QString Today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// The numeric value of a reply: the number its leading digits form, 0 when
// it does not begin with one.
qint64 LeadingNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([-+]?\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

QString ToolTipOf(const ImageEntry &entry)
{
    return (entry.imgdate + QStringLiteral("  ") + entry.imgname).trimmed();
}

} // namespace

QImage ImageListView::ErrorPicture()
{
    QImage picture(111, 134, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("ERROR"));
    return picture;
}

ImageListView::ImageListView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageListView"));
    setFixedHeight(kStripHeight);

    HC1 = new HC(this);
    HC1->setObjectName(QStringLiteral("HC1"));
    m_fetch = new ImageFetch(HC1, this);
    connect(HC1, &HC::ResponseSuccess, this, &ImageListView::OnResponseSuccess);
    connect(HC1, &HC::ResponseSuccess2, this, &ImageListView::OnResponseSuccess2);
    connect(HC1, &HC::ResponseError, this, &ImageListView::OnResponseError);
    connect(HC1, &HC::HCBusy, this, [this] { ReselectRememberedItem(); });
    connect(m_fetch, &ImageFetch::ListReceived, this, &ImageListView::OnListReceived);
    connect(m_fetch, &ImageFetch::ListFailed, this, &ImageListView::OnListFailed);
    connect(m_fetch, &ImageFetch::ImageWritten, this, &ImageListView::OnImageWritten);
    connect(m_fetch, &ImageFetch::ImageWriteFailed, this, [this] { OnImageWriteFailed(); });
    connect(m_fetch, &ImageFetch::ImageFailed, this, [this] { OnImageFailed(); });

    CmdCutPic = new QPushButton(QStringLiteral("屏幕截图"), this);
    CmdCutPic->setObjectName(QStringLiteral("CmdCutPic"));
    connect(CmdCutPic, &QPushButton::clicked, this, &ImageListView::OpenCaptureBar);
    CmdGetFilePic = new QPushButton(QStringLiteral("图片文件"), this);
    CmdGetFilePic->setObjectName(QStringLiteral("CmdGetFilePic"));
    connect(CmdGetFilePic, &QPushButton::clicked, this, &ImageListView::AddPictureFile);

    PicShow = new QWidget(this);
    PicShow->setObjectName(QStringLiteral("PicShow"));
    PicShow->installEventFilter(this);
    PicContent = new QWidget(PicShow);
    PicContent->setObjectName(QStringLiteral("PicContent"));
    PicContent->installEventFilter(this);
    HScr = new QScrollBar(Qt::Horizontal, PicShow);
    HScr->setObjectName(QStringLiteral("HScr"));
    HScr->setRange(0, 0);
    HScr->setSingleStep(10);
    HScr->setPageStep(200);
    connect(HScr, &QScrollBar::valueChanged, this, [this](int value) { PicContent->move(-value, PicContent->y()); });

    LblBack = new QLabel(PicContent);
    LblBack->setObjectName(QStringLiteral("LblBack"));
    LblBack->setAutoFillBackground(true);
    QPalette back = LblBack->palette();
    back.setColor(QPalette::Window, QColor(0, 0, 255));
    LblBack->setPalette(back);

    auto *templateCell = new QLabel(PicContent);
    templateCell->setObjectName(QStringLiteral("PicCell(0)"));
    templateCell->setScaledContents(true);
    templateCell->hide();
    PicCell.append(templateCell);

    ImgErr = new QLabel(this);
    ImgErr->setObjectName(QStringLiteral("ImgErr"));
    ImgErr->setPixmap(QPixmap::fromImage(ErrorPicture()));
    ImgErr->hide();

    menuMain = new QMenu(this);
    menuMain->setObjectName(QStringLiteral("menuMain"));
    auto addEntry = [this](const char *name, const QString &text) {
        QAction *action = menuMain->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    auto addSeparator = [this](const char *name) {
        QAction *action = menuMain->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    menuWinzhaopian = addEntry("menuWinzhaopian", QStringLiteral("图片查看器"));
    menuMedfol = addEntry("menuMedfol", QStringLiteral("影像浏览器"));
    menuL1 = addSeparator("menuL1");
    menuRefresh = addEntry("menuRefresh", QStringLiteral("刷新"));
    menuL2 = addSeparator("menuL2");
    menuDelImg = addEntry("menuDelImg", QStringLiteral("删除影像"));
    menuWinzhaopian->setCheckable(true);
    menuMedfol->setCheckable(true);
    menuL2->setVisible(false);
    menuDelImg->setVisible(false);
    connect(menuWinzhaopian, &QAction::triggered, this, &ImageListView::ChoosePictureViewer);
    connect(menuMedfol, &QAction::triggered, this, &ImageListView::ChooseImageBrowser);
    connect(menuRefresh, &QAction::triggered, this, &ImageListView::Refresh);
    connect(menuDelImg, &QAction::triggered, this, &ImageListView::DeleteSelectedImage);
    connect(menuMain, &QMenu::aboutToHide, this, [this] {
        menuL2->setVisible(false);
        menuDelImg->setVisible(false);
    });

    m_viewer = GetSetting(QStringLiteral("medfolmenu"), QStringLiteral("0")).toString() == QLatin1String("0")
                   ? ViewerChoice::PictureViewer
                   : ViewerChoice::ImageBrowser;

    m_decoder.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    Layout();
}

ImageListView::~ImageListView()
{
    // Workers post their pictures to this object: none may outlive it.
    m_decoder.clear();
    m_decoder.waitForDone();
    if (m_loading)
        StopProgressShow();
    // The bar has no owner window; it goes with the strip, without restoring
    // a host that is being destroyed too.
    if (ScreenFrm) {
        disconnect(ScreenFrm, nullptr, this, nullptr);
        delete ScreenFrm;
    }
}

// ---- Layout -----------------------------------------------------------------

void ImageListView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void ImageListView::Layout()
{
    const int side = kStripHeight / 2;
    const int stripWidth = width();
    CmdCutPic->setGeometry(stripWidth - side, 0, side, side);
    CmdGetFilePic->setGeometry(stripWidth - side, side, side, side);
    PicShow->setGeometry(0, 0, qMax(0, stripWidth - side), kStripHeight);
    const int scrollHeight = HScr->sizeHint().height();
    HScr->setGeometry(0, PicShow->height() - scrollHeight, PicShow->width(), scrollHeight);
    HScr->raise();

    if (!m_layoutDone) {
        // The cell size is computed once: the strip's height never changes.
        m_layoutDone = true;
        PicContent->setGeometry(4, 0, 8, HScr->y());
        const int cellHeight = PicContent->height() - 8;
        const int cellWidth = cellHeight * 5 / 6;
        m_cellSize = QSize(cellWidth, cellHeight);
        PicCell[0]->setGeometry(-cellWidth, 4, cellWidth, cellHeight);
        LblBack->setGeometry(-1000, 0, cellWidth + 8, cellHeight + 8);
        m_errorCellPicture = QPixmap::fromImage(FittedPicture(ErrorPicture(), m_cellSize));
    }
    UpdateScrollMax();
}

void ImageListView::UpdateScrollMax()
{
    const int max = PicContent->width() - PicShow->width();
    HScr->setMaximum(max > 0 ? max : 0);
}

void ImageListView::SetContentWidth()
{
    PicContent->resize((m_cellSize.width() + kCellGap) * ImageCount() + 8, PicContent->height());
    UpdateScrollMax();
}

// ---- Cells ------------------------------------------------------------------

int ImageListView::AddCell(const QPixmap &picture)
{
    const int k = ImageCount() + 1;
    const QLabel *previous = PicCell[k - 1];
    auto *cell = new QLabel(PicContent);
    cell->setObjectName(QStringLiteral("PicCell(%1)").arg(k));
    cell->setScaledContents(true);
    cell->setGeometry(previous->x() + previous->width() + kCellGap, 4, m_cellSize.width(), m_cellSize.height());
    cell->setPixmap(picture);
    cell->installEventFilter(this);
    cell->show();
    cell->raise();
    PicCell.append(cell);
    SetContentWidth();
    return k;
}

void ImageListView::SetCellInfo(int k, const ImageEntry &entry)
{
    PicCell[k]->setProperty("tag", QString::number(entry.ID));
    PicCell[k]->setToolTip(ToolTipOf(entry));
}

QString ImageListView::CellTag(int k) const
{
    if (k < 1 || k > ImageCount())
        return QString();
    return PicCell[k]->property("tag").toString();
}

QString ImageListView::CellFilePath(int k) const
{
    return RecordCacheFolder(m_shown) + QLatin1Char('/') + CellTag(k) + QStringLiteral(".jpg");
}

void ImageListView::AddErrorCell(int index)
{
    const int k = AddCell(m_errorCellPicture);
    if (index >= 1 && index < m_entries.size()) {
        m_entries[index].failed = true;
        SetCellInfo(k, m_entries[index]);
    }
    ++m_errorCells;
}

QImage ImageListView::DecodeCell(const QString &path, const QSize &cellSize)
{
    // Decoded straight at its fitted size: a large JPEG is scaled down while
    // it is read instead of being decoded whole and shrunk afterwards. The
    // picture keeps its proportions, centred on the cell's background.
    return ReadFittedPicture(path, cellSize);
}

bool ImageListView::ShowCachedImage(int index)
{
    const ImageEntry &entry = m_entries[index];
    const QImage picture = DecodeCell(CacheFilePath(m_current.id, entry.ID), m_cellSize);
    if (picture.isNull())
        return false;
    SetCellInfo(AddCell(QPixmap::fromImage(picture)), entry);
    return true;
}

void ImageListView::StartDecode(int index)
{
    m_decodes[index].started = true;
    const int generation = m_generation;
    const QString path = CacheFilePath(m_current.id, m_entries[index].ID);
    const QSize cellSize = m_cellSize;
    m_decoder.start([this, generation, index, path, cellSize] {
        const QImage picture = DecodeCell(path, cellSize);
        QMetaObject::invokeMethod(
            this, [this, generation, index, picture] { OnDecoded(generation, index, picture); },
            Qt::QueuedConnection);
    });
}

void ImageListView::DecodeAhead()
{
    // Decoding is the costly part of showing a cached image; the workers
    // read the next cached pictures while the loop adds cells in order.
    const int last = qMin(int(m_entries.size()) - 1, m_index + kDecodeAhead);
    for (int i = qMax(m_index, m_decodedAhead + 1); i <= last; ++i) {
        m_decodedAhead = i;
        if (CacheFileMatches(CacheFilePath(m_current.id, m_entries[i].ID), m_entries[i].filelen))
            StartDecode(i);
    }
}

void ImageListView::OnDecoded(int generation, int index, const QImage &picture)
{
    if (generation != m_generation || index >= m_decodes.size())
        return; // a decode of an abandoned load
    m_decodes[index].done = true;
    m_decodes[index].picture = picture;
    if (m_waitingForDecode && index == m_index) {
        m_waitingForDecode = false;
        RunFetchLoop();
    }
}

void ImageListView::RemoveAllCells()
{
    for (int k = ImageCount(); k >= 1; --k)
        delete PicCell[k];
    PicCell.resize(1);
    LblBack->move(-1000, 0);
    m_selected = 0;
    m_errorCells = 0;
    SetContentWidth();
}

void ImageListView::RemoveCell(int k)
{
    if (k < 1 || k > ImageCount())
        return;
    delete PicCell[k];
    PicCell.remove(k);
    if (k < m_entries.size()) {
        m_entries.remove(k);
        if (m_fetching && k < m_index)
            RenumberLoadAfterRemoval();
    }
    // The cells after it close the gap.
    for (int j = k; j <= ImageCount(); ++j) {
        PicCell[j]->move(kCellGap + (j - 1) * (m_cellSize.width() + kCellGap), 4);
        PicCell[j]->setObjectName(QStringLiteral("PicCell(%1)").arg(j));
    }
    LblBack->move(-1000, 0);
    m_selected = 0; // the frame is hidden: no cell is selected any more
    SetContentWidth();
}

void ImageListView::RenumberLoadAfterRemoval()
{
    // The entries after the removed one moved down by one: so does the
    // loop's position, and pictures decoded under the old numbers are read
    // again.
    --m_index;
    ++m_generation;
    m_decoder.clear();
    m_decodes = QVector<Decode>(m_entries.size());
    m_decodedAhead = m_index - 1;
    if (m_waitingForDecode) {
        m_waitingForDecode = false;
        const int generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation && m_fetching)
                RunFetchLoop();
        });
    }
}

void ImageListView::SelectCell(int k)
{
    if (k < 1 || k > ImageCount())
        return;
    m_selected = k;
    PicCell[k]->raise();
    LblBack->move(PicCell[k]->x() - 4, 0);
}

bool ImageListView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);

    auto *mouse = static_cast<QMouseEvent *>(event);
    const int k = PicCell.indexOf(qobject_cast<QLabel *>(watched));
    const bool overCell = k >= 1;
    if (!overCell && watched != PicShow && watched != PicContent)
        return QWidget::eventFilter(watched, event);

    if (type == QEvent::MouseButtonPress && overCell) {
        SelectCell(k);
    } else if (type == QEvent::MouseButtonDblClick) {
        if (overCell)
            SelectCell(k);
        OpenCell(m_selected);
    } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton) {
        ShowMenu(overCell, mouse->globalPosition().toPoint());
    }
    return overCell;
}

void ImageListView::ShowMenu(bool overCell, const QPoint &globalPos)
{
    menuWinzhaopian->setChecked(m_viewer == ViewerChoice::PictureViewer);
    menuMedfol->setChecked(m_viewer != ViewerChoice::PictureViewer);
    menuL2->setVisible(overCell);
    menuDelImg->setVisible(overCell);
    menuMain->popup(globalPos);
}

void ImageListView::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    CmdCutPic->setEnabled(!readOnly);
    CmdGetFilePic->setEnabled(!readOnly);
    menuDelImg->setEnabled(!readOnly);
}

// ---- Loading ----------------------------------------------------------------

void ImageListView::Init(const QString &hostAddr, const QString &phpFile, const QString &phpHead)
{
    m_hostAddr = hostAddr;
    m_phpFile = phpFile;
    m_phpHead = phpHead;
}

QString ImageListView::RecordEndpoint() const
{
    return m_hostAddr + m_phpFile;
}

void ImageListView::GetImage(QTreeWidget *ListViewX)
{
    if (m_hostAddr.isEmpty() || m_phpHead.isEmpty()) {
        MsgBox(QStringLiteral("ImageListView未初始化！"));
        return;
    }
    QTreeWidgetItem *item = ListViewX ? SelectedRow(ListViewX) : nullptr;
    if (!item)
        return;
    const int id = RowTag(item).toInt();
    if (id == m_shown)
        return; // its images are already there
    if (m_loading) {
        ReselectRememberedItem();
        return;
    }

    StartProgressShow(64, 50);
    m_loading = true;
    m_entries = {ImageEntry()};
    m_current.id = id;
    m_current.dateText = RecordDateText(item->text(ColDate));
    m_current.owner = item->text(ColAddNum).toInt();
    m_list = ListViewX;
    m_rememberedId = id;
    RemoveAllCells();
    NewLoad();

    if (MakeRecordCacheFolder(id) != 0) {
        // Nothing could be cached for this record: the load ends here.
        m_loading = false;
        StopProgressShow();
        MsgBox(QString::fromUtf8(kCacheWriteFailed), MsgIcon::Critical);
        AddWaitingPictures();
        return;
    }
    SendListQuery();
    AddWaitingPictures(); // those of another record go to it now
}

void ImageListView::NewLoad()
{
    // The abandoned load's late replies report nothing, so nothing else
    // would end it: it is over now.
    m_fetching = false;
    m_fetch->NewLoad();
    ++m_generation;
    m_decoder.clear(); // decodes not started yet are dropped
    m_decodes.clear();
    m_decodedAhead = 0;
    m_waitingForDecode = false;
}

void ImageListView::SendListQuery()
{
    m_fetching = true;
    // Rows of failed uploads that could not be withdrawn before: try again,
    // after the attempt on its way if there is one.
    if (m_withdrawingId != 0)
        m_withdrawAgain = true;
    else
        SendNextWithdrawal();
    m_fetch->RequestList(RecordEndpoint(),
                         m_phpHead + QStringLiteral("SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID=")
                             + QString::number(m_current.id) + QStringLiteral(" AND del=0 ORDER BY imgorder"),
                         0);
}

void ImageListView::ReSetImageList()
{
    NewLoad();
    RemoveAllCells();
    m_current = CurrentRecordInfo();
    m_shown = 0;
    m_entries = {ImageEntry()};
    m_index = 0;
    m_list.clear();
    m_rememberedId = 0;
    m_fetching = false;
    if (m_loading) {
        m_loading = false;
        StopProgressShow();
    }
    AddWaitingPictures(); // no record now: each goes to its own
}

void ImageListView::ReselectRememberedItem()
{
    if (!m_list || m_rememberedId <= 0)
        return;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_list->topLevelItem(i);
        if (RowTag(row).toInt() != m_rememberedId)
            continue;
        const QSignalBlocker blocker(m_list);
        m_list->setCurrentItem(row);
        row->setSelected(true);
        return;
    }
}

void ImageListView::OnListReceived(const QString &text)
{
    m_entries = ReadImageEntries(text);
    // A row whose upload failed and which is not marked deleted yet holds
    // no image: it gets no cell.
    const int rows = int(m_entries.size()) - 1;
    for (int k = rows; k >= 1; --k) {
        if (m_withdrawals.contains(m_entries[k].ID))
            m_entries.remove(k);
    }
    if (text == QLatin1String("noresult") || (rows > 0 && m_entries.size() == 1)) {
        m_fetching = false;
        m_loading = false;
        StopProgressShow();
        emit GetNoResult();
        AddWaitingPictures();
        return;
    }
    m_decodes = QVector<Decode>(m_entries.size());
    m_decodedAhead = 0;
    const int generation = m_generation;
    emit GetImageList(m_shown, 0, int(m_entries.size()) - 1);
    if (generation != m_generation)
        return; // the host started another load meanwhile
    m_index = 1;
    RunFetchLoop();
}

void ImageListView::OnListFailed(const QString &text)
{
    m_fetching = false;
    m_loading = false;
    StopProgressShow();
    MsgBox(text);
    AddWaitingPictures();
}

void ImageListView::RunFetchLoop()
{
    const int count = int(m_entries.size()) - 1;
    while (m_index <= count) {
        const ImageEntry &entry = m_entries[m_index];
        if (CacheFileMatches(CacheFilePath(m_current.id, entry.ID), entry.filelen)) {
            DecodeAhead();
            Decode &decode = m_decodes[m_index];
            if (!decode.started)
                StartDecode(m_index); // cached since the look-ahead passed it
            if (!decode.done) {
                m_waitingForDecode = true;
                return; // goes on when its picture is in
            }
            if (!decode.picture.isNull()) {
                SetCellInfo(AddCell(QPixmap::fromImage(decode.picture)), entry);
                decode.picture = QImage();
                ++m_index;
                continue;
            }
        }
        m_fetch->RequestImage(ImageUrl(m_hostAddr, m_current.dateText, m_current.id, entry.ID), m_current.id,
                              entry.ID);
        return;
    }
    EndLoad();
}

void ImageListView::EndLoad()
{
    m_fetching = false;
    m_loading = false;
    StopProgressShow();
    emit LoadImageComplete(ImageCount(), m_errorCells);
    AddWaitingPictures();
}

void ImageListView::MoveToNextImage()
{
    ++m_index;
    RunFetchLoop();
}

void ImageListView::OnImageWritten(int recordId, int imageId)
{
    Q_UNUSED(imageId);
    const ImageEntry &entry = m_entries[m_index];
    if (recordId != m_current.id
        || !(CacheFileMatches(CacheFilePath(recordId, entry.ID), entry.filelen) && ShowCachedImage(m_index)))
        AddErrorCell(m_index);
    MoveToNextImage();
}

void ImageListView::OnImageWriteFailed()
{
    MsgBox(QString::fromUtf8(kCacheWriteFailed), MsgIcon::Critical);
    AddErrorCell(m_index);
    MoveToNextImage();
}

void ImageListView::OnImageFailed()
{
    AddErrorCell(m_index);
    MoveToNextImage();
}

void ImageListView::Refresh()
{
    if (m_current.id <= 0)
        return;
    QDir folder(RecordCacheFolder(m_current.id));
    const QStringList files =
        folder.entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System);
    // A read-only file is not deleted; then nothing is, and nothing reloads.
    bool deleted = true;
    for (const QString &name : files)
        deleted = deleted && !IsReadOnlyFile(folder.filePath(name));
    for (const QString &name : files)
        deleted = deleted && QFile::remove(folder.filePath(name));
    if (!deleted) {
        MsgBox(QStringLiteral("有文件只读！"), MsgIcon::Critical, QStringLiteral("刷新失败"));
        return;
    }
    RemoveAllCells();
    m_entries = {ImageEntry()};
    NewLoad();
    SendListQuery();
}

// ---- Multiplexer events -------------------------------------------------------

void ImageListView::OnResponseSuccess(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    m_shown = m_current.id;
    switch (TaskId) {
    case ImageFetch::TaskList: m_fetch->HandleText(text, TaskId); break;
    case TaskInsert: OnInsertReply(text); break;
    case TaskUpload: OnUploadReply(text); break;
    case TaskDelete: OnDeleteReply(text); break;
    case TaskWithdraw: OnWithdrawReply(text); break;
    default: break;
    }
}

void ImageListView::OnResponseSuccess2(const QByteArray &bytes, int TaskId, int extId, int OwnerID)
{
    Q_UNUSED(extId);
    Q_UNUSED(OwnerID);
    m_fetch->HandleBytes(bytes, TaskId);
}

void ImageListView::OnResponseError(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    switch (TaskId) {
    case ImageFetch::TaskList:
    case ImageFetch::TaskImage: m_fetch->HandleError(text, TaskId); break;
    case TaskInsert:
    case TaskUpload:
        if (m_uploading)
            FailUpload(text, MsgIcon::None, QString());
        break;
    case TaskDelete:
        m_deletingId = 0;
        MsgBox(text);
        break;
    case TaskWithdraw: OnWithdrawReply(QString(), text); break;
    default: break;
    }
}

// ---- Adding and uploading ------------------------------------------------------

void ImageListView::AddPictureFile()
{
    if (m_current.id <= 0 || m_readOnly)
        return;
    m_source = AdditionSource::PictureFile;
    const QString path =
        ModCommonDlg::ShowFileDialog(window(), QStringLiteral("open"), QStringLiteral("选择图片文件"), QString(),
                                     ModCommonDlg::PictureFileFilter(QStringLiteral("图片文件（JPEG,BMP")));
    if (path.isEmpty())
        return;
    const QImage picture(path);
    if (picture.isNull()) {
        MsgBox(QStringLiteral("加载图片文件失败！"));
        return;
    }
    AddPicture(picture, AdditionSource::PictureFile);
}

void ImageListView::AddPicture(const QImage &picture, AdditionSource source)
{
    if (m_current.id <= 0 || m_readOnly || picture.isNull())
        return;
    m_source = source;
    if (m_fetching) {
        // While the record's images load, cells are made in the order of its
        // image list: the picture waits for the end of the load.
        int order = qMax(ImageCount(), int(m_entries.size()) - 1) + 1;
        for (const Waiting &waiting : m_waiting)
            order += waiting.recordId == m_current.id ? 1 : 0;
        m_waiting.push_back(Waiting{picture, source, m_current.id, m_current.dateText, order});
        return;
    }
    const int k = AddCell(QPixmap::fromImage(FittedPicture(picture, m_cellSize)));
    HScr->setValue(HScr->maximum());

    Upload upload;
    upload.picture = picture;
    upload.source = source;
    upload.cell = PicCell[k];
    upload.k = k;
    upload.recordId = m_current.id;
    upload.dateText = m_current.dateText;
    m_uploads.push_back(upload);
    // One upload at a time: the multiplexer carries one request per task,
    // and each upload keeps its own bytes and ID until it has ended.
    if (!m_uploading)
        StartNextUpload();
}

void ImageListView::StartNextUpload()
{
    while (!m_uploads.empty()) {
        Upload &upload = m_uploads.front();
        m_uploading = true;
        emit AddImg(0);
        if (upload.bytes.isEmpty()) { // a picture sent again keeps its bytes
            upload.bytes = modJpg::EncodeJpeg(upload.picture, kUploadQuality);
            upload.picture = QImage();
        }
        if (upload.bytes.isEmpty()) {
            // Nothing can be sent: the picture is not added.
            FailUpload(QStringLiteral("图片编码失败！"), MsgIcon::None, QString(), false);
            return;
        }
        HC1->InitializePost(RecordEndpoint());
        HC1->ExecuteRemoteQuery(m_phpHead + QStringLiteral("INSERT INTO saveimg SET personID=")
                                    + QString::number(upload.recordId) + QStringLiteral(",imgname ='")
                                    + SqlTextEscape(DefaultImageName()) + QStringLiteral("',filelen=")
                                    + QString::number(upload.bytes.size()) + QStringLiteral(",imgorder=")
                                    + QString::number(upload.k) + QStringLiteral(",imgdate='") + Today()
                                    + QStringLiteral("',addperson=") + QString::number(CurrentAccount().number),
                                TaskInsert, upload.k);
        return;
    }
    m_uploading = false;
}

void ImageListView::EndUpload()
{
    if (!m_uploads.empty())
        m_uploads.pop_front();
    m_uploading = false;
    StartNextUpload();
}

void ImageListView::FailUpload(const QString &text, MsgIcon icon, const QString &caption, bool mayRetry)
{
    // A row inserted for the picture would show as a broken image at every
    // load: it is marked deleted.
    if (m_uploads.front().newId > 0)
        Withdraw(m_uploads.front().newId);
    // The upload stays the running one while the user answers, so that no
    // other starts meanwhile.
    bool again = false;
    if (mayRetry) {
        again = MsgBox(text + QString::fromUtf8(kAskRetry), icon, caption, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No)
                == QMessageBox::Yes;
    } else {
        MsgBox(text, icon, caption);
    }
    Upload &upload = m_uploads.front();
    if (again) {
        upload.newId = 0; // the bytes are kept and sent with a new row
        m_uploading = false;
        StartNextUpload();
        return;
    }
    // The picture is not attached: no cell stands for it.
    if (upload.cell) {
        const int k = PicCell.indexOf(upload.cell.data());
        if (k >= 1)
            RemoveCell(k);
    }
    emit AddImg(2);
    EndUpload();
}

void ImageListView::AddWaitingPictures()
{
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting &picture : waiting) {
        if (picture.recordId == m_current.id && m_fetching) {
            m_waiting.push_back(std::move(picture)); // its record is loading again
        } else if (picture.recordId == m_current.id) {
            const int cells = ImageCount();
            AddPicture(picture.picture, picture.source);
            if (picture.source == AdditionSource::ScreenCapture && ImageCount() > cells && ScreenFrm
                && ScreenFrm->IsOpen())
                ScreenFrm->ShowMessage(QStringLiteral("正在上传图像......"));
        } else {
            // The strip has moved to another record: the picture still goes
            // to the record it was taken for, without a cell here.
            Upload upload;
            upload.picture = picture.picture;
            upload.source = picture.source;
            upload.k = picture.order;
            upload.recordId = picture.recordId;
            upload.dateText = picture.dateText;
            m_uploads.push_back(upload);
            if (!m_uploading)
                StartNextUpload();
        }
    }
}

// ---- Withdrawing the rows of failed uploads ---------------------------------------

void ImageListView::Withdraw(int imageId)
{
    if (!m_withdrawals.contains(imageId))
        m_withdrawals.append(imageId);
    SendNextWithdrawal();
}

void ImageListView::SendNextWithdrawal()
{
    if (m_withdrawingId != 0 || m_withdrawals.isEmpty())
        return;
    m_withdrawingId = m_withdrawals.first();
    HC1->InitializePost(RecordEndpoint());
    HC1->ExecuteRemoteQuery(m_phpHead + QStringLiteral("UPDATE saveimg SET del=1 WHERE ID=")
                                + QString::number(m_withdrawingId),
                            TaskWithdraw, m_withdrawingId);
}

void ImageListView::OnWithdrawReply(const QString &text, const QString &error)
{
    const int id = m_withdrawingId;
    if (id == 0)
        return;
    m_withdrawingId = 0;
    const bool again = m_withdrawAgain;
    m_withdrawAgain = false;
    if (error.isEmpty() && text == QLatin1String("updateok")) {
        m_withdrawals.removeAll(id);
        m_withdrawalsTold.removeAll(id);
        SendNextWithdrawal();
        return;
    }
    if (again)
        SendNextWithdrawal(); // a load started meanwhile and asked for it
    // Kept, and tried again at the next load; until then the row gets no
    // cell. The user is told once for each row.
    if (m_withdrawalsTold.contains(id))
        return;
    m_withdrawalsTold.append(id);
    MsgBox(QStringLiteral("未能删除服务器中上传失败的图片记录（")
               + (error.isEmpty() ? QStringLiteral("服务器未确认") : error)
               + QStringLiteral("），下次加载图片时将重试！"),
           MsgIcon::Information, QString::fromUtf8(kServerError));
}

void ImageListView::OnInsertReply(const QString &text)
{
    if (!m_uploading)
        return;
    Upload &upload = m_uploads.front();
    switch (ReplyWordOf(text)) {
    case ReplyWord::New:
        upload.newId = NewIdOf(text);
        if (upload.newId > 0) {
            const QByteArray body = MaskStoredImage(upload.bytes, MaskByteFromClock());
            HC1->InitializePost(UploadUrl(m_hostAddr, upload.dateText, upload.recordId, upload.newId));
            HC1->ExecuteRemoteQuery2(body, TaskUpload, upload.k);
            return;
        }
        break;
    default: break;
    }
    // "adderror", or a reply that names no row: nothing was stored.
    FailUpload(QString::fromUtf8(kServerAddFailed), MsgIcon::Information, QString::fromUtf8(kServerError));
}

void ImageListView::OnUploadReply(const QString &text)
{
    if (!m_uploading)
        return;
    const Upload &upload = m_uploads.front();
    if (LeadingNumber(text) != upload.bytes.size()) {
        FailUpload(QString::fromUtf8(kServerAddFailed), MsgIcon::Information, QString::fromUtf8(kServerError));
        return;
    }
    if (WriteCacheFile(CacheFilePath(upload.recordId, upload.newId), upload.bytes) != 0) {
        MsgBox(QString::fromUtf8(kCacheWriteFailed));
    } else if (upload.cell && m_shown == upload.recordId) {
        // The cell may have moved left when an earlier cell was deleted.
        const int k = PicCell.indexOf(upload.cell.data());
        if (m_entries.size() <= k)
            m_entries.resize(k + 1);
        ImageEntry &entry = m_entries[k];
        entry = ImageEntry();
        entry.ID = upload.newId;
        entry.addperson = CurrentAccount().number;
        entry.imgdate = Today();
        entry.imgname = DefaultImageName();
        entry.filelen = int(upload.bytes.size());
        SetCellInfo(k, entry);
    }
    // The capture's own source: a picture file added after it does not
    // leave the bar at "正在上传图像......".
    if (upload.source == AdditionSource::ScreenCapture && ScreenFrm && ScreenFrm->IsOpen())
        ScreenFrm->ShowMessage(QStringLiteral("已上传!"));
    emit AddImg(1);
    EndUpload();
}

// ---- Screen capture ----------------------------------------------------------------

void ImageListView::OpenCaptureBar()
{
    if (m_current.id <= 0 || m_readOnly)
        return;
    m_source = AdditionSource::ScreenCapture;
    if (!ScreenFrm) {
        ScreenFrm = new FrmFo();
        connect(ScreenFrm, &FrmFo::StartCut, this, [this] {
            QWidget *host = window();
            m_hostState = host->windowState();
            host->setWindowState((m_hostState & ~Qt::WindowActive) | Qt::WindowMinimized);
        });
        connect(ScreenFrm, &FrmFo::EndCut, this, [this] {
            QWidget *host = window();
            host->setWindowState(m_hostState);
            if (!(m_hostState & Qt::WindowMinimized))
                host->activateWindow();
        });
        connect(ScreenFrm, &FrmFo::GetScreenPicture, this, [this](const QImage &pic) {
            // A picture that arrives while the record's images load waits
            // for the end of the load.
            const int cells = ImageCount();
            const size_t waiting = m_waiting.size();
            AddPicture(pic, AdditionSource::ScreenCapture);
            if (ImageCount() > cells)
                ScreenFrm->ShowMessage(QStringLiteral("正在上传图像......"));
            else if (m_waiting.size() > waiting)
                ScreenFrm->ShowMessage(QStringLiteral("正在加载图片，加载完成后上传......"));
        });
    }
    ScreenFrm->show();
    ScreenFrm->MoveToCorner();
    ScreenFrm->raise();
    ScreenFrm->activateWindow();
}

// ---- Deleting --------------------------------------------------------------------

void ImageListView::DeleteSelectedImage()
{
    if (m_readOnly)
        return;
    const int k = m_selected;
    const int id = CellTag(k).toInt();
    if (k < 1 || k >= m_entries.size() || m_entries[k].ID != id) {
        MsgBox(QStringLiteral("出现未知错误，操作失败！"));
        return;
    }
    const ImageEntry &entry = m_entries[k];
    const int me = CurrentAccount().number;
    if (entry.addperson != me && m_current.owner != me) {
        MsgBox(QStringLiteral("只能删除自己记录中的图像或者他人记录中自己添加的图像！"), MsgIcon::Critical,
               QStringLiteral("失败"));
        return;
    }
    if (id <= 0)
        return;
    if (m_deletingId != 0) {
        // One deletion at a time; the reply must name the image it was sent for.
        MsgBox(QStringLiteral("另一张图像正在删除，请稍后再试！"));
        return;
    }
    const auto answer = MsgBox(QStringLiteral("确定要删除图像“") + entry.imgname + QStringLiteral("”吗？"),
                               MsgIcon::Information, QStringLiteral("删除图像"),
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return;
    if (m_deletingId != 0) { // another one was confirmed meanwhile
        MsgBox(QStringLiteral("另一张图像正在删除，请稍后再试！"));
        return;
    }
    m_deletingId = id;
    HC1->InitializePost(RecordEndpoint());
    HC1->ExecuteRemoteQuery(m_phpHead + QStringLiteral("UPDATE saveimg SET del=1 WHERE ID=") + QString::number(id),
                            TaskDelete, id);
}

void ImageListView::OnDeleteReply(const QString &text)
{
    const int id = m_deletingId;
    m_deletingId = 0;
    if (text == QLatin1String("updateok"))
        RemoveImageLocally(id);
    else
        MsgBox(QStringLiteral("未知错误！"));
}

void ImageListView::RemoveImageLocally(int id)
{
    int k = 1;
    while (k <= ImageCount() && CellTag(k).toInt() != id)
        ++k;
    if (k > ImageCount())
        return;
    const QString name = k < m_entries.size() ? m_entries[k].imgname : QString();
    RemoveCell(k);

    const QString path = CacheFilePath(m_current.id, id);
    if (FileExists(path)) {
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
        QFile::remove(path);
        if (FileExists(path))
            MsgBox(QStringLiteral("已删除服务器中的图像，但是删除图像本地缓存失败！用windows图片查看器仍然会看到该图像！"),
                   MsgIcon::Information);
    }
    emit DeleteImg(name, qint16(ImageCount()));
}

// ---- Viewing -------------------------------------------------------------------

void ImageListView::OpenCell(int k)
{
    if (ImageCount() == 0)
        return;
    if (k == 0)
        k = 1;
    const QString path = CellFilePath(k);
    if (m_viewer == ViewerChoice::ImageBrowser)
        MsgBox(QStringLiteral("功能还没做！"));
    else
        ShowPictureViewer(path);
}

void ImageListView::ShowBigImage()
{
    for (int k = 1; k <= ImageCount(); ++k) {
        if (k < m_entries.size() && m_entries[k].ID != 0 && !m_entries[k].failed) {
            OpenCell(k);
            return;
        }
    }
}

void ImageListView::ChoosePictureViewer()
{
    SaveSetting(QStringLiteral("medfolmenu"), QStringLiteral("0"));
    m_viewer = ViewerChoice::PictureViewer;
    OpenCell(m_selected);
}

void ImageListView::ChooseImageBrowser()
{
    FeatureNotReady();
    ChoosePictureViewer();
}
