/*
 * Works out how many bytes a list of package addresses will bring, from local file sizes and from
 * the Content-Length of HEAD answers. Measure drops any earlier round, enters local sizes at once
 * and gives the other addresses -1 until their replies are handled. Measure and each handled reply
 * call FinishIfDone, which ends the round once no reply is pending. The totals read the same
 * table, so before measured() they may miss lengths still to come.
 */
#include "installer/core/JobSize.h"

#include "installer/core/InstallLogging.h"
#include "installer/core/PackagePlacement.h"
#include "net/DownloadManager.h"
#include "net/JobProgress.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

CJobSize::CJobSize(QObject *parent)
    : QObject(parent)
{
}

CJobSize::~CJobSize()
{
    Abort();
}

void CJobSize::Measure(const QStringList &urls)
{
    Abort();
    lengths.clear();
    local.clear();
    running = true;
    for (const QString &url : urls) {
        if (lengths.contains(url))
            continue;
        const QString copy = LocalPackageCopy(url);
        if (!copy.isEmpty()) {
            lengths.insert(url, qMin(QFileInfo(copy).size(), MaxLength));
            local.insert(url);
            continue;
        }
        lengths.insert(url, -1);
        QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(CDownloadManager::MaxRedirects);
        request.setTransferTimeout(timeoutMs);
        // The length of what the transfer will store, not of a compressed form of it.
        request.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply *reply = network.head(request);
        pending.insert(reply, url);
        connect(reply, &QNetworkReply::finished, this, [this, reply] { OnReplyFinished(reply); });
    }
    // With an empty list or only local copies no reply will arrive, so this call ends the round.
    FinishIfDone();
}

void CJobSize::Abort()
{
    // A timer already queued by FinishIfDone sees the changed number and returns without emitting,
    // even if a new Measure has set running again.
    ++generation;
    const QList<QNetworkReply *> replies = pending.keys();
    pending.clear();
    for (QNetworkReply *reply : replies) {
        // abort() emits finished at once; still connected, OnReplyFinished would run inside this
        // loop.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    running = false;
}

void CJobSize::OnReplyFinished(QNetworkReply *reply)
{
    const QString url = pending.take(reply);
    reply->deleteLater();
    if (url.isEmpty())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 && length.isValid() &&
        length.toLongLong() >= 0)
        lengths.insert(url, qMin(length.toLongLong(), MaxLength));
    else
        qCDebug(lcInstall) << "no length for" << url << "answer" << status << reply->errorString();
    FinishIfDone();
}

void CJobSize::FinishIfDone()
{
    if (!running || !pending.isEmpty())
        return;
    const int current = generation;
    QTimer::singleShot(0, this, [this, current] {
        if (current != generation || !running)
            return;
        // Cleared before the signal, so that a receiver may call Measure again without its new
        // round being marked as ended.
        running = false;
        emit measured();
    });
}

qint64 CJobSize::Total() const
{
    return SumOfLengths(lengths);
}

qint64 CJobSize::DownloadTotal() const
{
    qint64 total = 0;
    for (auto it = lengths.constBegin(); it != lengths.constEnd(); ++it) {
        if (!local.contains(it.key()))
            total += qMax<qint64>(it.value(), 0);
    }
    return total;
}

qint64 CJobSize::KnownTotal() const
{
    qint64 total = 0;
    // An unknown length (-1) adds 0: 100, -1 and 50 give 150, not 149.
    for (qint64 length : lengths)
        total += qMax<qint64>(length, 0);
    return total;
}
