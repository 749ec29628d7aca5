#pragma once

#include "installer/core/SetupManager.h"
#include "installer/core/extract/RunMark.h"
#include "installer/windows/WinInstallLock.h"

// The Windows installer: the Windows packages, the registry entries (install location,
// associations, GPU preference, uninstall entry), desktop shortcuts made by a generated
// script, and the driver installers run elevated once their signature checks out.
// Installer paths are Windows paths ("C:/Lumivane"); every file operation goes through
// LocalPath, so the same code runs over the simulated layer.
class CWinSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CWinSetupManager();
    ~CWinSetupManager() override;

    void ExtractPackage(const QString &zipPath) override;
    void MakeDir(const QString &path) override;
    void RemoveDir(const QString &path) override;
    void PlaceFile(const QString &from, const QString &to) override;
    // The run's own folder in the user's temporary folder: another run's of the same name (or
    // one just made) is left to it and a fresh one beside it serves; a killed run's goes.
    void CreateTempDir() override;
    // Only the folder this object made.
    void RemoveTempDir() override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    void RemovePrevious() override;
    void InstallDrivers() override;
    void Finish(bool ok) override;
    void Install(bool unattended) override;
    QList<PlannedPackage> PlanPackages() const override;
    void Uninstall() override;
    bool InstallsMidiDriver() const override;
    bool PrepareInstallDir() override;
    // The install folder and the desktop's parent, as local paths.
    QStringList RollbackHomes() const override;
    QString InstallDirRefusal() const override;

    // Deletes the data files directly in dir (suffixes aeb, ini, txt, dll, eff, cfg).
    void RemoveDataFiles(const QString &dir);
    // Moves aside what RemovePrevious removes, in its order, so a failed update can put it back.
    void SetAsidePrevious();
    void InstallLoopMidi();
    // Starts file elevated and waits for it, only when its signature is valid.
    void RunElevated(const QString &file, const QString &parameters);

    // Associations, GPU preference and uninstall entry; and their removal.
    void RegisterInstall();
    void UnregisterInstall();
    void CreateShortcuts();
    // Writes and runs the script that makes dir/<name>.lnk pointing at target.
    void CreateShortcut(const QString &target, const QString &dir, const QString &name, int icon);

private:
    // False after ending the run with the reason, when another install holds the lock.
    bool TakeInstallLock(bool unattended);

    void RemoveGoneTempDirs();

    CWinInstallLock installLock;
    // tempDir is the folder this object made (and has not removed since).
    bool tempDirMade = false;
    // Held while tempDir is this run's.
    CRunMark tempMark;
    // The name tempDir had at first; other runs' folders begin with it.
    QString tempBase;
};
