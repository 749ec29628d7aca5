#pragma once

#include "net/ChecksumManifest.h"
#include "net/ServerChoice.h"

#include <QHash>
#include <QString>

class CDownloadManager;

// What the queue asks after each download of a package: did it arrive as its server
// published it, and where does the next try go. A package listed in the SHA256SUMS of the
// server that delivered it must match; that list is fetched through the same downloader the
// first time a package from that server arrives. A server that answers 404 or 410 for the list,
// or a package not on it, passes as it is; a list that cannot be read otherwise, or that does
// not parse, makes every package of that server a failed transfer, and is not asked for again
// in the same install. A build with signing keys takes a server's list only with a valid
// signature (SHA256SUMS.sig) and before its expiry, and its packages only when listed.
class CPackageDelivery
{
public:
    // Why the last try of a package was refused although it arrived (None: it did not arrive).
    enum class Refusal
    {
        None,
        Mismatch,
        ListNotVerified
    };

    enum Result
    {
        Waiting,
        Passed,
        Failed
    };

    // A new install: the servers of this run, no list known yet.
    void Start(const QString &runServer, const QString &mainServer, const QString &mirrorServer);
    // A package's first try, at url.
    void Begin(const QString &url);
    // Called on the downloader's finished(). Waiting: a list is being fetched, another
    // finished() follows. Passed: downloader.target names the checked file. Failed:
    // downloader.target holds the address of the try, so start() tries it again.
    Result OnFinished(CDownloadManager &downloader);
    // The current server's list could not be read: a try there cannot deliver the package.
    bool ListUnreadable() const;
    // Starts the package's one try on the other server; false when there is none left, and
    // then nothing of the package stays behind.
    bool FailOver(CDownloadManager &downloader);

    CServerChoice servers;
    // Of the package's last failed try; a try that moves on clears it.
    Refusal refusal = Refusal::None;

private:
    Result Check(CDownloadManager &downloader);

    // Per setup folder; an empty manifest when the server has none (or none that parses).
    QHash<QString, CChecksumManifest> manifests;
    // Per setup folder whose list could not be read, why.
    QHash<QString, QString> unreadable;
    // The package held back while its server's list is fetched.
    QString heldPath;
    // The list, held while its signature is fetched.
    QString heldListPath;
    bool awaitingManifest = false;
};
