/*
 * Computes a SHA-256 digest with OpenSSL's EVP interface: the constructor prepares the context,
 * Add feeds it bytes and Result finishes it. One failure flag runs through them, so a failed step
 * stops later ones and leaves Result with an empty array.
 */
#include "net/Sha256.h"

#include <openssl/evp.h>

struct CSha256::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

CSha256::CSha256()
    : state(new State)
{
    failed = !state->context || EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1;
}

CSha256::~CSha256() = default;

bool CSha256::Add(const char *data, qint64 size)
{
    failed = failed || EVP_DigestUpdate(state->context, data, size_t(size)) != 1;
    return !failed;
}

QByteArray CSha256::Result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    failed = failed || EVP_DigestFinal_ex(state->context, digest, &length) != 1;
    return failed ? QByteArray() : QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
