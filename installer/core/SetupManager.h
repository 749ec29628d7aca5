#pragma once

#include "config/StartupInstaller.h"
#include "installer/core/InstallLogging.h"
#include "installer/core/InstallRecord.h"
#include "installer/core/PackageRecord.h"
#include "installer/core/PasswordPrompt.h"
#include "installer/core/Rollback.h"
#include "net/DownloadManager.h"
#include "net/JobProgress.h"
#include "net/PackageDelivery.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Where one install (or uninstall) stands. Messages process events, so cancels, closes and
// late downloads arrive while an earlier step is still running; each is answered by the state.
enum class InstallState
{
    Idle,      // nothing started yet
    Fetching,  // the queue obtains packages; a cancel ends the install at once
    Placing,   // an obtained package is copied and extracted; a cancel ends it after that
    Finishing, // the finish steps and the report run; a cancel is too late
    Done,      // the report is out; nothing arriving now belongs to the install
};

// The platform-independent installer: paths, the package plan, the download queue and the
// final report. Everything that touches the operating system is a virtual step that a
// platform subclass fills in.
class CSetupManager : public QObject, public CStartupInstaller
{
    Q_OBJECT

signals:
    void show();
    void hide();
    void done();
    void message(const QString &text);

public slots:
    void OnDownloadFinished();
    virtual void OnDownloadCanceled();

public:
    CSetupManager();
    ~CSetupManager() override;

    // Extracts the run's own copy of an archive (it lies in tempDir) and deletes it. An override
    // that cannot extract the archive completely sets extractFailed; the queue then lists the
    // package as missing.
    virtual void ExtractPackage(const QString &zipPath);
    virtual void MakeDir(const QString &path);
    virtual void RemoveDir(const QString &path);
    virtual void PlaceFile(const QString &from, const QString &to);
    virtual void LoadInstallPath();
    virtual void SaveInstallPath();
    virtual void RemovePrevious();
    virtual void PostInstall();
    virtual void InstallDrivers();
    virtual void CreateTempDir();
    virtual void RemoveTempDir();
    // Removes files (never directories) from the install directory.
    virtual void DiscardFiles(const QStringList &paths);
    virtual void Finish(bool ok);
    virtual void Install(bool unattended);
    virtual void Uninstall();
    // The removal of --uninstall: no wizard, no server, and the run's status tells how it went.
    void UninstallUnattended();
    // True where the install puts the virtual MIDI driver in place; elsewhere it is not offered.
    virtual bool InstallsMidiDriver() const;
    // The start-up's view: CreateTempDir, and LoadInstallPath with previousDir taken as
    // installDir.
    QString MakeRunFolder() override;
    QString TakeEarlierInstall() override;
    // Creates installDir when it is missing and checks that files can be written there (a
    // read-only mount, a full disk); false when not, leaving nothing of the check behind.
    // Run before the install changes anything.
    virtual bool PrepareInstallDir();
    // Empty when installDir may be an install folder; otherwise why not, one line for the
    // wizard's folder page, in the user's language. Changes nothing.
    virtual QString InstallDirRefusal() const;

    struct PlannedPackage
    {
        QString url;
        QString appKey;
    };
    // The packages an install of the current SetupChoices fetches, in order: the common ones
    // here, a platform's own appended by its override. Changes nothing, so the plan can be
    // measured before the install starts.
    virtual QList<PlannedPackage> PlanPackages() const;
    // The folder an archive's entries go to, whose free space must hold them: the install folder.
    virtual QString ExtractionFolder(const QString &zipPath) const;
    // Where the clean-up's rollback folders may be made, one per file system, in order of
    // preference; a killed run's are looked for there too. Here: the install folder's parent.
    virtual QStringList RollbackHomes() const;
    // The install folder as this process's file calls name it (where the platform's own names
    // differ from them).
    virtual QString LocalInstallDir() const { return installDir; }
    // Who moves the earlier install's items: null for this process, as its own user.
    virtual CRollbackOps *RollbackOps() { return nullptr; }
    // Writes installRecord into the install folder, once the rollback has settled what stays.
    // Here: nothing (where the platform keeps no record).
    virtual void SaveInstallRecord();

    QString InstallDirName() const;
    QString InstallDirParent() const;
    void SetInstallDir(const QString &dir);
    // Appends one package to the plan. appKey names the application the package belongs to
    // (an AppKey such as "Tandem"); empty for packages shared by several applications.
    void AddPackage(const QString &url, const QString &appKey = QString());
    // The plan of this run in fetch order, each package with what became of it.
    const QList<PackageRecord> &packages() const { return records; }
    // The full addresses of the planned packages, in fetch order.
    QStringList PackageUrls() const;
    // File names (with extension) of the packages that were not obtained or not placed
    // completely, in the order they failed.
    QStringList missingFiles() const;
    // Position in packages() of the package being fetched; -1 before the first install.
    int index() const { return current; }
    void StartDownloads();
    void FetchPackage(const QString &url);
    // The package failed its tries on the current server: the other server, else missing.
    void NotDelivered();
    void WriteVersionsFile(const QString &path);
    // In an unattended run a failed end also writes ErrorLine() to standard error.
    void EndWithMessage(const QString &text);
    // The error line's reason when no temporary folder could be made (tempDirProblem).
    QString TempDirFailure() const;
    // The same for a person, in the current language.
    QString TempDirText() const;
    // What a run that finds another install running says.
    static QString InstallBusyText(Reader reader = Reader::Person);
    // An unattended removal that finds no installation of the brand.
    static QString NotInstalledText();
    // For an unattended removal, which has no brand settings to choose from: the applications
    // the install's Versions.ini (in installDir) lists as installed are chosen, by their
    // brand names where known. False when installDir holds no such record: nothing of the
    // brand is installed there.
    bool ChooseRecordedApps();
    // The line that says why the install failed (from failureReason); empty when it did not.
    QString ErrorLine() const;
    // Ends an install that cannot go on: `report` for the user, `reason` (English, for the
    // unattended run's error line) in failureReason, the temporary directory removed.
    void EndFailed(const QString &report, const QString &reason);
    // The clean-up's way to remove an item of the earlier install: moved aside for `appKey`
    // (empty: shared), to be deleted or put back at the end. False when it stays where it is.
    bool SetAside(const QString &path, const QString &appKey = QString());
    // The earlier version of the application was put back in this run.
    bool EarlierKept(const QString &appKey) const { return rollback.Restored(appKey); }
    // True when every package planned for the application arrived (and was extracted) in this
    // run; an application with no package of its own needs the whole plan.
    bool AppCompleted(const QString &appKey) const;
    InstallState State() const { return state; }
    // A cancel arrived while a package was being placed: the install ends after it.
    bool CancelPending() const { return cancelPending; }
    // Started and not over: a close must not take its temporary directory away.
    bool Running() const;

protected:
    // The one place the state changes.
    void SetState(InstallState next);
    // What became of the planned package at position i; `why` says why it is missing.
    void SetOutcome(int i, PackageRecord::Outcome outcome, const QString &why = QString());
    // Creates the local directory when missing and writes and removes a probe file in it.
    static bool MakeWritableDirectory(const QString &localDir);

private:
    void Obtained(const QString &localPath, bool downloaded);
    void Advance();
    // Leaves the queue for the finish steps.
    void EndQueue(bool ok);
    // Which applications' earlier versions go back: those whose packages did not all arrive,
    // every one when the install failed.
    void DecideRollback(bool ok);
    // Deletes or puts back what was set aside, as decided.
    void ApplyRollback();
    // The report's lines for the applications whose earlier version was put back.
    QString EarlierKeptText() const;

    InstallState state = InstallState::Idle;
    // A cancel that arrived while a package was being placed; the install ends after it.
    bool cancelPending = false;
    QList<PackageRecord> records;
    int current = -1;
    // The package being fetched has had its one retry.
    bool retried = false;

protected:
    // Cleared by the queue before ExtractPackage; set by an override whose extraction failed.
    bool extractFailed = false;

public:
    bool unattended = false;
    // Asks the user for the administrator password where a platform needs it; not owned.
    CPasswordPrompt *passwordPrompt = nullptr;
    QString previousDir;
    QString installDir;
    QString tempDir;
    // Why CreateTempDir could make no temporary folder of this run's own; empty when it did.
    // Nothing may then be fetched or written: the run stops before it changes anything.
    QString tempDirProblem;
    CDownloadManager downloader;
    // Outcome of the last install or uninstall, set before done(): true only when it ended well.
    // The unattended path turns it (with missingFiles()) into the exit status.
    bool lastResultOk = false;
    // Why the last install failed, in English; empty when it did not.
    QString failureReason;
    // Checks each downloaded package against its server's checksums and picks the server
    // of the one try on the other server.
    CPackageDelivery delivery;
    // The whole job in view: package n of N, bytes against the total, time left.
    CJobProgress jobProgress;
    // The earlier install's items the clean-up of this run moved aside.
    CRollback rollback;
    // The applications whose earlier version this run put back, in order.
    QStringList earlierKept;
    // What the packages placed in the install folder: the earlier install's (as the platform's
    // clean-up read it) and this run's.
    CInstallRecord installRecord;
};
