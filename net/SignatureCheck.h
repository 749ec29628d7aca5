#pragma once

#include <QByteArray>

// ECDSA over the curve P-256 with SHA-256, the signature libcrypto and Windows CNG both check.
class CSignatureCheck
{
public:
    // publicKey: the 65-byte uncompressed point (0x04, x, y); signature: the 64 bytes r || s
    // (IEEE P1363, as CNG takes and gives it). False on any malformed input.
    static bool Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

    static constexpr int PublicKeySize = 65;
    static constexpr int SignatureSize = 64;
};
