#pragma once

#include "installer/core/SetupManager.h"

#include <QByteArray>
#include <QString>

// What the macOS and Linux installers share: shell commands as the user or through sudo,
// the administrator password, generated scripts, extraction with unzip and the
// install-path file.
class CUnixSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CUnixSetupManager();

    void ExtractPackage(const QString &zipPath) override;
    // Checked by the runner of the install's own commands, who writes there.
    bool PrepareInstallDir() override;
    // The temporary directory holds scripts that run as root, so it must be private.
    void CreateTempDir() override;
    void RemoveTempDir() override;

    QByteArray RunCommand(const QString &command);
    QByteArray RunCommandAsAdmin(const QString &command);
    bool RunScript(const QString &path);
    bool RunScriptAsAdmin(const QString &path);
    bool CheckPassword(const QString &password);
    bool AskPassword();

    QString adminPassword;

protected:
    // Runs the command through sudo like RunCommandAsAdmin and also gives its exit status
    // (-1 when it could not run).
    QByteArray RunAdmin(const QString &command, int *exitCode);
    // Runs the command as the user like RunCommand and also gives its exit status.
    QByteArray RunAsUser(const QString &command, int *exitCode);
    // Runs the commands of the steps this class takes itself (extraction, clean-up of the
    // temporary directory): through sudo, where the install directory belongs to root. An
    // installer whose files belong to the user runs them as the user.
    virtual QByteArray RunInstallCommand(const QString &command, int *exitCode);
    // Reads previousDir from an install-path file.
    void ReadInstallPathFile(const QString &path);
    // Puts an install-path file naming installDir at `path`, through the administrator runner.
    void WriteInstallPathFile(const QString &path);
    // Writes a generated text file (UTF-8); a script first gets the permission request of
    // the scripts. Nothing is reported when the file cannot be opened.
    static void WriteGeneratedFile(const QString &path, const QString &text, bool script);

private:
    QByteArray Run(const QString &program, const QStringList &arguments, const QByteArray &input, int *exitCode);
};

// Text of the install-path file.
QByteArray InstallPathText(const QString &installDir);
// The directory an install-path file names, or `previous` when it names none.
QString InstallPathFrom(const QByteArray &content, const QString &previous);
