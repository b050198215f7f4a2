#include "service/passwordpolicy.h"

#include <QFile>
#include <QSet>

// The list is a resource of a static library: registered here too.
static void initPolicyResources()
{
    Q_INIT_RESOURCE(server_passwords);
}

namespace PasswordPolicy {

namespace {

// Characters as the user sees them: a character outside the BMP counts once.
qsizetype characters(const QString &text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// One lower-case password a line; blank lines and lines starting with '#'
// are skipped.
const QSet<QString> &commonList()
{
    static const QSet<QString> list = [] {
        initPolicyResources();
        QSet<QString> out;
        QFile file(QStringLiteral(":/medifolio-server/common_passwords.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString entry = QString::fromUtf8(line).trimmed();
            if (!entry.isEmpty() && !entry.startsWith(u'#'))
                out.insert(entry.toCaseFolded());
        }
        return out;
    }();
    return list;
}

} // namespace

bool isCommon(const QString &password)
{
    return commonList().contains(password.toCaseFolded());
}

int listSize()
{
    return int(commonList().size());
}

Verdict check(const QString &password, qint64 number, const QString &name)
{
    if (characters(password) < MinimumLength)
        return Verdict::Short;
    if (password.compare(QString::number(number), Qt::CaseInsensitive) == 0)
        return Verdict::Account;
    const QString trimmedName = name.trimmed();
    if (!trimmedName.isEmpty() && password.toCaseFolded() == trimmedName.toCaseFolded())
        return Verdict::Name;
    if (isCommon(password))
        return Verdict::Common;
    return Verdict::Ok;
}

const char *reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return "";
    case Verdict::Short: return "short";
    case Verdict::Account: return "account";
    case Verdict::Name: return "name";
    case Verdict::Common: return "common";
    }
    return "";
}

} // namespace PasswordPolicy
