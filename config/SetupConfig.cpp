#include "config/SetupConfig.h"

#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/BrandSettingsFile.h"
#include "config/ConfigLogging.h"
#include "config/ServerSettings.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"
#include "i18n/Language.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

// Qt's reasons for a refused certificate that the language table says for a person. They come
// in English: the program loads no translation of Qt's own.
struct CertificateReason
{
    int row;
    const char *english;
};
const CertificateReason CertificateReasons[] = {
    {964, "The certificate is self-signed, and untrusted"},
    {965, "The root certificate of the certificate chain is self-signed, and untrusted"},
    {966, "The issuer certificate of a locally looked up certificate could not be found"},
    {967, "The certificate has expired"},
    {968, "The certificate is not yet valid"},
    {969, "The host name did not match any of the valid hosts for this certificate"},
};

} // namespace

CSetupConfig::CSetupConfig()
{
    connect(&downloader, &CDownloadManager::finished, this, &CSetupConfig::OnDownloadFinished);
    connect(&downloader, &CDownloadManager::canceled, this, &CSetupConfig::OnDownloadCanceled);
}

void CSetupConfig::Start()
{
    // The installer's own rule creates the directory, so a platform that keeps it private
    // does so before the first download lands there; it may also pick another name.
    const QString tempDir = installer->MakeRunFolder();
    // Nothing is fetched into a folder that is not this run's own.
    if (tempDir.isEmpty()) {
        connected = false;
        ready = true;
        return;
    }

    const QString previousDir = installer->TakeEarlierInstall();
    if (!previousDir.isEmpty())
        ReadVersionsFile(previousDir + QStringLiteral("/Versions.ini"), InstalledVersions);

    step = 0;
    servers.SetServers(PackageBaseUrl, MainServerUrl(), MirrorServerUrl());
    downloader.targetDir = tempDir.endsWith(QLatin1Char('/')) ? tempDir : tempDir + QLatin1Char('/');
    // The list comes first: nothing of the server is read before it is known to be the maker's.
    if (CSignedList::Enabled()) {
        FetchList(PackageBaseUrl + CSignedList::ListName);
        return;
    }
    Advance(QString());
}

void CSetupConfig::FetchList(const QString &url)
{
    qCDebug(lcConfig) << "Fetching the signed list" << url;
    listStage = 1;
    servers.current = url;
    downloader.target = url;
    downloader.start();
}

void CSetupConfig::OnListFinished()
{
    const QString path = downloader.target;
    const bool fetched = downloader.succeeded && QFile::exists(path);
    if (!fetched) {
        downloader.DiscardPartFile();
        NoteTlsRefusal();
        if (!listPath.isEmpty())
            QFile::remove(listPath);
        listPath.clear();
        ListFailed(CSignedList::Failure::Missing,
                   QStringLiteral("%1 could not be fetched (answer %2)")
                       .arg(listStage == 1 ? CSignedList::ListName : CSignedList::SignatureName)
                       .arg(downloader.httpStatus));
        return;
    }
    if (listStage == 1) {
        listPath = path;
        listStage = 2;
        const QString server = servers.ServerOf(servers.current);
        downloader.target = server + CSignedList::SignatureName;
        downloader.start();
        return;
    }
    QString detail;
    const CSignedList::Failure failure = CSignedList::VerifyFiles(listPath, path, &signedList, &detail);
    QFile::remove(listPath);
    QFile::remove(path);
    listPath.clear();
    if (failure != CSignedList::Failure::None) {
        ListFailed(failure, detail);
        return;
    }
    qCDebug(lcConfig).noquote() << QStringLiteral("%1 of the %2 verified, valid until %3")
                                       .arg(CSignedList::ListName, servers.Describe(servers.current),
                                            signedList.ValidUntil().toString(Qt::ISODate));
    listStage = 0;
    listFailure = CSignedList::Failure::None;
    listDetail.clear();
    Advance(QString());
}

void CSetupConfig::NoteTlsRefusal()
{
    // The first refusal is the one the user hears of.
    if (!downloader.tlsReason.isEmpty() && tlsReason.isEmpty()) {
        tlsHost = downloader.tlsHost;
        tlsReason = downloader.tlsReason;
    }
}

void CSetupConfig::ListFailed(CSignedList::Failure failure, const QString &detail)
{
    qCDebug(lcConfig).noquote()
        << QStringLiteral("the signed list of the %1 is refused: %2").arg(servers.Describe(servers.current), detail);
    // A list kept away weighs less than one that was there and wrong: the message says the worse.
    if (failure != CSignedList::Failure::Missing || listFailure == CSignedList::Failure::None) {
        listFailure = failure;
        listDetail = detail;
    }
    const QString other = servers.FailOver();
    if (!other.isEmpty()) {
        FetchList(servers.ServerOf(other) + CSignedList::ListName);
        return;
    }
    listStage = 0;
    ready = true;
}

bool CSetupConfig::MatchesList(const QString &path)
{
    const QString server = servers.ServerOf(servers.current);
    const QString relative = QUrl::fromPercentEncoding(servers.current.mid(server.size()).toUtf8());
    QByteArray expected;
    QByteArray actual;
    const CChecksumManifest::Verdict verdict =
        signedList.Check(relative, path, &expected, &actual, downloader.StoredSha256(path));
    if (verdict == CChecksumManifest::Verdict::Match)
        return true;
    qCDebug(lcConfig).noquote() << QStringLiteral(
                                       "%1 from the %2 does not match the signed list (listed %3, received %4)")
                                       .arg(relative, servers.Describe(servers.current),
                                            expected.isEmpty() ? QStringLiteral("nothing")
                                                               : QString::fromLatin1(expected),
                                            QString::fromLatin1(actual));
    unmatchedFile = relative;
    QFile::remove(path);
    return false;
}

QString CSetupConfig::VerificationFailure(Reader reader) const
{
    if (connected)
        return QString();
    QString reason;
    switch (listFailure) {
    case CSignedList::Failure::None:
        if (unmatchedFile.isEmpty())
            return QString();
        reason = TrFor(reader, 976, "%1 does not match its signed list of files").arg(unmatchedFile);
        break;
    case CSignedList::Failure::Missing:
        reason = TrFor(reader, 972, "its signed list of files could not be fetched");
        break;
    case CSignedList::Failure::BadSignature:
        reason = TrFor(reader, 973, "the signature of its list of files is missing or not valid");
        break;
    case CSignedList::Failure::Malformed:
        reason = TrFor(reader, 975, "its signed list of files cannot be read");
        break;
    case CSignedList::Failure::Expired:
        reason = TrFor(reader, 974, "its list of files expired on %1").arg(listDetail);
        break;
    }
    return TrFor(reader, 971, "The files of the download server could not be verified: %1. Nothing was installed.")
        .arg(reason);
}

QString CSetupConfig::CertificateFailure(Reader reader) const
{
    if (connected || tlsReason.isEmpty())
        return QString();
    // Any other reason is shown as Qt gives it.
    QStringList reasons = tlsReason.split(QStringLiteral("; "));
    for (QString &reason : reasons) {
        for (const CertificateReason &known : CertificateReasons) {
            if (reason == QLatin1String(known.english))
                reason = TrFor(reader, known.row, known.english);
        }
    }
    return TrFor(reader, 970, "The certificate of the download server %1 is not trusted: %2")
        .arg(tlsHost, reasons.join(QStringLiteral("; ")));
}

void CSetupConfig::Advance(const QString &localPath)
{
    // Each case handles the file obtained in the step before and requests its own, so step 2
    // parses the brand file that step 1 asked for. The first call has no file yet and passes an
    // empty path.
    ++step;
    const QString brandFolder = PackageBaseUrl + QStringLiteral("OEM/") + BrandKey + QLatin1Char('/');
    switch (step) {
    case 1:
        Obtain(BrandKey + QStringLiteral(".ini"), brandFolder + BrandKey + QStringLiteral(".ini"));
        break;
    case 2:
        ParseBrandSettings(localPath);
        Obtain(QStringLiteral("Versions.ini"), PackageBaseUrl + QStringLiteral("Versions.ini"));
        break;
    case 3:
        ReadVersionsFile(localPath, ServerVersions);
        // The logo's name comes from the brand file, so this request cannot precede step 2.
        Obtain(BrandSettings.logoFile, brandFolder + BrandSettings.logoFile);
        break;
    default:
        LogoPath = localPath;
        connected = true;
        ready = true;
        qCDebug(lcConfig) << "Start-up files obtained; logo at" << LogoPath;
        break;
    }
}

// A file of the same name in the working directory replaces the download.
void CSetupConfig::Obtain(const QString &localName, const QString &url)
{
    if (QFile::exists(localName)) {
        qCDebug(lcConfig) << "Using local file" << localName;
        // No signal is involved here: with all three files local, the chain ends before Start()
        // returns.
        Advance(localName);
        return;
    }
    qCDebug(lcConfig) << "Fetching" << url;
    servers.Begin(url);
    downloader.target = url;
    downloader.start();
}

void CSetupConfig::OnDownloadFinished()
{
    if (listStage != 0) {
        OnListFinished();
        return;
    }
    const QString path = downloader.target;
    const bool fetched = downloader.succeeded && QFile::exists(path);
    if (!fetched || (CSignedList::Enabled() && !MatchesList(path))) {
        qCDebug(lcConfig) << "Start-up download failed:" << servers.current;
        NoteTlsRefusal();
        const QString other = servers.FailOver();
        if (!other.isEmpty()) {
            qCDebug(lcConfig).noquote() << QStringLiteral("Trying the %1: %2").arg(servers.Describe(other), other);
            downloader.target = other;
            downloader.start();
            return;
        }
        downloader.DiscardPartFile();
        ready = true;
        return;
    }
    qCDebug(lcConfig).noquote() << QStringLiteral("%1 delivered by the %2 (%3)")
                                       .arg(QFileInfo(path).fileName(), servers.Describe(servers.current),
                                            servers.current);
    Advance(path);
}

void CSetupConfig::OnDownloadCanceled()
{
    ready = true;
}
