// A Windows program for the Wine check: runs a command line the way Windows runs a registered
// command (the uninstall entry's UninstallString): CreateProcessW with no application name, so
// the system splits the line itself. Usage: run-command "COMMAND LINE". Prints "started, exit
// code N" or "not started, error E" and exits with 0.
#include "installer/windows/Win32Api.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: run-command \"COMMAND LINE\"\n");
        return 2;
    }
    const Win32::ProcessResult result = Win32::CreateProcessW(arguments.at(1).toStdU16String());
    if (result.started)
        std::printf("started, exit code %u\n", unsigned(result.exitCode));
    else
        std::printf("not started, error %u\n", unsigned(result.error));
    return 0;
}
