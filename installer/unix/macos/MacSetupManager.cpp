#include "installer/unix/macos/MacSetupManager.h"

#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/unix/ShellQuote.h"
#include "installer/unix/UnixLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <quazip/quazip.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Puts a new file with `bytes` at `path`: written beside it under a fresh name, then renamed
// over it, so a link already standing there is replaced, never written through.
bool PlaceNewFile(const QString &path, const QByteArray &bytes)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        qCDebug(lcUnix) << "cannot write" << path;
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        qCDebug(lcUnix) << "cannot replace" << path;
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

// The names at the top of an archive's entries ("Tandem.app" for "Tandem.app/Contents/").
QStringList TopLevelNames(const QString &zipPath)
{
    QStringList names;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return names;
    for (const QString &entry : zip.getFileNameList()) {
        const QString name = entry.section(QLatin1Char('/'), 0, 0);
        if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !names.contains(name))
            names << name;
    }
    return names;
}

} // namespace

CMacSetupManager::CMacSetupManager()
{
    installDir = DocumentsDir() + QLatin1Char('/') + BrandName;
}

QString CMacSetupManager::DocumentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString CMacSetupManager::DesktopDir()
{
    // Where cleanup.sh looks for the aliases.
    return QStringLiteral("/Users/") + qEnvironmentVariable("USER") + QStringLiteral("/Desktop");
}

QString CMacSetupManager::LockPath()
{
    // The user's caches folder (~/Library/Caches): private, and never backed up or synced.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/lmsetup/install.lock");
}

bool CMacSetupManager::TakeInstallLock(bool unattended)
{
    // The lock's own folder is made by the lock, private; the caches folder above it may be
    // missing in a new account.
    QDir().mkpath(QFileInfo(QFileInfo(installLock.Path()).path()).path());
    if (installLock.TryLock())
        return true;
    this->unattended = unattended;
    const auto text = [this](Reader reader) {
        return installLock.Busy() ? InstallBusyText(reader) : CInstallLock::UnusableText(installLock.Path(), reader);
    };
    EndFailed(text(Reader::Person), text(Reader::Script));
    return false;
}

QStringList CMacSetupManager::RollbackHomes() const
{
    return {InstallDirParent(), QFileInfo(DesktopDir()).path()};
}

QString CMacSetupManager::InstallPathFile() const
{
    return DocumentsDir() + QStringLiteral("/%1.log").arg(BrandName);
}

MacInstallValues CMacSetupManager::Values() const
{
    MacInstallValues values;
    values.installDir = installDir;
    values.tempDir = tempDir;
    values.brandKey = BrandKey;
    values.setupExeName = SetupExeName;
    values.choices = SetupChoices;
    // An application whose earlier version was put back stays as it was: no new alias.
    for (const AppRow &app : MacApps) {
        if (EarlierKept(QLatin1String(app.key)))
            (values.choices.*app.name).clear();
    }
    if (EarlierKept(QStringLiteral("Vizor")))
        values.choices.vizorName.clear();
    // Only what stands there now as the packages made it; a link, or the earlier item put
    // back in its place, is left alone.
    for (const QString &name : placed) {
        const QFileInfo item(installDir + QLatin1Char('/') + name);
        if (item.exists() && !item.isSymLink() && !rollback.Returning(item.absoluteFilePath()))
            values.placed << name;
    }
    return values;
}

void CMacSetupManager::ExtractPackage(const QString &zipPath)
{
    for (const QString &name : TopLevelNames(zipPath)) {
        if (!placed.contains(name))
            placed << name;
    }
    CUnixSetupManager::ExtractPackage(zipPath);
}

void CMacSetupManager::MakeDir(const QString &path)
{
    RunCommand(QStringLiteral("mkdir ") + ShellQuote(path));
}

void CMacSetupManager::RemoveDir(const QString &path)
{
    RunCommand(QStringLiteral("rm -r ") + ShellQuote(path));
}

void CMacSetupManager::PlaceFile(const QString &from, const QString &to)
{
    RunCommand(QStringLiteral("mv ") + ShellQuote(from) + QLatin1Char(' ') + ShellQuote(to));
}

void CMacSetupManager::LoadInstallPath()
{
    ReadInstallPathFile(InstallPathFile());
}

void CMacSetupManager::SaveInstallPath()
{
    PlaceNewFile(InstallPathFile(), InstallPathText(installDir));
    RunCommand(QStringLiteral("mv ") + ShellQuote(tempDir + QStringLiteral("/lminstall.log")) +
               QStringLiteral(" /usr/local/lminstall.log"));
}

void CMacSetupManager::RemovePrevious()
{
    // The scripts live in the private temporary directory, which the base creates only later.
    CreateTempDir();
    const QString path = tempDir + QStringLiteral("/cleanup.sh");
    // An update keeps what it removes until it knows whether the new version arrived; a
    // removal deletes.
    if (State() == InstallState::Fetching)
        SetAsidePrevious();
    WriteCleanupScript(path);
    RunScript(path);
}

void CMacSetupManager::SetAsidePrevious()
{
    for (const MacCleanupItem &item : MacCleanupItems(SetupChoices)) {
        // The aliases and the data files go with rm, the rest with rm -r.
        const bool tree = !item.onDesktop && !item.pattern.contains(QLatin1Char('*'));
        SetAsideMatching(item.onDesktop ? DesktopDir() : installDir, item.pattern, tree, item.appKey);
    }
}

void CMacSetupManager::PostInstall()
{
    const QString path = tempDir + QStringLiteral("/postinstall.sh");
    WritePostInstallScript(path);
    RunScript(path);
}

void CMacSetupManager::Finish(bool ok)
{
    if (ok) {
        emit message(Tr(731));
        if (SetupChoices.anyApp) {
            for (const AppRow &app : MacApps) {
                // A bundle put back is the earlier one, whole as it was.
                if ((SetupChoices.*app.name).isEmpty() || EarlierKept(QLatin1String(app.key)))
                    continue;
                const QString bundle = installDir + QLatin1String(app.mac.bundle);
                WriteInfoPlist(bundle + QStringLiteral("/Contents/Info.plist"), app);
                FillBundle(bundle, true, true, QLatin1String(app.mac.icon));
            }
            if (!SetupChoices.vizorName.isEmpty() && !EarlierKept(QStringLiteral("Vizor")))
                FillBundle(installDir + QStringLiteral("/Vizor.app"), true, false, QString());
            PostInstall();
        }
    }
    CSetupManager::Finish(ok);
    installLock.Unlock();
}

void CMacSetupManager::Install(bool unattended)
{
    placed.clear();
    // Before a killed run's earlier install is put back and anything is removed.
    if (!TakeInstallLock(unattended))
        return;
    RemoveGoneTempDirs();
    CSetupManager::Install(unattended);
    if (State() != InstallState::Fetching) {
        installLock.Unlock();
        return;
    }
    RunCommand(QStringLiteral("mkdir ") + ShellQuote(installDir));
    for (const MacPackage &package : MacPackages(SetupChoices, BrandKey))
        AddPackage(PackageBaseUrl + package.path, package.appKey);
    StartDownloads();
}

QList<CSetupManager::PlannedPackage> CMacSetupManager::PlanPackages() const
{
    QList<PlannedPackage> plan = CSetupManager::PlanPackages();
    for (const MacPackage &package : MacPackages(SetupChoices, BrandKey))
        plan.append({PackageBaseUrl + package.path, package.appKey});
    return plan;
}

void CMacSetupManager::Uninstall()
{
    if (!TakeInstallLock(unattended))
        return;
    // What a killed update set aside goes back first, so that the removal finds it and no later
    // run puts it back.
    if (!previousDir.isEmpty())
        installDir = previousDir;
    CRollback::RecoverGone(BrandKey, RollbackHomes(), RollbackOps(), installDir);
    if (unattended && !ChooseRecordedApps()) {
        installLock.Unlock();
        EndFailed(NotInstalledText(), NotInstalledText());
        return;
    }
    CSetupManager::Uninstall();
    installLock.Unlock();
    EndWithMessage(Tr(737));
}

bool CMacSetupManager::InsideInstallDir(const QString &folder) const
{
    const QString root = installDir + QLatin1Char('/');
    if (!folder.startsWith(root))
        return false;
    QString path = installDir;
    for (const QString &part : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return false;
        path += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

void CMacSetupManager::WriteInfoPlist(const QString &path, const AppRow &app)
{
    if (!InsideInstallDir(QFileInfo(path).path())) {
        qCDebug(lcUnix) << "no bundle folder for" << path;
        return;
    }
    PlaceNewFile(path, InfoPlistText(app, SetupChoices.*app.name, BrandKey).toUtf8());
}

void CMacSetupManager::CopyItem(const QString &source, const QString &destination)
{
    // In-process rather than with cp, which would write through a link standing at the target.
    QFile file(source);
    if (!InsideInstallDir(destination) || !file.open(QIODevice::ReadOnly)) {
        qCDebug(lcUnix) << "cannot copy" << source << "to" << destination;
        return;
    }
    PlaceNewFile(destination + QLatin1Char('/') + QFileInfo(source).fileName(), file.readAll());
}

void CMacSetupManager::FillBundle(const QString &bundle, bool withSettings, bool withIcon, const QString &iconFile)
{
    // A file taken from the working directory was not fetched into tempDir; its copy lies
    // in installDir.
    auto fetched = [this](const QString &name) -> QString {
        const QString path = tempDir + QLatin1Char('/') + name;
        return QFileInfo::exists(path) ? path : installDir + QLatin1Char('/') + name;
    };
    if (withSettings)
        CopyItem(fetched(BrandCfgFile), bundle + QStringLiteral("/Contents/MacOS"));
    if (withIcon)
        CopyItem(fetched(iconFile), bundle + QStringLiteral("/Contents/Resources"));
}

void CMacSetupManager::WriteCleanupScript(const QString &path)
{
    WriteGeneratedFile(path, MacCleanupScriptText(Values()), true);
}

void CMacSetupManager::WritePostInstallScript(const QString &path)
{
    WriteGeneratedFile(path, MacPostInstallScriptText(Values()), true);
}
