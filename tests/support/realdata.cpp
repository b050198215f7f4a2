// Realistic test data: see realdata.h.
#include "realdata.h"

#include "net/queryprotocol.h"
#include "support/serverlauncher.h"
#include "support/teststatements.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QHash>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>

namespace RealData {

namespace {

// Keeps the large pictures, which take a noticeable time to make and encode.
QHash<QString, QByteArray> &JpegCache()
{
    // Function-local static, shared by every call and kept until program exit; CameraPhotoJpeg
    // guards every access with its mutex.
    static QHash<QString, QByteArray> cache;
    return cache;
}

QByteArray EncodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

} // namespace

QImage CameraPhoto(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The seed is mixed in, so the same size and seed always give the same pixels; for example,
    // seed 1 seeds the generator with 7936.
    QRandomGenerator rng(quint32(seed) * 7919u + 17u);
    // Two crossing gradients in colours of skin, cloth and light.
    const double r0 = 120 + rng.bounded(80), g0 = 80 + rng.bounded(60), b0 = 60 + rng.bounded(60);
    // 6.283 is about two pi, so fx in [0.5, 3.5) and fy in [0.5, 2.5) are the number of wave
    // periods across the width and height.
    const double fx = 0.5 + rng.generateDouble() * 3.0, fy = 0.5 + rng.generateDouble() * 2.0;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double wave = std::sin(u * fx * 6.283) * std::cos(v * fy * 6.283);
            // Sensor noise of a few levels, as a phone at normal light gives.
            const int noise = int(rng.bounded(25)) - 12;
            // Wave, position and noise can push a channel outside the byte range, hence the clamp;
            // for example, r0 190 plus 60 plus almost 40 plus 12 gives about 301, which becomes
            // 255.
            const int r = qBound(0, int(r0 + 60 * wave + 40 * u) + noise, 255);
            const int g = qBound(0, int(g0 + 50 * wave * v + 30 * v) + noise, 255);
            const int b = qBound(0, int(b0 + 40 * u * v - 20 * wave) + noise, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    // Shapes with edges: what a wound, a dressing or an instrument adds.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Between 12 and 23 shapes, each with alpha from 90 to 209, so overlapping shapes blend rather
    // than cover each other.
    const int shapes = 12 + rng.bounded(12);
    for (int i = 0; i < shapes; ++i) {
        const QColor colour(rng.bounded(256), rng.bounded(256), rng.bounded(256), 90 + rng.bounded(120));
        painter.setBrush(colour);
        painter.setPen(QPen(colour.darker(150), 2 + rng.bounded(6)));
        const int w = width / 20 + rng.bounded(width / 4), h = height / 20 + rng.bounded(height / 4);
        painter.drawEllipse(rng.bounded(width), rng.bounded(height), w, h);
    }
    return image;
}

QByteArray CameraPhotoJpeg(int width, int height, int seed, int quality)
{
    // Every argument is part of the key, so the same photo at another size or quality is cached
    // separately.
    const QString key = QStringLiteral("photo %1x%2 %3 %4").arg(width).arg(height).arg(seed).arg(quality);
    static QMutex mutex;
    // The lock covers lookup, drawing, encoding and insert, so concurrent callers asking for the
    // same key encode it only once.
    QMutexLocker lock(&mutex);
    auto found = JpegCache().constFind(key);
    if (found != JpegCache().constEnd())
        return *found;
    const QByteArray bytes = EncodeJpeg(CameraPhoto(width, height, seed), quality);
    JpegCache().insert(key, bytes);
    return bytes;
}

QImage ScreenCapture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QRandomGenerator rng(quint32(seed) * 104729u + 3u);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    painter.setFont(font);
    // Title bar, menu, a side panel and a table of text, as an information
    // system's window shows a patient.
    painter.fillRect(0, 0, width, 30, QColor(40, 90, 160));
    painter.setPen(Qt::white);
    painter.drawText(10, 20, QStringLiteral("住院病人信息 — 患者：张某某  住院号 %1").arg(100000 + seed));
    painter.fillRect(0, 30, 220, height - 30, QColor(225, 230, 238));
    painter.setPen(Qt::black);
    // One 4000-character text feeds every row; rows read overlapping slices of it.
    const QString text = LongChineseText(4000, seed);
    int offset = 0;
    for (int y = 60; y < height - 10; y += 22) {
        // The offset grows by 37 per row and wraps at 3900, so every slice starts inside the text;
        // mid clips at the text's end.
        painter.drawText(10, y, text.mid(offset % 3900, 12));
        // The right column's width in characters is (width - 260) / 15, at least 10; a 1280-pixel
        // image gives 68.
        painter.drawText(240, y, text.mid((offset + 50) % 3900, qMax(10, (width - 260) / 15)));
        offset += 37;
        painter.setPen(QColor(200, 200, 200));
        painter.drawLine(230, y + 6, width - 10, y + 6);
        painter.setPen(Qt::black);
    }
    // A picture in the window (an X-ray preview).
    const QImage photo = CameraPhoto(width / 4, height / 3, seed + 100);
    // The preview uses seed + 100, so it differs from CameraPhoto with the same seed. It is drawn
    // in grey, 20 pixels from the right edge, with its top between 60 and 99.
    painter.drawImage(width - width / 4 - 20, 60 + rng.bounded(40), photo.convertToFormat(QImage::Format_Grayscale8));
    painter.end();
    return image;
}

QString WriteFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    // Returns the full path, or an empty string when opening fails or fewer bytes were written.
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString LongChineseText(int length, int seed)
{
    static const QStringList sentences{
        QStringLiteral("患者男性，58岁，因“右膝关节疼痛伴活动受限3年，加重2周”入院。"),
        QStringLiteral("查体：T 36.8℃，P 82次/分，R 18次/分，BP 135/85mmHg，神志清楚，精神可。"),
        QStringLiteral("右膝关节肿胀，内侧关节间隙压痛（+），浮髌试验（+），麦氏征（-），活动度0°～95°。"),
        QStringLiteral("辅助检查：X线示右膝关节间隙变窄，胫骨平台边缘骨赘形成；MRI示内侧半月板后角Ⅲ度损伤。"),
        QStringLiteral("诊断：右膝骨关节炎（K-L分级Ⅲ级）；右膝内侧半月板损伤。"),
        QStringLiteral("治疗经过：完善术前检查，排除手术禁忌后于腰硬联合麻醉下行右膝关节镜下清理术。"),
        QStringLiteral("术中见股骨内髁软骨Ⅲ度损伤，予以清理、微骨折处理；术后予抗感染、消肿、镇痛及功能锻炼。"),
        QStringLiteral("出院医嘱：1. 继续口服塞来昔布胶囊200mg qd；2. 术后6周内扶拐部分负重；3. 2周后门诊复查拆线。"),
        QStringLiteral("随访：术后3个月VAS评分由7分降至2分，Lysholm评分由52分升至86分，患者满意。"),
        QStringLiteral("讨论：本例提示对于中老年膝关节退变合并机械症状者，关节镜清理可短期改善症状。"),
    };
    // The same seed always picks the same sentence order, so the text for a seed is repeatable.
    QRandomGenerator rng(quint32(seed) * 31u + 5u);
    QString text;
    text.reserve(length + 200);
    int paragraph = 0;
    // Whole sentences are appended until the length is reached, with CRLF after every fourth, then
    // the text is cut to exactly length characters.
    while (text.size() < length) {
        text += sentences.at(rng.bounded(sentences.size()));
        if (++paragraph % 4 == 0)
            text += QStringLiteral("\r\n");
    }
    // The cut can split CRLF or a surrogate pair, so a trailing carriage return or high surrogate
    // is overwritten with a fixed character and the length stays the same.
    text.truncate(length);
    // Never end in half of a surrogate pair or of a line break.
    if (text.endsWith(QLatin1Char('\r')) || text.back().isHighSurrogate())
        text[text.size() - 1] = QChar(0x3002);
    return text;
}

QStringList HostileTexts()
{
    // Quotes, backslashes, LIKE wildcards, HTML, a statement fragment, emoji, characters outside
    // the basic plane and bare words, each of which must come back unchanged.
    return {
        QStringLiteral("O'Brien \"引号\" 病例"),
        QStringLiteral("C:\\病例\\2024\\new.jpg \\' \\\\"),
        QStringLiteral("100% 完成_率 %_%"),
        QStringLiteral("<b>Warning</b>: mysql_query() 错误"),
        QStringLiteral("<script>alert('x')</script>"),
        QStringLiteral("骨折🦴 患者😷 康复👍"),
        QStringLiteral("𠀀𠮷 갑 ä ß €"),
        QStringLiteral("'; UPDATE info SET del=1; --"),
        QStringLiteral("noresult"),
        QStringLiteral("new123 updateok"),
        QStringLiteral("[{\"ID\":\"1\"}] a/b \\/"),
    };
}

QString HostileLine()
{
    return HostileTexts().join(QStringLiteral(" | "));
}

// Counts only inserts for which TestArchive::Insert returned a positive value; a failed one is
// skipped, not retried.
int InsertRecords(const ServerLauncher &server, int count, int adder, int department, int secret)
{
    const QDate today = QDate::currentDate();
    const QStringList hostile = HostileTexts();
    int inserted = 0;
    for (int i = 1; i <= count; ++i) {
        // Zero-padded to four digits, so record 7 gets a name ending in 0007.
        const QString name = QStringLiteral("病例%1").arg(i, 4, 10, QLatin1Char('0'));
        // The text part is 200 + i % 400 characters long, so record 401 gets 201 characters after
        // its hostile prefix.
        const QString details = hostile.at(i % hostile.size()) + QLatin1Char(' ') + LongChineseText(200 + i % 400, i);
        // Every text value goes through SqlTextEscape because the hostile strings carry quotes and
        // backslashes; the numeric fields go in unquoted.
        const QString sql =
            QStringLiteral("INSERT INTO info SET name='%1',sex=%2,age=%3,type=%4,number='%5',zhenduan='%6',"
                           "docname='%7',departmentnum=%8,addperson=%9,secret=%10,changenum=changenum+1,"
                           "date='%11',tag='%12'")
                .arg(SqlTextEscape(name))
                .arg(i % 2)
                .arg(18 + i % 70)
                .arg(i % 3)
                .arg(QStringLiteral("ZY%1").arg(200000 + i))
                .arg(SqlTextEscape(QStringLiteral("诊断%1 ").arg(i) + hostile.at((i + 3) % hostile.size())))
                .arg(SqlTextEscape(QStringLiteral("主治医生")))
                .arg(department)
                .arg(adder)
                .arg(secret)
                .arg(today.addDays(-(i % 365)).toString(QStringLiteral("yyyy-MM-dd")))
                .arg(SqlTextEscape(details));
        // Dates run i % 365 days before today, so the records spread over about one year.
        if (TestArchive::Insert(server, sql) > 0)
            ++inserted;
    }
    return inserted;
}

} // namespace RealData
