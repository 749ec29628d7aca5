#include "installer/core/SetupManager.h"

#include "brand/Brand.h"

#include <QDir>
#include <QStandardPaths>

// Placeholder so the library links; the real installer core replaces it.
CSetupManager::CSetupManager()
{
    tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/LmSetupTemp");
    connect(&downloader, &CDownloadManager::finished, this, &CSetupManager::OnDownloadFinished);
    connect(&downloader, &CDownloadManager::canceled, this, &CSetupManager::OnDownloadCanceled);
}

CSetupManager::~CSetupManager() = default;

void CSetupManager::OnDownloadFinished() {}
void CSetupManager::OnDownloadCanceled() { Finish(false); }
void CSetupManager::ExtractPackage(const QString &) {}
void CSetupManager::MakeDir(const QString &) {}
void CSetupManager::RemoveDir(const QString &) {}
void CSetupManager::PlaceFile(const QString &, const QString &) {}
void CSetupManager::LoadInstallPath() {}
void CSetupManager::SaveInstallPath() {}
void CSetupManager::RemovePrevious() {}
void CSetupManager::PostInstall() {}
void CSetupManager::InstallDrivers() {}
void CSetupManager::CreateTempDir() {}
void CSetupManager::RemoveTempDir() {}
void CSetupManager::Finish(bool) { emit done(); }
void CSetupManager::Install(bool) {}
void CSetupManager::Uninstall() {}
QString CSetupManager::InstallDirName() const { return installDir.mid(installDir.lastIndexOf(QLatin1Char('/')) + 1); }
QString CSetupManager::InstallDirParent() const { return installDir; }
void CSetupManager::SetInstallDir(const QString &dir) { installDir = dir; }
void CSetupManager::StartDownloads() {}
void CSetupManager::FetchPackage(const QString &) {}
void CSetupManager::WriteVersionsFile(const QString &) {}
void CSetupManager::EndWithMessage(const QString &) { emit done(); }
