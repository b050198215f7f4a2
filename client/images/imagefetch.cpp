/*
 * Sends list and image requests through one shared multiplexer, with one channel per kind of task.
 * Each channel has at most one request in flight and keeps only the newest request submitted while
 * it is busy. NewLoad starts a new generation, and replies to requests of an older generation
 * count as Late and emit no signal. Replies arrive through HandleText, HandleBytes and
 * HandleError, which call Finish to free the channel and sort the reply.
 */
#include "images/imagefetch.h"

#include "images/imagecache.h"
#include "app/sharedstate.h"
#include "net/hc.h"

ImageFetch::ImageFetch(HC *hc, QObject *parent) : QObject(parent), m_hc(hc)
{
}

void ImageFetch::NewLoad()
{
    // Waiting requests are dropped. Ones already in flight are left to finish and are then judged
    // Late by their generation.
    ++m_generation;
    m_list.waiting = false;
    m_image.waiting = false;
}

ImageFetch::Channel &ImageFetch::ChannelOf(int TaskId)
{
    return TaskId == TaskList ? m_list : m_image;
}

bool ImageFetch::InFlight(int TaskId) const
{
    return TaskId == TaskList ? m_list.inFlight : m_image.inFlight;
}

void ImageFetch::RequestList(const QString &endpoint, const QString &query, int extId)
{
    Submit(TaskList, Request{m_generation, endpoint, query, extId, 0, 0});
}

void ImageFetch::RequestImage(const QString &url, int recordId, int imageId)
{
    // A server that signs users in wants the session as the body; a server of
    // the query-token protocol gets the empty body it always got.
    Submit(TaskImage, Request{m_generation, url, SessionKey(), imageId, 1, recordId});
}

void ImageFetch::Submit(qint16 TaskId, const Request &request)
{
    Channel &channel = ChannelOf(TaskId);
    if (channel.inFlight) {
        channel.waiting = true;
        // Replaces any earlier waiting request, so only the newest one is kept.
        channel.next = request;
        return;
    }
    Send(TaskId, request);
}

void ImageFetch::Send(qint16 TaskId, const Request &request)
{
    Channel &channel = ChannelOf(TaskId);
    channel.inFlight = true;
    // Recorded before the request goes out: Finish takes the finished request's IDs and generation
    // from here.
    channel.sent = request;
    channel.waiting = false;
    // The multiplexer keeps one endpoint for all its tasks: set it right
    // before each request.
    m_hc->InitializePost(request.endpoint);
    m_hc->ExecuteRemoteQuery(request.query, TaskId, request.extId, request.resType, request.ownerId);
}

ImageFetch::Reply ImageFetch::Finish(qint16 TaskId, Request *finished)
{
    Channel &channel = ChannelOf(TaskId);
    // A reply arriving while nothing is in flight is Unasked, and the handlers ignore it.
    if (!channel.inFlight)
        return Reply::Unasked;
    channel.inFlight = false;
    *finished = channel.sent;
    if (finished->generation == m_generation)
        return Reply::Current;
    // A late reply frees the channel for a waiting request of the current load; a waiting one from
    // an older load is dropped.
    if (channel.waiting && channel.next.generation == m_generation)
        Send(TaskId, channel.next);
    else
        channel.waiting = false;
    return Reply::Late;
}

void ImageFetch::HandleText(const QString &text, int TaskId)
{
    Request finished;
    if (TaskId == TaskList && Finish(TaskList, &finished) == Reply::Current)
        emit ListReceived(text);
}

void ImageFetch::HandleBytes(const QByteArray &bytes, int TaskId)
{
    Request finished;
    if (TaskId != TaskImage)
        return;
    const Reply reply = Finish(TaskImage, &finished);
    if (reply == Reply::Unasked)
        return;
    // The request's own IDs name the file, whichever load it belonged to.
    const int recordId = finished.ownerId;
    const int imageId = finished.extId;
    // Written even for a Late reply, because the file name does not depend on the load; only the
    // signals are held back.
    const int error = WriteCacheFile(CacheFilePath(recordId, imageId), RestoreStoredImage(bytes));
    if (reply == Reply::Late)
        return;
    if (error == 0)
        emit ImageWritten(recordId, imageId);
    else
        emit ImageWriteFailed(recordId, imageId, error);
}

void ImageFetch::HandleError(const QString &text, int TaskId)
{
    Request finished;
    if (TaskId != TaskList && TaskId != TaskImage)
        return;
    if (Finish(qint16(TaskId), &finished) != Reply::Current)
        return;
    if (TaskId == TaskList)
        emit ListFailed(text);
    else
        emit ImageFailed(finished.ownerId, finished.extId, text);
}
