/*
 * Shared output and option parsing for the server's subcommands; each printed line is converted to
 * UTF-8 and ends with a newline.
 */
#include "cli/commandoutput.h"

#include <cstdio>

#include "service/serverconfig.h"

namespace CommandOutput {

void printErr(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void printOut(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushed after each line, so every line shows up at once even when output goes to a pipe or a
    // file.
    std::fflush(stdout);
}

void prepare(QCommandLineParser &parser, const QStringList &arguments, const QString &description,
             const QList<QCommandLineOption> &extra)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    ServerConfig::addStorageOptions(parser);
    parser.addOptions(extra);
    parser.process(arguments);
}

} // namespace CommandOutput
