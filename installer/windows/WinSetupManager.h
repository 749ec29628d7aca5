#pragma once

#include "installer/core/SetupManager.h"
#include "installer/core/extract/RunMark.h"
#include "installer/windows/RegistryJournal.h"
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
    QString LocalInstallDir() const override;
    QString InstallDirRefusal() const override;
    void SaveInstallRecord() override;

    // Deletes the data files directly in dir (suffixes aeb, ini, txt, dll, eff, cfg).
    void RemoveDataFiles(const QString &dir);
    // Moves aside what RemovePrevious removes, in its order, so a failed update can put it back.
    void SetAsidePrevious();
    // Whether the clean-up of an earlier install takes `path` (below the install folder), and
    // for which application (empty: shared by several).
    bool TakenByCleanUp(const QString &path, QString *appKey) const;
    void InstallLoopMidi();
    // Starts file elevated and waits for it, only when its signature is valid.
    void RunElevated(const QString &file, const QString &parameters);

    // Associations, GPU preference and uninstall entry, through the run's registry journal;
    // false after the first write that was refused or failed. And their removal.
    bool RegisterInstall();
    void UnregisterInstall();
    void CreateShortcuts();
    // Writes and runs the script that makes dir/<name>.lnk pointing at target.
    void CreateShortcut(const QString &target, const QString &dir, const QString &name, int icon);

private:
    // False after ending the run with the reason, when another install holds the lock.
    bool TakeInstallLock(bool unattended);

    void RemoveGoneTempDirs();
    // Ends the install as failed after a refused registry write: what this run wrote is put
    // back, and so is the earlier install.
    void EndRegistryRefused();
    // Marks the install folder as holding this run's unfinished extracted files.
    void MarkExtraction();
    // Removes the unfinished files that killed runs' extractions left in the install tree,
    // only those of runs whose mark says they are gone.
    void RemoveGoneExtractions();
    static QString ExtractionMarkPrefix();
    // Whether the install folder's file `name` is there at the end of the install: it is now,
    // or the rollback puts it back.
    bool InPlace(const QString &name) const;
    // The clean-up where the install record says what the earlier install placed: only its
    // entries, by the same rules.
    void RemoveRecorded();
    // Lists what an older version's install, which kept no record, has of what the clean-up
    // takes.
    void RecordOlderInstall();

    CWinInstallLock installLock;
    // The registry writes of this install, with what they replaced.
    CRegistryJournal registryJournal;
    // tempDir is the folder this object made (and has not removed since).
    bool tempDirMade = false;
    // Held while tempDir is this run's.
    CRunMark tempMark;
    // The name tempDir had at first; other runs' folders begin with it.
    QString tempBase;
    // Held while this run extracts into the install folder (in extractionMarkDir).
    CRunMark extractionMark;
    QString extractionMarkDir;
};
