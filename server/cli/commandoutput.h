// What every medifolio-server subcommand shares: lines on standard output
// and standard error (UTF-8, flushed), and its option parser.
#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

namespace CommandOutput {

void printErr(const QString &text);
void printOut(const QString &text);

// A parser with --help and the storage options; 'extra' adds the
// subcommand's own options. Exits on --help or an unknown option.
void prepare(QCommandLineParser &parser, const QStringList &arguments, const QString &description,
             const QList<QCommandLineOption> &extra);

} // namespace CommandOutput
