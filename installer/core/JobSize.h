#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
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
    // Every length is known or given up on; emitted from the event loop (never inside
    // Measure or inside a reply's signal), so its receiver may run nested event loops.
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

    // Sum of the known lengths of the packages to download (local copies left out).
    qint64 DownloadTotal() const;

    // By address, in the form Measure was given.
    QHash<QString, qint64> lengths;
    // Addresses whose package lies in the working directory.
    QSet<QString> local;
    // A HEAD not answered within this time leaves its package unknown. Qt counts it from the
    // request's start, also for requests queued behind busy connections, so a silent server
    // holds the install back by this much once, not once per package.
    int timeoutMs = 15000;
    // A length past this is no package's; it counts as this much.
    static constexpr qint64 MaxLength = qint64(1) << 50;

private:
    void OnReplyFinished(QNetworkReply *reply);
    void FinishIfDone();

    QNetworkAccessManager network;
    QHash<QNetworkReply *, QString> pending;
    bool running = false;
    int generation = 0;
};
