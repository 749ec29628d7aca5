/*
 * Turns the argument list into a verdict and produces the texts of the options that run without an
 * installer. The constructor looks the first word up in the option table; a hit decides the mode
 * at once, otherwise the words have to be application keys. The operand check, the usage text and
 * RunOwnOption() read that same table, so a row changed there changes all three. RunOwnOption() is
 * valid only after the constructor has set the mode OwnOption.
 */
#include "app/CommandLine.h"
#include "app/AppLogging.h"
#include "net/SignedList.h"

#include "brand/Brand.h"
#include "installer/core/extract/ZipExtract.h"
#include "ui/ExitStatus.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// Declared ahead because the table below takes their addresses, while their bodies use helpers
// that come after it.
int RunHelp(const QStringList &);
int RunVersion(const QStringList &);
int RunExtract(const QStringList &operands);

// The program's own options. A new option is one row here and the function that runs it.
struct OptionRow
{
    const char *name;
    const char *alias;    // nullptr when there is none
    const char *operands; // operand names separated by spaces, "" for none
    const char *purpose;  // one line of the usage text
    // nullptr: the entry point carries it out (it needs the brand edition and the installer)
    int (*run)(const QStringList &operands);
};

// The usage text lists the rows in this order, and CCommandLine::option is an index into them. A
// null run pointer makes the constructor choose the mode Uninstall, whatever the row's name.
const OptionRow OptionTable[] = {
    {"--help", "-h", "", "show this text", RunHelp},
    {"--version", nullptr, "", "show the program's version", RunVersion},
    {"--extract", nullptr, "ARCHIVE FOLDER", "extract ARCHIVE into FOLDER (a step the installer runs as administrator)",
     RunExtract},
    {"--uninstall", nullptr, "", "remove this brand edition's installation without the wizard", nullptr},
};
constexpr int OptionCount = int(sizeof(OptionTable) / sizeof(OptionTable[0]));

// Compares case-sensitively and in full: "-h" gives row 0 just as "--help" does, while "--Help"
// gives -1.
int OptionRowOf(const QString &word)
{
    for (int row = 0; row < OptionCount; ++row) {
        if (word == QLatin1String(OptionTable[row].name) ||
            (OptionTable[row].alias && word == QLatin1String(OptionTable[row].alias)))
            return row;
    }
    return -1;
}

// Skipping empty parts turns the "" of an option without operands into an empty list instead of a
// list with one empty name. The list's size is the exact number of operands the constructor asks
// for, 2 for "ARCHIVE FOLDER".
QStringList OperandNames(const OptionRow &option)
{
    return QString::fromLatin1(option.operands).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// "--extract ARCHIVE FOLDER", "--help, -h"
QString OptionSynopsis(const OptionRow &option)
{
    QString text = QString::fromLatin1(option.name);
    if (option.alias)
        text += QStringLiteral(", ") + QString::fromLatin1(option.alias);
    // The table uses "" and not nullptr for no operands, so looking at the first character is
    // enough.
    if (*option.operands)
        text += QLatin1Char(' ') + QString::fromLatin1(option.operands);
    return text;
}

// An argument as the error line shows it: quoted, and kept on one line whatever it holds.
QString Quoted(const QString &word)
{
    QString text = QStringLiteral("\"");
    for (const QChar c : word) {
        // The backslash is escaped too, so a line feed shows as \x0a while the same four
        // characters typed as text show as \\x0a.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            text += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text + QLatin1Char('"');
}

// Both texts go in through one arg() call, so a "%2" typed in the refused word stays as it is; a
// second, chained call would fill it in.
QString RefusalLine(const QString &reason)
{
    return QStringLiteral("ERROR: %1; the application keys are %2 (compared exactly), see --help")
        .arg(reason, CCommandLine::ApplicationKeys().join(QStringLiteral(", ")));
}

// A text that did not reach its reader (a full disk, a closed pipe) is no success.
int WriteOut(const QString &text)
{
    // fputs may do no more than fill the buffer, so a write error can first show at fflush; both
    // have to succeed. The converted bytes live until the end of this statement, which covers the
    // call.
    const bool written = std::fputs(text.toLocal8Bit().constData(), stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? ExitSucceeded : ExitFailed;
}

int RunHelp(const QStringList &)
{
    return WriteOut(CCommandLine::HelpText());
}

int RunVersion(const QStringList &)
{
    return WriteOut(CCommandLine::VersionText());
}

// Both operands exist here, since the constructor accepts the option only with exactly two.
int RunExtract(const QStringList &operands)
{
    return RunExtractCommand(operands.at(0), operands.at(1));
}

// Qt knows the program's file only through an application object; without one, or with an empty
// path, the usage text says "Setup".
QString ProgramName()
{
    const QString name =
        QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : QString();
    return name.isEmpty() ? QStringLiteral("Setup") : name;
}

// Needs a valid BrandTable row with a non-empty key, because the first character is read and
// replaced.
QString BrandDisplayName(int row)
{
    QString name = QString::fromLatin1(BrandTable[row].key);
    name[0] = name.at(0).toUpper();
    return name;
}

// The edition the program would resolve at start-up, found the same way, without keeping it.
QString BrandLine()
{
    // The lookup leaves its result in globals, so both are kept and put back, and printing the
    // usage text does not set the run's brand. The row found is copied out before the restore,
    // which would replace it with the earlier index.
    const quint8 keptIndex = BrandIndex;
    const QString keptExeName = SetupExeName;
    const bool fromFile = LoadBrandCfg(6);
    const int fileRow = BrandIndex;
    BrandIndex = keptIndex;
    SetupExeName = keptExeName;
    if (fromFile)
        return QStringLiteral("Brand edition: %1, from the brand file %2.cfg beside the program.")
            .arg(BrandDisplayName(fileRow), QString::fromLatin1(BrandTable[fileRow].key));
    // The path is asked only when the brand file gave nothing, the order main uses; swapping the
    // two here would let the usage text name another edition than the run takes.
    const int pathRow = QCoreApplication::instance() ? BrandRowForPath(QCoreApplication::applicationFilePath()) : -1;
    if (pathRow >= 0)
        return QStringLiteral("Brand edition: %1, from the program's path.").arg(BrandDisplayName(pathRow));
    return QStringLiteral("Brand edition: none (no brand file beside the program and no brand key in its path),\n"
                          "so this copy installs nothing.");
}

} // namespace

CCommandLine::CCommandLine(const QStringList &arguments)
{
    // The member defaults already describe this case: mode Interactive and nothing settled.
    if (arguments.isEmpty())
        return;

    // Only the first word may be an own option; one further along is refused by the loop below.
    option = OptionRowOf(arguments.first());
    if (option >= 0) {
        const OptionRow &row = OptionTable[option];
        const QStringList names = OperandNames(row);
        const QStringList given = arguments.mid(1);
        settledWithoutQt = true;
        // Stands for both wrong operand counts, which then only fill in the error; the two
        // accepting branches overwrite it.
        mode = Refused;
        // With "--extract a.zip" one operand is given and two are named, so the error is
        // "--extract needs ARCHIVE FOLDER". With "--help x" one is given and none is named, so the
        // next branch reports "x".
        if (given.size() < names.size()) {
            error = RefusalLine(QStringLiteral("%1 needs %2").arg(QString::fromLatin1(row.name), names.join(' ')));
        } else if (given.size() > names.size()) {
            // The index names.size() is the first word beyond the expected operands.
            error = RefusalLine(QStringLiteral("unexpected argument %1 after %2")
                                    .arg(Quoted(given.at(names.size())), QString::fromLatin1(row.name)));
        } else if (!row.run) {
            // Needs the brand edition from the program's path, which Qt's application object gives.
            mode = Uninstall;
            // Keeps main off its early path, which would pass this line to RunOwnOption(), where
            // the row has no function to call.
            settledWithoutQt = false;
        } else {
            mode = OwnOption;
            operands = given;
        }
        return;
    }

    // The first word that is not a key ends the loop with its error; words after it are not looked
    // at.
    for (const QString &word : arguments) {
        // Tested before the keys so that a misplaced option is told where it belongs instead of
        // being called unknown.
        if (IsOwnOption(word)) {
            error = RefusalLine(QStringLiteral("%1 goes first and alone with its operands").arg(Quoted(word)));
        } else if (!ApplicationKeys().contains(word)) {
            error = RefusalLine(QStringLiteral("unknown argument %1").arg(Quoted(word)));
        } else {
            continue;
        }
        mode = Refused;
        // A word with '-' may be one of Qt's, so its refusal is provisional and main reads the
        // line again once QApplication exists. A key followed by "-style fusion" is first refused
        // at "-style"; after Qt has taken both words, only the key is left and the mode is
        // Unattended. A misspelt key in first place is final at once.
        settledWithoutQt = !word.startsWith(QLatin1Char('-'));
        return;
    }
    // Reached only when each word is a key. The list is kept as given, so a key named twice stays
    // in it twice.
    mode = Unattended;
    operands = arguments;
}

bool CCommandLine::IsOwnOption(const QString &word)
{
    return OptionRowOf(word) >= 0;
}

const QStringList &CCommandLine::ApplicationKeys()
{
    // The application table's keys, in the order the usage text has always listed them (Vizor
    // before Aerolink, unlike the table).
    static const QStringList keys = {QStringLiteral("Tandem"), QStringLiteral("Ardent"), QStringLiteral("Ardent2"),
                                     QStringLiteral("Mosaiq"), QStringLiteral("Vizor"),  QStringLiteral("Aerolink")};
    return keys;
}

int CCommandLine::RunOwnOption() const
{
    // Callers check the mode first: Q_ASSERT does nothing in a release build, and an Uninstall row
    // has a null function pointer.
    Q_ASSERT(mode == OwnOption && option >= 0 && OptionTable[option].run);
    qCDebug(lcApp) << "own option" << OptionTable[option].name << operands;
    return OptionTable[option].run(operands);
}

QString CCommandLine::VersionText()
{
    // Reports the list as it is at this moment, so the keys have to be parsed before, as main does
    // ahead of reading the command line.
    const int keys = CSignedList::trustedKeys.size();
    const QString signatures =
        keys == 0 ? QStringLiteral("This build checks no signatures of the download servers' file lists.\n")
                  : QStringLiteral("This build checks the download servers' signed file lists (%1 key%2).\n")
                        .arg(keys)
                        .arg(keys == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("Setup %1\n").arg(QStringLiteral(LMSETUP_VERSION)) + signatures;
}

QString CCommandLine::HelpText()
{
    const QString program = ProgramName();
    // The usage lines line up after the longest synopsis.
    QStringList synopses;
    // Starts from the one synopsis that is not in the table. The longest row, "--extract ARCHIVE
    // FOLDER", has 24 characters, so each purpose starts after 2 + 24 + 2 = 28 characters.
    int width = int(qstrlen("KEY..."));
    for (const OptionRow &row : OptionTable) {
        synopses.append(OptionSynopsis(row));
        width = qMax(width, synopses.last().size());
    }
    // leftJustified pads but does not cut, and an empty synopsis gives a continuation line whose
    // text lines up with the one above.
    const auto line = [width](const QString &synopsis, const QString &purpose) -> QString {
        return QStringLiteral("  ") + synopsis.leftJustified(width + 2) + purpose + QLatin1Char('\n');
    };

    QString text = QStringLiteral("%1 %2: the online installer of the Lumivane DMX lighting-control applications.\n")
                       .arg(program, QStringLiteral(LMSETUP_VERSION));
    text += BrandLine() + QStringLiteral("\n\n");
    text += QStringLiteral("Usage: %1 [KEY...]\n       %1 OPTION\n\n").arg(program);
    text += QStringLiteral("Without arguments the setup wizard opens.\n");
    text += line(QStringLiteral("KEY..."), QStringLiteral("install the named applications without the wizard"));
    text += line(QString(), QStringLiteral("(with RigKit, the manuals, the profiles and the USB drivers)"));
    text +=
        QStringLiteral("\nApplication keys, compared exactly: %1\n").arg(ApplicationKeys().join(QStringLiteral(", ")));
    text += QStringLiteral("Any other argument is refused before anything is fetched or changed.\n");
    text += QStringLiteral("\nOptions (each goes first and alone with its operands):\n");
    // synopses was filled from the table in row order, so one index serves both.
    for (int row = 0; row < OptionCount; ++row)
        text += line(synopses.at(row), QString::fromLatin1(OptionTable[row].purpose));
    text += QStringLiteral("Qt's own options (-style, -reverse, ...) are accepted as well.\n");
    // Each arg() call fills all places of the lowest marker left, so three calls are enough
    // although %1 and %3 occur several times. Their order has to follow the marker numbers.
    text += QStringLiteral("\nExit status of an install without the wizard:\n"
                           "  %1  installed, every package obtained\n"
                           "  %2  installed, but some packages could not be obtained (the report lists them)\n"
                           "  %3  failed or cancelled install, rejected administrator password, start-up files\n"
                           "     not fetched, no brand edition found, or a refused command line\n"
                           "     (one line on standard error says which)\n"
                           "The wizard, --help and --version exit with %1; --extract with %1 when every entry\n"
                           "was extracted, otherwise with %3.\n"
                           "\n--uninstall removes the installation recorded for the brand edition above, with the\n"
                           "administrator rights an install without the wizard uses, and needs no server. It exits\n"
                           "with %1 when it was removed, and with %3 when no installation of the edition is found,\n"
                           "when the removal failed or was refused, or when something could not be removed (one\n"
                           "line on standard error says which).\n")
                .arg(ExitSucceeded)
                .arg(ExitMissingFiles)
                .arg(ExitFailed);
    // Both addresses go in through one call, so a percent sequence such as %20 in the first is not
    // taken for a marker.
    text += QStringLiteral("\nEnvironment:\n"
                           "  LMSETUP_SERVER_URL  setup folder on the main download server\n"
                           "                      (this build's default: %1)\n"
                           "  LMSETUP_MIRROR_URL  setup folder on the mirror, which serves the Chinese languages\n"
                           "                      (this build's default: %2)\n")
                .arg(QStringLiteral(LMSETUP_DEFAULT_SERVER_URL), QStringLiteral(LMSETUP_DEFAULT_MIRROR_URL));
    return text;
}
