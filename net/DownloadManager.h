#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class CDlProgressBarWnd;
class CSha256;
class QIODevice;
class QNetworkReply;
class QUrl;

// Fetches one file at a time over HTTP into targetDir; the owner sets target, calls start()
// and then receives finished() (and reads succeeded and target) or canceled().
//
// The body is streamed into a part file of its own in targetDir while it arrives and gets
// its final, never-overwriting name only when the transfer succeeded, so memory stays small
// for any size and a failed or cancelled transfer leaves nothing behind. A transfer fails
// unless its final answer is 2xx; redirects are followed (at most 5, never to a less safe
// scheme); TLS errors are never ignored; a transfer that receives nothing for
// inactivityLimitMs fails like a network error. On any failure target keeps the address,
// so start() retries it.
//
// A transfer that breaks off after part of its body arrived keeps its part file when the
// answer named a validator (a strong ETag, else Last-Modified); the next start() of the same
// address then asks only for the rest (Range, guarded by If-Range). A 206 that continues the
// part is appended; a whole body (Range ignored or the file changed) starts the part over; a
// 416 or a partial answer that does not fit sends the request again without Range. Another
// address, a cancel, success or DiscardPartFile() remove the kept part.
class CDownloadManager : public QObject
{
    Q_OBJECT

signals:
    void finished();
    void canceled();

public slots:
    void execute();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadCanceled();
    void downloadFinished();

public:
    explicit CDownloadManager(QObject *parent = nullptr);
    ~CDownloadManager() override;

    void start();
    QString TargetPathFor(const QUrl &url) const;
    // Final step of a transfer: writes what source still holds to the part file, closes it
    // and renames it to path (never replacing an existing file). False on any short write
    // or a body shorter than announced, or when the rename fails (the part file then goes).
    bool WriteReplyToFile(const QString &path, QIODevice *source);
    // Removes the part file, also one kept for a resumed try; owners that give up on a file
    // call it so nothing is left behind.
    void DiscardPartFile();
    // The SHA-256 (lower-case hex) of the file the last transfer stored at `path`, taken while
    // its body was written, so that a check need not read it again; empty when unknown (another
    // path, a transfer since begun, or a body resumed from a kept part).
    QByteArray StoredSha256(const QString &path) const;

    // "%1 %2": the rate with one decimal and its unit, e.g. "100.0 bytes/sec", "2.0 kB/s".
    static QString SpeedText(qint64 bytesReceived, qint64 elapsedMs);
    static constexpr int MaxRedirects = 5;
    static constexpr qint64 ReadBufferSize = 1024 * 1024;

    QNetworkAccessManager networkManager;
    QNetworkReply *reply = nullptr;
    bool idle = true;
    bool finishPending = true;
    QString target;
    QString targetDir;
    QElapsedTimer downloadTime;
    bool succeeded = false;
    // The HTTP status of the last transfer's final answer; 0 when no answer came (a network
    // error, a time-out, a cancel).
    int httpStatus = 0;
    // Why the last transfer's TLS handshake was refused (QSslError's words, "; " between two)
    // and with which host; both empty unless it was.
    QString tlsHost;
    QString tlsReason;
    CDlProgressBarWnd *progressWindow = nullptr;
    // A transfer that receives no byte for this long fails; tests shorten it.
    int inactivityLimitMs = 60000;

private slots:
    void downloadReadyRead();

private:
    // How the body of the running reply is used, decided once its head is there.
    enum class Answer
    {
        Pending,
        Fresh,
        Appending,
        Ignored
    };

    bool OpenPartFile(const QUrl &url);
    bool ReopenPartFile();
    void SendRequest(const QUrl &url, qint64 offset);
    // False when the request had to be sent again (the running reply is gone then).
    bool ResolveAnswer();
    bool PartialAnswerFits();
    void RememberValidator();
    // Sends the request again without Range; false when the part could not be emptied.
    bool RestartWhole(const char *why);
    bool EmptyPartFile();
    void KeepOrDiscardPart(bool resumable);
    bool WriteAvailable(QIODevice *source);
    // The body is written from its first byte on: its hash starts afresh.
    void RestartHash();

    QTimer startTimer;
    QFile partFile;
    bool writeFailed = false;
    bool cutShort = false;
    qint64 writtenBytes = 0;
    // Bytes of the running reply's body written so far, and the offset it was asked from.
    qint64 replyBytes = 0;
    qint64 rangeStart = 0;
    // Size of the whole file as a partial answer states it; -1 when unknown.
    qint64 expectedTotal = -1;
    Answer answer = Answer::Pending;
    // The address whose part file is kept for a resumed try, and the validator of the
    // answer that began the part ("ETag" or "Last-Modified" and its value).
    QString resumeUrl;
    QByteArray validatorName;
    QByteArray validatorValue;
    // The hash of what the part file holds, from its first byte; null when unknown.
    std::unique_ptr<CSha256> bodyHash;
    QString storedPath;
    QByteArray storedSha256;
};
