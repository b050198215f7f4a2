#include "images/uploadqueue.h"

#include "app/appglobals.h"
#include "app/sharedstate.h"
#include "images/imagecache.h"
#include "images/modjpg.h"
#include "net/hc.h"
#include "net/queryprotocol.h"

#include <QDate>
#include <QRegularExpression>

namespace {

constexpr int kUploadQuality = 80;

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

} // namespace

UploadQueue::UploadQueue(HC *hc, QObject *parent)
    : QObject(parent)
    , m_hc(hc)
{}

void UploadQueue::Init(const QString &hostAddr, const QString &endpoint, const QString &phpHead)
{
    m_hostAddr = hostAddr;
    m_endpoint = endpoint;
    m_phpHead = phpHead;
}

void UploadQueue::Add(const Upload &upload)
{
    m_uploads.push_back(upload);
    // One upload at a time: the multiplexer carries one request per task,
    // and each upload keeps its own bytes and ID until it has ended.
    if (m_stage == Stage::Idle)
        StartNext();
}

void UploadQueue::StartNext()
{
    if (m_uploads.empty()) {
        m_stage = Stage::Idle;
        return;
    }
    Upload &upload = m_uploads.front();
    m_stage = Stage::Inserting;
    emit Started();
    if (upload.bytes.isEmpty()) { // a picture sent again keeps its bytes
        upload.bytes = modJpg::EncodeJpeg(upload.picture, kUploadQuality);
        upload.picture = QImage();
    }
    if (upload.bytes.isEmpty()) {
        // Nothing can be sent: the picture is not added.
        Fail(QStringLiteral("图片编码失败！"), MsgIcon::None, QString(), false);
        return;
    }
    m_hc->InitializePost(m_endpoint);
    m_hc->ExecuteRemoteQuery(m_phpHead + QStringLiteral("INSERT INTO saveimg SET personID=")
                                 + QString::number(upload.recordId) + QStringLiteral(",imgname ='")
                                 + SqlTextEscape(DefaultImageName()) + QStringLiteral("',filelen=")
                                 + QString::number(upload.bytes.size()) + QStringLiteral(",imgorder=")
                                 + QString::number(upload.k) + QStringLiteral(",imgdate='") + Today()
                                 + QStringLiteral("',addperson=") + QString::number(CurrentAccount().number),
                             TaskInsert, upload.k);
}

void UploadQueue::End()
{
    if (!m_uploads.empty())
        m_uploads.pop_front();
    StartNext();
}

void UploadQueue::Fail(const QString &text, MsgIcon icon, const QString &caption, bool mayRetry)
{
    m_stage = Stage::Failed;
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
    if (again) {
        m_uploads.front().newId = 0; // the bytes are kept and sent with a new row
        StartNext();
        return;
    }
    emit Dropped(m_uploads.front());
    End();
}

void UploadQueue::HandleText(const QString &text, int TaskId)
{
    switch (TaskId) {
    case TaskInsert:
        OnInsertReply(text);
        break;
    case TaskUpload:
        OnUploadReply(text);
        break;
    case TaskWithdraw:
        OnWithdrawReply(text);
        break;
    default:
        break;
    }
}

void UploadQueue::HandleError(const QString &text, int TaskId)
{
    switch (TaskId) {
    case TaskInsert:
        if (m_stage == Stage::Inserting)
            Fail(text, MsgIcon::None, QString());
        break;
    case TaskUpload:
        if (m_stage == Stage::Sending)
            Fail(text, MsgIcon::None, QString());
        break;
    case TaskWithdraw:
        OnWithdrawReply(QString(), text);
        break;
    default:
        break;
    }
}

void UploadQueue::OnInsertReply(const QString &text)
{
    if (m_stage != Stage::Inserting)
        return;
    Upload &upload = m_uploads.front();
    if (ReplyWordOf(text) == ReplyWord::New) {
        upload.newId = NewIdOf(text);
        if (upload.newId > 0) {
            m_stage = Stage::Sending;
            // With a session, its key goes in front of the stored image.
            const QByteArray body = SessionKey().toLatin1() + MaskStoredImage(upload.bytes, MaskByteFromClock());
            m_hc->InitializePost(UploadUrl(m_hostAddr, upload.dateText, upload.recordId, upload.newId));
            m_hc->ExecuteRemoteQuery2(body, TaskUpload, upload.k);
            return;
        }
    }
    // "adderror", or a reply that names no row: nothing was stored.
    Fail(QString::fromUtf8(kServerAddFailed), MsgIcon::Information, QString::fromUtf8(kServerError));
}

void UploadQueue::OnUploadReply(const QString &text)
{
    if (m_stage != Stage::Sending)
        return;
    if (LeadingNumber(text) != m_uploads.front().bytes.size()) {
        Fail(QString::fromUtf8(kServerAddFailed), MsgIcon::Information, QString::fromUtf8(kServerError));
        return;
    }
    emit Stored(m_uploads.front());
    End();
}

// ---- Withdrawing the rows of failed uploads ---------------------------------------

void UploadQueue::Withdraw(int imageId)
{
    if (!m_withdrawals.contains(imageId))
        m_withdrawals.append(imageId);
    SendNextWithdrawal();
}

void UploadQueue::RetryWithdrawals()
{
    if (m_withdrawingId != 0)
        m_withdrawAgain = true;
    else
        SendNextWithdrawal();
}

void UploadQueue::SendNextWithdrawal()
{
    if (m_withdrawingId != 0 || m_withdrawals.isEmpty())
        return;
    m_withdrawingId = m_withdrawals.first();
    m_hc->InitializePost(m_endpoint);
    m_hc->ExecuteRemoteQuery(m_phpHead + QStringLiteral("UPDATE saveimg SET del=1 WHERE ID=")
                                 + QString::number(m_withdrawingId),
                             TaskWithdraw, m_withdrawingId);
}

void UploadQueue::OnWithdrawReply(const QString &text, const QString &error)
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
