#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>

class QNetworkReply;

// Learns the length of every planned package before anything is fetched: one HEAD request
// per package, all under way at once; a package lying in the working directory (the queue
// takes it from there) counts with that file's size. A package whose server gives no
// length, or answers with an error, stays unknown (-1).
class CJobSize : public QObject
{
    Q_OBJECT

signals:
    // Every length is known or given up on; emitted from the event loop, never inside Measure.
    void measured();

public:
    explicit CJobSize(QObject *parent = nullptr);
    ~CJobSize() override;

    void Measure(const QStringList &urls);
    // Drops the requests under way; measured() does not follow.
    void Abort();
    bool Running() const { return running; }

    // Sum of the lengths; -1 when any is unknown.
    qint64 Total() const;
    // Sum of the lengths that are known.
    qint64 KnownTotal() const;

    // By address, in the form Measure was given.
    QHash<QString, qint64> lengths;
    // A server that does not answer a HEAD within this time leaves its package unknown.
    int timeoutMs = 15000;

private:
    void OnReplyFinished(QNetworkReply *reply);
    void FinishIfDone();

    QNetworkAccessManager network;
    QHash<QNetworkReply *, QString> pending;
    bool running = false;
    int generation = 0;
};
