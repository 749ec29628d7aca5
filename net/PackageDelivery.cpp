/*
 * Decides, each time the downloader finishes, whether a package may be used, counts as failed or
 * has to wait for its server's checksum list. OnFinished works as a small state machine: a package
 * arriving from a known server whose list is not held yet is set aside in heldPath while the list,
 * and in a signed build its signature, travel through the same CDownloadManager. Check then
 * compares the file with the list kept for that server. servers.current keeps the package's
 * address throughout, while downloader.target switches between addresses and local files.
 */
#include "net/PackageDelivery.h"

#include "net/DownloadManager.h"
#include "net/NetLogging.h"
#include "net/SignedList.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// A reference can be bound before the string in SignedList.cpp is constructed; a copy made here
// could run ahead of it, as the order of initialization across source files is not fixed.
const QString &ManifestName = CSignedList::ListName;

} // namespace

// Forgets what the previous run learned, so lists are fetched anew and a server whose list was
// unreadable is asked again.
void CPackageDelivery::Start(const QString &runServer, const QString &mainServer, const QString &mirrorServer)
{
    servers.SetServers(runServer, mainServer, mirrorServer);
    manifests.clear();
    unreadable.clear();
    heldPath.clear();
    heldListPath.clear();
    awaitingManifest = false;
}

void CPackageDelivery::Begin(const QString &url)
{
    servers.Begin(url);
    awaitingManifest = false;
    refusal = Refusal::None;
}

CPackageDelivery::Result CPackageDelivery::OnFinished(CDownloadManager &downloader)
{
    // Taken from servers.current, since downloader.target may name a stored file or the address of
    // a list by now.
    const QString server = servers.ServerOf(servers.current);
    if (awaitingManifest) {
        const bool signedList = CSignedList::Enabled();
        // A signed list comes with its signature, fetched next through the same downloader.
        if (signedList && heldListPath.isEmpty() && downloader.succeeded && QFile::exists(downloader.target)) {
            // A filled heldListPath also marks that the next finished() belongs to the signature;
            // awaitingManifest stays set until then.
            heldListPath = downloader.target;
            downloader.target = server + CSignedList::SignatureName;
            downloader.start();
            return Waiting;
        }
        awaitingManifest = false;
        CChecksumManifest manifest;
        // Only a server that says it has no list is read as having none: any other failure
        // (an error answer, a time-out, a broken connection, a list that does not parse) could
        // be someone keeping the list away, so the package counts as not delivered. A build
        // that checks signatures takes no server without a signed list.
        const bool noList =
            !signedList && !downloader.succeeded && (downloader.httpStatus == 404 || downloader.httpStatus == 410);
        // Stays empty when the list is accepted or there is none: VerifyFiles clears the text on
        // success, so words left here mean a refusal.
        QString problem;
        if (!downloader.succeeded && !noList)
            problem = QStringLiteral("could not be read (answer %1)").arg(downloader.httpStatus);
        else if (signedList && CSignedList::VerifyFiles(heldListPath, downloader.target, &manifest, &problem) !=
                                   CSignedList::Failure::None)
            problem = QStringLiteral("is refused: %1").arg(problem);
        else if (!signedList && !noList && !manifest.ParseFile(downloader.target))
            problem = QStringLiteral("does not parse, %1").arg(manifest.error);
        if (downloader.succeeded)
            QFile::remove(downloader.target);
        if (!heldListPath.isEmpty())
            QFile::remove(heldListPath);
        heldListPath.clear();
        downloader.DiscardPartFile();
        if (!problem.isEmpty()) {
            // Asked once a run: a list that stalls must not cost every package its time-outs.
            unreadable.insert(server, problem);
            qCDebug(lcNet).noquote() << QStringLiteral("%1 of the %2 %3; its packages count as failed transfers")
                                            .arg(ManifestName, servers.Describe(server), problem);
            // The package did arrive, but without a usable list it is not kept. The target goes
            // back to its address, as Failed promises.
            QFile::remove(heldPath);
            heldPath.clear();
            downloader.target = servers.current;
            refusal = Refusal::ListNotVerified;
            return Failed;
        }
        if (noList) {
            qCDebug(lcNet).noquote() << QStringLiteral("no %1 on the %2; its packages are not checked")
                                            .arg(ManifestName, servers.Describe(server));
        }
        // With noList the manifest is still empty; storing it all the same keeps the next package
        // of this server from asking for the list again.
        manifests.insert(server, manifest);
        downloader.target = heldPath;
        heldPath.clear();
        if (!QFile::exists(downloader.target)) {
            downloader.target = servers.current;
            return Failed;
        }
        return Check(downloader);
    }
    if (!downloader.succeeded || !QFile::exists(downloader.target)) {
        // Also a stored file that went missing is fetched again from its address.
        downloader.target = servers.current;
        return Failed;
    }
    // An address below no known server has no list to ask for and goes straight to Check, where
    // the lookup yields an empty manifest.
    if (!server.isEmpty() && !manifests.contains(server)) {
        heldPath = downloader.target;
        awaitingManifest = true;
        downloader.target = server + ManifestName;
        downloader.start();
        return Waiting;
    }
    return Check(downloader);
}

CPackageDelivery::Result CPackageDelivery::Check(CDownloadManager &downloader)
{
    const QString path = downloader.target;
    const QString server = servers.ServerOf(servers.current);
    // The lookup uses the decoded path below the setup folder: an address ending in Apps/A%20B.zip
    // is looked up as "Apps/A B.zip".
    const QString relative = QUrl::fromPercentEncoding(servers.current.mid(server.size()).toUtf8());
    const QString from = servers.Describe(servers.current);
    QByteArray expected;
    QByteArray actual;
    CChecksumManifest::Verdict verdict =
        manifests.value(server).Check(relative, path, &expected, &actual, downloader.StoredSha256(path));
    // What the maker signed is all a signed build installs.
    if (verdict == CChecksumManifest::Verdict::Unlisted && CSignedList::Enabled()) {
        qCDebug(lcNet).noquote() << QStringLiteral(
                                        "%1 from the %2 is not on its signed %3; counted as a failed transfer")
                                        .arg(relative, from, ManifestName);
        QFile::remove(path);
        downloader.target = servers.current;
        refusal = Refusal::ListNotVerified;
        return Failed;
    }
    switch (verdict) {
    case CChecksumManifest::Verdict::Mismatch:
        qCDebug(lcNet).noquote() << QStringLiteral("%1 from the %2 does not match %3 (listed %4, received %5); "
                                                   "counted as a failed transfer")
                                        .arg(relative, from, ManifestName, QString::fromLatin1(expected),
                                             QString::fromLatin1(actual));
        // Removed now, because the target is about to become an address again and the file's path
        // would be lost with it.
        QFile::remove(path);
        downloader.target = servers.current;
        refusal = Refusal::Mismatch;
        return Failed;
    case CChecksumManifest::Verdict::Match:
        qCDebug(lcNet).noquote() << QStringLiteral("%1 delivered by the %2 (%3), checked against %4")
                                        .arg(relative, from, servers.current, ManifestName);
        return Passed;
    case CChecksumManifest::Verdict::Unlisted:
        break;
    }
    qCDebug(lcNet).noquote() << QStringLiteral("%1 delivered by the %2 (%3)").arg(relative, from, servers.current);
    return Passed;
}

bool CPackageDelivery::ListUnreadable() const
{
    // Speaks of the server of servers.current, so the answer changes with Begin and FailOver.
    // OnFinished looks at manifests only; the question has to come before a try is started.
    return unreadable.contains(servers.ServerOf(servers.current));
}

bool CPackageDelivery::FailOver(CDownloadManager &downloader)
{
    // A part kept for a resumed try belongs to the server given up on.
    downloader.DiscardPartFile();
    // This already makes the other server the current one, so ListUnreadable below asks about the
    // new server.
    const QString other = servers.FailOver();
    if (other.isEmpty())
        return false;
    if (ListUnreadable()) {
        // A refusal met on the first server is kept; only a missing reason is filled in.
        if (refusal == Refusal::None)
            refusal = Refusal::ListNotVerified;
        qCDebug(lcNet).noquote() << QStringLiteral("not trying the %1, whose %2 %3")
                                        .arg(servers.Describe(other), ManifestName,
                                             unreadable.value(servers.ServerOf(other)));
        return false;
    }
    qCDebug(lcNet).noquote() << QStringLiteral("trying the %1: %2").arg(servers.Describe(other), other);
    downloader.target = other;
    downloader.start();
    return true;
}
