// The mixed-load benchmark of medifolio-server (bench_server --mixed): an
// archive of many records with long details and photos, then N connections
// each sending what a doctor's client sends in a day's work, in random
// order: record lists, the image lists of a clicked record, searches,
// inserts, edits, photo uploads and downloads.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct MixedOptions
{
    int connections = 16;
    int records = 24000;
    double seconds = 20;
    bool sessions = false;
    bool mariadb = false;
    bool log = false;
    int photoKb = 3000; // size of an uploaded or downloaded photo
    // Mean pause of a connection between two requests, drawn at random
    // (exponential), as a doctor reads before the next click; 0: none, each
    // connection sends its next request as soon as the last is answered.
    int thinkMs = 0;
    QString mix;        // "list=30,search=10,...": weights that replace the defaults named
};

// Loads the archive through a server started with 'serveArguments' in
// 'dataDir', runs the mix and prints the figures. Returns the exit code.
int RunMixed(const MixedOptions &options, const QProcessEnvironment &env, const QString &dataDir,
             const QStringList &serveArguments);
