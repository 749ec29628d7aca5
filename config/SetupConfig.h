#pragma once

#include "net/DownloadManager.h"
#include "net/ServerChoice.h"

#include <QObject>
#include <QString>

class CSetupManager;

// The start-up fetch: the brand settings file, the server's version list and the brand logo,
// each from the working directory when a file of that name lies there, else downloaded. Also
// reads an earlier install's versions and creates the platform installer.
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
    // Created here, owned by whoever takes it over (the wizard); never deleted by this object.
    CSetupManager *installer = nullptr;
    // A start-up file that fails on the main server is tried once on the mirror.
    CServerChoice servers;
};
