/*
 * Runs the start-up fetch as a chain of steps driven by download signals. Start() prepares the
 * folder and the servers, then Advance() uses the file just obtained and asks Obtain() for the
 * next; Obtain() either re-enters Advance() at once for a local file or starts a download whose
 * finished signal leads back there. The chain ends with ready set, and connected tells whether it
 * got all the way. The installer, BrandKey and PackageBaseUrl must be settled before Start().
 */
#include "config/SetupConfig.h"

#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/BrandSettingsFile.h"
#include "config/ConfigLogging.h"
#include "config/ServerSettings.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

CSetupConfig::CSetupConfig()
{
    connect(&downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
}

void CSetupConfig::Start()
{
    // The installer's own rule creates the directory, so a platform that keeps it private
    // does so before the first download lands there; it may also pick another name.
    const QString tempDir = installer->MakeRunFolder();
    // Nothing is fetched into a folder that is not this run's own.
    if (tempDir.isEmpty()) {
        connected = false;
        ready = true;
        return;
    }

    const QString previousDir = installer->TakeEarlierInstall();
    if (!previousDir.isEmpty())
        ReadVersionsFile(previousDir + QStringLiteral("/Versions.ini"), InstalledVersions);

    step = 0;
    servers.SetServers(PackageBaseUrl, MainServerUrl(), MirrorServerUrl());
    downloader.targetDir = tempDir.endsWith(QLatin1Char('/')) ? tempDir : tempDir + QLatin1Char('/');
    Advance(QString());
}

void CSetupConfig::Advance(const QString &localPath)
{
    // Each case handles the file obtained in the step before and requests its own, so step 2
    // parses the brand file that step 1 asked for. The first call has no file yet and passes an
    // empty path.
    ++step;
    const QString brandFolder = PackageBaseUrl + QStringLiteral("OEM/") + BrandKey + QLatin1Char('/');
    switch (step) {
    case 1:
        Obtain(BrandKey + QStringLiteral(".ini"), brandFolder + BrandKey + QStringLiteral(".ini"));
        break;
    case 2:
        ParseBrandSettings(localPath);
        Obtain(QStringLiteral("Versions.ini"), PackageBaseUrl + QStringLiteral("Versions.ini"));
        break;
    case 3:
        ReadVersionsFile(localPath, ServerVersions);
        // The logo's name comes from the brand file, so this request cannot precede step 2.
        Obtain(BrandSettings.logoFile, brandFolder + BrandSettings.logoFile);
        break;
    default:
        LogoPath = localPath;
        connected = true;
        ready = true;
        qCDebug(lcConfig) << "Start-up files obtained; logo at" << LogoPath;
        break;
    }
}

// A file of the same name in the working directory replaces the download.
void CSetupConfig::Obtain(const QString &localName, const QString &url)
{
    if (QFile::exists(localName)) {
        qCDebug(lcConfig) << "Using local file" << localName;
        // No signal is involved here: with all three files local, the chain ends before Start()
        // returns.
        Advance(localName);
        return;
    }
    qCDebug(lcConfig) << "Fetching" << url;
    servers.Begin(url);
    downloader.target = url;
    downloader.start();
}

void CSetupConfig::OnDownloadFinished()
{
    // The target was an address when the download began; by now it is read as the local path of
    // the result.
    const QString path = downloader.target;
    if (!downloader.succeeded || !QFile::exists(path)) {
        qCDebug(lcConfig) << "Start-up download failed:" << servers.current;
        const QString other = servers.FailOver();
        if (!other.isEmpty()) {
            qCDebug(lcConfig).noquote() << QStringLiteral("Trying the %1: %2").arg(servers.Describe(other), other);
            downloader.target = other;
            downloader.start();
            return;
        }
        downloader.DiscardPartFile();
        // No server is left to try: ready is set while connected stays false.
        ready = true;
        return;
    }
    qCDebug(lcConfig).noquote() << QStringLiteral("%1 delivered by the %2 (%3)")
                                       .arg(QFileInfo(path).fileName(), servers.Describe(servers.current),
                                            servers.current);
    Advance(path);
}

void CSetupConfig::OnDownloadCanceled()
{
    ready = true;
}
