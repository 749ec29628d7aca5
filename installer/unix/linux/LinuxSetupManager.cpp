#include "installer/unix/linux/LinuxSetupManager.h"

#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/unix/InstallDirGuard.h"
#include "installer/unix/ShellQuote.h"
#include "installer/unix/UnixLogging.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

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
    values.openInstallDir = madeInstallDir;
    values.checkedDir = checkedDir;
    values.userId = ::getuid();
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
    // Root's, readable by everyone whatever the umask; a link at the target is replaced.
    RunCommandAsAdmin(QStringLiteral("install -o root -g root -m 0644 ") + ShellQuote(from) + QLatin1Char(' ') +
                      ShellQuote(to));
}

void CLinuxSetupManager::ExtractPackage(const QString &zipPath)
{
    // The entries are read before the extraction, which removes the archive; they count as
    // this install's only when the whole archive was extracted.
    const bool intoInstallDir =
        !zipPath.endsWith(QLatin1String("Qt.zip")) && !zipPath.endsWith(QLatin1String("Drivers.zip"));
    CInstallManifest entries;
    if (intoInstallDir) {
        entries.AddArchive(zipPath);
        entries.DropExistingFolders(installDir, installed);
    }
    CUnixSetupManager::ExtractPackage(zipPath);
    if (intoInstallDir && !extractFailed)
        installed.Add(entries);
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
    if (!tempDirProblem.isEmpty()) {
        failedStep = QStringLiteral("\"temporary folder\"");
        if (State() == InstallState::Fetching)
            EndFailed(Tr(738), TempDirFailure());
        return;
    }
    // A folder made only now (its parents were missing at the first check) is checked here.
    if (checkedDir.isEmpty() && CInstallDirGuard::Problem(installDir, ::getuid()).isEmpty())
        checkedDir = QFileInfo(installDir).canonicalFilePath();
    const QString path = tempDir + QStringLiteral("/cleanup.sh");
    // An update keeps what it removes until it knows whether the new version arrived; a
    // removal deletes.
    if (State() == InstallState::Fetching)
        SetAsidePrevious();
    WriteCleanupScript(path);
    failedStep = RunStepScript(path);
    // An install whose removal of the earlier one failed (the folder was exchanged, a removal
    // failed) stops before it records or extracts anything.
    if (!failedStep.isEmpty() && State() == InstallState::Fetching)
        EndFailed(Tr(738), StepFailure());
}

void CLinuxSetupManager::SetAsidePrevious()
{
    // Named as root's steps find them, through no link; what lies in an install folder that
    // is no longer the checked one is left to the clean-up, which then stops the install.
    LinuxInstallValues values = Values();
    if (!checkedDir.isEmpty())
        values.installDir = checkedDir;
    for (const LinuxCleanupItem &item : LinuxCleanupItems(values))
        SetAsideMatching(item.folder, item.pattern, item.tree, item.appKey);
}

QStringList CLinuxSetupManager::RollbackHomes() const
{
    // Root's steps work only where no link leads: the folder above the install folder as it
    // was found safe; /usr for Qt, the drivers, the launchers' links and the desktop entries;
    // /etc/udev for the device rules.
    const QString dir = checkedDir.isEmpty() ? installDir : checkedDir;
    const QString parent = QFileInfo(dir).path();
    QStringList homes;
    if (QDir::isAbsolutePath(parent))
        homes << parent;
    for (const QString &system : {QStringLiteral("/usr"), QStringLiteral("/etc/udev")}) {
        if (!homes.contains(system))
            homes << system;
    }
    return homes;
}

void CLinuxSetupManager::PostInstall()
{
    if (!installed.Write(tempDir + InstalledListName()))
        qCWarning(lcUnix) << "cannot write the list of installed entries; nothing in the folder is opened";
    const QString path = tempDir + QStringLiteral("/postinstall.sh");
    WritePostInstallScript(path);
    failedStep = RunStepScript(path);
}

void CLinuxSetupManager::InstallDrivers()
{
    // The rules the script replaces go back with the rest when the install fails.
    SetAside(QStringLiteral("/etc/udev/rules.d/99-usb.rules"));
    WriteUdevRules(tempDir + QStringLiteral("/99-usb.rules"));
    const QString path = tempDir + QStringLiteral("/installdrivers.sh");
    WriteDriversScript(path);
    failedStep = RunStepScript(path);
}

QString CLinuxSetupManager::RunStepScript(const QString &path)
{
    int status = -1;
    const QByteArray output = RunAdmin(QStringLiteral("exec sh ") + ShellQuote(path), &status);
    QFile::remove(path);
    if (status == 0)
        return QString();
    const QString step = FailedStep(output);
    qCDebug(lcUnix).noquote() << QFileInfo(path).fileName() << "failed with status" << status << "at" << step;
    return QStringLiteral("\"%1\" (%2)")
        .arg(step.isEmpty() ? QStringLiteral("start") : step, QFileInfo(path).fileName());
}

QString CLinuxSetupManager::StepFailure() const
{
    return QStringLiteral("the installation step %1 failed").arg(failedStep);
}

bool CLinuxSetupManager::PackageMissed(const QString &path) const
{
    for (const PackageRecord &record : packages()) {
        if (record.url.endsWith(path))
            return !record.Placed();
    }
    return false;
}

void CLinuxSetupManager::Finish(bool ok)
{
    if (ok) {
        emit message(Tr(731));
        if (SetupChoices.anyApp) {
            for (const AppRow &app : LinuxApps) {
                if ((SetupChoices.*app.name).isEmpty() || !AppCompleted(QLatin1String(app.key)))
                    continue;
                WriteDesktopEntry(tempDir + QLatin1String(app.lin.desktopEntry), app);
                WriteLauncher(tempDir + QLatin1String(app.lin.launcher), QLatin1String(app.lin.executable));
            }
            WriteLauncher(tempDir + QStringLiteral("/%1.sh").arg(SetupExeName), SetupExeName);
            PostInstall();
        }
        // Without the drivers' package (listed as missing) there is nothing to put in place.
        if (failedStep.isEmpty() && SetupChoices.withDrivers && !PackageMissed(QStringLiteral("Lin/Drivers.zip")))
            InstallDrivers();
        // A step that failed leaves the install incomplete in a way the report cannot list.
        if (!failedStep.isEmpty()) {
            ok = false;
            failureReason = StepFailure();
            // A failed install puts everything back, also what arrived whole.
            if (!rollback.Empty())
                earlierKept = rollback.DecideAll();
        }
    }
    CSetupManager::Finish(ok);
    installLock.Unlock();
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
    madeInstallDir = false;
    failedStep.clear();
    if (!TakeInstallLock(unattended) || !InstallDirSafe(unattended))
        return;
    // Made before the removal of the previous install, so that no one can put a link under the
    // folder's name between the check and the scripts that work in it.
    int made = -1;
    RunAdmin(QStringLiteral("mkdir ") + ShellQuote(installDir), &made);
    madeInstallDir = made == 0;
    if (!InstallDirSafe(unattended))
        return;
    // One install at a time: what a killed run of this user's left in the temporary folder
    // goes now.
    RemoveGoneTempDirs();
    installed.Clear();
    CSetupManager::Install(unattended);
    if (State() != InstallState::Fetching) {
        // Stopped before anything changed: the empty folder this run made goes, and so does the lock.
        if (madeInstallDir)
            RunCommandAsAdmin(QStringLiteral("rmdir ") + ShellQuote(installDir));
        installLock.Unlock();
        return;
    }
    // PrepareInstallDir makes the folder where a missing parent kept mkdir from making it.
    madeInstallDir = madeInstallDir || preparedNewInstallDir;
    for (const LinuxPackage &package : LinuxPackages(SetupChoices, BrandKey))
        AddPackage(PackageBaseUrl + package.path, package.appKey);
    StartDownloads();
}

QList<CSetupManager::PlannedPackage> CLinuxSetupManager::PlanPackages() const
{
    QList<PlannedPackage> plan = CSetupManager::PlanPackages();
    for (const LinuxPackage &package : LinuxPackages(SetupChoices, BrandKey))
        plan.append({PackageBaseUrl + package.path, package.appKey});
    return plan;
}

bool CLinuxSetupManager::TakeInstallLock(bool unattended)
{
    // The lock is root's: a user's run takes it through the same sudo as its install.
    if (::geteuid() == 0 ? installLock.TryLock() : installLock.TryLockAsAdmin(adminPassword))
        return true;
    const auto text = [this](Reader reader) {
        return installLock.Busy() ? CSetupManager::InstallBusyText(reader)
                                  : CInstallLock::UnusableText(installLock.Path(), reader);
    };
    StopUnstarted(text(Reader::Person), text(Reader::Script), unattended);
    return false;
}

bool CLinuxSetupManager::InstallDirSafe(bool unattended)
{
    const QString problem = CInstallDirGuard::Problem(installDir, ::getuid());
    if (problem.isEmpty()) {
        // Where the folder leads now, links resolved: the scripts work there only while it is so.
        checkedDir = QFileInfo(installDir).canonicalFilePath();
        return true;
    }
    // rmdir removes nothing but the empty folder this run made (not a link put in its place).
    if (madeInstallDir)
        RunCommandAsAdmin(QStringLiteral("rmdir ") + ShellQuote(installDir));
    StopUnstarted(CInstallDirGuard::Text(installDir, problem),
                  CInstallDirGuard::Text(installDir, problem, Reader::Script), unattended);
    return false;
}

void CLinuxSetupManager::StopUnstarted(const QString &text, const QString &reason, bool unattended)
{
    this->unattended = unattended;
    // What this run fetched at start-up lies in its own temporary directory; nothing else of
    // it may stay. An unattended run's error line says the same.
    installLock.Unlock();
    EndFailed(text, reason);
}

void CLinuxSetupManager::Uninstall()
{
    // Unattended, as an unattended install: sudo without a password or nothing.
    const bool admin = unattended ? CheckPassword(QString()) : AskPassword();
    if (!admin) {
        if (unattended)
            EndFailed(Tr(736), QStringLiteral("administrator rights not obtained: sudo asks for a password, which an "
                                              "unattended run cannot give"));
        else
            EndWithMessage(Tr(736));
        return;
    }
    if (!TakeInstallLock(unattended))
        return;
    // The removal works in the folder the base takes: the recorded one, if any.
    const QString dir = previousDir.isEmpty() ? installDir : previousDir;
    const QString problem = CInstallDirGuard::Problem(dir, ::getuid());
    if (!problem.isEmpty()) {
        StopUnstarted(CInstallDirGuard::Text(dir, problem), CInstallDirGuard::Text(dir, problem, Reader::Script),
                      unattended);
        return;
    }
    checkedDir = QFileInfo(dir).canonicalFilePath();
    failedStep.clear();
    // What a killed update set aside goes back first, so that the removal finds it.
    installDir = dir;
    CRollback::RecoverGone(BrandKey, RollbackHomes(), RollbackOps(), installDir);
    if (unattended && !ChooseRecordedApps()) {
        StopUnstarted(NotInstalledText(), NotInstalledText(), true);
        return;
    }
    CSetupManager::Uninstall();
    installLock.Unlock();
    if (!failedStep.isEmpty()) {
        lastResultOk = false;
        failureReason = StepFailure();
        EndWithMessage(Tr(738));
        return;
    }
    const QStringList left = unattended ? Leftovers() : QStringList();
    if (!left.isEmpty()) {
        lastResultOk = false;
        failureReason = QStringLiteral("could not be removed: %1").arg(left.join(QStringLiteral(", ")));
        EndWithMessage(Tr(738));
        return;
    }
    EndWithMessage(Tr(737));
}

QStringList CLinuxSetupManager::Leftovers() const
{
    LinuxInstallValues values = Values();
    if (!checkedDir.isEmpty())
        values.installDir = checkedDir;
    QStringList left;
    for (const LinuxCleanupItem &item : LinuxCleanupItems(values)) {
        QStringList found;
        if (item.pattern.contains(QLatin1Char('*')))
            found = QDir(item.folder)
                        .entryList({item.pattern},
                                   QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
        else if (QFileInfo(item.folder + QLatin1Char('/') + item.pattern).exists() ||
                 QFileInfo(item.folder + QLatin1Char('/') + item.pattern).isSymLink())
            found << item.pattern;
        for (const QString &name : qAsConst(found))
            left << item.folder + QLatin1Char('/') + name;
    }
    return left;
}

void CLinuxSetupManager::WriteDesktopEntry(const QString &path, const AppRow &app)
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
    // No launcher, entry or link leads to a program whose package did not arrive whole: what
    // lies under its name may not be the install's.
    LinuxInstallValues values = Values();
    for (const AppRow &app : LinuxApps) {
        if (!AppCompleted(QLatin1String(app.key)))
            (values.choices.*app.name).clear();
    }
    WriteGeneratedFile(path, PostInstallScriptText(values), true);
}

void CLinuxSetupManager::WriteDriversScript(const QString &path)
{
    WriteGeneratedFile(path, DriversScriptText(Values()), true);
}
