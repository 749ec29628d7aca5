#include "installer/windows/WinSetupManager.h"

#include "i18n/Language.h"
#include "installer/core/ZipExtract.h"

#include <QFile>
#include <QFileInfo>

CWinSetupManager::CWinSetupManager() = default;

CWinSetupManager::~CWinSetupManager() = default;

void CWinSetupManager::ExtractPackage(const QString &zipPath)
{
    emit message(Tr(740) + QLatin1Char(' ') + QFileInfo(zipPath).baseName());
    if (!ExtractZip(zipPath))
        extractFailed = true;
    // Removed either way: a damaged archive is of no use in the install directory.
    QFile::remove(zipPath);
}
