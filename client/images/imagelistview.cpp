#include "images/imagelistview.h"

#include "app/frmprogress.h"
#include "app/msgbox.h"
#include "app/settings.h"
#include "core/recordlist.h"
#include "images/celldecoder.h"
#include "images/fittedpicture.h"
#include "images/frmfo.h"
#include "images/frmmask.h"
#include "images/imagecellrow.h"
#include "images/imagefetch.h"
#include "net/hc.h"
#include "net/recordserverlink.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Cached pictures decoded ahead of the entry the fetch loop is at.
constexpr int kDecodeAhead = 8;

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

ImageListView::ImageListView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageListView"));
    setFixedHeight(kStripHeight);

    HC1 = MakeRecordServerLink(this, &ImageListView::OnResponseSuccess, &ImageListView::OnResponseError);
    connect(HC1, &HC::ResponseSuccess2, this, &ImageListView::OnResponseSuccess2);
    connect(HC1, &HC::HCBusy, this, [this] { ReselectRememberedItem(); });
    m_fetch = new ImageFetch(HC1, this);
    connect(m_fetch, &ImageFetch::ListReceived, this, &ImageListView::OnListReceived);
    connect(m_fetch, &ImageFetch::ListFailed, this, [this](const QString &text) {
        if (m_loadState == LoadState::Listing)
            EndLoad(LoadEnd::ListFailed, text);
    });
    connect(m_fetch, &ImageFetch::ImageWritten, this, [this](int recordId) { OnImageDone(recordId, true); });
    connect(m_fetch, &ImageFetch::ImageWriteFailed, this, [this] {
        MsgBox(QString::fromUtf8(kCacheWriteFailed), MsgIcon::Critical);
        OnImageDone(0, false);
    });
    connect(m_fetch, &ImageFetch::ImageFailed, this, [this] { OnImageDone(0, false); });
    m_uploads = new UploadQueue(HC1, this);
    connect(m_uploads, &UploadQueue::Started, this, [this] { emit AddImg(0); });
    connect(m_uploads, &UploadQueue::Stored, this, &ImageListView::OnUploadStored);
    connect(m_uploads, &UploadQueue::Dropped, this, &ImageListView::OnUploadDropped);
    m_decoder = new CellDecoder(this);
    connect(m_decoder, &CellDecoder::Decoded, this, &ImageListView::OnDecoded);

    CmdCutPic = new QPushButton(QStringLiteral("屏幕截图"), this);
    CmdCutPic->setObjectName(QStringLiteral("CmdCutPic"));
    connect(CmdCutPic, &QPushButton::clicked, this, &ImageListView::OpenCaptureBar);
    CmdGetFilePic = new QPushButton(QStringLiteral("图片文件"), this);
    CmdGetFilePic->setObjectName(QStringLiteral("CmdGetFilePic"));
    connect(CmdGetFilePic, &QPushButton::clicked, this, &ImageListView::AddPictureFile);

    m_cells = std::make_unique<ImageCellRow>(this, PicCell, this, ErrorPicture());
    PicShow = m_cells->Viewport();
    HScr = m_cells->ScrollBar();
    PicContent = m_cells->Content();
    LblBack = m_cells->Frame();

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
    menuL3 = addSeparator("menuL3");
    menuPaste = addEntry("menuPaste", QStringLiteral("粘贴图片"));
    menuMaskUpload = addEntry("menuMaskUpload", QStringLiteral("遮盖后上传"));
    menuMaskCapture = addEntry("menuMaskCapture", QStringLiteral("截图后遮盖"));
    menuMaskUpload->setCheckable(true);
    menuMaskCapture->setCheckable(true);
    connect(menuPaste, &QAction::triggered, this, &ImageListView::PastePictures);
    connect(menuMaskUpload, &QAction::triggered, this, &ImageListView::SetMaskUploads);
    connect(menuMaskCapture, &QAction::triggered, this, &ImageListView::SetMaskCaptures);
    // Picture files dragged from a file manager.
    setAcceptDrops(true);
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
    Layout();
}

ImageListView::~ImageListView()
{
    // Decodes still running report nothing any more.
    m_decoder->Reset();
    if (IsLoading())
        StopProgressShow();
    // So does the masking window, whose picture is then not sent.
    if (m_maskWindow) {
        disconnect(m_maskWindow, nullptr, this, nullptr);
        delete m_maskWindow;
    }
    // The bar has no owner window; it goes with the strip, without restoring
    // a host that is being destroyed too.
    if (ScreenFrm) {
        disconnect(ScreenFrm, nullptr, this, nullptr);
        delete ScreenFrm;
    }
}

// ---- Layout and cells -----------------------------------------------------------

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
    m_cells->Layout(QRect(0, 0, qMax(0, stripWidth - side), kStripHeight));
}

QSize ImageListView::CellSize() const
{
    return m_cells->CellSize();
}

int ImageListView::SelectedCell() const
{
    return m_cells->Selected();
}

int ImageListView::ErrorCellCount() const
{
    return m_cells->ErrorCount();
}

QString ImageListView::CellTag(int k) const
{
    return m_cells->Tag(k);
}

QString ImageListView::CellFilePath(int k) const
{
    return RecordCacheFolder(m_shown) + QLatin1Char('/') + CellTag(k) + QStringLiteral(".jpg");
}

void ImageListView::AddErrorCell(int index)
{
    const int k = m_cells->AddErrorCell();
    if (index >= 1 && index < m_entries.size()) {
        m_entries[index].failed = true;
        m_cells->SetInfo(k, m_entries[index]);
    }
}

bool ImageListView::ShowCachedImage(int index)
{
    const ImageEntry &entry = m_entries[index];
    const QString path = CacheFilePath(m_current.id, entry.ID);
    const CacheFileStamp stamp = StampOf(path);
    const QImage picture = ReadFittedPicture(path, CellSize());
    if (picture.isNull())
        return false;
    // A picture just downloaded is kept as its cell's thumbnail too, so the
    // record's next view does not decode the photo again.
    WriteThumbnail(path, stamp, picture);
    m_cells->SetInfo(m_cells->Add(QPixmap::fromImage(picture)), entry);
    return true;
}

void ImageListView::RemoveCell(int k)
{
    if (k < 1 || k > ImageCount())
        return;
    RemoveThumbnail(CellFilePath(k)); // the image leaves the record: so does its cell picture
    m_cells->Remove(k);
    if (k < m_entries.size()) {
        m_entries.remove(k);
        if (m_loadState != LoadState::Idle && k < m_index)
            RenumberLoadAfterRemoval();
    }
}

void ImageListView::SelectCell(int k)
{
    m_cells->Select(k);
}

bool ImageListView::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);

    auto *mouse = static_cast<QMouseEvent *>(event);
    const int k = m_cells->IndexOf(watched);
    const bool overCell = k >= 1;
    if (!overCell && watched != PicShow && watched != PicContent)
        return QWidget::eventFilter(watched, event);

    if (type == QEvent::MouseButtonPress && overCell) {
        SelectCell(k);
    } else if (type == QEvent::MouseButtonDblClick) {
        if (overCell)
            SelectCell(k);
        OpenCell(SelectedCell());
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
    menuMaskUpload->setChecked(MaskUploads());
    menuMaskCapture->setChecked(MaskCaptures());
    menuMain->popup(globalPos);
}

void ImageListView::SetReadOnly(bool readOnly, const QString &reason)
{
    m_readOnly = readOnly;
    m_readOnlyReason = reason;
    menuPaste->setEnabled(!readOnly);
    CmdCutPic->setEnabled(!readOnly);
    CmdGetFilePic->setEnabled(!readOnly);
    menuDelImg->setEnabled(!readOnly);
}

// ---- The load's state machine ---------------------------------------------------
//
// event                                  from                    to
// GetImage, another record               Idle or a refresh load  Listing, busy indicator shown
//                                                                (Idle when no cache folder)
// GetImage during a load it started      not Idle                unchanged: the host's list
//                                                                re-selects the loading record
// Refresh                                any                     Listing, indicator as it was
// ReSetImageList                         any                     Idle
// image list: no images                  Listing                 Idle (GetNoResult)
// image list                             Listing                 the fetch loop
// image list query failed                Listing                 Idle (its message)
// image written or failed                Fetching                the fetch loop
// the awaited cached picture decoded     Decoding                the fetch loop
// the fetch loop: entry to download      -                       Fetching
// the fetch loop: decode not in yet      -                       Decoding
// the fetch loop: past the last entry    -                       Idle (LoadImageComplete)
//
// Entering Listing sends the image list query and entering Fetching the
// request for the entry at m_index, so that the state always names what the
// load waits for. A load replaced by another is abandoned first: its late
// replies and decodes report nothing. Whenever the strip goes Idle, pictures
// delivered during the load are added.

void ImageListView::SetLoadState(LoadState next)
{
    m_loadState = next;
    switch (next) {
    case LoadState::Idle:
        m_busyShown = false;
        break;
    case LoadState::Listing:
        // Rows of failed uploads that could not be withdrawn before: try
        // again, after the attempt on its way if there is one.
        m_uploads->RetryWithdrawals();
        m_fetch->RequestList(
            RecordEndpoint(),
            m_phpHead + QStringLiteral("SELECT ID,imgname,imgdate,filelen,addperson FROM saveimg WHERE personID=")
                + QString::number(m_current.id) + QStringLiteral(" AND del=0 ORDER BY imgorder"),
            0);
        break;
    case LoadState::Fetching: {
        const ImageEntry &entry = m_entries[m_index];
        m_fetch->RequestImage(ImageUrl(m_hostAddr, m_current.dateText, m_current.id, entry.ID), m_current.id, entry.ID);
        break;
    }
    case LoadState::Decoding:
        break; // goes on when the picture is in
    }
}

void ImageListView::Init(const QString &hostAddr, const QString &phpFile, const QString &phpHead)
{
    m_hostAddr = hostAddr;
    m_phpFile = phpFile;
    m_phpHead = phpHead;
    m_uploads->Init(hostAddr, RecordEndpoint(), phpHead);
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
    if (IsLoading()) {
        ReselectRememberedItem();
        return;
    }

    StartProgressShow(64, 50);
    m_busyShown = true;
    m_entries = {ImageEntry()};
    m_current.id = id;
    m_current.dateText = RecordDateText(item->text(ColDate));
    m_current.owner = item->text(ColAddNum).toInt();
    m_list = ListViewX;
    m_rememberedId = id;
    m_cells->RemoveAll();
    AbandonLoad();
    if (MakeRecordCacheFolder(id) != 0) {
        // Nothing could be cached for this record: the load ends here.
        EndLoad(LoadEnd::NoCacheFolder);
        return;
    }
    SetLoadState(LoadState::Listing);
    AddWaitingPictures(); // those of another record go to it now
}

void ImageListView::Refresh()
{
    if (m_current.id <= 0)
        return;
    QDir folder(RecordCacheFolder(m_current.id));
    const QStringList files = folder.entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System);
    // A read-only file is not deleted; then nothing is, and nothing reloads.
    bool deleted = true;
    for (const QString &name : files)
        deleted = deleted && !IsReadOnlyFile(folder.filePath(name));
    for (const QString &name : files)
        deleted = deleted && QFile::remove(folder.filePath(name));
    RemoveOrphanThumbnails(folder.path());
    if (!deleted) {
        MsgBox(QStringLiteral("有文件只读！"), MsgIcon::Critical, QStringLiteral("刷新失败"));
        return;
    }
    m_cells->RemoveAll();
    m_entries = {ImageEntry()};
    // The refresh neither starts the busy indicator nor marks the strip as
    // loading; a load it replaces keeps its indicator until it ends.
    AbandonLoad();
    SetLoadState(LoadState::Listing);
}

void ImageListView::ReSetImageList()
{
    AbandonLoad();
    m_cells->RemoveAll();
    m_current = CurrentRecordInfo();
    m_shown = 0;
    m_entries = {ImageEntry()};
    m_index = 0;
    m_list.clear();
    m_rememberedId = 0;
    EndLoad(LoadEnd::Abandoned); // no record now: each waiting picture goes to its own
}

void ImageListView::AbandonLoad()
{
    m_fetch->NewLoad();
    ++m_generation;
    m_decoder->Reset(); // decodes not started yet are dropped
    m_decodedAhead = 0;
}

void ImageListView::EndLoad(LoadEnd end, const QString &text)
{
    const bool busyShown = m_busyShown;
    SetLoadState(LoadState::Idle);
    // A load that ran to its end stops the indicator as every load does; an
    // abandoned one only when it had started it.
    if (end != LoadEnd::Abandoned || busyShown)
        StopProgressShow();
    switch (end) {
    case LoadEnd::Complete:
        emit LoadImageComplete(ImageCount(), ErrorCellCount());
        break;
    case LoadEnd::NoResult:
        emit GetNoResult();
        break;
    case LoadEnd::ListFailed:
        MsgBox(text);
        break;
    case LoadEnd::NoCacheFolder:
        MsgBox(QString::fromUtf8(kCacheWriteFailed), MsgIcon::Critical);
        break;
    case LoadEnd::Abandoned:
        break;
    }
    AddWaitingPictures();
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
    if (m_loadState != LoadState::Listing)
        return;
    m_entries = ReadImageEntries(text);
    // A row whose upload failed and which is not marked deleted yet holds
    // no image: it gets no cell.
    const int rows = int(m_entries.size()) - 1;
    for (int k = rows; k >= 1; --k) {
        if (m_uploads->IsWithdrawing(m_entries[k].ID))
            m_entries.remove(k);
    }
    if (text == QLatin1String("noresult") || (rows > 0 && m_entries.size() == 1)) {
        EndLoad(LoadEnd::NoResult);
        return;
    }
    m_decoder->Reset(int(m_entries.size()));
    m_decodedAhead = 0;
    const int generation = m_generation;
    emit GetImageList(m_shown, 0, int(m_entries.size()) - 1);
    if (generation != m_generation)
        return; // the host started another load meanwhile
    m_index = 1;
    RunFetchLoop();
}

void ImageListView::RunFetchLoop()
{
    const int count = int(m_entries.size()) - 1;
    while (m_index <= count) {
        const ImageEntry &entry = m_entries[m_index];
        const QString path = CacheFilePath(m_current.id, entry.ID);
        if (CacheFileMatches(path, entry.filelen)) {
            DecodeAhead();
            if (!m_decoder->IsStarted(m_index))
                m_decoder->Start(m_index, path, CellSize()); // cached since the look-ahead passed it
            if (!m_decoder->IsDone(m_index)) {
                SetLoadState(LoadState::Decoding);
                return;
            }
            const QImage picture = m_decoder->Take(m_index);
            if (!picture.isNull()) {
                m_cells->SetInfo(m_cells->Add(QPixmap::fromImage(picture)), entry);
                ++m_index;
                continue;
            }
        }
        SetLoadState(LoadState::Fetching);
        return;
    }
    EndLoad(LoadEnd::Complete);
}

void ImageListView::DecodeAhead()
{
    // Decoding is the costly part of showing a cached image; the workers
    // read the next cached pictures while the loop adds cells in order.
    const int last = qMin(int(m_entries.size()) - 1, m_index + kDecodeAhead);
    for (int i = qMax(m_index, m_decodedAhead + 1); i <= last; ++i) {
        m_decodedAhead = i;
        const QString path = CacheFilePath(m_current.id, m_entries[i].ID);
        if (CacheFileMatches(path, m_entries[i].filelen))
            m_decoder->Start(i, path, CellSize());
    }
}

void ImageListView::OnDecoded(int index)
{
    if (m_loadState == LoadState::Decoding && index == m_index)
        RunFetchLoop();
}

void ImageListView::OnImageDone(int recordId, bool written)
{
    // Written: shown from the cache file it now has, unless that does not
    // load as a picture. Not written or failed: an error cell.
    const ImageEntry &entry = m_entries[m_index];
    if (!written || recordId != m_current.id
        || !(CacheFileMatches(CacheFilePath(recordId, entry.ID), entry.filelen) && ShowCachedImage(m_index)))
        AddErrorCell(m_index);
    ++m_index;
    RunFetchLoop();
}

void ImageListView::RenumberLoadAfterRemoval()
{
    // The entries after the removed one moved down by one: so does the
    // loop's position, and pictures decoded under the old numbers are read
    // again. A loop waiting for a decode goes on at the next turn.
    --m_index;
    ++m_generation;
    m_decoder->Reset(int(m_entries.size()));
    m_decodedAhead = m_index - 1;
    if (m_loadState == LoadState::Decoding) {
        const int generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation && m_loadState == LoadState::Decoding)
                RunFetchLoop();
        });
    }
}

// ---- Multiplexer events -------------------------------------------------------

void ImageListView::OnResponseSuccess(const QString &text, int TaskId, int extId)
{
    Q_UNUSED(extId);
    m_shown = m_current.id;
    switch (TaskId) {
    case ImageFetch::TaskList:
        m_fetch->HandleText(text, TaskId);
        break;
    case UploadQueue::TaskInsert:
    case UploadQueue::TaskUpload:
    case UploadQueue::TaskWithdraw:
        m_uploads->HandleText(text, TaskId);
        break;
    case TaskDelete:
        OnDeleteReply(text);
        break;
    default:
        break;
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
    case ImageFetch::TaskImage:
        m_fetch->HandleError(text, TaskId);
        break;
    case UploadQueue::TaskInsert:
    case UploadQueue::TaskUpload:
    case UploadQueue::TaskWithdraw:
        m_uploads->HandleError(text, TaskId);
        break;
    case TaskDelete:
        m_deletingId = 0;
        MsgBox(text);
        break;
    default:
        break;
    }
}
