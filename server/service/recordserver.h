// The HTTP side of the record server. Endpoints under /medfoldir/:
//   medifolio.php   POST: query token + one archive statement
//   discuz.php      POST: query token + the forum member look-up (forum role)
//   img.php?date=YYYYMM&pid=N&imgid=N   POST: upload of a stored image
//   image/YYYYMM/PID/IMGID.jpg          GET/POST: a stored image
//   update/ver.ini                      GET/POST: the version file
//   health                              GET: "ok" (200) when the database answers
//                                       and the image folder is writable, else 503
//                                       and a short reason; for a load balancer
// Replies to statements: JSON rows, "noresult", "new"+ID, "adderror",
// "updateok", "updateerror"; 403 for a missing or wrong token, 400 with a
// short reason for a statement the gateway refuses.
//
// UPDATE answers "updateok" whenever the statement ran, whether or not a row
// matched: the client marks the images of a record deleted with one UPDATE
// that matches no row for a record without images, and an UPDATE that sets
// a value a row already holds changes nothing either; both are successes.
// "updateerror" means the database refused the statement.
//
// Largest bodies: a statement up to the statement limit, an upload up to
// the body limit; images and the version file take none (their POST
// carries an empty body).
//
// Session mode ("--auth sessions", docs/sessions.md): the session endpoints
// signin.php, password.php, register.php, signout.php and account.php
// answer; a session token (or the operator key) stands where the query
// token stood, at the front of statements and uploads and as the whole body
// of an image request; the fixed query token and the forum endpoint are
// refused; the account rules apply to every statement and every request is
// audited.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "gateway/gateway.h"
#include "http/httpserver.h"
#include "service/accountservice.h"
#include "service/auditlog.h"
#include "service/imagestore.h"
#include "service/serverconfig.h"
#include "service/sessionstore.h"
#include "service/signinservice.h"
#include "storage/storage.h"

class RecordServer
{
public:
    // 'forum' may be null when the forum role is off.
    RecordServer(const ServerConfig &config, Storage &archive, Storage *forum);
    ~RecordServer();

    // Binds the configured address and port (0 picks a free port) and
    // starts serving; returns the bound port, or -1.
    int bind();
    // Serves until stop(), then ends within the shutdown deadline; false
    // when serving could not start.
    bool run();
    // Stops serving; callable from any thread.
    void stop();

    using Reply = HttpReply;

    // Handles the body of a statement request (token + statement).
    Reply statement(const std::string &body, Endpoint endpoint, const std::string &address = {});
    // Handles an upload to img.php with the raw query string.
    Reply upload(const std::string &query, const std::string &body, const std::string &address = {});
    // A stored image; 'body' is the request's body (the session in session mode).
    Reply image(const QString &month, const QString &recordId, const QString &imageId, const std::string &body = {},
                bool post = true, const std::string &address = {});
    Reply versionFile();
    // The health answer (see above).
    Reply health();


private:
    enum Route { ArchiveStatement, ForumStatement, Upload, Image, Version, SignIn, Password, Register, SignOut, Account, Health };
    int64_t route(HttpRequest &request) const;
    Reply handle(HttpRequest &request);

    // Who a request in session mode comes from: the operator key or a live
    // session at the front of 'body'. 'length' is the key's length.
    struct Caller
    {
        bool known = false;
        bool operatorKey = false;
        AccessAccount account;
        size_t length = 0;
        qint64 auditNumber() const { return operatorKey ? -1 : account.number; }
    };
    Caller caller(const std::string &body, std::optional<ReadsTogether> *reads = nullptr);
    // False when the row could not be written: the request is then answered
    // 503 instead of with what it read or did.
    bool audit(const Caller &who, const std::string &address, const char *kind, const QString &table,
               std::string ids = {}, std::string records = {});

    ServerConfig m_config;
    Storage &m_archive;
    Storage *m_forum;
    ImageStore m_images;
    std::string m_token;
    std::string m_operatorKey; // empty: none
    std::unique_ptr<SessionStore> m_sessions;
    std::unique_ptr<Storage> m_auditStorage;
    std::unique_ptr<AuditLog> m_audit;
    std::unique_ptr<SignInService> m_signIn;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<HttpServer> m_http;
};
