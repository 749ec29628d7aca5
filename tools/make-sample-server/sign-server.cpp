/*
 * Runs in one of two ways: it prints the public half of a key, or it signs an existing folder
 * through CServerSigning. The first is tested before the other arguments and returns at once, so
 * it needs no folder. Wrong usage exits with 2, a failed key or signature with 1 and a message on
 * stderr.
 */
#include "ServerSigning.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Signs a download server's setup folder for a release, or names a key's public half:
// sign-server FOLDER --sign-key KEY [--valid-days N]; sign-server --public-key KEY.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes FOLDER/SHA256SUMS over every file below FOLDER and signs it into SHA256SUMS.sig."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The server's Setup_install folder"));
    parser.addOption(
        {QStringLiteral("sign-key"), QStringLiteral("PEM private key of the curve P-256"), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("valid-days"), QStringLiteral("Days the list stays valid (30)"),
                      QStringLiteral("N"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("public-key"),
                      QStringLiteral("Print the key's public point for LMSETUP_SIGNING_KEYS and stop"),
                      QStringLiteral("FILE")});
    parser.process(app);

    QString error;
    if (parser.isSet(QStringLiteral("public-key"))) {
        const QString hex = CServerSigning::PublicKeyHex(parser.value(QStringLiteral("public-key")), &error);
        if (hex.isEmpty()) {
            std::fprintf(stderr, "sign-server: %s\n", qPrintable(error));
            return 1;
        }
        // Only the key goes to stdout, so a script can capture it as it is.
        std::printf("%s\n", qPrintable(hex));
        return 0;
    }
    bool daysOk = false;
    const int days = parser.value(QStringLiteral("valid-days")).toInt(&daysOk);
    // Signing needs exactly one folder, a key and a whole number of days above zero; the default
    // "30" passes when the option is absent. showHelp() does not return, so nothing is signed
    // otherwise.
    if (parser.positionalArguments().size() != 1 || !parser.isSet(QStringLiteral("sign-key")) || !daysOk || days <= 0)
        parser.showHelp(2);
    if (!CServerSigning::SignFolder(parser.positionalArguments().constFirst(), parser.value(QStringLiteral("sign-key")),
                                    days, &error)) {
        std::fprintf(stderr, "sign-server: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
