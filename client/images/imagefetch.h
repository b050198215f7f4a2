// The request side of loading a record's images, shared by the image strip
// and the downloader: the image list query as task 1 and one image as task 2
// of the component's task multiplexer, and writing each image reply, restored,
// to the cache.
//
// Each load is a generation. A load that is replaced (a new load, a reset or
// a refresh) may still have a request in flight; its reply is then late: an
// image is still written to the cache under the IDs it was requested for, but
// nothing is reported, so the new load gets no foreign cell, index step or
// end. Since a task carries one request at a time, a request of the new load
// waits until the late reply is in and is then sent.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class HC;

class ImageFetch : public QObject
{
    Q_OBJECT

public:
    enum Task : qint16 { TaskList = 1, TaskImage = 2 };

    // The component keeps its multiplexer and passes the replies of tasks 1
    // and 2 to the Handle... members; no one else sends on those tasks.
    explicit ImageFetch(HC *hc, QObject *parent = nullptr);

    // Starts a new generation: replies to earlier requests are late, and an
    // earlier request still waiting to be sent is dropped.
    void NewLoad();

    // The list query (text reply) to the record script.
    void RequestList(const QString &endpoint, const QString &query, int extId);
    // One image: a POST to its URL whose body is the session key (empty when
    // no session is held), the reply wanted as bytes, with extId = image ID
    // and OwnerID = record ID.
    void RequestImage(const QString &url, int recordId, int imageId);

    void HandleText(const QString &text, int TaskId);
    void HandleBytes(const QByteArray &bytes, int TaskId);
    void HandleError(const QString &text, int TaskId);

    // True while a request of the task is on its way.
    bool InFlight(int TaskId) const;

signals:
    // Raised for the current load only.
    void ListReceived(const QString &text);
    void ListFailed(const QString &text);
    void ImageWritten(int recordId, int imageId);
    void ImageWriteFailed(int recordId, int imageId, int errorNumber);
    void ImageFailed(int recordId, int imageId, const QString &text);

private:
    struct Request
    {
        int generation = 0;
        QString endpoint;
        QString query;
        int extId = 0;
        int resType = 0;
        int ownerId = 0;
    };
    struct Channel
    {
        bool inFlight = false;
        Request sent;
        bool waiting = false;
        Request next;
    };

    Channel &ChannelOf(int TaskId);
    void Submit(qint16 TaskId, const Request &request);
    void Send(qint16 TaskId, const Request &request);
    enum class Reply { Unasked, Late, Current };
    // Ends the task's request in flight and tells whose it was. After a late
    // reply the current load's waiting request goes out.
    Reply Finish(qint16 TaskId, Request *finished);

    HC *m_hc;
    int m_generation = 0;
    Channel m_list;
    Channel m_image;
};
