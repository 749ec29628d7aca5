#include "net/DownloadManager.h"

#include "net/DlProgressBarWnd.h"
#include "net/NetLogging.h"
#include "net/Sha256.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QUrl>

#include <array>
#include <limits>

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
    httpStatus = 0;
    tlsHost.clear();
    tlsReason.clear();
    finishPending = true;
    writeFailed = false;
    storedPath.clear();
    storedSha256.clear();

    const bool resume = !resumeUrl.isEmpty() && resumeUrl == target && ReopenPartFile();
    if (!resume && !OpenPartFile(url)) {
        qCDebug(lcNet) << "cannot create a file in" << targetDir << "for" << url.toDisplayString();
        idle = true;
        if (finishPending) {
            finishPending = false;
            emit finished();
        }
        return;
    }
    SendRequest(url, resume ? writtenBytes : 0);
}

void CDownloadManager::SendRequest(const QUrl &url, qint64 offset)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setTransferTimeout(inactivityLimitMs);
    rangeStart = offset;
    if (offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        request.setRawHeader("If-Range", validatorValue);
        // The offset counts stored bytes, which are the bytes the server sends only unencoded.
        request.setRawHeader("Accept-Encoding", "identity");
        qCDebug(lcNet) << "GET" << url.toDisplayString() << "from byte" << offset << "if still" << validatorValue;
    } else {
        qCDebug(lcNet) << "GET" << url.toDisplayString();
    }
    answer = Answer::Pending;
    replyBytes = 0;
    expectedTotal = -1;
    cutShort = false;
    // On a reused connection Qt may deliver the body before the read buffer limit below
    // takes effect, and then buffers without bound; a fresh connection per file avoids it.
    networkManager.clearConnectionCache();
    reply = networkManager.get(request);
    // Without a limit Qt's network thread runs ahead of the disk and buffers without bound.
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this, &CDownloadManager::downloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &CDownloadManager::downloadReadyRead);
    connect(reply, &QNetworkReply::finished, this, &CDownloadManager::downloadFinished);
#ifndef QT_NO_SSL
    // Never ignored: the reply then fails, and its owner can say why instead of "no connection".
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList reasons;
        for (const QSslError &error : errors)
            reasons.append(error.errorString());
        reasons.removeDuplicates();
        tlsHost = reply ? reply->url().host() : QString();
        tlsReason = reasons.join(QStringLiteral("; "));
    });
#endif
    downloadTime.start();
}

void CDownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (!progressWindow)
        return;
    // A resumed transfer counts from the start of the file.
    const qint64 offset = answer == Answer::Appending ? rangeStart : 0;
    progressWindow->bytesReceived = bytesReceived + offset;
    progressWindow->bytesTotal = bytesTotal < 0 ? bytesTotal : bytesTotal + offset;
    progressWindow->labelText = SpeedText(bytesReceived, downloadTime.elapsed());
    progressWindow->Refresh();
}

void CDownloadManager::downloadReadyRead()
{
    if (!reply || writeFailed)
        return;
    // A restart replaces the reply; a failure to empty the part has ended the transfer.
    if (answer == Answer::Pending && (!ResolveAnswer() || !reply || writeFailed))
        return;
    if (answer == Answer::Ignored) {
        reply->readAll(); // an error page; the transfer fails at its end
        return;
    }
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
    // An answer without body: a restart here continues this transfer with a new reply.
    if (answer == Answer::Pending && !ResolveAnswer())
        return;
    if (progressWindow) {
        progressWindow->Clear();
        // Clear processes events; a cancel in there has already ended this transfer.
        if (reply != finishedReply)
            return;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    httpStatus = status;
    // A break after part of a usable body arrived may be continued by the next try.
    bool resumable = false;
    if (writeFailed) {
        qCDebug(lcNet) << "transfer failed: the file could not be written";
    } else if (!tlsReason.isEmpty()) {
        qCDebug(lcNet).noquote()
            << QStringLiteral("transfer failed: the certificate of %1 was refused: %2").arg(tlsHost, tlsReason);
    } else if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcNet) << "transfer failed:" << reply->error() << reply->errorString();
        resumable = true;
    } else if (answer == Answer::Ignored) {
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
            resumable = cutShort;
        }
    }
    if (!succeeded)
        KeepOrDiscardPart(resumable);

    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;
    idle = true;
    if (finishPending) {
        finishPending = false;
        emit finished();
    }
}

bool CDownloadManager::ResolveAnswer()
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool success = status >= 200 && status <= 299;
    if (rangeStart > 0) {
        if (status == 206) {
            if (!PartialAnswerFits())
                return !RestartWhole("the partial answer does not continue the part");
            answer = Answer::Appending;
            qCDebug(lcNet) << "continuing at byte" << rangeStart;
            return true;
        }
        if (status == 416)
            return !RestartWhole("the server cannot send the rest (416)");
        if (success) {
            // Range ignored, or the file changed since the part began: the body is whole.
            qCDebug(lcNet) << "the server sent the whole file again (" << status << "), starting over";
            if (!EmptyPartFile())
                return true;
            writtenBytes = 0;
            RestartHash();
            rangeStart = 0;
            answer = Answer::Fresh;
            RememberValidator();
            return true;
        }
        answer = Answer::Ignored;
        return true;
    }
    // A partial answer to a whole request would be stored as if it were the file.
    if (success && status != 206) {
        answer = Answer::Fresh;
        RememberValidator();
    } else {
        answer = Answer::Ignored;
    }
    return true;
}

bool CDownloadManager::PartialAnswerFits()
{
    // "bytes START-END/TOTAL", where START must be the part's length.
    const QByteArray range = reply->rawHeader("Content-Range").trimmed();
    if (!range.startsWith("bytes "))
        return false;
    const QByteArray bounds = range.mid(6).trimmed();
    const int dash = bounds.indexOf('-');
    const int slash = bounds.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return false;
    bool ok = false;
    const qint64 start = bounds.left(dash).toLongLong(&ok);
    if (!ok || start != rangeStart)
        return false;
    const qint64 end = bounds.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || end < start)
        return false;
    const QByteArray total = bounds.mid(slash + 1);
    if (total != "*") {
        expectedTotal = total.toLongLong(&ok);
        if (!ok || expectedTotal <= end)
            return false;
    }
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    // A server that answers 206 although the validator changed still gives itself away.
    const QByteArray now = reply->rawHeader(validatorName).trimmed();
    return now.isEmpty() || now == validatorValue;
}

void CDownloadManager::RememberValidator()
{
    validatorName.clear();
    validatorValue.clear();
    // Stored bytes match the server's only for an unencoded body of announced length (Qt
    // drops the length of bodies it decompressed).
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if ((!encoding.isEmpty() && encoding != "identity") || !reply->hasRawHeader("Content-Length"))
        return;
    // If-Range takes only a strong entity tag.
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    const QByteArray modified = reply->rawHeader("Last-Modified").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/")) {
        validatorName = "ETag";
        validatorValue = etag;
    } else if (!modified.isEmpty()) {
        validatorName = "Last-Modified";
        validatorValue = modified;
    }
}

bool CDownloadManager::RestartWhole(const char *why)
{
    qCDebug(lcNet) << why << "- asking for the whole file";
    if (!EmptyPartFile())
        return false;
    // Only scheduled: this runs inside one of the reply's own signals.
    reply->disconnect(this);
    reply->deleteLater();
    reply = nullptr;
    writtenBytes = 0;
    RestartHash();
    validatorName.clear();
    validatorValue.clear();
    SendRequest(QUrl(target, QUrl::TolerantMode), 0);
    return true;
}

// On failure the running reply ends as a failed write.
bool CDownloadManager::EmptyPartFile()
{
    if (partFile.resize(0))
        return true;
    qCDebug(lcNet) << "emptying" << partFile.fileName() << "failed:" << partFile.errorString();
    writeFailed = true;
    answer = Answer::Ignored;
    reply->abort(); // ends in downloadFinished() as a failure, unless already there
    return false;
}

void CDownloadManager::KeepOrDiscardPart(bool resumable)
{
    const bool usable = answer == Answer::Fresh || answer == Answer::Appending;
    // What the reply still holds arrived before the break and belongs to the body.
    if (resumable && usable && !validatorValue.isEmpty() && partFile.isOpen() && WriteAvailable(reply) &&
        partFile.flush() && writtenBytes > 0) {
        partFile.close();
        resumeUrl = target;
        // A resumed body is checked by reading the whole file once it is complete.
        bodyHash.reset();
        qCDebug(lcNet) << "keeping" << writtenBytes << "bytes of" << target << "for a resumed try";
        return;
    }
    if (resumable && usable && validatorValue.isEmpty())
        qCDebug(lcNet) << "the answer named no ETag or Last-Modified; the next try starts over";
    DiscardPartFile();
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
        if (length.isValid() && length.toLongLong() != replyBytes) {
            qCDebug(lcNet) << "body cut short:" << replyBytes << "of" << length.toLongLong() << "bytes";
            cutShort = replyBytes < length.toLongLong();
            return false;
        }
    }
    if (expectedTotal >= 0 && writtenBytes != expectedTotal) {
        qCDebug(lcNet) << "file cut short:" << writtenBytes << "of" << expectedTotal << "bytes";
        cutShort = writtenBytes < expectedTotal;
        return false;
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
    storedPath = path;
    storedSha256 = bodyHash ? bodyHash->Result().toHex() : QByteArray();
    bodyHash.reset();
    return true;
}

QByteArray CDownloadManager::StoredSha256(const QString &path) const
{
    return !path.isEmpty() && path == storedPath ? storedSha256 : QByteArray();
}

void CDownloadManager::RestartHash()
{
    bodyHash.reset(new CSha256);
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
            RestartHash();
            validatorName.clear();
            validatorValue.clear();
            return true;
        }
        if (!QFileInfo::exists(candidate))
            break;
    }
    partFile.setFileName(QString());
    return false;
}

// The kept part must still be what this object wrote; anything else starts over.
bool CDownloadManager::ReopenPartFile()
{
    if (writtenBytes <= 0 || validatorValue.isEmpty() || QFileInfo(partFile.fileName()).size() != writtenBytes ||
        !partFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        DiscardPartFile();
        return false;
    }
    resumeUrl.clear();
    return true;
}

bool CDownloadManager::WriteAvailable(QIODevice *source)
{
    // An aborted reply (time-out) is closed and holds nothing more.
    if (!source->isOpen())
        return true;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        // A reply reports its own errors; -1 here only means its end.
        const qint64 count = source->read(buffer.data(), qint64(buffer.size()));
        if (count <= 0)
            return true;
        if (partFile.write(buffer.data(), count) != count)
            return false;
        if (bodyHash && !bodyHash->Add(buffer.data(), count))
            bodyHash.reset();
        writtenBytes += count;
        replyBytes += count;
    }
}

void CDownloadManager::DiscardPartFile()
{
    resumeUrl.clear();
    bodyHash.reset();
    if (partFile.fileName().isEmpty())
        return;
    partFile.close();
    partFile.remove();
    partFile.setFileName(QString());
}
