#pragma once

#include "config/StartupInstaller.h"
#include "net/DownloadManager.h"
#include "net/ServerChoice.h"

#include <QObject>
#include <QString>

// The start-up fetch: the brand settings file, the server's version list and the brand logo,
// each from the working directory when a file of that name lies there, else downloaded. Also
// reads an earlier install's versions, which the installer the application hands it names.
class CSetupConfig : public QObject
{
    Q_OBJECT

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

public:
    CSetupConfig();

    void Start();
    void Advance(const QString &localPath);

private:
    // Takes the file from the working directory when it lies there, else downloads it.
    void Obtain(const QString &localName, const QString &url);

public:
    int step = 0;
    CDownloadManager downloader;
    bool ready = false;
    bool connected = false;
    // The platform installer, set by the application before Start; not owned.
    CStartupInstaller *installer = nullptr;
    // A start-up file that fails on the main server is tried once on the mirror.
    CServerChoice servers;
};
