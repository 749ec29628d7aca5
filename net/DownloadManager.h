#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcNet)

class CDlProgressBarWnd;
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
    CDlProgressBarWnd *progressWindow = nullptr;
    // A transfer that receives no byte for this long fails; tests shorten it.
    int inactivityLimitMs = 60000;

private slots:
    void downloadReadyRead();

private:
    bool OpenPartFile(const QUrl &url);
    bool WriteAvailable(QIODevice *source);
    void DiscardPartFile();

    QTimer startTimer;
    QFile partFile;
    bool writeFailed = false;
    qint64 writtenBytes = 0;
};
