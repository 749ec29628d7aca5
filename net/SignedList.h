#pragma once

#include "net/ChecksumManifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// A server's SHA256SUMS signed by its maker: SHA256SUMS.sig beside it holds one line, the
// base64 of the 64-byte ECDSA P-256 signature (r || s) over the list's bytes, and the list's
// first line says until when it may be used. The keys that may sign are built into the
// program; with none, nothing is signed and lists are taken as they are.
class CSignedList
{
public:
    enum class Failure
    {
        None,
        Missing,      // the list or its signature could not be fetched
        BadSignature, // malformed, or made by no trusted key over these bytes
        Malformed,    // signed, but not a list with its expiry
        Expired
    };

    // The keys this program trusts, set once by the entry point from the build's setting.
    static QList<QByteArray> trustedKeys;
    static bool Enabled() { return !trustedKeys.isEmpty(); }
    // "hex,hex" or "hex;hex", each the 65-byte uncompressed point; false when one is not.
    static bool ParseKeys(const QString &text, QList<QByteArray> *keys);

    // Checks the list's bytes and the signature file's against the trusted keys and now (UTC);
    // on success the manifest holds the list. detail says what failed, for the messages.
    static Failure Verify(const QByteArray &list, const QByteArray &signatureFile, const QDateTime &now,
                          CChecksumManifest *manifest, QString *detail);
    // The same for two downloaded files.
    static Failure VerifyFiles(const QString &listPath, const QString &signaturePath, CChecksumManifest *manifest,
                               QString *detail);

    static const QString ListName;
    static const QString SignatureName;
};
