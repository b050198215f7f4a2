// medifolio-server: the record server and its set-up commands.
#include <QCoreApplication>

#include "cli/admincommands.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("medifolio-server"));
    return AdminCommands::run(QCoreApplication::arguments());
}
