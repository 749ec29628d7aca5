#pragma once

#include "config/StartupInstaller.h"
#include "i18n/Language.h"
#include "net/ChecksumManifest.h"
#include "net/DownloadManager.h"
#include "net/ServerChoice.h"
#include "net/SignedList.h"

#include <QObject>
#include <QString>

// The start-up fetch: the brand settings file, the server's version list and the brand logo,
// each from the working directory when a file of that name lies there, else downloaded. Also
// reads an earlier install's versions, which the installer the application hands it names.
// A build with signing keys first fetches the server's signed SHA256SUMS and its signature,
// and every downloaded start-up file must match that list.
class CSetupConfig : public QObject
{
    Q_OBJECT

public slots:
    void OnDownloadFinished();
    void OnDownloadCanceled();

public:
    CSetupConfig();

    void Start();
    void Advance(const QString &localPath);

    // Why a signed start-up ended, for the reader; empty when it did not end for that.
    QString VerificationFailure(Reader reader) const;
    // Why a start-up ended on a refused certificate, for the reader (Qt's reasons in the table's
    // words where it has them); empty when it did not end for that.
    QString CertificateFailure(Reader reader) const;

private:
    // Takes the file from the working directory when it lies there, else downloads it.
    void Obtain(const QString &localName, const QString &url);
    void FetchList(const QString &url);
    void OnListFinished();
    // The list from the current server failed: the other server's, else the end.
    void ListFailed(CSignedList::Failure failure, const QString &detail);
    // A downloaded start-up file against the signed list; false (and the file gone) when it
    // does not match.
    bool MatchesList(const QString &path);
    // Keeps why the downloader's last transfer was refused by TLS, if it was.
    void NoteTlsRefusal();

public:
    int step = 0;
    CDownloadManager downloader;
    bool ready = false;
    bool connected = false;
    // The platform installer, set by the application before Start; not owned.
    CStartupInstaller *installer = nullptr;
    // A start-up file that fails on the main server is tried once on the mirror.
    CServerChoice servers;
    // A start-up download that failed because a server's certificate was refused: the host
    // and QSslError's reason, so the user is not sent looking for a network fault.
    QString tlsHost;
    QString tlsReason;
    // The signed list of the run: fetching it (1) or its signature (2), what it says, and
    // why it or a start-up file failed it.
    int listStage = 0;
    QString listPath;
    CChecksumManifest signedList;
    CSignedList::Failure listFailure = CSignedList::Failure::None;
    QString listDetail;
    QString unmatchedFile;
};
