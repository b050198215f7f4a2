// medifolio-datagen: writes a benchmark archive (see datagen.h).
#include "datagen.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>
#include <limits>

// Parses the command line into Datagen::Options, runs Generate and prints a one-line summary. Any
// error is printed on standard error and gives exit code 1.
int main(int argc, char *argv[])
{
    // Qt Gui for the JPEG encoder; no window is opened.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable must be set before this object is made, since the platform is chosen
    // when it is constructed.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a benchmark archive into DIR (medifolio.db and image/), adding to what is there."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Data folder to write into (required)."), QStringLiteral("DIR")},
        {QStringLiteral("records"), QStringLiteral("Records to add (default 100000)."), QStringLiteral("N")},
        {QStringLiteral("photos"), QStringLiteral("Camera-like photos to add (default 0)."), QStringLiteral("N")},
        {QStringLiteral("photo-size"), QStringLiteral("Photo size (default 4000x3000)."), QStringLiteral("WxH")},
        {QStringLiteral("seed"), QStringLiteral("Seed; the same seed gives the same archive (default 1)."), QStringLiteral("N")},
        {QStringLiteral("hostile"), QStringLiteral("Add records holding hostile texts (quotes, %, _, emoji, NUL).")},
        {QStringLiteral("no-search-index"), QStringLiteral("Leave the archive without the search index.")},
    });
    parser.process(app);
    // Returns 1, so "return fail(...)" ends main with that exit code.
    const auto fail = [](const QString &message) {
        std::fprintf(stderr, "medifolio-datagen: error: %s\n", qPrintable(message));
        return 1;
    };
    const QString dir = parser.value(QStringLiteral("data"));
    if (dir.isEmpty())
        return fail(QStringLiteral("no data folder given (--data DIR)"));
    Datagen::Options options;
    // Progress lines are always on for the command-line tool.
    options.progress = true;
    options.hostile = parser.isSet(QStringLiteral("hostile"));
    options.searchIndex = !parser.isSet(QStringLiteral("no-search-index"));
    // An option that is absent leaves the default in place; a value that is not an integer, or
    // lies outside low..high, returns false. For example, "5e3" fails to parse.
    const auto number = [&](const char *name, qint64 low, qint64 high, qint64 *out) {
        if (!parser.isSet(QString::fromLatin1(name)))
            return true;
        bool ok = false;
        const qint64 v = parser.value(QString::fromLatin1(name)).toLongLong(&ok);
        if (!ok || v < low || v > high)
            return false;
        *out = v;
        return true;
    };
    // The seed is read as a signed 64-bit number and then converted, so only 0 up to the signed
    // maximum can be given.
    qint64 seed = 1;
    if (!number("records", 0, 100000000, &options.records))
        return fail(QStringLiteral("records must be 0..100000000"));
    if (!number("photos", 0, 10000000, &options.photos))
        return fail(QStringLiteral("photos must be 0..10000000"));
    if (!number("seed", 0, std::numeric_limits<qint64>::max(), &seed))
        return fail(QStringLiteral("seed must be a non-negative number"));
    options.seed = quint64(seed);
    if (parser.isSet(QStringLiteral("photo-size"))) {
        // The value must be split on a lower-case 'x', e.g. "1920x1080"; anything other than two
        // parts leaves w and h false, and the check below rejects it.
        const QStringList parts = parser.value(QStringLiteral("photo-size")).split(u'x');
        bool w = false, h = false;
        if (parts.size() == 2) {
            options.photoWidth = parts.at(0).toInt(&w);
            options.photoHeight = parts.at(1).toInt(&h);
        }
        if (!w || !h || options.photoWidth < 16 || options.photoHeight < 16 || options.photoWidth > 20000
            || options.photoHeight > 20000)
            return fail(QStringLiteral("photo-size must be WxH, 16..20000 each"));
    }
    Datagen::Result result;
    QString error;
    if (!Datagen::Generate(dir, options, &result, &error))
        return fail(error);
    // Megabytes here are decimal (bytes divided by 1e6).
    std::printf("%lld records, %lld photos (%.1f MB) in %.1f s, search index %.1f s\n",
                static_cast<long long>(result.records), static_cast<long long>(result.photos),
                double(result.photoBytes) / 1e6, result.seconds, result.indexSeconds);
    return 0;
}
