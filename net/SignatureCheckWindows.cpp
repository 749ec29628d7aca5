/*
 * Checks a P-256 signature with Windows CNG. Unlike the EVP call on Unix, BCryptVerifySignature
 * takes a finished digest, so the message goes through CSha256 first; the key is then imported as
 * a CNG blob and the signature passed on unchanged.
 */
#include "net/Sha256.h"
#include "net/SignatureCheck.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>

bool CSignatureCheck::Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != PublicKeySize || publicKey.at(0) != 0x04 || signature.size() != SignatureSize)
        return false;
    CSha256 sha;
    if (!sha.Add(message.constData(), message.size()))
        return false;
    QByteArray digest = sha.Result();
    // Result is empty when a step of the hash failed, which ends the check as not valid.
    if (digest.size() != 32)
        return false;

    // BCRYPT_ECCPUBLIC_BLOB: the blob head, then x and y without the 0x04.
    QByteArray blob(int(sizeof(BCRYPT_ECCKEY_BLOB)) + PublicKeySize - 1, '\0');
    BCRYPT_ECCKEY_BLOB head;
    head.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    // The length of one coordinate: x and y make 64 bytes, which together with the head fill the
    // blob.
    head.cbKey = 32;
    std::memcpy(blob.data(), &head, sizeof head);
    std::memcpy(blob.data() + sizeof head, publicKey.constData() + 1, PublicKeySize - 1);

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    bool valid = false;
    if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                           reinterpret_cast<PUCHAR>(blob.data()), ULONG(blob.size()), 0))) {
        // CNG takes r || s as it is.
        QByteArray pair = signature;
        // The parameters are not const, hence the local copy of the signature.
        valid = BCRYPT_SUCCESS(BCryptVerifySignature(key, nullptr, reinterpret_cast<PUCHAR>(digest.data()),
                                                     ULONG(digest.size()), reinterpret_cast<PUCHAR>(pair.data()),
                                                     ULONG(pair.size()), 0));
    }
    // Both handles start as null, so a failure halfway releases just what was opened, the key
    // before its provider.
    if (key)
        BCryptDestroyKey(key);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    return valid;
}
