#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class CDlProgressBarWnd;
class QIODevice;
class QNetworkReply;
class QUrl;

// Fetches one file at a time over HTTP into targetDir; the owner sets target, calls start()
// and then receives finished() (and reads succeeded and target) or canceled().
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
    bool WriteReplyToFile(const QString &path, QIODevice *source);

    QNetworkAccessManager networkManager;
    QNetworkReply *reply = nullptr;
    bool idle = true;
    bool finishPending = true;
    QString target;
    QString targetDir;
    QElapsedTimer downloadTime;
    bool succeeded = false;
    CDlProgressBarWnd *progressWindow = nullptr;
};
