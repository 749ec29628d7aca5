#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// A server's SHA256SUMS in the format of sha256sum: per line the hexadecimal hash, two spaces
// (or a space and '*') and the path relative to the setup folder. A signed list starts with
// "# valid-until: YYYY-MM-DDTHH:MM:SSZ", the only line that is not a checksum line (sha256sum
// -c passes over it).
class CChecksumManifest
{
public:
    enum class Verdict
    {
        Unlisted,
        Match,
        Mismatch
    };

    // False when the text is not such a list; the manifest then lists nothing, and error
    // names the line that does not parse.
    bool Parse(const QByteArray &text);
    // Reads and parses a file of at most MaxSize bytes.
    bool ParseFile(const QString &path);
    bool IsEmpty() const;
    // Compares the file at filePath with the hash listed for relativePath. The hashes
    // (lower-case hex) go to expected and actual when given. fileSha256, when not empty, is the
    // file's hash already known (taken while it was written), which spares reading it again.
    Verdict Check(const QString &relativePath, const QString &filePath, QByteArray *expected = nullptr,
                  QByteArray *actual = nullptr, const QByteArray &fileSha256 = QByteArray()) const;
    // Lower-case hexadecimal SHA-256 of a file; empty when it cannot be read.
    static QByteArray FileSha256(const QString &path);

    // The list's expiry from its first line; null when it names none.
    QDateTime ValidUntil() const;

    static constexpr qint64 MaxSize = 4 * 1024 * 1024;

    // Why the last Parse failed: "line N: ..." with the line's start.
    QString error;

private:
    QHash<QString, QByteArray> sums;
    QDateTime validUntil;
};
