/*
 * Hashes the files of a folder into a checksum list, signs that list with an elliptic curve key
 * and stores both in the folder. SignFolder drives the work: it tries the key, collects and sorts
 * the names, builds the list in memory, has Sign make the signature over those very bytes and only
 * then writes. Sign and PublicKeyHex also work alone, and both load the key afresh through
 * ReadKey. Failures come back as an empty or false result with the reason in *error, which must
 * not be null.
 */
#include "ServerSigning.h"

#include "net/ChecksumManifest.h"
#include "net/SignedList.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// One deleter for the libcrypto types used here, so every early return releases what was made so
// far. unique_ptr does not call it for null.
struct Free
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    void operator()(ECDSA_SIG *signature) const { ECDSA_SIG_free(signature); }
    void operator()(BIO *bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, Free> ReadKey(const QString &keyFile, QString *error)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyFile, file.errorString());
        return nullptr;
    }
    const QByteArray pem = file.readAll();
    // The BIO reads pem's memory in place, so pem has to outlive it; being declared first, it is
    // destroyed later.
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    std::unique_ptr<EVP_PKEY, Free> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The fixed sizes further down, 32 bytes for each half of a signature and 65 for the point,
    // rest on this check.
    if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_bits(key.get()) != 256) {
        *error = QStringLiteral("%1 is not a PEM private key of the curve P-256").arg(keyFile);
        return nullptr;
    }
    return key;
}

bool WriteFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // The old file stays until commit() succeeds, so a failed write leaves no half-written one.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

QByteArray CServerSigning::Sign(const QString &keyFile, const QByteArray &data, QString *error)
{
    std::unique_ptr<EVP_PKEY, Free> key = ReadKey(keyFile, error);
    if (!key)
        return QByteArray();
    std::unique_ptr<EVP_MD_CTX, Free> context(EVP_MD_CTX_new());
    size_t size = 0;
    // Called without a buffer, EVP_DigestSign only reports the most bytes the signature can take.
    // The second call fills the buffer and sets size to the real length, which varies from one
    // signature to the next.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size())) != 1) {
        *error = QStringLiteral("signing failed");
        return QByteArray();
    }
    QByteArray der(int(size), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &size,
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size())) != 1) {
        *error = QStringLiteral("signing failed");
        return QByteArray();
    }
    // libcrypto gives the DER form; the program takes r || s, 32 bytes each.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_ECDSA_SIG moves the pointer it is given, hence the separate cursor. It takes size, not
    // der.size(), as the buffer may be longer than the signature.
    std::unique_ptr<ECDSA_SIG, Free> pair(d2i_ECDSA_SIG(nullptr, &cursor, long(size)));
    QByteArray signature(64, '\0');
    if (!pair ||
        BN_bn2binpad(ECDSA_SIG_get0_r(pair.get()), reinterpret_cast<unsigned char *>(signature.data()), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(pair.get()), reinterpret_cast<unsigned char *>(signature.data()) + 32, 32) !=
            32) {
        *error = QStringLiteral("signing failed");
        return QByteArray();
    }
    return signature;
}

QString CServerSigning::PublicKeyHex(const QString &keyFile, QString *error)
{
    std::unique_ptr<EVP_PKEY, Free> key = ReadKey(keyFile, error);
    if (!key)
        return QString();
    unsigned char *der = nullptr;
    // With der null the function allocates the buffer itself, so both ways out must free it. A
    // failure gives a size below 1, caught by the same test.
    const int size = i2d_PUBKEY(key.get(), &der);
    if (size < 65) {
        OPENSSL_free(der);
        *error = QStringLiteral("cannot read the public key");
        return QString();
    }
    // The uncompressed point ends the DER public key.
    const QByteArray point(reinterpret_cast<const char *>(der) + size - 65, 65);
    OPENSSL_free(der);
    return QString::fromLatin1(point.toHex());
}

bool CServerSigning::SignFolder(const QString &setupFolder, const QString &keyFile, int validDays, QString *error)
{
    // Absolute, so the names in the list are relative to the folder whatever the caller gave.
    const QDir root(QFileInfo(setupFolder).absoluteFilePath());
    if (!root.exists()) {
        *error = QStringLiteral("no folder %1").arg(setupFolder);
        return false;
    }
    // A key that cannot sign is said before the folder is read.
    if (PublicKeyHex(keyFile, error).isEmpty())
        return false;
    QStringList paths;
    // Takes in hidden files and leaves symbolic links out of the list.
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        // Both get rewritten below, so a hash of their old content would be wrong at once. The
        // comparison uses the relative path, so files of these names in subfolders are still
        // listed.
        if (relative == CSignedList::ListName || relative == CSignedList::SignatureName)
            continue;
        if (relative.contains(QLatin1Char('\n')) || relative.contains(QLatin1Char('\\'))) {
            *error = QStringLiteral("a name the list cannot hold as it stands: %1").arg(relative);
            return false;
        }
        paths.append(relative);
    }
    // The iterator promises no order; sorting gives an unchanged folder the same lines each time.
    paths.sort();
    const QDateTime until = QDateTime::currentDateTimeUtc().addDays(validDays);
    QByteArray list = "# valid-until: " + until.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1() + '\n';
    for (const QString &relative : qAsConst(paths)) {
        const QByteArray sum = CChecksumManifest::FileSha256(root.filePath(relative));
        if (sum.isEmpty()) {
            *error = QStringLiteral("cannot read %1").arg(root.filePath(relative));
            return false;
        }
        list += sum + "  " + relative.toUtf8() + '\n';
    }
    // Signing comes before either write, so if it fails the folder keeps its earlier list and
    // signature.
    const QByteArray signature = Sign(keyFile, list, error);
    return !signature.isEmpty() && WriteFile(root.filePath(CSignedList::ListName), list, error) &&
           WriteFile(root.filePath(CSignedList::SignatureName), signature.toBase64() + '\n', error);
}
