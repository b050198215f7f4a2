// The HTTP side of the record server. Endpoints under /medfoldir/:
//   medifolio.php   POST: query token + one archive statement
//   discuz.php      POST: query token + the forum member look-up (forum role)
//   img.php?date=YYYYMM&pid=N&imgid=N   POST: upload of a stored image
//   image/YYYYMM/PID/IMGID.jpg          GET/POST: a stored image
//   update/ver.ini                      GET/POST: the version file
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
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "gateway.h"
#include "httpserver.h"
#include "imagestore.h"
#include "serverconfig.h"
#include "storage.h"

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
    Reply statement(const std::string &body, Endpoint endpoint);
    // Handles an upload to img.php with the raw query string.
    Reply upload(const std::string &query, const std::string &body);
    // A stored image.
    Reply image(const QString &month, const QString &recordId, const QString &imageId);
    Reply versionFile();

private:
    enum Route { ArchiveStatement, ForumStatement, Upload, Image, Version };
    int64_t route(HttpRequest &request) const;
    Reply handle(HttpRequest &request);

    ServerConfig m_config;
    Storage &m_archive;
    Storage *m_forum;
    ImageStore m_images;
    std::string m_token;
    std::unique_ptr<HttpServer> m_http;
};
