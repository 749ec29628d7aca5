#pragma once

#include "net/DownloadManager.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

// The platform-independent installer: paths, the package plan, the download queue and the
// final report. Everything that touches the operating system is a virtual step that a
// platform subclass fills in.
class CSetupManager : public QObject
{
    Q_OBJECT

signals:
    void show();
    void hide();
    void done();
    void message(const QString &text);

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

public:
    CSetupManager();
    ~CSetupManager() override;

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
    virtual void Finish(bool ok);
    virtual void Install(bool unattended);
    virtual void Uninstall();

    QString InstallDirName() const;
    QString InstallDirParent() const;
    void SetInstallDir(const QString &dir);
    void StartDownloads();
    void FetchPackage(const QString &url);
    void WriteVersionsFile(const QString &path);
    void EndWithMessage(const QString &text);

    int index = -1;
    bool unattended = false;
    bool retried = false;
    QWidget *parentWidget = nullptr;
    QString previousDir;
    QString installDir;
    QString tempDir;
    QStringList packages;
    QStringList missingFiles;
    CDownloadManager downloader;
    // Outcome of the last install or uninstall, set before done(): true only when it ended well.
    // The unattended path turns it (with missingFiles) into the exit status.
    bool lastResultOk = false;
};

// Creates the installer of the platform this build runs on.
CSetupManager *CreatePlatformSetupManager();
