/*
 * Accepts a checksum list only if its signature, its form and its expiry all hold. VerifyFiles
 * reads the two files within size limits and hands their bytes to Verify, which tries the trusted
 * keys and parses the list only after one of them fits. The manifest given out stays empty on
 * every failure. trustedKeys is shared state and has to be filled before Enabled or Verify is
 * asked.
 */
#include "net/SignedList.h"

#include "net/SignatureCheck.h"

#include <QFile>

QList<QByteArray> CSignedList::trustedKeys;
const QString CSignedList::ListName = QStringLiteral("SHA256SUMS");
const QString CSignedList::SignatureName = QStringLiteral("SHA256SUMS.sig");

namespace {

constexpr qint64 MaxSignatureFileSize = 1024;

// Reads one byte more than the limit allows, so a file that grew after the size check is still
// refused and not cut short.
bool ReadAll(const QString &path, qint64 limit, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return false;
    *bytes = file.read(limit + 1);
    return bytes->size() <= limit;
}

} // namespace

bool CSignedList::ParseKeys(const QString &text, QList<QByteArray> *keys)
{
    keys->clear();
    // Empty parts are skipped, so a text without any key gives true and an empty list.
    const QStringList words = text.split(QRegExp(QStringLiteral("[,;]")), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        const QString hex = word.trimmed();
        const QByteArray key = QByteArray::fromHex(hex.toLatin1());
        // fromHex skips characters that are not hex digits, so its result alone proves nothing.
        // The text must have 130 digits and turn back into the same digits.
        if (hex.size() != 2 * CSignatureCheck::PublicKeySize || key.size() != CSignatureCheck::PublicKeySize ||
            key.toHex() != hex.toLower().toLatin1() || key.at(0) != 0x04)
            return false;
        keys->append(key);
    }
    return true;
}

CSignedList::Failure CSignedList::Verify(const QByteArray &list, const QByteArray &signatureFile, const QDateTime &now,
                                         CChecksumManifest *manifest, QString *detail)
{
    *manifest = CChecksumManifest();
    QByteArray line = signatureFile;
    // Takes off one line end, LF or CR LF, in this order; anything further makes the strict
    // decoding below fail.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    const auto decoded = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != CSignatureCheck::SignatureSize) {
        *detail = QStringLiteral("%1 is not one line of a 64-byte signature in base64").arg(SignatureName);
        return Failure::BadSignature;
    }
    bool signedByTrustedKey = false;
    // One fitting key is enough, and once it is found the others are no longer tried.
    for (const QByteArray &key : qAsConst(trustedKeys))
        signedByTrustedKey = signedByTrustedKey || CSignatureCheck::Verify(key, list, decoded.decoded);
    if (!signedByTrustedKey) {
        *detail = QStringLiteral("%1 is not signed by a trusted key").arg(ListName);
        return Failure::BadSignature;
    }
    CChecksumManifest parsed;
    if (!parsed.Parse(list)) {
        *detail = QStringLiteral("%1 does not parse, %2").arg(ListName, parsed.error);
        return Failure::Malformed;
    }
    if (parsed.ValidUntil().isNull()) {
        *detail = QStringLiteral("%1 names no valid-until date").arg(ListName);
        return Failure::Malformed;
    }
    // A list whose date equals now is still accepted; it expires only after that moment.
    if (parsed.ValidUntil() < now) {
        *detail = parsed.ValidUntil().toString(Qt::ISODate);
        return Failure::Expired;
    }
    *manifest = parsed;
    detail->clear();
    return Failure::None;
}

CSignedList::Failure CSignedList::VerifyFiles(const QString &listPath, const QString &signaturePath,
                                              CChecksumManifest *manifest, QString *detail)
{
    QByteArray list;
    QByteArray signature;
    if (!ReadAll(listPath, CChecksumManifest::MaxSize, &list) ||
        !ReadAll(signaturePath, MaxSignatureFileSize, &signature)) {
        *manifest = CChecksumManifest();
        *detail = QStringLiteral("%1 or %2 could not be read").arg(ListName, SignatureName);
        return Failure::Missing;
    }
    return Verify(list, signature, QDateTime::currentDateTimeUtc(), manifest, detail);
}
