/*
 * Answers the HTTP requests of the record server: archive and forum statements, image uploads,
 * stored images and the version file. The constructor gives HttpServer two callbacks. route runs
 * first, on the method and path alone; it stores a Route in the request and returns the largest
 * body that request may carry, or -1 for any other request. handle runs once the body is read and
 * dispatches on that stored route. Statements pass the token check, then TranslateStatement, then
 * the chosen Storage, and failures go through AnswerForFailure before the generic error replies.
 * Uploads are checked against the image row in the archive before ImageStore writes the bytes.
 */
#include "recordserver.h"

#include <QFile>
#include <QUrlQuery>

#include <algorithm>

#include "datafolder.h"
#include "jsonwriter.h"

namespace {

// Gives the text written into a reply's kind field. "?" is returned only for a value outside the
// three cases.
const char *kindName(StatementKind kind)
{
    switch (kind) {
    case StatementKind::Select: return "select";
    case StatementKind::Insert: return "insert";
    case StatementKind::Update: return "update";
    }
    return "?";
}

// Builds a reply with a status and a plain body; every other field keeps HttpReply's defaults.
RecordServer::Reply textReply(int status, const char *text)
{
    RecordServer::Reply r;
    r.status = status;
    r.body = text;
    return r;
}

} // namespace

// m_token is converted once to std::string, so each request body is compared byte for byte without
// a conversion. The image root comes from the data folder.
RecordServer::RecordServer(const ServerConfig &config, Storage &archive, Storage *forum)
    : m_config(config),
      m_archive(archive),
      m_forum(forum),
      m_images(DataFolder(config.dataDir).imageRoot()),
      m_token(config.token.toStdString())
{
    // The body budget below is four times the larger of the two body limits, with a floor of 256
    // MiB. Limits of 100 MiB and 1 MiB give 400 MiB; limits of 16 MiB and 1 MiB give 64 MiB, so
    // the floor of 256 MiB applies.
    HttpSettings settings;
    settings.listen = config.listen.toStdString();
    settings.port = config.port;
    settings.threads = config.threads;
    settings.maxConnections = config.maxConnections;
    settings.perAddressConnections = config.perAddressConnections;
    settings.requestTimeout = config.requestTimeout;
    // Room for several of the largest bodies at once, at least 256 MiB.
    settings.bodyBudget = std::max<int64_t>(int64_t(256) << 20, 4 * std::max(config.bodyLimit, config.statementLimit));
    settings.log = !config.quiet;
    // Both callbacks capture this. m_http is the last member declared, so it is destroyed first,
    // before the members the callbacks use.
    m_http = std::make_unique<HttpServer>(
        settings, [this](HttpRequest &request) { return route(request); },
        [this](HttpRequest &request) { return handle(request); });
}

RecordServer::~RecordServer() = default;

RecordServer::Reply RecordServer::statement(const std::string &body, Endpoint endpoint)
{
    // The body must begin with the token's bytes. A body shorter than the token fails the size
    // test, so compare never reads past its end.
    if (body.size() < m_token.size() || body.compare(0, m_token.size(), m_token) != 0) {
        Reply r = textReply(403, "forbidden");
        r.note = QStringLiteral("missing or wrong token");
        return r;
    }
    // The statement is the rest of the body after the token, viewed in place without a copy.
    const QByteArrayView text(body.data() + m_token.size(), qsizetype(body.size() - m_token.size()));
    // route assigns ForumStatement only when m_forum is set, so a forum request that came through
    // route never dereferences a null pointer here.
    Storage &storage = endpoint == Endpoint::Forum ? *m_forum : m_archive;
    GatewayOptions options;
    options.dialect = storage.dialect();
    options.forumTable = m_config.forumTable;
    const GatewayResult translated = TranslateStatement(text, endpoint, options);
    if (translated.valueRefused) {
        // Answered as the database answers a write it cannot store, so that
        // the client's handling of a refused insert or update applies.
        Reply r;
        r.kind = QString::fromLatin1(kindName(translated.statement.kind));
        r.table = translated.statement.table;
        r.note = translated.reason;
        r.body = translated.statement.kind == StatementKind::Insert ? "adderror" : "updateerror";
        return r;
    }
    // A statement the gateway refuses gets 400, with its reason both as the body and as the note.
    if (!translated.ok) {
        Reply r;
        r.status = 400;
        r.body = translated.reason.toStdString();
        r.note = translated.reason;
        return r;
    }
    const TranslatedStatement &st = translated.statement;
    Reply r;
    r.kind = QString::fromLatin1(kindName(st.kind));
    r.table = st.table;
    if (st.kind == StatementKind::Select) {
        JsonRows rows = storage.selectJson(st.sql, st.binds, st.replyKeys);
        // A failure kind that has its own fixed answer takes that answer before the generic 500
        // below.
        if (const FailureAnswer *answer = AnswerForFailure(rows.failure)) {
            r.status = answer->status;
            r.body = answer->body;
            r.note = QLatin1StringView(answer->note);
        } else if (!rows.ok) {
            r.status = 500;
            r.body = "database error";
            r.note = QStringLiteral("database error"); // the driver text may quote values
        } else if (rows.rows == 0) {
            r.body = "noresult";
        } else {
            r.body = std::move(rows.json);
            r.contentType = "application/json; charset=utf-8";
        }
        return r;
    }
    const SqlResult result = storage.run(st.kind, st.sql, st.binds);
    if (const FailureAnswer *answer = AnswerForFailure(result.failure)) {
        r.status = answer->status;
        r.body = answer->body;
        r.note = QLatin1StringView(answer->note);
        return r;
    }
    // A failed insert or update keeps the default status. Only the body ("adderror" or
    // "updateerror") and this note mark the failure.
    if (!result.ok)
        r.note = QStringLiteral("database error");
    // An insert answers "new" followed by the new row's ID, so ID 42 gives "new42".
    if (st.kind == StatementKind::Insert)
        r.body = result.ok ? "new" + std::to_string(result.insertId) : "adderror";
    else
        r.body = result.ok ? "updateok" : "updateerror";
    return r;
}

RecordServer::Reply RecordServer::upload(const std::string &query, const std::string &body)
{
    // Keys come from the URL only: a body sent as a form must not add any.
    const QUrlQuery keys(QString::fromUtf8(query.data(), qsizetype(query.size())));
    // parse yields nothing when any of the three keys is malformed or missing. That case alone
    // answers 400.
    const auto key = ImageKey::parse(keys.queryItemValue(QStringLiteral("date")),
                                     keys.queryItemValue(QStringLiteral("pid")),
                                     keys.queryItemValue(QStringLiteral("imgid")));
    if (!key) {
        Reply r = textReply(400, "0");
        r.note = QStringLiteral("bad keys");
        return r;
    }
    // Every refusal once the keys are valid answers 200 with body "0" and differs only in its
    // note. Only a database or write failure answers 500.
    Reply refused = textReply(200, "0");
    if (body.empty()) {
        refused.note = QStringLiteral("empty body");
        return refused;
    }
    // The image row must exist, be live, belong to that record, whose date
    // must lie in the month of the URL, and announce exactly this size.
    const SqlResult row = m_archive.run(
        StatementKind::Select,
        QStringLiteral("SELECT saveimg.filelen, info.date FROM saveimg JOIN info ON info.ID = saveimg.personID "
                       "WHERE saveimg.ID = ? AND saveimg.personID = ? AND saveimg.del = 0"),
        {key->imageId, key->recordId});
    if (!row.ok) {
        Reply r = textReply(500, "0");
        r.note = QStringLiteral("database error");
        return r;
    }
    // No row means the image is missing, deleted, or belongs to another record.
    if (row.rowCount() != 1) {
        refused.note = QStringLiteral("no such image row");
        return refused;
    }
    // The record's date must begin with the key's date prefix followed by '-'.
    if (!row.cell(0, 1).toString().startsWith(key->datePrefix() + QLatin1Char('-'))) {
        refused.note = QStringLiteral("record not of that month");
        return refused;
    }
    // filelen is compared as a 64-bit number with the body length: a body of 1000 bytes needs
    // filelen 1000.
    if (row.cell(0, 0).toLongLong() != qint64(body.size())) {
        refused.note = QStringLiteral("size differs from filelen");
        return refused;
    }
    QString error;
    const ImageStore::Outcome stored = m_images.store(*key, QByteArrayView(body.data(), qsizetype(body.size())), &error);
    // A refusal by the store passes on its reason. Any other outcome that is not Stored is a
    // failed write.
    if (stored == ImageStore::Outcome::Refused) {
        refused.note = error;
        return refused;
    }
    if (stored != ImageStore::Outcome::Stored) {
        Reply r = textReply(500, "0");
        r.note = QStringLiteral("write failed");
        return r;
    }
    // Success answers the stored byte count as decimal text, for example "2048".
    Reply r;
    r.body = std::to_string(body.size());
    return r;
}

RecordServer::Reply RecordServer::image(const QString &month, const QString &recordId,
                                        const QString &imageId)
{
    // Keys that do not parse and images that cannot be read both answer 404.
    const auto key = ImageKey::parse(month, recordId, imageId);
    const auto bytes = key ? m_images.read(*key) : std::nullopt;
    if (!bytes)
        return textReply(404, "not found");
    Reply r;
    r.body.assign(bytes->constData(), size_t(bytes->size()));
    r.contentType = "application/octet-stream";
    return r;
}

// The file is read again on each request, so a replaced file is served at once. A file that cannot
// be opened answers 404.
RecordServer::Reply RecordServer::versionFile()
{
    QFile file(DataFolder(m_config.dataDir).versionFile());
    if (!file.open(QIODevice::ReadOnly))
        return textReply(404, "not found");
    const QByteArray bytes = file.readAll();
    Reply r;
    r.body.assign(bytes.constData(), size_t(bytes.size()));
    return r;
}

namespace {

// "/medfoldir/image/YYYYMM/PID/IMGID.jpg": six digits, then one to ten
// digits twice; anything else is no image path, so no path can leave the
// image folder.
bool imagePath(const std::string &path, QString *month, QString *recordId, QString *imageId)
{
    // "/medfoldir/image/123456/17/305.jpg" yields month "123456", record "17" and image "305". A
    // seventh digit in the month fails, because the character after six digits must be '/'.
    static const std::string prefix = "/medfoldir/image/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t at = prefix.size();
    // Takes at most 'max' digits from 'at', needs at least 'min' of them and then the character
    // 'end'. On success it stores the digits and steps past 'end'; 'at' carries on into the next
    // call.
    const auto digits = [&](size_t min, size_t max, char end, QString *out) {
        const size_t from = at;
        while (at < path.size() && path[at] >= '0' && path[at] <= '9' && at - from < max)
            ++at;
        if (at - from < min || at >= path.size() || path[at] != end)
            return false;
        *out = QString::fromLatin1(path.data() + from, qsizetype(at - from));
        ++at;
        return true;
    };
    // The rest must be exactly "jpg", so anything after the extension fails.
    return digits(6, 6, '/', month) && digits(1, 10, '/', recordId) && digits(1, 10, '.', imageId)
           && path.compare(at, std::string::npos, "jpg") == 0;
}

} // namespace

// Called before any body is read. The returned number caps the body; -1 marks a request no route
// takes. Without forum storage, discuz.php gets -1.
int64_t RecordServer::route(HttpRequest &request) const
{
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";
    const std::string &path = request.path;
    constexpr int64_t kNoBody = 64 * 1024; // an empty POST, read and dropped if not
    if (post && path == "/medfoldir/medifolio.php") {
        request.route = ArchiveStatement;
        return m_config.statementLimit;
    }
    if (post && m_forum && path == "/medfoldir/discuz.php") {
        request.route = ForumStatement;
        return m_config.statementLimit;
    }
    if (post && path == "/medfoldir/img.php") {
        request.route = Upload;
        return m_config.bodyLimit;
    }
    QString month, recordId, imageId;
    // Images and the version file accept GET or POST. Their limit only lets an empty POST body be
    // read and dropped.
    if ((get || post) && imagePath(path, &month, &recordId, &imageId)) {
        request.route = Image;
        return kNoBody;
    }
    if ((get || post) && path == "/medfoldir/update/ver.ini") {
        request.route = Version;
        return kNoBody;
    }
    return -1;
}

// Only the route number is kept in the request. The image path is parsed again here; route already
// accepted it, so the three strings are filled. The final 404 covers route values outside the
// enum.
RecordServer::Reply RecordServer::handle(HttpRequest &request)
{
    switch (Route(request.route)) {
    case ArchiveStatement: return statement(request.body, Endpoint::Archive);
    case ForumStatement: return statement(request.body, Endpoint::Forum);
    case Upload: return upload(request.query, request.body);
    case Image: {
        QString month, recordId, imageId;
        imagePath(request.path, &month, &recordId, &imageId);
        return image(month, recordId, imageId);
    }
    case Version: return versionFile();
    }
    return textReply(404, "not found");
}

int RecordServer::bind()
{
    return m_http->bind();
}

bool RecordServer::run()
{
    return m_http->run();
}

void RecordServer::stop()
{
    m_http->stop();
}
