#include "installer/windows/WinSetupManager.h"

#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/core/extract/ZipExtract.h"
#include "installer/windows/FileTypes.h"
#include "installer/windows/RegistryAccess.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/WinFiles.h"
#include "installer/windows/WinInstallFolder.h"
#include "installer/windows/WinLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QString L(const char *text)
{
    return QString::fromLatin1(text);
}

QString Desktop()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Deletes a file of the install; a missing one is not an error.
void RemoveFile(const QString &windowsPath)
{
    QFile::remove(LocalPath(windowsPath));
}

// The data files directly in the install folder, which the clean-up removes by suffix.
bool IsDataFile(const QFileInfo &file)
{
    static const QStringList suffixes = {QStringLiteral("aeb"), QStringLiteral("ini"), QStringLiteral("txt"),
                                         QStringLiteral("dll"), QStringLiteral("eff"), QStringLiteral("cfg")};
    return suffixes.contains(file.suffix(), Qt::CaseSensitive);
}

void RemoveShortcut(const QString &displayName)
{
    QFile::remove(Desktop() + QLatin1Char('/') + ShortcutFileName(displayName) + QStringLiteral(".lnk"));
}

} // namespace

CWinSetupManager::CWinSetupManager()
{
    installDir = QStringLiteral("C:/") + BrandName;
}

CWinSetupManager::~CWinSetupManager() = default;

void CWinSetupManager::ExtractPackage(const QString &zipPath)
{
    emit message(Tr(740) + QLatin1Char(' ') + QFileInfo(zipPath).baseName());
    const QString local = LocalPath(zipPath);
    if (!ExtractZipTo(local, LocalPath(installDir)))
        extractFailed = true;
    // The queue's own copy, of no use once extracted or found damaged.
    QFile::remove(local);
}

void CWinSetupManager::MakeDir(const QString &path)
{
    const QString local = LocalPath(path);
    if (!QFileInfo(local).isDir())
        QDir().mkdir(local);
}

void CWinSetupManager::RemoveDir(const QString &path)
{
    const QString local = LocalPath(path);
    if (QFileInfo::exists(local))
        QDir(local).removeRecursively();
}

void CWinSetupManager::PlaceFile(const QString &from, const QString &to)
{
    QFile::copy(LocalPath(from), LocalPath(to));
}

void CWinSetupManager::CreateTempDir()
{
    if (tempDirMade && QFileInfo(tempDir).isDir()) {
        tempDirProblem.clear();
        return;
    }
    tempDirMade = false;
    tempMark.Release();
    if (tempBase.isEmpty())
        tempBase = tempDir;
    RemoveGoneTempDirs();
    // The name is taken by another run of this user's, whose downloads must neither mix with
    // this run's nor go with them, or by a folder that is not a run's.
    QString dir = tempBase;
    if (!QDir().mkdir(dir)) {
        QTemporaryDir fresh(tempBase + QStringLiteral("-XXXXXX"));
        fresh.setAutoRemove(false);
        dir = fresh.isValid() ? fresh.path() : QString();
    }
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        tempDirProblem = QStringLiteral("it cannot be created");
        return;
    }
    tempDir = dir;
    tempDirMade = true;
    tempDirProblem.clear();
    // The mark lets a later run tell this folder from a killed run's.
    if (!tempMark.Hold(tempDir))
        qCDebug(lcWindows) << "the temporary folder cannot be marked as this run's:" << tempDir;
}

void CWinSetupManager::RemoveTempDir()
{
    if (!tempDirMade)
        return;
    // The mark first: Windows removes no file that is open.
    tempMark.Release();
    CSetupManager::RemoveTempDir();
    tempDirMade = false;
}

void CWinSetupManager::RemoveGoneTempDirs()
{
    const QFileInfo base(tempBase);
    const QStringList names = QDir(base.path())
                                  .entryList({base.fileName() + QLatin1Char('*')},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString path = base.path() + QLatin1Char('/') + name;
        if (CRunMark::Of(path) != CRunMark::Owner::Gone)
            continue;
        qCDebug(lcWindows) << "removing the temporary folder of a run that is gone:" << path;
        QDir(path).removeRecursively();
    }
}

void CWinSetupManager::LoadInstallPath()
{
    QString value;
    if (RegReadDefault(Win32::HKeyLocalMachine, InstallPathKey(BrandName), value) && !value.isEmpty())
        previousDir = value;
}

void CWinSetupManager::SaveInstallPath()
{
    RegSetLogged(Win32::HKeyLocalMachine, InstallPathKey(BrandName), QString(), installDir);
}

void CWinSetupManager::RemovePrevious()
{
    // The steps below delete data files by suffix and whole folders by name: anywhere but in
    // this brand's earlier install they would take the user's or the system's own files.
    if (!CWinInstallFolder::HoldsEarlierInstall(installDir)) {
        qCDebug(lcWindows).noquote() << QStringLiteral("No earlier install in \"%1\": nothing removed").arg(installDir);
        return;
    }
    // An update keeps what it removes until it knows whether the new version arrived; a
    // removal deletes.
    if (State() == InstallState::Fetching)
        SetAsidePrevious();
    const SetupChoicesRecord &c = SetupChoices;
    if (c.anyApp) {
        if (c.rigKitOnly) {
            RemoveFile(installDir + QStringLiteral("/RigKit.exe"));
        } else {
            RemoveDataFiles(installDir);
            RemoveDir(installDir + QStringLiteral("/Qt"));
            RemoveDir(installDir + QStringLiteral("/Drivers"));
            RemoveDir(installDir + QStringLiteral("/System"));
            for (const AppRow &app : WinApps) {
                const QString &name = c.*app.name;
                if (name.isEmpty())
                    continue;
                RemoveFile(installDir + QLatin1Char('/') + L(app.win.exe));
                if (app.win.shortcut)
                    RemoveShortcut(name);
                if (app.win.dataDir)
                    RemoveDir(installDir + L(app.win.dataDir));
            }
            RemoveFile(installDir + QStringLiteral("/%1.exe").arg(SetupExeName));
        }
    }
    if (c.withManuals)
        RemoveDir(installDir + QStringLiteral("/Manuals"));
    if (c.withDrivers)
        RemoveDir(installDir + QStringLiteral("/Drivers"));
}

void CWinSetupManager::SetAsidePrevious()
{
    const SetupChoicesRecord &c = SetupChoices;
    auto aside = [this](const QString &windowsPath, const QString &appKey) {
        SetAside(LocalPath(windowsPath), appKey);
    };
    if (c.anyApp) {
        if (c.rigKitOnly) {
            aside(installDir + QStringLiteral("/RigKit.exe"), QString());
        } else {
            for (const QFileInfo &file : QDir(LocalPath(installDir)).entryInfoList(QDir::Files, QDir::Name)) {
                if (IsDataFile(file))
                    SetAside(file.filePath());
            }
            for (const char *dir : {"/Qt", "/Drivers", "/System"})
                aside(installDir + L(dir), QString());
            for (const AppRow &app : WinApps) {
                const QString &name = c.*app.name;
                if (name.isEmpty())
                    continue;
                const QString key = L(app.key);
                aside(installDir + QLatin1Char('/') + L(app.win.exe), key);
                if (app.win.shortcut)
                    SetAside(Desktop() + QLatin1Char('/') + ShortcutFileName(name) + QStringLiteral(".lnk"), key);
                if (app.win.dataDir)
                    aside(installDir + L(app.win.dataDir), key);
            }
            aside(installDir + QStringLiteral("/%1.exe").arg(SetupExeName), QString());
        }
    }
    if (c.withManuals)
        aside(installDir + QStringLiteral("/Manuals"), QString());
    if (c.withDrivers)
        aside(installDir + QStringLiteral("/Drivers"), QString());
}

QStringList CWinSetupManager::RollbackHomes() const
{
    // The install folder itself rather than a drive's root, whose folders others may make.
    return {LocalPath(installDir), QFileInfo(Desktop()).path()};
}

void CWinSetupManager::RemoveDataFiles(const QString &dir)
{
    const QFileInfoList files = QDir(LocalPath(dir)).entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : files) {
        if (IsDataFile(file))
            QFile::remove(file.filePath());
    }
}

void CWinSetupManager::InstallDrivers()
{
    RunElevated(installDir + QStringLiteral("/Drivers/usb dmx drivers.exe"), QString());
}

void CWinSetupManager::InstallLoopMidi()
{
    const QString file = installDir + QStringLiteral("/loopMIDISetup.exe");
    RunElevated(file, QString());
    RemoveFile(file);
}

void CWinSetupManager::RunElevated(const QString &file, const QString &parameters)
{
    // Downloaded code runs with administrator rights only when it carries a valid signature.
    const long verdict = Win32::WinVerifyTrust(file.toStdU16String());
    if (verdict != 0) {
        qCWarning(lcWindows).noquote()
            << QStringLiteral("Not started: \"%1\" failed the signature check (0x%2)")
                   .arg(file, QString::number(quint32(verdict), 16).rightJustified(8, QLatin1Char('0')));
        return;
    }
    const Win32::ProcessResult result =
        Win32::ShellExecuteExW(u"runas", file.toStdU16String(), parameters.toStdU16String());
    // Declined or failed to start: the install goes on without it.
    qCDebug(lcWindows).noquote() << QStringLiteral("Ran \"%1\": %2")
                                        .arg(file, result.started
                                                       ? QStringLiteral("exit code %1").arg(result.exitCode)
                                                       : QStringLiteral("not started (%1)").arg(result.error));
}

void CWinSetupManager::Finish(bool ok)
{
    const SetupChoicesRecord &c = SetupChoices;
    if (ok) {
        emit message(Tr(731));
        if (c.anyApp && !c.rigKitOnly) {
            RegisterInstall();
            CreateShortcuts();
            QFile::rename(LocalPath(installDir + QStringLiteral("/Setup.exe")),
                          LocalPath(installDir + QLatin1Char('/') + SetupExeName + QStringLiteral(".exe")));
        }
        if (c.withDrivers || c.withMidi) {
            emit hide();
            if (c.withDrivers)
                InstallDrivers();
            if (c.withMidi)
                InstallLoopMidi();
            emit show();
        }
    }
    CSetupManager::Finish(ok);
    installLock.Unlock();
}

void CWinSetupManager::Install(bool unattended)
{
    // Before anything changes; the wizard has said so on its folder page already.
    const QString refusal = CWinInstallFolder::Refusal(installDir);
    if (!refusal.isEmpty()) {
        this->unattended = unattended;
        qCDebug(lcWindows).noquote() << QStringLiteral("Install folder refused: \"%1\" is %2").arg(installDir, refusal);
        EndFailed(Tr(738) + QStringLiteral("\n\n") + CWinInstallFolder::Text(installDir, refusal),
                  QStringLiteral("the installation directory cannot be %1: %2")
                      .arg(refusal, CWinInstallFolder::Shown(installDir)));
        return;
    }
    // Before a killed run's earlier install is put back and anything is removed.
    if (!TakeInstallLock(unattended))
        return;
    CSetupManager::Install(unattended);
    if (State() != InstallState::Fetching) {
        installLock.Unlock();
        return;
    }
    MakeDir(installDir);
    for (const WinPackage &package : WinPackages(SetupChoices))
        AddPackage(PackageBaseUrl + package.path, package.appKey);
    StartDownloads();
}

QList<CSetupManager::PlannedPackage> CWinSetupManager::PlanPackages() const
{
    QList<PlannedPackage> plan = CSetupManager::PlanPackages();
    for (const WinPackage &package : WinPackages(SetupChoices))
        plan.append({PackageBaseUrl + package.path, package.appKey});
    return plan;
}

void CWinSetupManager::Uninstall()
{
    if (!TakeInstallLock(false))
        return;
    // What a killed update set aside goes back first, so that the removal finds it.
    if (!previousDir.isEmpty())
        installDir = previousDir;
    CRollback::RecoverGone(BrandKey, RollbackHomes(), RollbackOps());
    CSetupManager::Uninstall();
    UnregisterInstall();
    for (const AppRow &app : WinApps) {
        const QString &name = SetupChoices.*app.name;
        if (app.win.shortcutRemovedByUninstall && !name.isEmpty())
            RemoveShortcut(name);
    }
    installLock.Unlock();
    EndWithMessage(Tr(737));
}

bool CWinSetupManager::TakeInstallLock(bool unattended)
{
    if (installLock.TryLock())
        return true;
    this->unattended = unattended;
    const auto text = [this](Reader reader) {
        return installLock.Busy() ? InstallBusyText(reader) : CWinInstallLock::UnusableText(reader);
    };
    EndFailed(text(Reader::Person), text(Reader::Script));
    return false;
}

bool CWinSetupManager::InstallsMidiDriver() const
{
    return true;
}

QString CWinSetupManager::InstallDirRefusal() const
{
    const QString refusal = CWinInstallFolder::Refusal(installDir);
    return refusal.isEmpty() ? QString() : CWinInstallFolder::Text(installDir, refusal);
}

bool CWinSetupManager::PrepareInstallDir()
{
    return MakeWritableDirectory(LocalPath(installDir));
}

void CWinSetupManager::RegisterInstall()
{
    const SetupChoicesRecord &c = SetupChoices;
    const int icon = IconIndexForBrand();
    const QString dir = WindowsDirWithSlash(installDir);
    for (const AppRow &type : FileTypes) {
        if ((c.*type.name).isEmpty())
            continue;
        RegisterFileType(Win32::HKeyLocalMachine, dir, L(type.win.progId), L(type.win.exe), L(type.win.fileExt),
                         L(type.win.fileDescription), icon);
        if (type.name == &SetupChoicesRecord::mosaiqName)
            RegSetLogged(Win32::HKeyCurrentUser, L(GpuPreferenceKey), dir + QStringLiteral("MOSAIQ.exe"),
                         L(GpuPreferenceText));
    }
    const QString key = UninstallKey(BrandName);
    for (const auto &value : UninstallValues(installDir, BrandName, SetupExeName))
        RegSetLogged(Win32::HKeyLocalMachine, key, value.first, value.second);
    Win32::SHChangeNotifyAssocChanged();
}

void CWinSetupManager::UnregisterInstall()
{
    RegDeleteTreeLogged(Win32::HKeyLocalMachine, L(InstallLogKey));
    RegDeleteTreeLogged(Win32::HKeyLocalMachine, UninstallKey(BrandName));
    for (const AppRow &type : FileTypes) {
        if (!(SetupChoices.*type.name).isEmpty())
            UnregisterFileType(Win32::HKeyLocalMachine, L(type.win.progId), L(type.win.exe), L(type.win.fileExt));
    }
    Win32::SHChangeNotifyAssocChanged();
}

void CWinSetupManager::CreateShortcuts()
{
    const int icon = IconIndexForBrand();
    const QString desktop = Desktop();
    for (const AppRow &app : WinApps) {
        const QString &name = SetupChoices.*app.name;
        // An application that goes back keeps its earlier shortcut.
        if (!app.win.shortcut || name.isEmpty() || EarlierKept(L(app.key)))
            continue;
        // AeroLink's executable carries one icon per brand family, not the brand's own.
        const bool aeroLink = app.name == &SetupChoicesRecord::aerolinkName;
        CreateShortcut(installDir + QLatin1Char('/') + L(app.win.exe), desktop, name,
                       aeroLink ? (BrandIndex == 15 ? 1 : 0) : icon);
    }
}

void CWinSetupManager::CreateShortcut(const QString &target, const QString &dir, const QString &name, int icon)
{
    const QString script = tempDir + QStringLiteral("/CreateShortcut.vbs");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QString lnk = QStringLiteral("%1/%2.lnk").arg(dir, ShortcutFileName(name));
    file.write(ShortcutScriptText(lnk, target, icon).toUtf8());
    file.close();
    // The script's result is not examined: a shortcut that could not be made is simply missing.
    Win32::CreateProcessW(ScriptHostCommand(script).toStdU16String());
}
