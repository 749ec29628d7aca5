#pragma once

#include "installer/core/SetupManager.h"
#include "installer/core/extract/RunMark.h"
#include "installer/unix/StepProcess.h"

#include <QByteArray>
#include <QString>

// What the macOS and Linux installers share: shell commands as the user or through sudo,
// the administrator password, generated scripts, extraction through the program's own
// extraction step and the install-path file.
class CUnixSetupManager : public CSetupManager
{
    Q_OBJECT

public slots:
    // Also ends a running extraction step, before the install ends.
    void OnDownloadCanceled() override;

public:
    CUnixSetupManager();

    // Runs `extractorProgram --extract ARCHIVE FOLDER` while the window stays live, showing how
    // far it is in the progress window; a cancel ends it.
    void ExtractPackage(const QString &zipPath) override;
    // Checked by the runner of the install's own commands, who writes there.
    bool PrepareInstallDir() override;
    // Qt and the drivers go to the temporary folder, everything else to the install folder.
    QString ExtractionFolder(const QString &zipPath) const override;
    // The temporary directory holds scripts that run as root, so it must be private. A name
    // already taken (another run, or a killed one) is left alone and a fresh one used. It is
    // marked as this run's (CRunMark) as soon as it is made, for as long as the run lives.
    // When no private directory can be made, tempDirProblem says why and nothing else is used.
    void CreateTempDir() override;
    void RemoveTempDir() override;
    // Removes the temporary directories of this user's earlier runs that are gone (killed):
    // real directories of this user's (never through a link, never another user's) whose mark
    // no run holds. What root's steps left in them goes through the install's sudo.
    void RemoveGoneTempDirs();
    void DiscardFiles(const QStringList &paths) override;

    QByteArray RunCommand(const QString &command);
    QByteArray RunCommandAsAdmin(const QString &command);
    bool RunScript(const QString &path);
    bool CheckPassword(const QString &password);
    bool AskPassword();

    QString adminPassword;
    // The program whose --extract option does the extraction: this program itself. Tests that
    // run the installer in-process name the built program.
    QString extractorProgram;

protected:
    // PrepareInstallDir created the install directory in this run.
    bool preparedNewInstallDir = false;
    // Runs the command through sudo like RunCommandAsAdmin and also gives its exit status
    // (-1 when it could not run). With `live` the wait keeps the event loop running and the
    // output goes to live's onLine instead of the result.
    QByteArray RunAdmin(const QString &command, int *exitCode, CStepProcess *live = nullptr);
    // Runs the command as the user like RunCommand and also gives its exit status.
    QByteArray RunAsUser(const QString &command, int *exitCode, CStepProcess *live = nullptr);
    // Runs the commands of the steps this class takes itself (extraction into the install
    // directory, clean-up): through sudo where the install directory belongs to root, as the
    // user where InstallStepsAsAdmin says so.
    QByteArray RunInstallCommand(const QString &command, int *exitCode, CStepProcess *live = nullptr);
    // True where the install directory belongs to root (Linux); an installer whose files belong
    // to the user (macOS) answers false.
    virtual bool InstallStepsAsAdmin() const { return true; }
    // Sets aside for `appKey` what the clean-up's "rm folder/pattern" removes (with `tree`,
    // "rm -r"): the name, or the names the shell expands a pattern to (none hidden); a folder
    // only with `tree`.
    void SetAsideMatching(const QString &folder, const QString &pattern, bool tree, const QString &appKey);
    // Reads previousDir from an install-path file.
    void ReadInstallPathFile(const QString &path);
    // Puts an install-path file naming installDir at `path`, through the administrator runner.
    void WriteInstallPathFile(const QString &path);
    // Writes a generated text file (UTF-8); a script first gets the permission request of
    // the scripts. Nothing is reported when the file cannot be opened.
    static void WriteGeneratedFile(const QString &path, const QString &text, bool script);

private:
    QByteArray Run(const QString &program, const QStringList &arguments, const QByteArray &input, int *exitCode,
                   CStepProcess *live);
    void ShowExtractProgress(const QByteArray &line);

    // The extraction step while it runs.
    CStepProcess step;
    // tempDir is the directory this object made (and has not removed since).
    bool tempDirMade = false;
    // Held while tempDir is this run's.
    CRunMark tempMark;
    // The name the temporary directories of this program begin with.
    QString tempBase;
};

// A command text that runs `words` as one program with its arguments, each word kept literal.
QString ShellCommandFor(const QStringList &words);

// Text of the install-path file.
QByteArray InstallPathText(const QString &installDir);
// The directory an install-path file names, or `previous` when it names none.
QString InstallPathFrom(const QByteArray &content, const QString &previous);
