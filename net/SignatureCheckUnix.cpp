/*
 * Checks a P-256 signature with libcrypto. Key and signature come in as raw bytes, while the calls
 * used here want DER, so Verify first wraps the point into a public key structure, then re-encodes
 * r and s, and last lets EVP hash the message and check it in one go.
 */
#include "net/SignatureCheck.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// The DER head of a P-256 SubjectPublicKeyInfo; the uncompressed point follows it.
const unsigned char PublicKeyInfoHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// One deleter for the three libcrypto types; the overload is picked by the pointer that the
// unique_ptr holds.
struct Free
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    void operator()(ECDSA_SIG *signature) const { ECDSA_SIG_free(signature); }
};

} // namespace

bool CSignatureCheck::Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // The size is tested first, so at(0) is never reached with an empty key.
    if (publicKey.size() != PublicKeySize || publicKey.at(0) != 0x04 || signature.size() != SignatureSize)
        return false;
    // 26 bytes of head and 65 of point give the 91 bytes that are parsed.
    QByteArray info(reinterpret_cast<const char *>(PublicKeyInfoHead), int(sizeof PublicKeyInfoHead));
    info.append(publicKey);
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(info.constData());
    // d2i_PUBKEY also checks that the point lies on the curve.
    std::unique_ptr<EVP_PKEY, Free> key(d2i_PUBKEY(nullptr, &cursor, info.size()));
    if (!key)
        return false;

    // libcrypto takes the DER form of (r, s).
    std::unique_ptr<ECDSA_SIG, Free> pair(ECDSA_SIG_new());
    const auto *bytes = reinterpret_cast<const unsigned char *>(signature.constData());
    BIGNUM *r = BN_bin2bn(bytes, SignatureSize / 2, nullptr);
    BIGNUM *s = BN_bin2bn(bytes + SignatureSize / 2, SignatureSize / 2, nullptr);
    // On success ECDSA_SIG_set0 hands r and s over to pair, which frees them. On failure they
    // still belong here, and BN_free accepts null.
    if (!pair || !r || !s || ECDSA_SIG_set0(pair.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, so it is released with
    // OPENSSL_free after copying.
    unsigned char *der = nullptr;
    const int derSize = i2d_ECDSA_SIG(pair.get(), &der);
    if (derSize <= 0)
        return false;
    const QByteArray derSignature(reinterpret_cast<const char *>(der), derSize);
    OPENSSL_free(der);

    std::unique_ptr<EVP_MD_CTX, Free> context(EVP_MD_CTX_new());
    // Only 1 means a valid signature; 0 and negative values are a mismatch or an error, so the
    // result must not be used as a plain truth value.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(derSignature.constData()),
                            size_t(derSignature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}
