// The image strip's actions on the current record's images, as the user
// starts them: adding pictures from files, the clipboard, a drop or the
// capture bar, masking them first where the user wants (and what becomes of
// a cell when its upload ends), deleting an image and opening one in the
// viewer. The strip's construction, cells and load are in
// imagelistview.cpp.
#include "images/imagelistview.h"

#include "app/appglobals.h"
#include "app/desktop.h"
#include "app/msgbox.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "images/fittedpicture.h"
#include "images/frmfo.h"
#include "images/frmmask.h"
#include "images/imagecellrow.h"
#include "images/modcommondlg.h"
#include "net/hc.h"

#include <QClipboard>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

QString Today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

const char kLoadFailed[] = "加载图片文件失败！";
const char kNoRecord[] = "请先在列表中选择一条记录，再添加图片！";
const char kGuestRefused[] = "访客账号只能查看记录，不能添加图片";
const char kNothingToPaste[] = "剪贴板中没有图片或图片文件！";

// Settings of masking before upload.
const char kMaskUploadKey[] = "maskupload";
const char kMaskCaptureKey[] = "maskcapture";

// A line of pasted text as a local path: an absolute path or a file://
// address; empty otherwise.
QString LocalPathOf(const QString &line)
{
    const QString text = line.trimmed();
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return QFileInfo(text).isAbsolute() ? text : QString();
}

} // namespace

// ---- Adding pictures -------------------------------------------------------------

void ImageListView::AddPictureFile()
{
    if (m_current.id <= 0 || m_readOnly)
        return;
    m_source = AdditionSource::PictureFile;
    const QStringList paths =
        ModCommonDlg::ShowFilesDialog(window(), QStringLiteral("open"), QStringLiteral("选择图片文件"), QString(),
                                      ModCommonDlg::PictureFileFilter(QStringLiteral("图片文件（JPEG,BMP")));
    if (paths.isEmpty())
        return;
    AddPictureFiles(paths);
}

void ImageListView::AddPictureFiles(const QStringList &paths)
{
    if (m_current.id <= 0 || m_readOnly)
        return;
    m_source = AdditionSource::PictureFile;
    QList<QImage> pictures;
    QStringList failed;
    for (const QString &path : paths) {
        const QImage picture(path);
        if (picture.isNull())
            failed << QFileInfo(path).fileName();
        else
            pictures << picture;
    }
    // The others are added all the same; the user learns which did not load.
    if (!failed.isEmpty())
        MsgBox(paths.size() == 1 ? QString::fromUtf8(kLoadFailed)
                                 : QString::fromUtf8(kLoadFailed) + u'\n' + failed.join(u'\n'));
    OfferPictures(pictures, AdditionSource::PictureFile, MaskUploads());
}

bool ImageListView::IsPictureFileName(const QString &path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix);
}

QStringList ImageListView::PictureFilesIn(const QMimeData *data, bool plainText)
{
    QStringList paths;
    if (!data)
        return paths;
    if (data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
    } else if (plainText && data->hasText()) {
        // Only a text that is nothing but file names: a stray path inside
        // other copied text is not a request to upload it.
        for (const QString &line : data->text().split(u'\n', Qt::SkipEmptyParts)) {
            if (line.trimmed().isEmpty())
                continue;
            const QString path = LocalPathOf(line);
            if (path.isEmpty())
                return {};
            paths << path;
        }
    }
    QStringList pictures;
    for (const QString &path : std::as_const(paths)) {
        if (IsPictureFileName(path))
            pictures << path;
    }
    return pictures;
}

bool ImageListView::MayAddPictures()
{
    if (m_current.id <= 0) {
        MsgBox(QString::fromUtf8(kNoRecord));
        return false;
    }
    if (m_readOnly) {
        MsgBox(m_readOnlyReason.isEmpty() ? QString::fromUtf8(kGuestRefused) : m_readOnlyReason, MsgIcon::Information);
        return false;
    }
    return true;
}

void ImageListView::PastePictures()
{
    if (!MayAddPictures())
        return;
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    // Files first: they are the pictures at their full size, where a
    // program copying files may add only a small preview as picture data.
    const QStringList files = PictureFilesIn(clip, true);
    if (!files.isEmpty()) {
        AddPictureFiles(files);
        return;
    }
    const QImage picture = clip && clip->hasImage() ? qvariant_cast<QImage>(clip->imageData()) : QImage();
    if (picture.isNull()) {
        MsgBox(QString::fromUtf8(kNothingToPaste));
        return;
    }
    m_source = AdditionSource::PictureFile;
    OfferPictures({picture}, AdditionSource::PictureFile, MaskUploads());
}

// ---- Dropping picture files ---------------------------------------------------------

void ImageListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!PictureFilesIn(event->mimeData(), false).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ImageListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!PictureFilesIn(event->mimeData(), false).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ImageListView::dropEvent(QDropEvent *event)
{
    const QStringList files = PictureFilesIn(event->mimeData(), false);
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Told after the drop has ended: the file manager is not kept waiting
    // on a message box.
    QTimer::singleShot(0, this, [this, files] {
        if (MayAddPictures())
            AddPictureFiles(files);
    });
}

// ---- Masking before upload ---------------------------------------------------------

FrmMask *ImageListView::MaskWindow() const
{
    return m_maskWindow.data();
}

bool ImageListView::MaskUploads() const
{
    return GetSetting(QString::fromLatin1(kMaskUploadKey), QStringLiteral("0")).toString() == QLatin1String("1");
}

void ImageListView::SetMaskUploads(bool on)
{
    SaveSetting(QString::fromLatin1(kMaskUploadKey), on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool ImageListView::MaskCaptures() const
{
    return GetSetting(QString::fromLatin1(kMaskCaptureKey), QStringLiteral("1")).toString() != QLatin1String("0");
}

void ImageListView::SetMaskCaptures(bool on)
{
    SaveSetting(QString::fromLatin1(kMaskCaptureKey), on ? QStringLiteral("1") : QStringLiteral("0"));
}

int ImageListView::NextOrder(int recordId) const
{
    int order = qMax(ImageCount(), int(m_entries.size()) - 1) + 1;
    for (const Waiting &waiting : m_waiting)
        order += waiting.recordId == recordId ? 1 : 0;
    for (const ToMask &item : m_toMask)
        order += item.recordId == recordId ? 1 : 0;
    return order;
}

void ImageListView::OfferPictures(const QList<QImage> &pictures, AdditionSource source, bool mask)
{
    if (!mask) {
        for (const QImage &picture : pictures)
            AddPicture(picture, source);
        return;
    }
    if (m_toMask.empty() && !m_maskWindow)
        m_maskCount = m_maskDone = 0; // a new series
    for (const QImage &picture : pictures) {
        m_toMask.push_back(ToMask{picture, source, m_current.id, m_current.dateText, NextOrder(m_current.id)});
        ++m_maskCount;
    }
    ShowNextMask();
}

void ImageListView::ShowNextMask()
{
    if (m_maskWindow || m_toMask.empty())
        return;
    const ToMask item = m_toMask.front();
    m_toMask.pop_front();
    auto *mask = new FrmMask(item.picture);
    m_maskWindow = mask;
    ++m_maskDone;
    if (m_maskCount > 1)
        mask->SetProgressText(QStringLiteral("第%1张，共%2张").arg(m_maskDone).arg(m_maskCount));
    connect(mask, &FrmMask::Sent, this, [this, item](const QImage &masked) { OnMasked(item, masked); });
    connect(mask, &FrmMask::Cancelled, this, [this, item] {
        if (item.source == AdditionSource::ScreenCapture && ScreenFrm && ScreenFrm->IsOpen())
            ScreenFrm->ShowMessage(QStringLiteral("已取消，未上传"));
    });
    connect(mask, &QDialog::finished, this, [this, mask] {
        mask->deleteLater();
        if (m_maskWindow == mask)
            m_maskWindow = nullptr;
        ShowNextMask(); // the next picture of the series
    });
    mask->show();
    mask->raise();
    mask->activateWindow();
}

void ImageListView::OnMasked(const ToMask &item, const QImage &masked)
{
    if (item.recordId == m_current.id) {
        if (item.source == AdditionSource::ScreenCapture)
            AddCapture(masked);
        else
            AddPicture(masked, item.source);
        return;
    }
    // The strip has moved to another record meanwhile: the picture still
    // goes to the record it was added to, without a cell here.
    m_waiting.push_back(Waiting{masked, item.source, item.recordId, item.dateText, item.order});
    if (m_loadState == LoadState::Idle)
        AddWaitingPictures();
}

void ImageListView::AddCapture(const QImage &pic)
{
    // A picture that arrives while the record's images load waits for the
    // end of the load.
    const int cells = ImageCount();
    const size_t waiting = m_waiting.size();
    AddPicture(pic, AdditionSource::ScreenCapture);
    if (!ScreenFrm)
        return;
    if (ImageCount() > cells)
        ScreenFrm->ShowMessage(QStringLiteral("正在上传图像......"));
    else if (m_waiting.size() > waiting)
        ScreenFrm->ShowMessage(QStringLiteral("正在加载图片，加载完成后上传......"));
}

void ImageListView::AddPicture(const QImage &picture, AdditionSource source)
{
    if (m_current.id <= 0 || m_readOnly || picture.isNull())
        return;
    m_source = source;
    if (m_loadState != LoadState::Idle) {
        // While the record's images load, cells are made in the order of its
        // image list: the picture waits for the end of the load.
        int order = qMax(ImageCount(), int(m_entries.size()) - 1) + 1;
        for (const Waiting &waiting : m_waiting)
            order += waiting.recordId == m_current.id ? 1 : 0;
        m_waiting.push_back(Waiting{picture, source, m_current.id, m_current.dateText, order});
        return;
    }
    const int k = m_cells->Add(QPixmap::fromImage(FittedPicture(picture, CellSize())));
    m_cells->ScrollToEnd();

    UploadQueue::Upload upload;
    upload.picture = picture;
    upload.capture = source == AdditionSource::ScreenCapture;
    upload.cell = PicCell[k];
    upload.k = k;
    upload.recordId = m_current.id;
    upload.dateText = m_current.dateText;
    m_uploads->Add(upload);
}

void ImageListView::AddWaitingPictures()
{
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting &picture : waiting) {
        if (picture.recordId == m_current.id && m_loadState != LoadState::Idle) {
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
            UploadQueue::Upload upload;
            upload.picture = picture.picture;
            upload.capture = picture.source == AdditionSource::ScreenCapture;
            upload.k = picture.order;
            upload.recordId = picture.recordId;
            upload.dateText = picture.dateText;
            m_uploads->Add(upload);
        }
    }
}

void ImageListView::OnUploadStored(const UploadQueue::Upload &upload)
{
    if (WriteCacheFile(CacheFilePath(upload.recordId, upload.newId), upload.bytes) != 0) {
        MsgBox(QString::fromUtf8(kCacheWriteFailed));
    } else if (upload.cell && m_shown == upload.recordId) {
        // The cell may have moved left when an earlier cell was deleted.
        const int k = m_cells->IndexOf(upload.cell.data());
        if (k >= 1) {
            if (m_entries.size() <= k)
                m_entries.resize(k + 1);
            ImageEntry &entry = m_entries[k];
            entry = ImageEntry();
            entry.ID = upload.newId;
            entry.addperson = CurrentAccount().number;
            entry.imgdate = Today();
            entry.imgname = DefaultImageName();
            entry.filelen = int(upload.bytes.size());
            m_cells->SetInfo(k, entry);
        }
    }
    // The capture's own source: a picture file added after it does not
    // leave the bar at "正在上传图像......".
    if (upload.capture && ScreenFrm && ScreenFrm->IsOpen())
        ScreenFrm->ShowMessage(QStringLiteral("已上传!"));
    emit AddImg(1);
}

void ImageListView::OnUploadDropped(const UploadQueue::Upload &upload)
{
    // The picture is not attached: no cell stands for it.
    if (upload.cell) {
        const int k = m_cells->IndexOf(upload.cell.data());
        if (k >= 1)
            RemoveCell(k);
    }
    emit AddImg(2);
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
            // A capture shows whatever was on the screen: by default the
            // user covers what must not be kept before it is sent.
            if (!MaskCaptures() || m_current.id <= 0 || m_readOnly) {
                AddCapture(pic);
                return;
            }
            ScreenFrm->ShowMessage(QStringLiteral("遮盖后上传......"));
            OfferPictures({pic}, AdditionSource::ScreenCapture, true);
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
    const int k = SelectedCell();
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
    const auto answer =
        MsgBox(QStringLiteral("确定要删除图像“") + entry.imgname + QStringLiteral("”吗？"), MsgIcon::Information,
               QStringLiteral("删除图像"), QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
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
            MsgBox(
                QStringLiteral("已删除服务器中的图像，但是删除图像本地缓存失败！用windows图片查看器仍然会看到该图像！"),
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
    OpenCell(SelectedCell());
}

void ImageListView::ChooseImageBrowser()
{
    FeatureNotReady();
    ChoosePictureViewer();
}
