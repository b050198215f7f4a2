// The image strip under the main window's record list: the images of the
// selected record as a horizontal row of upright cells, loaded through the
// local cache one at a time as they arrive. It adds pictures from files and
// uploads them, deletes an image, refreshes a record's cache and opens an
// image in the picture viewer. It reports to its host through events only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QVector>
#include <QWidget>

#include <deque>

#include "app/msgbox.h"
#include "images/imagecache.h"

class FrmFo;
class HC;
class ImageFetch;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QTreeWidget;

class ImageListView : public QWidget
{
    Q_OBJECT

public:
    enum class ViewerChoice { PictureViewer, ImageBrowser };
    enum class AdditionSource { PictureFile, ScreenCapture };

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

    // Guests: the two add buttons and the deletion are disabled.
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_readOnly; }

    // Adds the picture as a new cell of the current record, scrolls it into
    // view and uploads it. Nothing happens without a current record. While
    // the record's images are still loading the picture is kept and added
    // when the load has ended.
    void AddPicture(const QImage &picture, AdditionSource source);

    // The two add buttons and the pop-up menu entries, as the user starts them.
    void AddPictureFile();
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
    bool IsLoading() const { return m_loading; }
    int SelectedCell() const { return m_selected; }
    int ErrorCellCount() const { return m_errorCells; }
    // Entry 0 is the always-empty entry; entries 1..n match cells 1..n.
    const QVector<ImageEntry> &Entries() const { return m_entries; }
    ViewerChoice Viewer() const { return m_viewer; }
    AdditionSource Source() const { return m_source; }
    QSize CellSize() const { return m_cellSize; }
    // Tag of cell k: the image ID as decimal text, empty until known.
    QString CellTag(int k) const;
    // The file that opening cell k shows.
    QString CellFilePath(int k) const;
    // Additions whose upload has not ended yet (the running one included).
    int PendingUploads() const { return int(m_uploads.size()); }
    // Pictures delivered during a load, to be added when it has ended.
    int WaitingPictures() const { return int(m_waiting.size()); }
    // Rows of failed uploads not yet marked deleted on the server.
    QList<int> PendingWithdrawals() const { return m_withdrawals; }

    // Controls.
    QPushButton *CmdCutPic = nullptr;
    QPushButton *CmdGetFilePic = nullptr;
    QWidget *PicShow = nullptr;
    QScrollBar *HScr = nullptr;
    QWidget *PicContent = nullptr;
    QVector<QLabel *> PicCell; // 0 is the hidden template
    QLabel *LblBack = nullptr;  // the selection frame behind the selected cell
    QLabel *ImgErr = nullptr;   // hidden: the error picture
    HC *HC1 = nullptr;
    QMenu *menuMain = nullptr;
    QPointer<FrmFo> ScreenFrm; // the capture bar, once opened
    QAction *menuWinzhaopian = nullptr;
    QAction *menuMedfol = nullptr;
    QAction *menuL1 = nullptr;
    QAction *menuRefresh = nullptr;
    QAction *menuL2 = nullptr;
    QAction *menuDelImg = nullptr;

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

private:
    struct CurrentRecordInfo
    {
        int id = 0;
        QString dateText;
        int owner = 0;
    };
    // One picture on its way to the server. The record and the cell are
    // those of the moment it was added, whatever the strip shows later.
    struct Upload
    {
        QImage picture;
        AdditionSource source = AdditionSource::PictureFile;
        QPointer<QLabel> cell;
        int k = 0;
        int recordId = 0;
        QString dateText;
        QByteArray bytes;
        int newId = 0;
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

    // A cached picture read ahead of the fetch loop on a worker thread.
    struct Decode
    {
        bool started = false;
        bool done = false;
        QImage picture; // null when the file does not load as a picture
    };

    void Layout();
    void UpdateScrollMax();
    void SetContentWidth();
    int AddCell(const QPixmap &picture);
    void SetCellInfo(int k, const ImageEntry &entry);
    void AddErrorCell(int index);
    bool ShowCachedImage(int index);
    // The picture of a cache file decoded at the cell's size; null when it
    // does not load. Safe on any thread.
    static QImage DecodeCell(const QString &path, const QSize &cellSize);
    void StartDecode(int index);
    void DecodeAhead();
    void OnDecoded(int generation, int index, const QImage &picture);
    void RemoveAllCells();
    void RemoveCell(int k);
    void RenumberLoadAfterRemoval();
    void ShowMenu(bool overCell, const QPoint &globalPos);
    void ReselectRememberedItem();
    QString RecordEndpoint() const;

    // Abandons the running load: its late replies and decodes report nothing.
    void NewLoad();
    void SendListQuery();
    void RunFetchLoop();
    void EndLoad();
    void OnListReceived(const QString &text);
    void OnListFailed(const QString &text);
    void OnImageWritten(int recordId, int imageId);
    void OnImageWriteFailed();
    void OnImageFailed();
    void MoveToNextImage();

    void StartNextUpload();
    void EndUpload();
    // Ends the running upload as failed: its row is withdrawn, the user is
    // told and may send the picture again; otherwise its cell goes.
    void FailUpload(const QString &text, MsgIcon icon, const QString &caption, bool mayRetry = true);
    // Adds the waiting pictures of the current record once no load runs;
    // those of another record are uploaded to it without a cell.
    void AddWaitingPictures();
    void Withdraw(int imageId);
    void SendNextWithdrawal();
    void OnWithdrawReply(const QString &text, const QString &error = QString());
    void OnInsertReply(const QString &text);
    void OnUploadReply(const QString &text);
    void OnDeleteReply(const QString &text);
    void RemoveImageLocally(int id);

    void OnResponseSuccess(const QString &text, int TaskId, int extId);
    void OnResponseSuccess2(const QByteArray &bytes, int TaskId, int extId, int OwnerID);
    void OnResponseError(const QString &text, int TaskId, int extId);

    ImageFetch *m_fetch = nullptr;
    QString m_hostAddr;
    QString m_phpFile;
    QString m_phpHead;
    CurrentRecordInfo m_current;
    int m_shown = 0;
    bool m_loading = false;
    bool m_fetching = false; // a list query or the fetch loop of a load runs
    QVector<ImageEntry> m_entries{ImageEntry()};
    int m_index = 0;
    QPointer<QTreeWidget> m_list; // the host's record list and the remembered row
    int m_rememberedId = 0;
    int m_selected = 0;
    int m_errorCells = 0;
    ViewerChoice m_viewer = ViewerChoice::PictureViewer;
    AdditionSource m_source = AdditionSource::PictureFile;
    bool m_readOnly = false;
    bool m_layoutDone = false;
    QSize m_cellSize;
    QPixmap m_errorCellPicture; // the error picture at the cell size
    std::deque<Upload> m_uploads; // the front one is running when m_uploading
    bool m_uploading = false;
    std::deque<Waiting> m_waiting; // pictures delivered during a load
    QList<int> m_withdrawals;      // rows of failed uploads to mark deleted, in order
    int m_withdrawingId = 0;       // the one whose statement is on its way
    bool m_withdrawAgain = false;  // a load asked for another attempt while one was on its way
    QList<int> m_withdrawalsTold;  // those the user has been told could not be withdrawn
    int m_deletingId = 0; // the image whose deletion is on its way
    int m_generation = 0;  // of the load; bumped whenever one is abandoned
    QThreadPool m_decoder;  // decodes cached pictures ahead of the fetch loop
    QVector<Decode> m_decodes; // by entry number
    int m_decodedAhead = 0;    // last entry number whose decode was considered
    bool m_waitingForDecode = false; // the fetch loop waits for entry m_index's picture
    Qt::WindowStates m_hostState; // the host window's state while the capture bar is open
};
