#include "service/recordserver.h"

#include <QFile>
#include <QUrlQuery>

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <atomic>

#include <fcntl.h>
#include <unistd.h>

#include "common/datafolder.h"
#include "common/jsonwriter.h"
#include "gateway/gateway_access.h"
#include "service/passwordhash.h"
#include "storage/galeraretry.h"
#include "storage/searchindex.h"

#include <cstdio>

namespace {

const char *kindName(StatementKind kind)
{
    switch (kind) {
    case StatementKind::Select: return "select";
    case StatementKind::Insert: return "insert";
    case StatementKind::Update: return "update";
    }
    return "?";
}

RecordServer::Reply textReply(int status, const char *text)
{
    RecordServer::Reply r;
    r.status = status;
    r.body = text;
    return r;
}

} // namespace

RecordServer::RecordServer(const ServerConfig &config, Storage &archive, Storage *forum)
    : m_config(config),
      m_archive(archive),
      m_forum(forum),
      m_images(DataFolder(config.dataDir).imageRoot()),
      m_token(config.token.toStdString()),
      m_operatorKey(config.operatorKey.toStdString())
{
    if (config.sessions) {
        m_sessions = std::make_unique<SessionStore>(archive, config.sessionIdleMinutes, config.sessionCacheMilliseconds,
                                                    config.sessionLifetimeHours);
        m_auditStorage = Storage::open(config.auditDb);
        m_audit = std::make_unique<AuditLog>(config.auditDb);
        m_signIn = std::make_unique<SignInService>(archive, forum, config.forumTable, *m_sessions, *m_audit);
        m_accounts = std::make_unique<AccountService>(archive, forum, config.forumTable, *m_sessions, *m_audit);
    }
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
    settings.trustedProxies = config.trustedProxies;
    m_http = std::make_unique<HttpServer>(
        settings, [this](HttpRequest &request) { return route(request); },
        [this](HttpRequest &request) { return handle(request); });
}

RecordServer::~RecordServer()
{
    m_http.reset(); // no request runs any more
    if (m_audit)
        m_audit->stop();
}

RecordServer::Caller RecordServer::caller(const std::string &body, std::optional<ReadsTogether> *reads)
{
    Caller who;
    if (!m_operatorKey.empty() && body.size() >= m_operatorKey.size()) {
        // Compared in full whatever differs, so that the time taken tells
        // nothing of the key.
        unsigned char differs = 0;
        for (size_t i = 0; i < m_operatorKey.size(); ++i)
            differs |= static_cast<unsigned char>(body[i] ^ m_operatorKey[i]);
        if (differs == 0) {
            who.known = true;
            who.operatorKey = true;
            who.length = m_operatorKey.size();
            return who;
        }
    }
    if (body.size() < size_t(SessionStore::TokenLength))
        return who;
    if (const std::optional<AccessAccount> account =
            m_sessions->find(QByteArrayView(body.data(), SessionStore::TokenLength), reads)) {
        who.known = true;
        who.account = *account;
        who.length = size_t(SessionStore::TokenLength);
    }
    return who;
}

bool RecordServer::audit(const Caller &who, const std::string &address, const char *kind, const QString &table,
                         std::string ids, std::string records)
{
    AuditEntry entry;
    entry.account = who.auditNumber();
    entry.address = address;
    entry.kind = kind;
    // The table's name as the allow-list keeps it (a text that lives as
    // long as the program).
    const gateway::TableRule *rule = gateway::FindTable(table);
    entry.table = rule ? rule->name : "";
    entry.ids = std::move(ids);
    // Rows of "info" are the records themselves: their IDs are kept once,
    // in 'ids' (the audit command looks for a record there too).
    if (!rule || QLatin1StringView(rule->name) != QLatin1StringView("info"))
        entry.records = std::move(records);
    return m_audit->add(std::move(entry));
}

namespace {

enum class SearchPlan { AsTranslated, Listed, Scan };

// What a scan costs per row it reads (the row, and its LIKE over details
// of up to a few thousand characters): about 5 us on the 100,000-record
// benchmark archive. Only the choice between two exact plans rests on it.
constexpr double kScanRowNs = 5000;

// A search through the index looks each list of candidates up first, in
// the caller's snapshot, and the statement reads them from a list: the
// index is asked once. The first 'sample' candidates are read first. When
// there are more and the statement ends at a LIMIT, the plan that reads
// less is chosen:
// - the scan reads the rows below the first candidate and then about
//   LIMIT / share rows, where 'share' is the part of the IDs the first
//   candidates span that are candidates;
// - listing the rest costs what the first read cost per candidate (which
//   is set by how common the text's trigrams are, not by how many records
//   hold the text) times the candidates still to come, about 'share' of
//   the IDs above the last one read.
// Both give the same reply; the scan is the reference the index is tested
// against.
SearchPlan planSearch(Storage &storage, TranslatedStatement &st, qint64 sample)
{
    if (sample <= 0)
        return SearchPlan::AsTranslated;
    const QString idsSql = SearchIndex::IndexedIdsSql();
    std::vector<std::pair<int, QByteArray>> lists;
    qint64 highestId = -1; // read once, where needed
    for (const int at : st.matchBinds) {
        const QVariant match = st.binds.at(at);
        // From the lowest ID there can be: a list that left a row out
        // would change the reply.
        const auto started = std::chrono::steady_clock::now();
        JsonRows ids = storage.selectJson(idsSql, {match, std::numeric_limits<qint64>::min(), sample + 1}, {});
        const double firstReadNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count());
        if (!ids.ok || (ids.rows > 0 && ids.extraColumns != 1))
            return SearchPlan::AsTranslated;
        if (qint64(ids.extra.size()) > sample) {
            const qint64 first = ids.extra.front(), last = ids.extra.back();
            const double read = double(ids.extra.size());
            const double share = read / double(std::max<qint64>(1, last - first + 1));
            if (st.scanStopsEarly) {
                if (highestId < 0) {
                    const JsonRows top = storage.selectJson(QStringLiteral("SELECT max(ID) FROM info"), {}, {});
                    if (!top.ok || top.extra.size() != 1)
                        return SearchPlan::AsTranslated;
                    highestId = top.extra.front();
                }
                const double scanNs =
                    (double(std::max<qint64>(0, first - 1)) + double(st.limitRows) / share) * kScanRowNs;
                const double listNs = firstReadNs / read * share * double(std::max<qint64>(0, highestId - last));
                if (scanNs < listNs)
                    return SearchPlan::Scan;
            }
            const JsonRows rest = storage.selectJson(idsSql, {match, last, -1}, {});
            if (!rest.ok || (rest.rows > 0 && rest.extraColumns != 1))
                return SearchPlan::AsTranslated;
            ids.extra.insert(ids.extra.end(), rest.extra.begin(), rest.extra.end());
        }
        lists.emplace_back(at, QByteArray::fromStdString('[' + AuditLog::joinKeys(ids.extra) + ']'));
    }
    st.sql = st.listedSql;
    for (const auto &[at, list] : lists)
        st.binds[at] = list;
    return SearchPlan::Listed;
}

// Tables whose reads and changes the audit trail keeps.
bool audited(const QString &table)
{
    return table != QLatin1String("department");
}

RecordServer::Reply forbidden(const char *note)
{
    RecordServer::Reply r = textReply(403, "forbidden");
    r.note = QLatin1StringView(note);
    return r;
}

// A write refused before it ran, answered with the failure word of its kind.
RecordServer::Reply refusedWrite(StatementKind kind, const QString &table, const QString &note)
{
    RecordServer::Reply r;
    r.kind = QString::fromLatin1(kindName(kind));
    r.table = table;
    r.note = note;
    r.body = kind == StatementKind::Insert ? "adderror" : "updateerror";
    return r;
}

// A request whose audit row could not be written is not answered: what it
// read or did would be missing from the trail.
RecordServer::Reply auditUnavailable()
{
    RecordServer::Reply r = textReply(503, "audit unavailable");
    r.note = QStringLiteral("audit row not written");
    return r;
}

RecordServer::Reply failureReply(StorageFailure failure)
{
    RecordServer::Reply r;
    if (const FailureAnswer *answer = AnswerForFailure(failure)) {
        r.status = answer->status;
        r.body = answer->body;
        r.note = QLatin1StringView(answer->note);
    } else {
        r.status = 500;
        r.body = "database error";
        r.note = QStringLiteral("database error"); // the driver text may quote values
    }
    return r;
}

} // namespace

RecordServer::Reply RecordServer::statement(const std::string &body, Endpoint endpoint, const std::string &address)
{
    Caller who;
    size_t skip = m_token.size();
    // A session's account read from the database and a read statement are
    // read in one snapshot, one read transaction (a write ends it before it
    // runs).
    std::optional<ReadsTogether> reads;
    if (m_sessions) {
        // The forum is read only by the sign-in, never by a statement.
        if (endpoint == Endpoint::Forum)
            return forbidden("forum statements are off in session mode");
        who = caller(body, &reads);
        if (!who.known)
            return forbidden("no session");
        skip = who.length;
    } else if (body.size() < m_token.size() || body.compare(0, m_token.size(), m_token) != 0) {
        return forbidden("missing or wrong token");
    }
    const QByteArrayView text(body.data() + skip, qsizetype(body.size() - skip));
    Storage &storage = endpoint == Endpoint::Forum ? *m_forum : m_archive;
    GatewayOptions options;
    options.dialect = storage.dialect();
    options.forumTable = m_config.forumTable;
    options.searchIndex = m_config.searchIndex;
    if (who.known && !who.operatorKey)
        options.account = &who.account;
    options.hashPasswords = m_sessions != nullptr;
    GatewayResult translated = TranslateStatement(text, endpoint, options);
    if (translated.rightsRefused) {
        if (!audit(who, address, "denied", translated.statement.table))
            return auditUnavailable();
        return refusedWrite(translated.statement.kind, translated.statement.table, translated.reason);
    }
    if (translated.valueRefused) {
        // Answered as the database answers a write it cannot store, so that
        // the client's handling of a refused insert or update applies.
        return refusedWrite(translated.statement.kind, translated.statement.table, translated.reason);
    }
    if (!translated.ok) {
        Reply r;
        r.status = 400;
        r.body = translated.reason.toStdString();
        r.note = translated.reason;
        return r;
    }
    TranslatedStatement &st = translated.statement;
    const bool auditing = m_audit && audited(st.table);
    Reply r;
    r.kind = QString::fromLatin1(kindName(st.kind));
    r.table = st.table;
    if (st.kind == StatementKind::Select) {
        // The candidates and the rows read in one snapshot.
        std::optional<ReadsTogether> snapshot;
        if (!st.matchBinds.empty()) {
            snapshot.emplace(storage);
            if (planSearch(storage, st, m_config.searchSample) == SearchPlan::Scan) {
                options.searchIndex = false;
                translated = TranslateStatement(text, endpoint, options);
                if (!translated.ok)
                    return failureReply(StorageFailure::Error);
            }
        }
        // An aggregate: the records it takes in, for the trail.
        std::string aggregateIds, aggregateRecords;
        if (st.check.aggregate) {
            const SqlResult taken = storage.run(StatementKind::Select, st.check.sql, st.check.binds);
            if (!taken.ok)
                return failureReply(taken.failure);
            if (taken.rowCount() > gateway::MaxAggregateRecords) {
                Reply refused;
                refused.status = 400;
                refused.body = "an aggregate may take in at most 1000 rows";
                refused.note = QString::fromStdString(refused.body);
                return refused;
            }
            std::vector<qint64> ids, records;
            for (int i = 0; i < taken.rowCount(); ++i) {
                ids.push_back(taken.cell(i, 0).toLongLong());
                if (const qint64 record = taken.cell(i, 1).toLongLong())
                    records.push_back(record);
            }
            aggregateIds = AuditLog::join(ids);
            aggregateRecords = AuditLog::join(records);
        }
        JsonRows rows = storage.selectJson(st.sql, st.binds, st.replyKeys);
        if (!rows.ok)
            return failureReply(rows.failure);
        if (auditing) {
            std::string idText, recordText;
            if (st.check.aggregate) {
                idText = std::move(aggregateIds);
                recordText = std::move(aggregateRecords);
            } else if (st.auditColumns && rows.extraColumns == 1) {
                // Record rows: their IDs are the record IDs.
                idText = AuditLog::joinKeys(rows.extra);
            } else if (st.auditColumns && rows.extraColumns == 2) {
                std::vector<qint64> ids, records;
                ids.reserve(rows.extra.size() / 2);
                for (size_t i = 0; i + 1 < rows.extra.size(); i += 2) {
                    ids.push_back(rows.extra[i]);
                    if (rows.extra[i + 1] != 0)
                        records.push_back(rows.extra[i + 1]);
                }
                idText = AuditLog::joinKeys(ids);
                recordText = AuditLog::join(records);
            }
            if (!audit(who, address, "read", st.table, std::move(idText), std::move(recordText)))
                return auditUnavailable();
        }
        if (rows.rows == 0) {
            r.body = "noresult";
        } else {
            r.body = std::move(rows.json);
            r.contentType = "application/json; charset=utf-8";
        }
        return r;
    }

    // A write of a signed-in account: the rows it would change (or the
    // row it depends on) must all be the account's to change. The check
    // sees only rows the account may read: an UPDATE whose condition
    // matches none of those changes nothing and answers "updateok", as
    // for a condition that matches no row at all; an INSERT whose row is
    // not readable answers as for a missing row, and its trail row names
    // what the statement named either way.
    std::vector<qint64> ids, records;
    if (!st.check.sql.isEmpty()) {
        const SqlResult rows = storage.run(StatementKind::Select, st.check.sql, st.check.binds);
        if (!rows.ok)
            return failureReply(rows.failure);
        bool allowed = st.kind == StatementKind::Update || rows.rowCount() > 0;
        for (int i = 0; i < rows.rowCount(); ++i) {
            if (st.kind == StatementKind::Update) {
                ids.push_back(rows.cell(i, 0).toLongLong());
                if (const qint64 record = rows.cell(i, 1).toLongLong())
                    records.push_back(record);
            }
            allowed = allowed && rows.cell(i, 2).toInt() == 1;
        }
        if (st.kind == StatementKind::Insert && st.insertRecord != 0)
            records = {st.insertRecord};
        if (!allowed) {
            if (!audit(who, address, "denied", st.table, AuditLog::join(ids), AuditLog::join(records)))
                return auditUnavailable();
            return refusedWrite(st.kind, st.table, QStringLiteral("not the account's to change"));
        }
    }
    if (st.passwordBind >= 0) {
        const QString hashed = PasswordHash::Hash(st.binds.at(st.passwordBind).toString());
        if (hashed.isEmpty())
            return refusedWrite(st.kind, st.table, QStringLiteral("password not hashed"));
        st.binds[st.passwordBind] = hashed;
    }
    const SqlResult result = storage.run(st.kind, st.sql, st.binds);
    if (const FailureAnswer *answer = AnswerForFailure(result.failure)) {
        r.status = answer->status;
        r.body = answer->body;
        r.note = QLatin1StringView(answer->note);
        return r;
    }
    if (!result.ok)
        r.note = QStringLiteral("database error");
    if (st.kind == StatementKind::Insert)
        r.body = result.ok ? "new" + std::to_string(result.insertId) : "adderror";
    else
        r.body = result.ok ? "updateok" : "updateerror";
    if (result.ok && st.kind == StatementKind::Insert) {
        ids = {result.insertId};
        if (st.table == QLatin1String("info"))
            records = {result.insertId};
        else if (st.insertRecord != 0)
            records = {st.insertRecord};
    }
    if (auditing
        && !audit(who, address, result.ok ? kindName(st.kind) : "failed", st.table, AuditLog::join(ids),
                  AuditLog::join(records)))
        return auditUnavailable();
    // A disabled account keeps no session.
    if (m_sessions && result.ok && st.kind == StatementKind::Update && st.table == QLatin1String("doctor"))
        m_sessions->closeDisabled();
    return r;
}

RecordServer::Reply RecordServer::upload(const std::string &query, const std::string &body, const std::string &address)
{
    // Keys come from the URL only: a body sent as a form must not add any.
    const QUrlQuery keys(QString::fromUtf8(query.data(), qsizetype(query.size())));
    const auto key = ImageKey::parse(keys.queryItemValue(QStringLiteral("date")),
                                     keys.queryItemValue(QStringLiteral("pid")),
                                     keys.queryItemValue(QStringLiteral("imgid")));
    Caller who;
    if (m_sessions) {
        who = caller(body);
        if (!who.known)
            return forbidden("no session");
    }
    const QByteArrayView payload(body.data() + who.length, qsizetype(body.size() - who.length));
    if (!key) {
        Reply r = textReply(400, "0");
        r.note = QStringLiteral("bad keys");
        return r;
    }
    Reply refused = textReply(200, "0");
    if (payload.isEmpty()) {
        refused.note = QStringLiteral("empty body");
        return refused;
    }
    // The image row must exist, be live, belong to that record, whose date
    // must lie in the month of the URL, and announce exactly this size. A
    // signed-in account uploads only its own images of its own records.
    QString sql = QStringLiteral("SELECT saveimg.filelen, info.date FROM saveimg JOIN info ON info.ID = saveimg.personID "
                                 "WHERE saveimg.ID = ? AND saveimg.personID = ? AND saveimg.del = 0");
    QVariantList binds{key->imageId, key->recordId};
    const bool account = who.known && !who.operatorKey;
    if (account) {
        if (who.account.power != 0) {
            if (!audit(who, address, "denied", QStringLiteral("saveimg"), std::to_string(key->imageId),
                       std::to_string(key->recordId)))
                return auditUnavailable();
            refused.note = QStringLiteral("not the account's to change");
            return refused;
        }
        sql += QStringLiteral(" AND saveimg.addperson = ? AND info.addperson = ?");
        binds << who.account.number << who.account.number;
    }
    const SqlResult row = m_archive.run(StatementKind::Select, sql, binds);
    if (!row.ok) {
        Reply r = textReply(500, "0");
        r.note = QStringLiteral("database error");
        return r;
    }
    if (row.rowCount() != 1) {
        refused.note = QStringLiteral("no such image row");
        if (m_audit
            && !audit(who, address, "denied", QStringLiteral("saveimg"), std::to_string(key->imageId),
                      std::to_string(key->recordId)))
            return auditUnavailable();
        return refused;
    }
    if (!row.cell(0, 1).toString().startsWith(key->datePrefix() + QLatin1Char('-'))) {
        refused.note = QStringLiteral("record not of that month");
        return refused;
    }
    if (row.cell(0, 0).toLongLong() != qint64(payload.size())) {
        refused.note = QStringLiteral("size differs from filelen");
        return refused;
    }
    QString error;
    const ImageStore::Outcome stored = m_images.store(*key, payload, &error);
    if (stored == ImageStore::Outcome::Refused) {
        refused.note = error;
        return refused;
    }
    if (stored != ImageStore::Outcome::Stored) {
        Reply r = textReply(500, "0");
        r.note = QStringLiteral("write failed");
        return r;
    }
    if (m_audit
        && !audit(who, address, "image-write", QStringLiteral("saveimg"), std::to_string(key->imageId),
                  std::to_string(key->recordId)))
        return auditUnavailable();
    Reply r;
    r.body = std::to_string(payload.size());
    return r;
}

RecordServer::Reply RecordServer::image(const QString &month, const QString &recordId, const QString &imageId,
                                        const std::string &body, bool post, const std::string &address)
{
    const auto key = ImageKey::parse(month, recordId, imageId);
    if (m_sessions) {
        // The session travels in the body, never in the URL, which is logged.
        if (!post)
            return forbidden("images need a session");
        const Caller who = caller(body);
        if (!who.known)
            return forbidden("no session");
        if (!key)
            return textReply(404, "not found");
        if (!who.operatorKey) {
            // Only a live image of a record the account may see; any other
            // is answered as missing, so that nothing tells it exists.
            QVariantList binds{key->imageId, key->recordId};
            const QString visible = gateway::VisibleRecordsSql(who.account, &binds);
            const SqlResult row = m_archive.run(
                StatementKind::Select,
                QStringLiteral("SELECT ID FROM saveimg WHERE ID = ? AND personID = ? AND del = 0 "
                               "AND EXISTS (SELECT 1 FROM info WHERE info.ID = saveimg.personID AND ")
                    + visible + u')',
                binds);
            if (!row.ok)
                return failureReply(row.failure);
            if (row.rowCount() != 1) {
                if (!audit(who, address, "denied", QStringLiteral("saveimg"), std::to_string(key->imageId),
                           std::to_string(key->recordId)))
                    return auditUnavailable();
                return textReply(404, "not found");
            }
        }
        if (!audit(who, address, "image-read", QStringLiteral("saveimg"), std::to_string(key->imageId),
                   std::to_string(key->recordId)))
            return auditUnavailable();
    }
    const auto bytes = key ? m_images.read(*key) : std::nullopt;
    if (!bytes)
        return textReply(404, "not found");
    Reply r;
    r.body.assign(bytes->constData(), size_t(bytes->size()));
    r.contentType = "application/octet-stream";
    return r;
}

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
    static const std::string prefix = "/medfoldir/image/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t at = prefix.size();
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
    return digits(6, 6, '/', month) && digits(1, 10, '/', recordId) && digits(1, 10, '.', imageId)
           && path.compare(at, std::string::npos, "jpg") == 0;
}

} // namespace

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
    if ((get || post) && imagePath(path, &month, &recordId, &imageId)) {
        request.route = Image;
        return kNoBody;
    }
    if ((get || post) && path == "/medfoldir/update/ver.ini") {
        request.route = Version;
        return kNoBody;
    }
    if (get && path == "/medfoldir/health") {
        request.route = Health;
        return kNoBody;
    }
    if (post && m_sessions) {
        constexpr int64_t kForm = 64 * 1024;
        static const struct
        {
            const char *path;
            Route route;
        } sessionRoutes[] = {{"/medfoldir/signin.php", SignIn},
                             {"/medfoldir/password.php", Password},
                             {"/medfoldir/register.php", Register},
                             {"/medfoldir/signout.php", SignOut},
                             {"/medfoldir/account.php", Account}};
        for (const auto &r : sessionRoutes) {
            if (path == r.path) {
                request.route = r.route;
                return kForm;
            }
        }
    }
    return -1;
}

RecordServer::Reply RecordServer::handle(HttpRequest &request)
{
    switch (Route(request.route)) {
    case ArchiveStatement: return statement(request.body, Endpoint::Archive, request.address);
    case ForumStatement: return statement(request.body, Endpoint::Forum, request.address);
    case Upload: return upload(request.query, request.body, request.address);
    case Image: {
        QString month, recordId, imageId;
        imagePath(request.path, &month, &recordId, &imageId);
        return image(month, recordId, imageId, request.body, request.method == "POST", request.address);
    }
    case Version: return versionFile();
    case Health: return health();
    case SignIn: return m_signIn->signIn(request.body, request.address);
    case Password: return m_signIn->changePassword(request.body, request.address);
    case Register: return m_signIn->registerAccount(request.body, request.address);
    case SignOut: return m_signIn->signOut(request.body, request.address);
    case Account: return m_accounts->handle(request.body, request.address);
    }
    return textReply(404, "not found");
}

namespace {

// Whether a file can be created in 'folder' (and is removed again).
bool folderWritable(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder) + "/.health-"
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".tmp";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::unlink(path.constData()) == 0;
}

// The last health reason logged ("" for ok): the log says when the answer
// changes, not at every check of the balancer.
std::atomic<const char *> g_lastHealth{""};

} // namespace

RecordServer::Reply RecordServer::health()
{
    const char *reason = "";
    if (!m_archive.run(StatementKind::Select, QStringLiteral("SELECT 1"), {}).ok) {
        reason = "database does not answer";
    } else if (m_archive.dialect() == SqlDialect::MySQL) {
        // A Galera node (wsrep_on) reports whether it is synced.
        const SqlResult ready = m_archive.run(StatementKind::Select, QString::fromLatin1(GaleraRetry::ReadyQuery), {});
        if (ready.ok && ready.columns == 2 && ready.values.size() == 2
            && ready.values.at(0).toString().compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0
            && ready.values.at(1).toString().compare(QLatin1String("ON"), Qt::CaseInsensitive) != 0)
            reason = "database node not synced";
    }
    if (!*reason && !folderWritable(DataFolder(m_config.dataDir).imageRoot()))
        reason = "image folder not writable";
    const char *previous = g_lastHealth.exchange(reason);
    if (previous != reason)
        std::fprintf(stderr, "medifolio-server: health: %s\n", *reason ? reason : "ok");
    return *reason ? textReply(503, reason) : textReply(200, "ok");
}

int RecordServer::bind()
{
    if (m_sessions) {
        // Session mode keeps its sessions and audit trail in the archive
        // database: archives made before it get those tables here.
        QString error;
        if (!m_archive.createSchema(SchemaKind::Archive, m_config.forumTable, &error)
            || !m_auditStorage->createSchema(SchemaKind::Audit, m_config.forumTable, &error)) {
            std::fprintf(stderr, "medifolio-server: session tables: %s\n", qPrintable(error));
            return -1;
        }
    }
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
