/*
 * Turns the command line into options, has WriteSampleServer build the tree and, when a key is
 * given, signs the finished folder. The option values are checked before anything is written, so a
 * bad number leaves the disk untouched. The exit code is 2 for wrong usage and 1 when writing or
 * signing fails.
 */
#include "SampleServer.h"
#include "ServerSigning.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

// Writes a sample download server tree for every brand: make-sample-server OUTDIR
// [--setup-binary PATH] [--large NAME=MiB ...] [--sign-key FILE [--valid-days N]].
int main(int argc, char **argv)
{
    // Logos and icons are drawn off screen; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin here, so the variable has to be set before this line.
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes OUTDIR/Setup_install/, a sample download server."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("OUTDIR"), QStringLiteral("Folder that receives Setup_install/"));
    parser.addOption({QStringLiteral("setup-binary"), QStringLiteral("Setup program packed into Lin/Setup.zip"),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("large"),
                      QStringLiteral("Make a package large: its path (Lin/Tandem.zip) or file name, and MiB"),
                      QStringLiteral("NAME=MiB")});
    parser.addOption({QStringLiteral("sign-key"),
                      QStringLiteral("Sign SHA256SUMS with this PEM private key of the curve P-256"),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("valid-days"), QStringLiteral("Days the signed list stays valid (30)"),
                      QStringLiteral("N"), QStringLiteral("30")});
    parser.process(app);

    // showHelp() ends the process with the given code, so the code below can count on exactly one
    // folder.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    SampleServerOptions options;
    options.setupBinary = parser.value(QStringLiteral("setup-binary"));
    for (const QString &large : parser.values(QStringLiteral("large"))) {
        // Splits at the last "=", so the name itself may contain one: "Lin/Tandem.zip=200" gives
        // that path and 200.
        const int equals = large.lastIndexOf(QLatin1Char('='));
        bool ok = false;
        // A missing "=" or an empty name leaves ok false, and the test below rejects it together
        // with zero and negative sizes.
        const int mib = equals > 0 ? large.mid(equals + 1).toInt(&ok) : 0;
        if (!ok || mib <= 0) {
            std::fprintf(stderr, "make-sample-server: bad --large value %s\n", qPrintable(large));
            return 2;
        }
        // When a name is given twice, the later size wins.
        options.largeMiB.insert(large.left(equals), mib);
    }

    bool daysOk = false;
    const int validDays = parser.value(QStringLiteral("valid-days")).toInt(&daysOk);
    if (!daysOk) {
        std::fprintf(stderr, "make-sample-server: bad --valid-days value\n");
        return 2;
    }

    QString error;
    const QString out = parser.positionalArguments().constFirst();
    // The order matters: signing hashes the files on disk, so the tree must be complete first.
    // Without --sign-key the second half is skipped.
    if (!WriteSampleServer(out, options, &error) ||
        (parser.isSet(QStringLiteral("sign-key")) &&
         !CServerSigning::SignFolder(out + QStringLiteral("/Setup_install"), parser.value(QStringLiteral("sign-key")),
                                     validDays, &error))) {
        std::fprintf(stderr, "make-sample-server: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
