// The form bodies and JSON answers of the session endpoints (signin.php,
// password.php, register.php, account.php): a form body is
// application/x-www-form-urlencoded UTF-8, an answer one JSON object whose
// "result" says what happened, its keys in the order given.
#pragma once

#include <QString>
#include <QUrlQuery>

#include <string>

#include "common/jsonwriter.h"
#include "http/httpserver.h"

namespace SessionForm {

class Answer
{
public:
    explicit Answer(const char *result)
    {
        m_text = "{\"result\":";
        JsonWriter::appendString(m_text, QString::fromLatin1(result));
    }
    Answer &number(const char *key, qint64 value)
    {
        this->key(key);
        JsonWriter::appendInteger(m_text, value);
        return *this;
    }
    Answer &text(const char *key, const QString &value)
    {
        this->key(key);
        JsonWriter::appendString(m_text, value);
        return *this;
    }
    // 'value' is JSON already.
    Answer &json(const char *key, const std::string &value)
    {
        this->key(key);
        m_text += value;
        return *this;
    }
    HttpReply reply(const char *note = "") const
    {
        HttpReply r;
        r.body = m_text + '}';
        r.contentType = "application/json; charset=utf-8";
        r.note = QString::fromLatin1(note);
        return r;
    }

private:
    void key(const char *name)
    {
        m_text += ',';
        JsonWriter::appendString(m_text, QString::fromLatin1(name));
        m_text += ':';
    }
    std::string m_text;
};

inline QUrlQuery form(const std::string &body)
{
    return QUrlQuery(QString::fromUtf8(body.data(), qsizetype(body.size())));
}

inline QString field(const QUrlQuery &form, const char *name)
{
    return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

// A whole number written in decimal (blanks around it allowed).
inline bool toNumber(const QString &text, qint64 *out)
{
    bool ok = false;
    *out = text.trimmed().toLongLong(&ok);
    return ok;
}

// The audit trail cannot take the event's row: the request is not answered.
inline HttpReply auditUnavailable()
{
    HttpReply r;
    r.status = 503;
    r.body = "audit unavailable";
    r.note = QStringLiteral("audit unavailable");
    return r;
}

} // namespace SessionForm
