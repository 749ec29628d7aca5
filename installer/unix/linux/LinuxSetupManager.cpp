#include "installer/unix/linux/LinuxSetupManager.h"

#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "i18n/Language.h"
#include "installer/core/SetupChoices.h"
#include "installer/unix/ShellQuote.h"

#include <QDir>
#include <QFileInfo>

CLinuxSetupManager::CLinuxSetupManager()
{
    installDir = QStringLiteral("/usr/local/bin/") + BrandName;
}

QString CLinuxSetupManager::InstallPathFile() const
{
    return QStringLiteral("/usr/local/%1.log").arg(BrandName);
}

LinuxInstallValues CLinuxSetupManager::Values() const
{
    LinuxInstallValues values;
    values.installDir = installDir;
    values.tempDir = tempDir;
    values.brandName = BrandName;
    values.brandCfgFile = BrandCfgFile;
    values.setupExeName = SetupExeName;
    values.choices = SetupChoices;
    return values;
}

void CLinuxSetupManager::MakeDir(const QString &path)
{
    RunCommandAsAdmin(QStringLiteral("mkdir ") + ShellQuote(path));
}

void CLinuxSetupManager::RemoveDir(const QString &path)
{
    RunCommandAsAdmin(QStringLiteral("rm -r ") + ShellQuote(path));
}

void CLinuxSetupManager::PlaceFile(const QString &from, const QString &to)
{
    RunCommandAsAdmin(QStringLiteral("mv ") + ShellQuote(from) + QLatin1Char(' ') + ShellQuote(to));
}

void CLinuxSetupManager::LoadInstallPath()
{
    ReadInstallPathFile(InstallPathFile());
}

void CLinuxSetupManager::SaveInstallPath()
{
    WriteInstallPathFile(InstallPathFile());
    RunCommandAsAdmin(QStringLiteral("mv ") + ShellQuote(tempDir + QStringLiteral("/lminstall.log")) +
                      QStringLiteral(" /usr/local/lminstall.log"));
}

void CLinuxSetupManager::RemovePrevious()
{
    // The scripts live in the private temporary directory, which the base creates only later.
    CreateTempDir();
    const QString path = tempDir + QStringLiteral("/cleanup.sh");
    WriteCleanupScript(path);
    RunScriptAsAdmin(path);
}

void CLinuxSetupManager::PostInstall()
{
    const QString path = tempDir + QStringLiteral("/postinstall.sh");
    WritePostInstallScript(path);
    RunScriptAsAdmin(path);
}

void CLinuxSetupManager::InstallDrivers()
{
    WriteUdevRules(tempDir + QStringLiteral("/99-usb.rules"));
    const QString path = tempDir + QStringLiteral("/installdrivers.sh");
    WriteDriversScript(path);
    RunScriptAsAdmin(path);
}

void CLinuxSetupManager::Finish(bool ok)
{
    if (ok) {
        PlaceLocalCopies();
        emit message(Tr(731));
        if (SetupChoices.anyApp) {
            for (const LinuxApp &app : LinuxApps) {
                if ((SetupChoices.*app.name).isEmpty())
                    continue;
                WriteDesktopEntry(tempDir + QLatin1String(app.desktopEntry), app);
                WriteLauncher(tempDir + QLatin1String(app.launcher), QLatin1String(app.executable));
            }
            WriteLauncher(tempDir + QStringLiteral("/%1.sh").arg(SetupExeName), SetupExeName);
            PostInstall();
        }
        if (SetupChoices.withDrivers)
            InstallDrivers();
    }
    CSetupManager::Finish(ok);
}

void CLinuxSetupManager::PlaceLocalCopies()
{
    // Packages taken from the working directory were copied into installDir by this process,
    // which fails for a user while installDir belongs to root; downloaded ones also lie in
    // tempDir, from where postinstall.sh moves them. Archives were read where they lay.
    for (const QString &url : qAsConst(packages)) {
        const QString name = QFileInfo(url).fileName();
        const QString local = QDir::currentPath() + QLatin1Char('/') + name;
        const QString target = installDir + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1String(".zip")) || !QFileInfo::exists(local) || QFileInfo::exists(target))
            continue;
        RunCommandAsAdmin(QStringLiteral("cp ") + ShellQuote(local) + QLatin1Char(' ') + ShellQuote(target));
    }
}

void CLinuxSetupManager::Install(bool unattended)
{
    // An unattended run cannot ask, and its commands go through sudo without a password:
    // where sudo wants one, nothing would be installed, so stop before changing anything
    // instead of reporting success.
    const bool admin = unattended ? CheckPassword(QString()) : AskPassword();
    if (!admin) {
        this->unattended = unattended;
        EndFailed(Tr(736), unattended ? QStringLiteral("administrator rights not obtained: sudo asks for a password, "
                                                       "which an unattended run cannot give")
                                      : QStringLiteral("the administrator password was rejected"));
        return;
    }
    CSetupManager::Install(unattended);
    if (State() != InstallState::Fetching)
        return;
    RunCommandAsAdmin(QStringLiteral("mkdir ") + ShellQuote(installDir));
    for (const LinuxPackage &package : LinuxPackages(SetupChoices, BrandKey))
        AddPackage(PackageBaseUrl + package.path, package.appKey);
    StartDownloads();
}

void CLinuxSetupManager::Uninstall()
{
    if (AskPassword()) {
        CSetupManager::Uninstall();
        EndWithMessage(Tr(737));
    } else {
        EndWithMessage(Tr(736));
    }
}

void CLinuxSetupManager::WriteDesktopEntry(const QString &path, const LinuxApp &app)
{
    WriteGeneratedFile(path, DesktopEntryText(app, SetupChoices.*app.name, installDir), false);
}

void CLinuxSetupManager::WriteLauncher(const QString &path, const QString &executable)
{
    WriteGeneratedFile(path, LauncherText(installDir, executable), false);
}

void CLinuxSetupManager::WriteUdevRules(const QString &path)
{
    WriteGeneratedFile(path, UdevRulesText(), false);
}

void CLinuxSetupManager::WriteCleanupScript(const QString &path)
{
    WriteGeneratedFile(path, CleanupScriptText(Values()), true);
}

void CLinuxSetupManager::WritePostInstallScript(const QString &path)
{
    WriteGeneratedFile(path, PostInstallScriptText(Values()), true);
}

void CLinuxSetupManager::WriteDriversScript(const QString &path)
{
    WriteGeneratedFile(path, DriversScriptText(Values()), true);
}
