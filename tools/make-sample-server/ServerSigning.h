#pragma once

#include <QByteArray>
#include <QString>

// Signs a download server's setup folder as the program checks it: SHA256SUMS over every file
// below the folder, its first line "# valid-until: ...Z", and SHA256SUMS.sig beside it, the
// base64 of the ECDSA P-256 signature (r || s) over the list.
class CServerSigning
{
public:
    // keyFile: a PEM private key of the curve P-256 (openssl ecparam -name prime256v1 -genkey).
    static bool SignFolder(const QString &setupFolder, const QString &keyFile, int validDays, QString *error);
    // The 64-byte r || s signature of data; empty on failure.
    static QByteArray Sign(const QString &keyFile, const QByteArray &data, QString *error);
    // The key's public point in hexadecimal, as LMSETUP_SIGNING_KEYS takes it.
    static QString PublicKeyHex(const QString &keyFile, QString *error);
};
