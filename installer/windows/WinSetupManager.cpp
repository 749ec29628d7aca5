#include "installer/windows/WinSetupManager.h"

#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/core/extract/ExtractFolder.h"
#include "installer/core/extract/ZipExtract.h"
#include "installer/windows/FileTypes.h"
#include "installer/windows/RegistryAccess.h"
#include "installer/windows/RegistryJournal.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/WinFiles.h"
#include "installer/windows/WinInstallFolder.h"
#include "installer/windows/WinLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QString L(const char *text)
{
    return QString::fromLatin1(text);
}

// The desktop every user sees, as a Windows path: the shortcuts of this per-machine install go
// there, since the elevated run may be another account than the user's who is logged on.
QString PublicDesktop()
{
    const QString folder = QString::fromStdU16String(Win32::SHGetKnownFolderPath(Win32::KnownFolder::PublicDesktop));
    return QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The desktops a shortcut of the install may lie on, as local paths: the public one, and the
// running user's, where older versions made them.
QStringList Desktops()
{
    QStringList desktops;
    if (!PublicDesktop().isEmpty())
        desktops << LocalPath(PublicDesktop());
    desktops << QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return desktops;
}

QString ShortcutFile(const QString &desktop, const QString &displayName)
{
    return desktop + QLatin1Char('/') + ShortcutFileName(displayName) + QStringLiteral(".lnk");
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
    // Case counts: "a.ini" is a data file, "a.INI" is not. The clean-up and the setting aside both
    // ask here, so they agree on the files.
    return suffixes.contains(file.suffix(), Qt::CaseSensitive);
}

void RemoveShortcut(const QString &displayName)
{
    for (const QString &desktop : Desktops())
        QFile::remove(ShortcutFile(desktop, displayName));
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
    MarkExtraction();
    const QString local = LocalPath(zipPath);
    if (!ExtractZipTo(local, LocalPath(installDir)))
        extractFailed = true;
    // The queue's own copy, of no use once extracted or found damaged.
    QFile::remove(local);
}

void CWinSetupManager::MakeDir(const QString &path)
{
    const QString local = LocalPath(path);
    // mkdir makes the last level only: the parent folder must exist already.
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
    // QFile::copy does not overwrite, so a file already at the target stays as it is.
    QFile::copy(LocalPath(from), LocalPath(to));
}

void CWinSetupManager::CreateTempDir()
{
    // A second call keeps the folder this run has made, as long as it still exists.
    if (tempDirMade && QFileInfo(tempDir).isDir()) {
        tempDirProblem.clear();
        return;
    }
    tempDirMade = false;
    tempMark.Release();
    // Remembered once, because tempDir may become a name with a random ending below; a later call
    // would otherwise build on that name.
    if (tempBase.isEmpty())
        tempBase = tempDir;
    // Done before the mkdir, so that the plain name is free again when a killed run had held it.
    RemoveGoneTempDirs();
    // The name is taken by another run of this user's, whose downloads must neither mix with
    // this run's nor go with them, or by a folder that is not a run's.
    QString dir = tempBase;
    // mkdir fails when the folder exists, so success proves that this run made it.
    if (!QDir().mkdir(dir)) {
        QTemporaryDir fresh(tempBase + QStringLiteral("-XXXXXX"));
        // The object goes out of scope at the end of this block and would take its folder with it.
        fresh.setAutoRemove(false);
        dir = fresh.isValid() ? fresh.path() : QString();
    }
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        // tempDirMade is still false here, so RemoveTempDir will not touch whatever bears the
        // name.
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

QString CWinSetupManager::ExtractionMarkPrefix()
{
    return QStringLiteral(".lmsetup-extract-");
}

void CWinSetupManager::MarkExtraction()
{
    if (extractionMark.Held())
        return;
    // The extractor writes each file under a name of its own beside its final name and
    // renames it when complete; Windows deletes it when the run is killed, Wine not always. This
    // folder, whose mark the run holds, says whose such files are.
    extractionMarkDir = LocalPath(installDir) + QLatin1Char('/') + ExtractionMarkPrefix() +
                        QString::number(QCoreApplication::applicationPid());
    if (!QDir().mkdir(extractionMarkDir) || !extractionMark.Hold(extractionMarkDir))
        qCDebug(lcWindows) << "the extraction cannot be marked as this run's:" << extractionMarkDir;
}

void CWinSetupManager::RemoveGoneExtractions()
{
    const QString local = LocalPath(installDir);
    const QStringList marks =
        QDir(local).entryList({ExtractionMarkPrefix() + QLatin1Char('*')},
                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &mark : marks) {
        // A process id as a run writes it: digits, no leading zero.
        const QString pid = mark.mid(ExtractionMarkPrefix().size());
        const qint64 run = pid.toLongLong();
        if (run <= 0 || QString::number(run) != pid ||
            CRunMark::Of(local + QLatin1Char('/') + mark) != CRunMark::Owner::Gone)
            continue;
        // Only files of that run's names, reached through no link or junction.
        QDirIterator it(local, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString path = it.filePath().mid(local.size() + 1);
            if (CExtractFolder::IsUnfinishedName(it.fileName(), run) && !it.fileInfo().isSymLink() &&
                CInstallRecord::ReachedDirectly(local, path)) {
                qCDebug(lcWindows) << "removing an unfinished file of a run that is gone:" << it.filePath();
                QFile::remove(it.filePath());
            }
        }
        QDir(local + QLatin1Char('/') + mark).removeRecursively();
    }
}

void CWinSetupManager::RemoveTempDir()
{
    if (extractionMark.Held()) {
        extractionMark.Release();
        QDir(extractionMarkDir).removeRecursively();
    }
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
    // The pattern finds the plain name and the ones with a random ending, but also unrelated
    // folders that start alike. The mark decides which of them go. Links are left out, so the
    // removal does not start from one.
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
    if (!RegReadDefault(Win32::HKeyLocalMachine, InstallPathKey(BrandName), value) || value.isEmpty())
        return;
    // Another tool may have written it the Windows way: "c:\windows\" is the folder c:/windows.
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (value.size() > 3 && value.endsWith(QLatin1Char('/')))
        value.chop(1);
    previousDir = value;
}

void CWinSetupManager::SaveInstallPath()
{
    // The first write of the install, before anything is fetched: where it is refused, nothing
    // of the install could be recorded either.
    registryJournal.Clear();
    if (!registryJournal.Set(Win32::HKeyLocalMachine, InstallPathKey(BrandName), QString(), installDir))
        EndRegistryRefused();
}

void CWinSetupManager::EndRegistryRefused()
{
    registryJournal.Restore();
    const QString key = registryJournal.FailedKey();
    const QString why = registryJournal.FailedWhy(Reader::Script);
    qCWarning(lcWindows).noquote() << QStringLiteral("Registry write refused: %1 (%2)").arg(key, why);
    const QString text =
        TrFor(Reader::Person, 962, "Windows refused to record the installation: %1 could not be written ( %2 ).");
    EndFailed(Tr(738) + QStringLiteral("\n\n") + text.arg(key, registryJournal.FailedWhy(Reader::Person)),
              QStringLiteral("the registry refused a write of the installation: %1 (%2)").arg(key, why));
}

void CWinSetupManager::RemovePrevious()
{
    // Refused folders are never cleaned, whatever the registry or a file there says.
    if (!CWinInstallFolder::Refusal(installDir).isEmpty()) {
        qCDebug(lcWindows).noquote() << QStringLiteral("\"%1\" is no install folder: nothing removed").arg(installDir);
        return;
    }
    if (installRecord.Load(LocalPath(installDir))) {
        RemoveRecorded();
        return;
    }
    // Without a record the steps below delete data files by suffix and whole folders by name:
    // anywhere but in this brand's install by an older version they would take the user's or
    // the system's own files.
    if (!CWinInstallFolder::HoldsOlderInstall(installDir)) {
        qCDebug(lcWindows).noquote() << QStringLiteral("No earlier install in \"%1\": nothing removed").arg(installDir);
        return;
    }
    // An update keeps what it removes until it knows whether the new version arrived; a
    // removal deletes.
    if (State() == InstallState::Fetching) {
        RecordOlderInstall();
        SetAsidePrevious();
    }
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

bool CWinSetupManager::TakenByCleanUp(const QString &path, QString *appKey) const
{
    // Windows compares names without case; the data files' suffixes are matched exactly.
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
    const int slash = path.indexOf(QLatin1Char('/'));
    const QString top = slash < 0 ? path : path.left(slash);
    auto inFolder = [&](const QString &name) { return slash > 0 && top.compare(name, cs) == 0; };
    appKey->clear();
    const SetupChoicesRecord &c = SetupChoices;
    if (c.anyApp && c.rigKitOnly && path.compare(QStringLiteral("RigKit.exe"), cs) == 0)
        return true;
    if (c.anyApp && !c.rigKitOnly) {
        if (slash < 0 && IsDataFile(QFileInfo(path)))
            return true;
        if (inFolder(QStringLiteral("Qt")) || inFolder(QStringLiteral("Drivers")) || inFolder(QStringLiteral("System")))
            return true;
        for (const AppRow &app : WinApps) {
            if ((c.*app.name).isEmpty())
                continue;
            if (path.compare(L(app.win.exe), cs) == 0 || (app.win.dataDir && inFolder(L(app.win.dataDir).mid(1)))) {
                *appKey = L(app.key);
                return true;
            }
        }
        if (path.compare(SetupExeName + QStringLiteral(".exe"), cs) == 0)
            return true;
    }
    return (c.withManuals && inFolder(QStringLiteral("Manuals"))) ||
           (c.withDrivers && inFolder(QStringLiteral("Drivers")));
}

void CWinSetupManager::RecordOlderInstall()
{
    // What the older version's rules take is what it placed; listed, it stays this install's
    // where a failed update puts it back, and the next clean-up goes by the record.
    const QString local = LocalPath(installDir);
    QDirIterator it(local, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString path = info.filePath().mid(local.size() + 1);
        QString appKey;
        if (info.isSymLink() || info.isJunction() || path == CInstallRecord::FileName() ||
            !TakenByCleanUp(info.isDir() ? path + QStringLiteral("/x") : path, &appKey))
            continue;
        installRecord.Add(QStringLiteral("earlier install"), info.isDir() ? path + QLatin1Char('/') : path);
    }
}

void CWinSetupManager::RemoveRecorded()
{
    const QString local = LocalPath(installDir);
    const SetupChoicesRecord &c = SetupChoices;
    const bool update = State() == InstallState::Fetching;
    // An update keeps what it removes until it knows whether the new version arrived; what
    // cannot be set aside is deleted below, as a removal deletes everything it takes.
    if (update) {
        for (const QString &path : installRecord.Paths()) {
            QString appKey;
            if (!path.endsWith(QLatin1Char('/')) && TakenByCleanUp(path, &appKey) &&
                CInstallRecord::ReachedDirectly(local, path))
                SetAside(local + QLatin1Char('/') + path, appKey);
        }
    }
    installRecord.RemoveListedFiles(local, [this](const QString &path) {
        QString appKey;
        return TakenByCleanUp(path, &appKey);
    });
    // An update's packages fill the folders again, and what goes back needs them.
    if (!update)
        installRecord.RemoveEmptyListedFolders(local);
    if (!c.anyApp || c.rigKitOnly)
        return;
    for (const AppRow &app : WinApps) {
        const QString &name = c.*app.name;
        if (!app.win.shortcut || name.isEmpty())
            continue;
        if (update) {
            for (const QString &desktop : Desktops())
                SetAside(ShortcutFile(desktop, name), L(app.key));
        }
        RemoveShortcut(name);
    }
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
                if (app.win.shortcut) {
                    for (const QString &desktop : Desktops())
                        SetAside(ShortcutFile(desktop, name), key);
                }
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
    // The install folder itself rather than a drive's root, whose folders others may make; and
    // the folders of the desktops.
    QStringList homes = {LocalPath(installDir)};
    for (const QString &desktop : Desktops())
        homes << QFileInfo(desktop).path();
    return homes;
}

QString CWinSetupManager::LocalInstallDir() const
{
    return LocalPath(installDir);
}

void CWinSetupManager::RemoveDataFiles(const QString &dir)
{
    // Only files directly in the folder are listed; those in subfolders are kept by this step.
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
    // Deleted whether or not it was started. RunElevated reports an exit code, so a started
    // installer has ended by now.
    RemoveFile(file);
}

void CWinSetupManager::RunElevated(const QString &file, const QString &parameters)
{
    // Downloaded code runs with administrator rights only when it carries a valid signature.
    const long verdict = Win32::WinVerifyTrust(file.toStdU16String());
    // Zero is the only verdict that lets the file start; a missing file or a failed check ends
    // here, and the caller goes on.
    if (verdict != 0) {
        // The cast keeps the code at 32 bits where long is wider: -2146762496 is shown as
        // 0x800b0100, and 2 as 0x00000002.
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
            // An install Windows does not know of is none: nothing in Apps & features, no
            // associations. It ends as failed, the registry and the earlier install put back.
            if (!RegisterInstall()) {
                EndRegistryRefused();
                installLock.Unlock();
                return;
            }
            CreateShortcuts();
            const QString installed = SetupExeName + QStringLiteral(".exe");
            if (QFile::rename(LocalPath(installDir + QStringLiteral("/Setup.exe")),
                              LocalPath(installDir + QLatin1Char('/') + installed)))
                installRecord.Add(QStringLiteral("Setup.zip"), installed);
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

void CWinSetupManager::SaveInstallRecord()
{
    // Nothing listed: a run that ended before it read or placed anything leaves the record be.
    if (!installRecord.IsEmpty())
        installRecord.Save(LocalPath(installDir));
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
    RemoveGoneExtractions();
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

// Appends the same WinPackages list that Install queues, so plan and queue agree in content and
// order.
QList<CSetupManager::PlannedPackage> CWinSetupManager::PlanPackages() const
{
    QList<PlannedPackage> plan = CSetupManager::PlanPackages();
    for (const WinPackage &package : WinPackages(SetupChoices))
        plan.append({PackageBaseUrl + package.path, package.appKey});
    return plan;
}

void CWinSetupManager::Uninstall()
{
    if (!TakeInstallLock(unattended))
        return;
    // What a killed update set aside goes back first, so that the removal finds it.
    if (!previousDir.isEmpty())
        installDir = previousDir;
    CRollback::RecoverGone(BrandKey, RollbackHomes(), RollbackOps());
    RemoveGoneExtractions();
    if (unattended && !ChooseRecordedApps()) {
        installLock.Unlock();
        EndFailed(NotInstalledText(), NotInstalledText());
        return;
    }
    CSetupManager::Uninstall();
    // What the removal left of the listed entries (the user's profiles, say) stays listed.
    SaveInstallRecord();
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
    // The same check and sentence that Install uses, so a folder accepted here is not refused
    // there for its name.
    const QString refusal = CWinInstallFolder::Refusal(installDir);
    return refusal.isEmpty() ? QString() : CWinInstallFolder::Text(installDir, refusal);
}

bool CWinSetupManager::PrepareInstallDir()
{
    return MakeWritableDirectory(LocalPath(installDir));
}

bool CWinSetupManager::RegisterInstall()
{
    const SetupChoicesRecord &c = SetupChoices;
    const int icon = IconIndexForBrand();
    const QString dir = WindowsDirWithSlash(installDir);
    bool ok = true;
    for (const AppRow &type : FileTypes) {
        // An association opens the program: none for one that is not there.
        if ((c.*type.name).isEmpty() || !InPlace(L(type.win.exe)))
            continue;
        ok = ok && RegisterFileType(Win32::HKeyLocalMachine, dir, L(type.win.progId), L(type.win.exe),
                                    L(type.win.fileExt), L(type.win.fileDescription), icon, &registryJournal);
        if (type.name == &SetupChoicesRecord::mosaiqName)
            ok = ok && registryJournal.Set(Win32::HKeyCurrentUser, L(GpuPreferenceKey),
                                           dir + QStringLiteral("MOSAIQ.exe"), L(GpuPreferenceText));
    }
    // The entry runs the installed copy of the setup program, which Finish names after the
    // brand once the entry is written.
    const QString installed = SetupExeName + QStringLiteral(".exe");
    if (InPlace(QStringLiteral("Setup.exe")) || InPlace(installed)) {
        const QString key = UninstallKey(BrandName);
        for (const auto &value : UninstallValues(installDir, BrandName, SetupExeName))
            ok = ok && registryJournal.Set(Win32::HKeyLocalMachine, key, value.first, value.second);
    } else {
        qCWarning(lcWindows).noquote() << QStringLiteral("No uninstall entry: \"%1\" is not in place")
                                              .arg(installDir + QLatin1Char('/') + installed);
    }
    Win32::SHChangeNotifyAssocChanged();
    return ok;
}

bool CWinSetupManager::InPlace(const QString &name) const
{
    const QString local = LocalPath(installDir + QLatin1Char('/') + name);
    // Arrived in this run, or set aside and going back.
    return QFileInfo(local).isFile() || rollback.Returning(local);
}

void CWinSetupManager::UnregisterInstall()
{
    RegDeleteTreeLogged(Win32::HKeyLocalMachine, L(InstallLogKey));
    RegDeleteTreeLogged(Win32::HKeyLocalMachine, UninstallKey(BrandName));
    // Goes by the names in SetupChoices, as RegisterInstall does: a type whose application has no
    // name is left alone.
    for (const AppRow &type : FileTypes) {
        if (!(SetupChoices.*type.name).isEmpty())
            UnregisterFileType(Win32::HKeyLocalMachine, L(type.win.progId), L(type.win.exe), L(type.win.fileExt));
    }
    Win32::SHChangeNotifyAssocChanged();
}

void CWinSetupManager::CreateShortcuts()
{
    const int icon = IconIndexForBrand();
    QString desktop = PublicDesktop();
    if (desktop.isEmpty())
        desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    for (const AppRow &app : WinApps) {
        const QString &name = SetupChoices.*app.name;
        // An application that goes back keeps its earlier shortcut; one that is not there gets
        // none.
        if (!app.win.shortcut || name.isEmpty() || EarlierKept(L(app.key)) || !InPlace(L(app.win.exe)))
            continue;
        // AeroLink's executable carries one icon per brand family, not the brand's own.
        const bool aeroLink = app.name == &SetupChoicesRecord::aerolinkName;
        CreateShortcut(installDir + QLatin1Char('/') + L(app.win.exe), desktop, name,
                       aeroLink ? (BrandIndex == 15 ? 1 : 0) : icon);
    }
}

void CWinSetupManager::CreateShortcut(const QString &target, const QString &dir, const QString &name, int icon)
{
    // Each shortcut overwrites the same script. The temporary folder must still exist: otherwise
    // open() fails and no shortcut is made.
    const QString script = tempDir + QStringLiteral("/CreateShortcut.vbs");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QString lnk = QStringLiteral("%1/%2.lnk").arg(dir, ShortcutFileName(name));
    // VbsString has left nothing but ASCII in both paths, so the bytes read the same in any code
    // page the script host uses.
    file.write(ShortcutScriptText(lnk, target, icon).toUtf8());
    // Closing writes out what is buffered; the script host could otherwise read an incomplete
    // script.
    file.close();
    // The script's result is not examined: a shortcut that could not be made is simply missing.
    Win32::CreateProcessW(ScriptHostCommand(script).toStdU16String());
}
