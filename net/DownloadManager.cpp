#include "net/DownloadManager.h"

// Placeholder so the library links; the real manager replaces it.
CDownloadManager::CDownloadManager(QObject *parent)
    : QObject(parent)
{
}

CDownloadManager::~CDownloadManager() = default;

void CDownloadManager::start() {}
void CDownloadManager::execute() {}
void CDownloadManager::downloadProgress(qint64, qint64) {}
void CDownloadManager::downloadCanceled() { emit canceled(); }
void CDownloadManager::downloadFinished() {}
QString CDownloadManager::TargetPathFor(const QUrl &) const { return {}; }
bool CDownloadManager::WriteReplyToFile(const QString &, QIODevice *) { return false; }
