// The image strip's actions on the current record's images, as the user
// starts them: adding a picture from a file or the capture bar (and what
// becomes of its cell when the upload ends), deleting an image and opening
// one in the viewer. The strip's construction, cells and load are in
// imagelistview.cpp.
#include "images/imagelistview.h"

#include "app/appglobals.h"
#include "app/desktop.h"
#include "app/msgbox.h"
#include "app/settings.h"
#include "app/sharedstate.h"
#include "images/fittedpicture.h"
#include "images/frmfo.h"
#include "images/imagecellrow.h"
#include "images/modcommondlg.h"
#include "net/hc.h"

#include <QDate>
#include <QFile>
#include <QLabel>

namespace {

QString Today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

// ---- Adding pictures -------------------------------------------------------------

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
