/*
 * Computes a SHA-256 digest with Windows CNG: the constructor opens the algorithm and creates a
 * hash on it, Add feeds bytes and Result finishes. A failure in one step is kept, so later steps
 * are skipped and Result returns an empty array.
 */
#include "net/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

struct CSha256::State
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        // The hash goes before the provider it was created from; either may still be null after a
        // failed constructor.
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

CSha256::CSha256()
    : state(new State)
{
    // The hash object's memory is left to CNG (pbHashObject null, Windows 7 and later).
    failed = !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
             !BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

CSha256::~CSha256() = default;

bool CSha256::Add(const char *data, qint64 size)
{
    while (!failed && size > 0) {
        // The length parameter is a 32-bit ULONG, so larger input goes in pieces of at most 1 GiB:
        // 2.5 GiB takes three calls.
        const ULONG n = ULONG(qMin<qint64>(size, 1 << 30));
        failed = !BCRYPT_SUCCESS(BCryptHashData(state->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), n, 0));
        data += n;
        size -= n;
    }
    return !failed;
}

QByteArray CSha256::Result()
{
    QByteArray digest(32, Qt::Uninitialized);
    failed = failed || !BCRYPT_SUCCESS(BCryptFinishHash(state->hash, reinterpret_cast<PUCHAR>(digest.data()),
                                                        ULONG(digest.size()), 0));
    return failed ? QByteArray() : digest;
}
