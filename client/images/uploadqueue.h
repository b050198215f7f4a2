// The image strip's additions on their way to the record server, one at a
// time: each picture is encoded as JPEG, registered with an insert of its
// image row, then its masked bytes are uploaded. An upload keeps its own
// record, cell, bytes and new image ID from the moment it was added until it
// has ended, whatever the strip shows meanwhile, so no row ever receives
// another picture's bytes.
//
// When an upload fails after its row was inserted, the row would show as a
// broken image at every load: it is withdrawn (marked deleted). A withdrawal
// that does not go through is kept and tried again at the next load; until
// then the strip gives its row no cell.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>

#include "app/msgbox.h"

class HC;
class QLabel;

class UploadQueue : public QObject
{
    Q_OBJECT

public:
    // Task numbers on the strip's multiplexer.
    enum Task : qint16 {
        TaskInsert = 3,   // insert of a new image row
        TaskUpload = 4,   // the image bytes
        TaskWithdraw = 7, // marks the row of a failed upload deleted
    };

    // One picture on its way to the server.
    struct Upload
    {
        QImage picture;        // released once encoded
        bool capture = false;  // from the capture bar rather than a picture file
        QPointer<QLabel> cell; // its cell in the strip, if it has one
        int k = 0;             // its place among the record's images
        int recordId = 0;
        QString dateText; // of the record
        QByteArray bytes; // the plain JPEG
        int newId = 0;    // the inserted row
    };

    // Where the running upload stands.
    enum class Stage {
        Idle,      // no upload runs (and none waits)
        Inserting, // the insert of its row is on its way
        Sending,   // its bytes are on their way
        Failed,    // it failed: the user is told (and may send it again)
    };

    // hc is the strip's multiplexer; its replies of the tasks above are
    // passed to HandleText and HandleError.
    explicit UploadQueue(HC *hc, QObject *parent = nullptr);

    // Record-server base address, record script address and query token.
    void Init(const QString &hostAddr, const QString &endpoint, const QString &phpHead);

    // Queues upload; it starts at once when no other runs.
    void Add(const Upload &upload);
    // Uploads not ended yet, the running one included.
    int Pending() const { return int(m_uploads.size()); }
    Stage CurrentStage() const { return m_stage; }

    void HandleText(const QString &text, int TaskId);
    void HandleError(const QString &text, int TaskId);

    // Rows of failed uploads not yet marked deleted, in order.
    QList<int> PendingWithdrawals() const { return m_withdrawals; }
    bool IsWithdrawing(int imageId) const { return m_withdrawals.contains(imageId); }
    // At the start of a load: the withdrawals still pending are tried again,
    // after the attempt on its way if there is one.
    void RetryWithdrawals();

signals:
    // An upload starts.
    void Started();
    // The server has stored the upload's bytes.
    void Stored(const UploadQueue::Upload &upload);
    // The upload ended without being stored; the user has been told.
    void Dropped(const UploadQueue::Upload &upload);

private:
    void StartNext();
    void End();
    // Ends the running upload as failed: its row is withdrawn, the user is
    // told and may send the picture again; otherwise it is dropped.
    void Fail(const QString &text, MsgIcon icon, const QString &caption, bool mayRetry = true);
    void OnInsertReply(const QString &text);
    void OnUploadReply(const QString &text);

    void Withdraw(int imageId);
    void SendNextWithdrawal();
    void OnWithdrawReply(const QString &text, const QString &error = QString());

    HC *m_hc;
    QString m_hostAddr;
    QString m_endpoint;
    QString m_phpHead;
    std::deque<Upload> m_uploads; // the front one runs unless the stage is Idle
    Stage m_stage = Stage::Idle;
    QList<int> m_withdrawals;     // rows of failed uploads to mark deleted, in order
    int m_withdrawingId = 0;      // the one whose statement is on its way
    bool m_withdrawAgain = false; // a load asked for another attempt while one was on its way
    QList<int> m_withdrawalsTold; // those the user has been told could not be withdrawn
};
