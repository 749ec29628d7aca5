#include "installer/core/InstallJob.h"

#include "i18n/Language.h"
#include "installer/core/SetupManager.h"
#include "net/TerminalLine.h"

CInstallJob::CInstallJob(CSetupManager *installer, QObject *parent)
    : QObject(parent)
    , installer(installer)
{
    connect(&sizes, &CJobSize::measured, this, &CInstallJob::OnMeasured);
    // The wizard cancels through the downloader, also while the packages are being measured.
    connect(&installer->downloader, &CDownloadManager::canceled, this, &CInstallJob::OnCanceled);
}

void CInstallJob::Start(bool unattended)
{
    this->unattended = unattended;
    // Where a report goes is known from the start, also for one that ends the job early.
    installer->unattended = unattended;
    installer->failureReason.clear();
    QStringList urls;
    for (const CSetupManager::PlannedPackage &package : installer->PlanPackages())
        urls.append(package.url);
    qCDebug(lcInstall) << "measuring" << urls.size() << "packages";
    sizes.Measure(urls);
}

QList<CSpaceCheck::Need> CInstallJob::Needs() const
{
    // Local copies are read where they lie: they take room only in the install folder.
    return {{installer->tempDir, sizes.DownloadTotal()}, {installer->installDir, sizes.KnownTotal()}};
}

void CInstallJob::OnMeasured()
{
    qCDebug(lcInstall) << "packages measured:" << sizes.KnownTotal() << "bytes known, total" << sizes.Total();
    const QString shortage = CSpaceCheck::Shortage(Needs(), volumeOf, unattended ? Reader::Script : Reader::Person);
    if (!shortage.isEmpty()) {
        qCDebug(lcInstall).noquote() << shortage;
        // The start-up files are all the temporary folder holds yet.
        installer->RemoveTempDir();
        if (!unattended) {
            emit refused(shortage);
            return;
        }
        // One line for scripts (the error line of the failed run), however many file systems are short.
        installer->EndFailed(Tr(738), shortage.split(QLatin1Char('\n')).join(QLatin1Char(' ')));
        return;
    }
    installer->jobProgress.SetLengths(sizes.lengths);
    if (unattended)
        installer->jobProgress.terminal = CTerminalLine::ForStandardError();
    installer->Install(unattended);
}

void CInstallJob::OnCanceled()
{
    if (!sizes.Running())
        return;
    sizes.Abort();
    qCDebug(lcInstall) << "install cancelled while the packages were measured";
    // A reason given with the cancel (the signal that asked for it) is kept.
    const QString reason = installer->failureReason;
    installer->EndFailed(Tr(738), reason.isEmpty() ? QStringLiteral("the installation was cancelled") : reason);
}
