#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for, decided before anything is fetched or changed. A word the
// program does not know refuses the whole run: a typo must not install something else.
//
// The program's own options (--help, --version, --extract ...) come first and alone with
// their operands; they need neither a brand, a server nor a window. Everything else must be
// an application key. Qt's own options are not known here: QApplication takes them off the
// command line. Since they all start with '-', some verdicts hold before that (see
// `settledWithoutQt`) and are carried out before any window system is touched.
class CCommandLine
{
public:
    enum Mode
    {
        Interactive, // no arguments: the wizard
        Unattended,  // application keys only
        OwnOption,   // one of the program's own options
        Uninstall,   // --uninstall: the wizard's removal, without it; needs the brand edition
        Refused,     // anything else; `error` says why
    };

    // The arguments after the program's name.
    explicit CCommandLine(const QStringList &arguments);

    // True when the word names one of the program's own options.
    static bool IsOwnOption(const QString &word);
    // The six application keys, in the order the usage text lists them.
    static const QStringList &ApplicationKeys();

    // Runs the own option (Mode OwnOption): writes its output and returns the exit status.
    // --uninstall (Mode Uninstall) is carried out by the entry point, which has the installer.
    int RunOwnOption() const;

    static QString HelpText();
    static QString VersionText();

    Mode mode = Interactive;
    // Unattended: the keys in order. OwnOption: the option's operands.
    QStringList operands;
    // Refused: the line for standard error, starting with "ERROR: ".
    QString error;
    // The verdict holds whatever Qt would take off the command line: an own option in first
    // place, or a refused word without '-' that only keys precede (so no Qt option or value).
    bool settledWithoutQt = false;

private:
    // Index into the option table (OwnOption).
    int option = -1;
};
