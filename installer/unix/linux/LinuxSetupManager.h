#pragma once

#include "installer/unix/AdminRollbackOps.h"
#include "installer/unix/InstallLock.h"
#include "installer/unix/UnixSetupManager.h"
#include "installer/unix/linux/InstallManifest.h"
#include "installer/unix/linux/LinuxFiles.h"

#include <unistd.h>

// The Linux installer: desktop entries, launchers, device rules and three scripts run
// with administrator rights.
class CLinuxSetupManager : public CUnixSetupManager
{
    Q_OBJECT

public:
    CLinuxSetupManager();

    void ExtractPackage(const QString &zipPath) override;
    void MakeDir(const QString &path) override;
    void RemoveDir(const QString &path) override;
    void PlaceFile(const QString &from, const QString &to) override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    void RemovePrevious() override;
    void PostInstall() override;
    void InstallDrivers() override;
    void Finish(bool ok) override;
    void Install(bool unattended) override;
    QList<PlannedPackage> PlanPackages() const override;
    void Uninstall() override;
    // The install folder's parent, and the system folders above what root replaces.
    QStringList RollbackHomes() const override;
    // Root removes, so root sets aside.
    CRollbackOps *RollbackOps() override { return &adminOps; }

    // "/usr/local/<BrandName>.log"
    QString InstallPathFile() const;
    // The values the generated files are made of, as they stand now.
    LinuxInstallValues Values() const;

    // What this install put into installDir, for the opening of permissions.
    CInstallManifest installed;
    // This run's "mkdir" made installDir.
    bool madeInstallDir = false;

private:
    // Takes the machine's install lock; when another run holds it, ends with the reason and
    // returns false, having changed nothing.
    bool TakeInstallLock(bool unattended);
    // Checks that no other user can steer root's work in installDir elsewhere; otherwise ends
    // with the reason and returns false.
    bool InstallDirSafe(bool unattended);
    // Ends an install that has changed nothing yet, with `text` as its report and `reason` (the
    // same in English) as its error line.
    void StopUnstarted(const QString &text, const QString &reason, bool unattended);
    void WriteDesktopEntry(const QString &path, const AppRow &app);
    void WriteLauncher(const QString &path, const QString &executable);
    void WriteUdevRules(const QString &path);
    void WriteCleanupScript(const QString &path);
    // Moves what cleanup.sh would remove aside, so a failed update can put it back.
    void SetAsidePrevious();
    void WritePostInstallScript(const QString &path);
    void WriteDriversScript(const QString &path);
    // Runs a generated script as root and removes it; empty when it ran through, else the step
    // that failed, named for the error line.
    QString RunStepScript(const QString &path);
    QString StepFailure() const;
    // What the removal should have removed and did not.
    QStringList Leftovers() const;
    // This run planned the package whose path ends so, and did not obtain it.
    bool PackageMissed(const QString &path) const;

    // The step of this run's scripts that failed; empty while none has.
    QString failedStep;
    // Where installDir led when it was found safe.
    QString checkedDir;

    CInstallLock installLock;
    CAdminRollbackOps adminOps{[this](const QString &command, int *exitCode) { return RunAdmin(command, exitCode); },
                               ::getuid()};
};
