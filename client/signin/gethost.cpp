#include "signin/gethost.h"

#include "app/appglobals.h"
#include "codec/gbk.h"
#include "codec/letterpairs.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

const quint32 kMarker = 0x023E5AF2;

// Exclusive-or of byte k (from 1) with k; applying it twice gives the bytes back.
QByteArray Scramble(QByteArray bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(quint8(bytes.at(i)) ^ quint8(i + 1));
    return bytes;
}

} // namespace

bool IsStorableHostText(const QString &hostText)
{
    if (hostText.isEmpty() || hostText.size() > kMaxHostTextLength)
        return false;
    for (const QChar c : hostText) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter)
            return false;
    }
    // A character outside the code page would come back as another one.
    return FromGbk(ToGbk(hostText)) == hostText;
}

QString HostFilePath()
{
    return QDir(ConfigFolder()).filePath(QStringLiteral("h.ini"));
}

QString NormaliseHostText(const QString &typed)
{
    // One pass can leave work for the next: removing "/" can bare a blank at
    // an end ("10.0.0.5 /"), and removing "http:" can join a new one
    // ("hthttp:tp:"). Each pass after the first only shortens the text.
    QString host = typed;
    for (;;) {
        QString next = host.trimmed().toLower();
        next.remove(QStringLiteral("http:"));
        next.remove(QLatin1Char('/'));
        next = next.trimmed();
        if (next == host)
            return host;
        host = next;
    }
}

QString RecordServerBaseOfHost(const QString &hostText)
{
    return QStringLiteral("http://") + hostText + QStringLiteral("/medfoldir/");
}

QString GetHost()
{
    QFile file(HostFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QDataStream in(&file);
    in.setByteOrder(QDataStream::LittleEndian);
    quint32 marker = 0;
    quint16 count = 0;
    in >> marker >> count;
    if (in.status() != QDataStream::Ok || count == 0)
        return QString();
    const QByteArray letters = file.read(count);
    if (letters.size() != count)
        return QString();
    const std::optional<QByteArray> scrambled = DecodeLetterPairs(QString::fromLatin1(letters));
    if (!scrambled)
        return QString();
    const QString host = FromGbk(Scramble(*scrambled));
    // Only what a save can have written counts; anything else is damage.
    if (!IsStorableHostText(host) || NormaliseHostText(host) != host)
        return QString();
    return RecordServerBaseOfHost(host);
}

bool SaveHost(const QString &hostText)
{
    // Only what GetHost reads back as the same address is written.
    if (!IsStorableHostText(hostText) || NormaliseHostText(hostText) != hostText)
        return false;
    const QByteArray letters = EncodeLetterPairs(Scramble(ToGbk(hostText))).toLatin1();
    QByteArray contents;
    QDataStream out(&contents, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << kMarker << quint16(letters.size());
    out.writeRawData(letters.constData(), int(letters.size()));

    QSaveFile file(HostFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(contents);
    return file.commit();
}
