#include "installer/core/SetupManager.h"

#include "brand/Brand.h"
#include "config/AppTable.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"
#include "i18n/Language.h"
#include "installer/core/PackagePlacement.h"
#include "installer/core/SpaceCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

CSetupManager::CSetupManager()
{
    tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/LmSetupTemp");
    DeriveBrandStrings();
    connect(&downloader, &CDownloadManager::finished, this, &CSetupManager::OnDownloadFinished);
    connect(&downloader, &CDownloadManager::canceled, this, &CSetupManager::OnDownloadCanceled);
}

CSetupManager::~CSetupManager() = default;

void CSetupManager::ExtractPackage(const QString &) {}
void CSetupManager::MakeDir(const QString &) {}
void CSetupManager::RemoveDir(const QString &) {}
void CSetupManager::PlaceFile(const QString &, const QString &) {}
void CSetupManager::LoadInstallPath() {}
void CSetupManager::SaveInstallPath() {}
void CSetupManager::RemovePrevious() {}
void CSetupManager::SaveInstallRecord() {}
void CSetupManager::PostInstall() {}
void CSetupManager::InstallDrivers() {}

bool CSetupManager::InstallsMidiDriver() const
{
    return false;
}

QString CSetupManager::InstallDirRefusal() const
{
    return QString();
}

bool CSetupManager::PrepareInstallDir()
{
    return MakeWritableDirectory(installDir);
}

bool CSetupManager::MakeWritableDirectory(const QString &localDir)
{
    const bool existed = QFileInfo(localDir).isDir();
    if (!existed && !QDir().mkpath(localDir))
        return false;
    // A block of data, not an empty file: a full disk still has room for names.
    QFile probe(localDir + QStringLiteral("/.lmsetup-probe-") + QString::number(QCoreApplication::applicationPid()));
    bool ok = probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (ok) {
        ok = probe.write(QByteArray(4096, '\0')) == 4096 && probe.flush();
        probe.close();
        ok = probe.remove() && ok;
    }
    if (!ok && !existed)
        QDir().rmdir(localDir);
    return ok;
}

void CSetupManager::CreateTempDir()
{
    if (!QFileInfo(tempDir).isDir())
        QDir().mkdir(tempDir);
    tempDirProblem = QFileInfo(tempDir).isDir() ? QString() : QStringLiteral("it cannot be created");
}

QString CSetupManager::MakeRunFolder()
{
    CreateTempDir();
    return tempDirProblem.isEmpty() ? tempDir : QString();
}

QString CSetupManager::TakeEarlierInstall()
{
    LoadInstallPath();
    if (!previousDir.isEmpty())
        installDir = previousDir;
    return previousDir;
}

QString CSetupManager::TempDirFailure() const
{
    return QStringLiteral("no temporary folder of this run's own could be made in %1: %2")
        .arg(QFileInfo(tempDir).path(), tempDirProblem);
}

QString CSetupManager::TempDirText() const
{
    return Tr(958).arg(QDir::toNativeSeparators(QFileInfo(tempDir).path()));
}

void CSetupManager::DiscardFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        QFile::remove(path);
}

void CSetupManager::RemoveTempDir()
{
    if (QFileInfo::exists(tempDir))
        QDir(tempDir).removeRecursively();
}

void CSetupManager::Finish(bool ok)
{
    SetState(InstallState::Finishing);
    // The record is placed where the clean-up left no earlier one (a copy that keeps an
    // existing file would keep the old record); what it says of an application that goes
    // back is its earlier version, as in the earlier record.
    if (SetupChoices.anyApp && !SetupChoices.rigKitOnly) {
        WriteVersionsFile(tempDir + QStringLiteral("/Versions.ini"));
        PlaceFile(tempDir + QStringLiteral("/Versions.ini"), installDir + QStringLiteral("/Versions.ini"));
        installRecord.Add(QStringLiteral("Versions.ini"), QStringLiteral("Versions.ini"));
    }
    // After the platform's finish steps, which may have replaced shared items wholesale.
    const QStringList decidedBack = earlierKept;
    ApplyRollback();
    // An earlier program that could not be put back is not there: the record says so.
    if (earlierKept != decidedBack && SetupChoices.anyApp && !SetupChoices.rigKitOnly) {
        WriteVersionsFile(tempDir + QStringLiteral("/Versions.ini"));
        PlaceFile(tempDir + QStringLiteral("/Versions.ini"), installDir + QStringLiteral("/Versions.ini"));
    }
    SaveInstallRecord();
    RemoveTempDir();

    lastResultOk = ok;
    if (!ok && failureReason.isEmpty())
        failureReason = QStringLiteral("the installation was cancelled");
    if (!ok) {
        EndWithMessage(Tr(738) + EarlierKeptText());
        return;
    }
    QString text = Tr(737) + QStringLiteral(" ( %1 ).").arg(installDir);
    const QStringList missing = missingFiles();
    if (!missing.isEmpty()) {
        text += QStringLiteral("\n\nWARNING - Missing files :\n");
        // A damaged or unverified download is told from an absent one.
        for (const PackageRecord &record : qAsConst(records)) {
            if (!record.Missing())
                continue;
            text += QLatin1Char('\n') + record.Name();
            if (record.why == QLatin1String("checksum"))
                text +=
                    QStringLiteral(" (") + TrFor(Reader::Person, 977, "its checksum does not match") + QLatin1Char(')');
            else if (record.why == QLatin1String("unverified"))
                text += QStringLiteral(" (") + TrFor(Reader::Person, 978, "not on a verified list of files") +
                        QLatin1Char(')');
        }
    }
    EndWithMessage(text + EarlierKeptText());
}

void CSetupManager::Install(bool unattended)
{
    SetState(InstallState::Fetching);
    current = 0;
    this->unattended = unattended;
    failureReason.clear();
    earlierKept.clear();
    installRecord = CInstallRecord();
    rollback.Begin(BrandKey, RollbackHomes(), RollbackOps(), installDir);
    // The scripts and packages go there: without it nothing may start.
    CreateTempDir();
    if (!tempDirProblem.isEmpty()) {
        EndFailed(Tr(738), TempDirFailure());
        return;
    }
    // Before anything is removed: an install that cannot place its files changes nothing.
    if (!PrepareInstallDir()) {
        qCDebug(lcInstall) << "installation directory not writable:" << installDir;
        EndFailed(Tr(738) + QStringLiteral("\n\n") + Tr(940).arg(installDir),
                  QStringLiteral("the installation directory cannot be created or written: %1").arg(installDir));
        return;
    }
    // A killed run's earlier install goes back before anything else changes. Its record of
    // versions was aside when the start-up read it: the one put back is the earlier install's.
    if (CRollback::RecoverGone(BrandKey, RollbackHomes(), RollbackOps(), installDir) > 0) {
        InstalledVersions = VersionSet();
        ReadVersionsFile(installDir + QStringLiteral("/Versions.ini"), InstalledVersions);
    }
    RemovePrevious();
    // A platform's removal that failed has ended the install.
    if (state != InstallState::Fetching)
        return;
    SaveInstallPath();
    // A platform that cannot record the install has ended it.
    if (state != InstallState::Fetching)
        return;
    CreateTempDir();
    if (!tempDirProblem.isEmpty()) {
        EndFailed(Tr(738), TempDirFailure());
        return;
    }
    downloader.targetDir = tempDir.endsWith(QLatin1Char('/')) ? tempDir : tempDir + QLatin1Char('/');
    records.clear();

    // The common packages; the platform's Install appends its own.
    for (const PlannedPackage &package : CSetupManager::PlanPackages())
        AddPackage(package.url, package.appKey);
}

QList<CSetupManager::PlannedPackage> CSetupManager::PlanPackages() const
{
    QList<PlannedPackage> plan;
    const SetupChoicesRecord &c = SetupChoices;
    if (c.anyApp && !c.rigKitOnly)
        plan.append({PackageBaseUrl + QStringLiteral("Common.zip"), QString()});
    if (c.anyApp) {
        plan.append({PackageBaseUrl + QStringLiteral("Firmwares.zip"), QString()});
        plan.append({PackageBaseUrl + QStringLiteral("Firmwares.ini"), QString()});
        plan.append({PackageBaseUrl + QStringLiteral("OEM/") + BrandKey + QLatin1Char('/') + BrandCfgFile, QString()});
    }
    if (c.withManuals)
        plan.append({PackageBaseUrl + QStringLiteral("Manuals.zip"), QString()});
    if (c.withProfiles)
        plan.append({PackageBaseUrl + QStringLiteral("Profiles.zip"), QString()});
    return plan;
}

QString CSetupManager::ExtractionFolder(const QString &) const
{
    return installDir;
}

QStringList CSetupManager::RollbackHomes() const
{
    // A drive alone ("C:") names the drive's current folder, never a place of ours.
    const QString parent = InstallDirParent();
    return QDir::isAbsolutePath(parent) ? QStringList{parent} : QStringList();
}

bool CSetupManager::SetAside(const QString &path, const QString &appKey)
{
    return rollback.SetAside(path, appKey);
}

void CSetupManager::DecideRollback(bool ok)
{
    if (rollback.Empty())
        return;
    earlierKept =
        ok ? rollback.Decide([this](const QString &appKey) { return AppCompleted(appKey); }) : rollback.DecideAll();
    qCDebug(lcInstall) << "earlier version kept:" << earlierKept;
}

void CSetupManager::ApplyRollback()
{
    if (rollback.Empty())
        return;
    rollback.Apply();
    QStringList really;
    for (const QString &app : qAsConst(earlierKept)) {
        if (rollback.Restored(app))
            really << app;
    }
    earlierKept = really;
}

QString CSetupManager::EarlierKeptText() const
{
    QString text;
    for (const AppRow &app : KeyedApps) {
        const QString key = QLatin1String(app.key);
        if (!earlierKept.contains(key))
            continue;
        const QString name = SetupChoices.*app.name;
        text +=
            (text.isEmpty() ? QStringLiteral("\n\n") : QStringLiteral("\n")) + Tr(941).arg(name.isEmpty() ? key : name);
    }
    return text;
}

void CSetupManager::Uninstall()
{
    SetupChoicesRecord &c = SetupChoices;
    c.anyApp = true;
    c.rigKitOnly = false;
    c.withManuals = true;
    c.withProfiles = true;
    c.withDrivers = true;
    // A removal cannot be cancelled half-way; it ends with the subclass's report.
    SetState(InstallState::Finishing);
    if (!previousDir.isEmpty())
        installDir = previousDir;
    // Platform failures during removal are ignored, so an uninstall that gets here ends well.
    lastResultOk = true;
    RemovePrevious();
}

QString CSetupManager::InstallDirName() const
{
    return installDir.mid(installDir.lastIndexOf(QLatin1Char('/')) + 1);
}

QString CSetupManager::InstallDirParent() const
{
    const int slash = installDir.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? installDir : installDir.left(slash);
}

void CSetupManager::SetInstallDir(const QString &dir)
{
    installDir = dir;
}

void CSetupManager::AddPackage(const QString &url, const QString &appKey)
{
    PackageRecord record;
    record.url = url;
    record.appKey = appKey;
    records.append(record);
}

QStringList CSetupManager::PackageUrls() const
{
    QStringList urls;
    for (const PackageRecord &record : records)
        urls.append(record.url);
    return urls;
}

QStringList CSetupManager::missingFiles() const
{
    // The queue takes the packages one after another, so plan order is the order they failed.
    QStringList names;
    for (const PackageRecord &record : records) {
        if (record.Missing())
            names.append(record.Name());
    }
    return names;
}

void CSetupManager::SetOutcome(int i, PackageRecord::Outcome outcome, const QString &why)
{
    if (i < 0 || i >= records.size())
        return;
    records[i].outcome = outcome;
    records[i].why = why;
}

void CSetupManager::StartDownloads()
{
    for (PackageRecord &record : records) {
        record.outcome = PackageRecord::Outcome::Planned;
        record.why.clear();
    }
    current = 0;
    // The install may already be over (a platform step before the queue failed).
    if (state != InstallState::Fetching)
        return;
    // Nothing found in the install directory under a package's name is ever used; archives and
    // numbered or partial copies that an earlier run or someone else left there go.
    QStringList names;
    for (const PackageRecord &record : qAsConst(records))
        names << record.Name();
    DiscardFiles(PackageLeftovers(installDir, names));
    // Nothing chosen: there is nothing to fetch, and the install is complete as it stands.
    if (records.isEmpty()) {
        EndQueue(true);
        return;
    }
    delivery.Start(PackageBaseUrl, MainServerUrl(), MirrorServerUrl());
    jobProgress.Start(PackageUrls());
    FetchPackage(records[0].url);
}

void CSetupManager::FetchPackage(const QString &url)
{
    jobProgress.BeginPackage(current);
    const QString local = LocalPackageCopy(url);
    if (!local.isEmpty()) {
        Obtained(local, false);
        Advance();
        return;
    }
    retried = false;
    emit message(Tr(739) + QLatin1Char(' ') + QFileInfo(url).baseName());
    // The install may have been cancelled while the message was shown.
    if (state != InstallState::Fetching)
        return;
    delivery.Begin(url);
    downloader.target = url;
    // A server whose list could not be read delivers nothing: no request is spent on it.
    if (delivery.ListUnreadable()) {
        retried = true;
        delivery.refusal = CPackageDelivery::Refusal::ListNotVerified;
        NotDelivered();
        return;
    }
    downloader.start();
}

void CSetupManager::OnDownloadFinished()
{
    // A finish that belongs to no download of the queue (none started, or already past the end).
    if (state != InstallState::Fetching || current < 0 || current >= records.size())
        return;
    // A failed check counts as a failed transfer; the server's list may be fetched first.
    const CPackageDelivery::Result result = delivery.OnFinished(downloader);
    if (result == CPackageDelivery::Waiting)
        return;
    const QString p = downloader.target;
    if (result == CPackageDelivery::Passed) {
        Obtained(p, true);
        Advance();
        return;
    }
    if (!retried && !delivery.ListUnreadable()) {
        retried = true;
        downloader.start();
        return;
    }
    NotDelivered();
}

void CSetupManager::NotDelivered()
{
    if (delivery.FailOver(downloader))
        return;
    const QString name = QFileInfo(downloader.target).fileName();
    qCDebug(lcInstall) << "Package not obtained:" << name;
    const CPackageDelivery::Refusal refusal = delivery.refusal;
    SetOutcome(current, PackageRecord::Outcome::Missing,
               refusal == CPackageDelivery::Refusal::Mismatch          ? QStringLiteral("checksum")
               : refusal == CPackageDelivery::Refusal::ListNotVerified ? QStringLiteral("unverified")
                                                                       : QStringLiteral("not obtained"));
    Advance();
}

void CSetupManager::OnDownloadCanceled()
{
    switch (state) {
    case InstallState::Fetching:
        EndQueue(false);
        break;
    case InstallState::Placing:
        // The package being extracted is completed first, so nothing is cut off half-way
        // under the finish; the queue then ends the install.
        qCDebug(lcInstall) << "cancel while a package is placed: the install ends after it";
        cancelPending = true;
        break;
    case InstallState::Idle:
    case InstallState::Finishing:
    case InstallState::Done:
        // Nothing to cancel, or too late: the install ends through its finish alone.
        break;
    }
}

// Places one package this run obtained. Only the run's own copy in the temporary directory is
// used, under the package's own name: an archive is extracted from there, any other file
// replaces what lies under that name in the install directory.
void CSetupManager::Obtained(const QString &localPath, bool downloaded)
{
    SetState(InstallState::Placing);
    const QString name =
        current >= 0 && current < records.size() ? records[current].Name() : QFileInfo(localPath).fileName();
    SetOutcome(current, PackageRecord::Outcome::Obtained);
    const QString own = StagePackage(localPath, downloaded, tempDir, name);
    bool ok = !own.isEmpty();
    if (ok && name.endsWith(QStringLiteral(".zip"))) {
        extractFailed = false;
        // Checked again with the archive's own directory: a package that cannot fit fails
        // like an extraction, before it fills the disk half-way.
        if (CSpaceCheck::ArchiveFits(own, ExtractionFolder(own))) {
            // Listed before a word is written, so that what a half-extracted package left is
            // known too.
            if (ExtractionFolder(own) == installDir) {
                const QStringList paths = CInstallRecord::ArchivePaths(own);
                installRecord.Add(name, paths);
                rollback.Placing(current >= 0 && current < records.size() ? records[current].appKey : QString(),
                                 LocalInstallDir(), paths);
            }
            ExtractPackage(own);
        } else {
            extractFailed = true;
            QFile::remove(own);
        }
        ok = !extractFailed;
    } else if (ok) {
        // Where the install directory belongs to root, the platform's scripts place the file
        // from the temporary directory instead.
        ReplaceFile(own, installDir + QLatin1Char('/') + name);
        installRecord.Add(name, name);
    }
    if (ok) {
        SetOutcome(current, PackageRecord::Outcome::Placed);
        SetState(InstallState::Fetching);
        return;
    }
    // Listed like a package that never arrived, under the package's own name.
    qCDebug(lcInstall) << "Package not extracted completely:" << name;
    SetOutcome(current, PackageRecord::Outcome::Missing, QStringLiteral("not extracted completely"));
    SetState(InstallState::Fetching);
}

void CSetupManager::Advance()
{
    if (state != InstallState::Fetching)
        return;
    if (cancelPending) {
        EndQueue(false);
        return;
    }
    ++current;
    if (current < records.size())
        FetchPackage(records[current].url);
    else
        EndQueue(true);
}

void CSetupManager::EndQueue(bool ok)
{
    cancelPending = false;
    SetState(InstallState::Finishing);
    // Before the finish steps, which then leave an application that goes back as it was.
    DecideRollback(ok);
    Finish(ok);
}

bool CSetupManager::Running() const
{
    return state == InstallState::Fetching || state == InstallState::Placing || state == InstallState::Finishing;
}

void CSetupManager::SetState(InstallState next)
{
    if (next == state)
        return;
    static const char *const names[] = {"idle", "fetching", "placing", "finishing", "done"};
    qCDebug(lcInstall) << "install state" << names[int(state)] << "->" << names[int(next)];
    if (next == InstallState::Fetching && (state == InstallState::Idle || state == InstallState::Done))
        cancelPending = false;
    state = next;
}

bool CSetupManager::AppCompleted(const QString &appKey) const
{
    bool tagged = false;
    for (const PackageRecord &record : records) {
        if (record.appKey != appKey)
            continue;
        tagged = true;
        if (!record.Placed())
            return false;
    }
    if (tagged)
        return true;
    for (const PackageRecord &record : records) {
        if (!record.Placed())
            return false;
    }
    return true;
}

void CSetupManager::WriteVersionsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // A chosen application's earlier program was removed at the start of the install: it is
    // recorded with the server's version when this run installed it completely, with its
    // earlier version when that was put back, else as not installed. Applications not chosen
    // keep their earlier version.
    QTextStream out(&file);
    out.setCodec("UTF-8");
    bool first = true;
    // One line per AppKey, in the table's order.
    for (const AppRow &app : KeyedApps) {
        const QString key = QLatin1String(app.key);
        QString value = InstalledVersions.*app.version;
        if (!(SetupChoices.*app.name).isEmpty() && !EarlierKept(key))
            value = AppCompleted(key) ? ServerVersions.*app.version : QString();
        out << (first ? "" : "\n") << key << '=' << value;
        first = false;
    }
    out.flush();
    file.close();
}

void CSetupManager::EndFailed(const QString &report, const QString &reason)
{
    lastResultOk = false;
    failureReason = reason;
    DecideRollback(false);
    ApplyRollback();
    SaveInstallRecord();
    RemoveTempDir();
    EndWithMessage(report + EarlierKeptText());
}

QString CSetupManager::NotInstalledText()
{
    return QStringLiteral("no installation of %1 found").arg(BrandName);
}

void CSetupManager::UninstallUnattended()
{
    unattended = true;
    failureReason.clear();
    Uninstall();
}

bool CSetupManager::ChooseRecordedApps()
{
    const QString record = installDir + QStringLiteral("/Versions.ini");
    if (!QFileInfo(record).isFile())
        return false;
    VersionSet recorded;
    ReadVersionsFile(record, recorded);
    SetupChoicesRecord &c = SetupChoices;
    for (const AppRow &app : KeyedApps) {
        QString &name = c.*app.name;
        if ((recorded.*app.version).isEmpty())
            name.clear();
        else if (name.isEmpty())
            name = QLatin1String(app.title);
    }
    return true;
}

QString CSetupManager::InstallBusyText(Reader reader)
{
    return TrFor(reader, 942,
                 "Another installation is running on this computer. Wait until it has ended, then start this one "
                 "again.");
}

QString CSetupManager::ErrorLine() const
{
    if (lastResultOk)
        return QString();
    return QStringLiteral("ERROR: ") +
           (failureReason.isEmpty() ? QStringLiteral("the installation failed") : failureReason);
}

void CSetupManager::EndWithMessage(const QString &text)
{
    // Over before the report is shown: whatever the report's message lets in meets an ended install.
    SetState(InstallState::Done);
    // The terminal line makes room for the report.
    jobProgress.Stop();
    if (unattended) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        // Scripts read one line on standard error for a failed run.
        if (!lastResultOk) {
            const QByteArray line = ErrorLine().toLocal8Bit() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
        }
    } else {
        emit message(text);
    }
    emit done();
}
