// The image strip under the main window's record list: the images of the
// selected record as a horizontal row of upright cells, loaded through the
// local cache one at a time as they arrive. It adds pictures from files and
// uploads them, deletes an image, refreshes a record's cache and opens an
// image in the picture viewer. It reports to its host through events only.
// Pictures also come in pasted, dropped from a file manager or several files
// at a time, and may pass through the masking window (FrmMask) first.
//
// A load of a record's images runs through the states of LoadState, changed
// in one place (imagelistview.cpp, with the strip's construction); the
// user's actions on the images are in imagelistview_actions.cpp. The cells
// are kept by ImageCellRow, the uploads by UploadQueue and the read-ahead of
// cached pictures by CellDecoder.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <deque>
#include <memory>

#include "images/imagecache.h"
#include "images/uploadqueue.h"

class CellDecoder;
class FrmFo;
class FrmMask;
class HC;
class ImageCellRow;
class ImageFetch;
class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QScrollBar;
class QTreeWidget;

class ImageListView : public QWidget
{
    Q_OBJECT

public:
    enum class ViewerChoice { PictureViewer, ImageBrowser };
    enum class AdditionSource { PictureFile, ScreenCapture };

    // Where the load of the current record's images stands.
    enum class LoadState {
        Idle,     // no load runs
        Listing,  // the image list query is on its way
        Fetching, // the fetch loop waits for an image from the server
        Decoding, // the fetch loop waits for a cached picture being decoded
    };

    // Height of the strip: 2000 twips at 96 dots per inch.
    static constexpr int kStripHeight = 133;

    explicit ImageListView(QWidget *parent = nullptr);
    ~ImageListView() override;

    // Record-server base address, record script name and query token.
    void Init(const QString &hostAddr, const QString &phpFile, const QString &phpHead);
    // Loads the images of the record selected in the host's record list.
    void GetImage(QTreeWidget *ListViewX);
    // Empties the strip and forgets the record; a running load is abandoned.
    void ReSetImageList();
    // Opens the first image that did not fail in the picture viewer.
    void ShowBigImage();
    // Cells now in the strip: loaded, error and newly added ones.
    int ImageCount() const { return int(PicCell.size()) - 1; }

    // Guests: the two add buttons, "粘贴图片" and the deletion are disabled;
    // a paste or a drop is refused with `reason` (a text of its own when
    // empty).
    void SetReadOnly(bool readOnly, const QString &reason = QString());
    bool IsReadOnly() const { return m_readOnly; }

    // Adds the picture as a new cell of the current record, scrolls it into
    // view and uploads it. Nothing happens without a current record. While
    // the record's images are still loading the picture is kept and added
    // when the load has ended.
    void AddPicture(const QImage &picture, AdditionSource source);

    // The two add buttons and the pop-up menu entries, as the user starts them.
    // "图片文件": one or more files, added in the order the dialog gives.
    void AddPictureFile();
    // Ctrl+V and "粘贴图片": the picture files named on the clipboard (paths
    // or file:// addresses, in order), else the picture on it. Without a
    // current record, for a guest, or with nothing of the kind on the
    // clipboard the user is told and nothing is sent.
    void PastePictures();
    // Loads picture files and adds them in the order given; files that do
    // not load are named in one message, the others are added.
    void AddPictureFiles(const QStringList &paths);
    // The local picture files among the data's addresses (and, with
    // plainText, among its lines of text), in order. Empty unless every
    // line of text names a file.
    static QStringList PictureFilesIn(const QMimeData *data, bool plainText);
    // True for a name ending in a picture format the file dialog offers.
    static bool IsPictureFileName(const QString &path);

    // Masking before upload. Files, pastes and drops open the masking
    // window first while "遮盖后上传" is checked (setting "maskupload",
    // off by default); captures while "截图后遮盖" is (setting
    // "maskcapture", on by default). Several pictures are masked one after
    // another; cancelling one skips that picture only.
    bool MaskUploads() const;
    void SetMaskUploads(bool on);
    bool MaskCaptures() const;
    void SetMaskCaptures(bool on);
    // The masking window now open, and the pictures still to be masked
    // after it.
    FrmMask *MaskWindow() const;
    int PicturesToMask() const { return int(m_toMask.size()); }
    // "屏幕截图": opens the capture bar for the current record; the host
    // window is minimised until the bar closes.
    void OpenCaptureBar();
    void Refresh();
    void DeleteSelectedImage();
    void ChoosePictureViewer();
    void ChooseImageBrowser();
    // Opens cell k (0: the selected cell, the first one when none is).
    void OpenCell(int k);
    // Presses cell k, as a mouse button does.
    void SelectCell(int k);

    // State, for the host and for tests.
    int CurrentRecord() const { return m_current.id; }
    QString CurrentRecordDate() const { return m_current.dateText; }
    int CurrentOwner() const { return m_current.owner; }
    int ShownRecord() const { return m_shown; }
    LoadState CurrentLoadState() const { return m_loadState; }
    // A load started by selecting a record runs (with the busy indicator);
    // selecting another record then only re-selects the one being loaded.
    bool IsLoading() const { return m_loadState != LoadState::Idle && m_busyShown; }
    int SelectedCell() const;
    int ErrorCellCount() const;
    // Entry 0 is the always-empty entry; entries 1..n match cells 1..n.
    const QVector<ImageEntry> &Entries() const { return m_entries; }
    ViewerChoice Viewer() const { return m_viewer; }
    AdditionSource Source() const { return m_source; }
    QSize CellSize() const;
    // Tag of cell k: the image ID as decimal text, empty until known.
    QString CellTag(int k) const;
    // The file that opening cell k shows.
    QString CellFilePath(int k) const;
    // Additions whose upload has not ended yet (the running one included).
    int PendingUploads() const { return m_uploads->Pending(); }
    // Pictures delivered during a load, to be added when it has ended.
    int WaitingPictures() const { return int(m_waiting.size()); }
    // Rows of failed uploads not yet marked deleted on the server.
    QList<int> PendingWithdrawals() const { return m_uploads->PendingWithdrawals(); }

    // Controls.
    QPushButton *CmdCutPic = nullptr;
    QPushButton *CmdGetFilePic = nullptr;
    QWidget *PicShow = nullptr;
    QScrollBar *HScr = nullptr;
    QWidget *PicContent = nullptr;
    QVector<QLabel *> PicCell; // 0 is the hidden template
    QLabel *LblBack = nullptr; // the selection frame behind the selected cell
    QLabel *ImgErr = nullptr;  // hidden: the error picture
    HC *HC1 = nullptr;
    QMenu *menuMain = nullptr;
    QPointer<FrmFo> ScreenFrm; // the capture bar, once opened
    QAction *menuWinzhaopian = nullptr;
    QAction *menuMedfol = nullptr;
    QAction *menuL1 = nullptr;
    QAction *menuRefresh = nullptr;
    QAction *menuL2 = nullptr;
    QAction *menuDelImg = nullptr;
    QAction *menuL3 = nullptr;
    QAction *menuPaste = nullptr;       // "粘贴图片"
    QAction *menuMaskUpload = nullptr;  // "遮盖后上传", checkable
    QAction *menuMaskCapture = nullptr; // "截图后遮盖", checkable

    // The error picture: black, 111 x 134, "ERROR" in red across its middle.
    static QImage ErrorPicture();

signals:
    void GetNoResult();
    void GetImageList(int personID, int itemIndex, int imgCount);
    void LoadImageComplete(int imgCount, int errImgCount);
    // 0: an upload starts; 1: it has been stored; 2: it ended without being
    // stored (the user has been told).
    void AddImg(qint16 nState);
    void DeleteImg(const QString &imgName, qint16 resImg);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct CurrentRecordInfo
    {
        int id = 0;
        QString dateText;
        int owner = 0;
    };

    // A picture delivered while the record's images were loading.
    struct Waiting
    {
        QImage picture;
        AdditionSource source = AdditionSource::PictureFile;
        int recordId = 0;
        QString dateText;
        int order = 0; // its place among the record's images
    };

    // A picture waiting for the masking window, with the record it was
    // added to.
    struct ToMask
    {
        QImage picture;
        AdditionSource source = AdditionSource::PictureFile;
        int recordId = 0;
        QString dateText;
        int order = 0; // its place among the record's images
    };

    // Task number of HC1 for a deletion; the list (1) and one image (2) are
    // ImageFetch's, the insert (3), the bytes (4) and the withdrawal (7) of a
    // failed upload UploadQueue's.
    static constexpr qint16 TaskDelete = 6;
    static constexpr char kCacheWriteFailed[] = "写入缓存文件失败！请确保软件所在目录可写入";

    // How a load ended, which decides what the host and the user are told.
    enum class LoadEnd {
        Complete,      // every entry has its cell: LoadImageComplete
        NoResult,      // the record has no images: GetNoResult
        ListFailed,    // the list query failed: its message
        NoCacheFolder, // the record's cache folder cannot be made: the cache message
        Abandoned,     // the strip was reset: nothing
    };

    void Layout();
    void ShowMenu(bool overCell, const QPoint &globalPos);
    void ReselectRememberedItem();
    QString RecordEndpoint() const;
    void AddErrorCell(int index);
    bool ShowCachedImage(int index);
    void RemoveCell(int k);

    // The load's state machine.
    void SetLoadState(LoadState next);
    // Starts a load of the current record, abandoning the running one.
    void StartLoad(bool showBusy);
    // Abandons the running load: its late replies and decodes report nothing.
    void AbandonLoad();
    void RunFetchLoop();
    void EndLoad(LoadEnd end, const QString &text = QString());
    void DecodeAhead();
    void OnDecoded(int index);
    void OnListReceived(const QString &text);
    void OnImageDone(int recordId, bool written);
    void RenumberLoadAfterRemoval();

    // Adds the waiting pictures of the current record once no load runs;
    // those of another record are uploaded to it without a cell.
    void AddWaitingPictures();
    // Paste and drop: false, after telling the user, when nothing may be
    // added now.
    bool MayAddPictures();
    // Adds the pictures, through the masking window when mask is set.
    void OfferPictures(const QList<QImage> &pictures, AdditionSource source, bool mask);
    // The place the next picture added to the record will take.
    int NextOrder(int recordId) const;
    void ShowNextMask();
    void OnMasked(const ToMask &item, const QImage &masked);
    // A capture's picture, masked or not: added and the bar told.
    void AddCapture(const QImage &picture);
    void OnUploadStored(const UploadQueue::Upload &upload);
    void OnUploadDropped(const UploadQueue::Upload &upload);
    void OnDeleteReply(const QString &text);
    void RemoveImageLocally(int id);

    void OnResponseSuccess(const QString &text, int TaskId, int extId);
    void OnResponseSuccess2(const QByteArray &bytes, int TaskId, int extId, int OwnerID);
    void OnResponseError(const QString &text, int TaskId, int extId);

    std::unique_ptr<ImageCellRow> m_cells;
    ImageFetch *m_fetch = nullptr;
    UploadQueue *m_uploads = nullptr;
    CellDecoder *m_decoder = nullptr; // decodes cached pictures ahead of the fetch loop
    QString m_hostAddr;
    QString m_phpFile;
    QString m_phpHead;
    CurrentRecordInfo m_current;
    int m_shown = 0;
    LoadState m_loadState = LoadState::Idle;
    bool m_busyShown = false; // the running load was started by selecting a record
    QVector<ImageEntry> m_entries{ImageEntry()};
    int m_index = 0;              // the entry the fetch loop is at
    int m_decodedAhead = 0;       // last entry number whose decode was considered
    int m_generation = 0;         // of the load; bumped whenever one is abandoned
    QPointer<QTreeWidget> m_list; // the host's record list and the remembered row
    int m_rememberedId = 0;
    ViewerChoice m_viewer = ViewerChoice::PictureViewer;
    AdditionSource m_source = AdditionSource::PictureFile;
    bool m_readOnly = false;
    QString m_readOnlyReason;
    std::deque<ToMask> m_toMask;    // pictures waiting for the masking window
    QPointer<FrmMask> m_maskWindow; // the one open
    int m_maskCount = 0;            // pictures in the current series, for "第 i 张，共 n 张"
    int m_maskDone = 0;
    std::deque<Waiting> m_waiting; // pictures delivered during a load
    int m_deletingId = 0;          // the image whose deletion is on its way
    Qt::WindowStates m_hostState;  // the host window's state while the capture bar is open
};
