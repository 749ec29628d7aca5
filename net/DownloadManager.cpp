#include "net/DownloadManager.h"

#include "net/DlProgressBarWnd.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <array>
#include <limits>

Q_LOGGING_CATEGORY(lcNet, "lm.net")

CDownloadManager::CDownloadManager(QObject *parent)
    : QObject(parent)
{
    startTimer.setSingleShot(true);
    startTimer.setInterval(0);
    connect(&startTimer, &QTimer::timeout, this, &CDownloadManager::execute);
}

CDownloadManager::~CDownloadManager()
{
    // The network manager outlives this body and deletes the reply; it must not call back.
    if (reply)
        reply->disconnect(this);
    DiscardPartFile();
}

void CDownloadManager::start()
{
    startTimer.start();
}

void CDownloadManager::execute()
{
    if (!idle) {
        qCDebug(lcNet) << "transfer running, start ignored for" << target;
        return;
    }
    const QUrl url(target, QUrl::TolerantMode);
    idle = false;
    succeeded = false;
    finishPending = true;
    writeFailed = false;

    if (!OpenPartFile(url)) {
        qCDebug(lcNet) << "cannot create a file in" << targetDir << "for" << url.toDisplayString();
        idle = true;
        if (finishPending) {
            finishPending = false;
            emit finished();
        }
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setTransferTimeout(inactivityLimitMs);
    qCDebug(lcNet) << "GET" << url.toDisplayString();
    // On a reused connection Qt may deliver the body before the read buffer limit below
    // takes effect, and then buffers without bound; a fresh connection per file avoids it.
    networkManager.clearConnectionCache();
    reply = networkManager.get(request);
    // Without a limit Qt's network thread runs ahead of the disk and buffers without bound.
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this, &CDownloadManager::downloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &CDownloadManager::downloadReadyRead);
    connect(reply, &QNetworkReply::finished, this, &CDownloadManager::downloadFinished);
    downloadTime.start();
}

void CDownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (!progressWindow)
        return;
    progressWindow->bytesReceived = bytesReceived;
    progressWindow->bytesTotal = bytesTotal;
    progressWindow->labelText = SpeedText(bytesReceived, downloadTime.elapsed());
    progressWindow->Refresh();
}

void CDownloadManager::downloadReadyRead()
{
    if (!reply || writeFailed)
        return;
    if (!WriteAvailable(reply)) {
        qCDebug(lcNet) << "writing" << partFile.fileName() << "failed:" << partFile.errorString();
        writeFailed = true;
        reply->abort(); // ends in downloadFinished() as a failure
    }
}

void CDownloadManager::downloadCanceled()
{
    startTimer.stop();
    if (reply) {
        // Only scheduled: this may run inside one of the reply's own signals.
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
        qCDebug(lcNet) << "transfer cancelled";
    }
    DiscardPartFile();
    succeeded = false;
    idle = true;
    emit canceled();
}

void CDownloadManager::downloadFinished()
{
    QNetworkReply *const finishedReply = reply;
    if (!finishedReply)
        return;
    if (progressWindow) {
        progressWindow->Clear();
        // Clear processes events; a cancel in there has already ended this transfer.
        if (reply != finishedReply)
            return;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (writeFailed) {
        qCDebug(lcNet) << "transfer failed: the file could not be written";
    } else if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcNet) << "transfer failed:" << reply->error() << reply->errorString();
    } else if (status < 200 || status > 299) {
        qCDebug(lcNet) << "transfer failed: answer" << status << "from" << reply->url().toDisplayString();
    } else {
        // Named after the address asked for, so owners find the name they expect even
        // when the server redirected elsewhere.
        const QString path = TargetPathFor(reply->request().url());
        if (WriteReplyToFile(path, reply)) {
            target = path;
            succeeded = true;
            qCDebug(lcNet) << "stored" << path;
        } else {
            qCDebug(lcNet) << "storing" << path << "failed";
        }
    }
    if (!succeeded)
        DiscardPartFile();

    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;
    idle = true;
    if (finishPending) {
        finishPending = false;
        emit finished();
    }
}

QString CDownloadManager::TargetPathFor(const QUrl &url) const
{
    const QFileInfo segment(url.path(QUrl::FullyDecoded));
    QString base = targetDir + segment.completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("download");
    const QString suffix = segment.suffix();
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;

    QString path = base + extension;
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = base + QLatin1Char('.') + QString::number(n) + extension;
    return path;
}

bool CDownloadManager::WriteReplyToFile(const QString &path, QIODevice *source)
{
    if (!partFile.isOpen())
        return false;
    if (!WriteAvailable(source) || !partFile.flush()) {
        qCDebug(lcNet) << "writing" << partFile.fileName() << "failed:" << partFile.errorString();
        return false;
    }
    // Qt may end a reply without error when the server closes the connection early, so the
    // length it announced is checked here (it is absent for bodies Qt decompressed). After a
    // redirect Qt may still report a hop's length for the final answer, so it proves nothing.
    auto *networkReply = qobject_cast<QNetworkReply *>(source);
    if (networkReply && networkReply->url() == networkReply->request().url()) {
        const QVariant length = networkReply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != writtenBytes) {
            qCDebug(lcNet) << "body cut short:" << writtenBytes << "of" << length.toLongLong() << "bytes";
            return false;
        }
    }
    partFile.close();
    if (partFile.error() != QFileDevice::NoError)
        return false;
    // QFile::rename never replaces an existing file.
    if (!partFile.rename(path)) {
        qCDebug(lcNet) << "renaming" << partFile.fileName() << "to" << path << "failed:" << partFile.errorString();
        return false;
    }
    partFile.setFileName(QString());
    return true;
}

QString CDownloadManager::SpeedText(qint64 bytesReceived, qint64 elapsedMs)
{
    // Before the first millisecond the rate is not finite (it fails both thresholds).
    double rate;
    if (elapsedMs != 0)
        rate = double(bytesReceived) * 1000.0 / double(elapsedMs);
    else if (bytesReceived != 0)
        rate = std::numeric_limits<double>::infinity();
    else
        rate = std::numeric_limits<double>::quiet_NaN();

    QString unit;
    if (rate < 1024) {
        unit = QStringLiteral("bytes/sec");
    } else if (rate < 1024 * 1024) {
        rate /= 1024;
        unit = QStringLiteral("kB/s");
    } else {
        rate /= 1024 * 1024;
        unit = QStringLiteral("MB/s");
    }
    return QStringLiteral("%1 %2").arg(rate, 3, 'f', 1).arg(unit);
}

bool CDownloadManager::OpenPartFile(const QUrl &url)
{
    DiscardPartFile();
    QString name = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    if (name.isEmpty())
        name = QStringLiteral("download");
    const QString base = targetDir + name;
    // NewOnly: the part file is ours alone, never a file that was already there.
    for (int n = 0; n < 1000; ++n) {
        QString candidate = base;
        if (n > 0)
            candidate += QLatin1Char('.') + QString::number(n);
        candidate += QStringLiteral(".part");
        partFile.setFileName(candidate);
        if (partFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            writtenBytes = 0;
            return true;
        }
        if (!QFileInfo::exists(candidate))
            break;
    }
    partFile.setFileName(QString());
    return false;
}

bool CDownloadManager::WriteAvailable(QIODevice *source)
{
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        // A reply reports its own errors; -1 here only means its end.
        const qint64 count = source->read(buffer.data(), qint64(buffer.size()));
        if (count <= 0)
            return true;
        if (partFile.write(buffer.data(), count) != count)
            return false;
        writtenBytes += count;
    }
}

void CDownloadManager::DiscardPartFile()
{
    if (partFile.fileName().isEmpty())
        return;
    partFile.close();
    partFile.remove();
    partFile.setFileName(QString());
}
