#pragma once

#include "installer/unix/InstallLock.h"
#include "installer/unix/UnixSetupManager.h"
#include "installer/unix/macos/MacFiles.h"

// The macOS installer: application bundles under the user's Documents, their Info.plist, and
// two scripts run as the user. It never asks for the administrator password: everything it
// touches belongs to the user.
class CMacSetupManager : public CUnixSetupManager
{
    Q_OBJECT

public:
    CMacSetupManager();

    void ExtractPackage(const QString &zipPath) override;
    void MakeDir(const QString &path) override;
    void RemoveDir(const QString &path) override;
    void PlaceFile(const QString &from, const QString &to) override;
    void LoadInstallPath() override;
    void SaveInstallPath() override;
    void RemovePrevious() override;
    void PostInstall() override;
    void Finish(bool ok) override;
    void Install(bool unattended) override;
    QList<PlannedPackage> PlanPackages() const override;
    // The install folder's parent and the desktop's.
    QStringList RollbackHomes() const override;
    void Uninstall() override;

    // The user's Documents folder.
    static QString DocumentsDir();
    // The desktop folder cleanup.sh removes the aliases from.
    static QString DesktopDir();
    // The user's install lock: one install of theirs at a time, whatever the brand.
    static QString LockPath();
    // Documents + "/<BrandName>.log"
    QString InstallPathFile() const;
    // The values the generated files are made of, as they stand now.
    MacInstallValues Values() const;

    // Top-level names of the packages extracted in this install, in order.
    QStringList placed;

protected:
    // Documents belongs to the user: extraction runs as the user, like every other command.
    bool InstallStepsAsAdmin() const override { return false; }

private:
    void WriteInfoPlist(const QString &path, const AppRow &app);
    void CopyItem(const QString &source, const QString &destination);
    void FillBundle(const QString &bundle, bool withSettings, bool withIcon, const QString &iconFile);
    void WriteCleanupScript(const QString &path);
    // Moves what cleanup.sh would remove aside, so a failed update can put it back.
    void SetAsidePrevious();
    void WritePostInstallScript(const QString &path);
    // The folder lies in installDir through real folders only, so nothing is written
    // through a link that a package or another user put there.
    bool InsideInstallDir(const QString &folder) const;
    // False after ending the run with the reason, when another install holds the lock.
    bool TakeInstallLock(bool unattended);

    CInstallLock installLock{LockPath()};
};
