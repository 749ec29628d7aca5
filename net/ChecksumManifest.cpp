/*
 * Turns the text of a checksum list into a map from relative path to lower-case hash and compares
 * files on disk with it. Parsing is all or nothing: the map is cleared first and filled only after
 * the last line passed, so after a rejected list Check answers Unlisted for any path. Check looks
 * the path up first and reads the file, block by block, only when it is listed and the caller
 * brings no hash.
 */
#include "net/ChecksumManifest.h"
#include "net/Sha256.h"

#include <QFile>
#include <QList>

namespace {

bool IsHexHash(const QByteArray &hash)
{
    if (hash.size() != 64)
        return false;
    for (const char c : hash) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// sha256sum marks a line whose name holds a backslash or a line feed with a leading
// backslash and writes them as "\\" and "\n".
bool Unescape(QByteArray *name)
{
    QByteArray out;
    for (int i = 0; i < name->size(); ++i) {
        const char c = name->at(i);
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps over the backslash and its partner together, so two backslashes followed by n give
        // one backslash and an n, not a line feed. A lone backslash at the end fails.
        if (++i >= name->size())
            return false;
        if (name->at(i) == '\\')
            out += '\\';
        else if (name->at(i) == 'n')
            out += '\n';
        else
            return false;
    }
    *name = out;
    return true;
}

} // namespace

bool CChecksumManifest::Parse(const QByteArray &text)
{
    sums.clear();
    QByteArray data = text;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QHash<QString, QByteArray> parsed;
    const QList<QByteArray> lines = data.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const bool escaped = line.startsWith('\\');
        if (escaped)
            line.remove(0, 1);
        // 64 hash digits, two separator characters and at least one character of name make 67; the
        // fixed indexes below rely on it.
        if (line.size() < 67)
            return false;
        // Upper-case digits are accepted by lowering them here: IsHexHash takes only a to f, and
        // Check compares bytes with the lower-case output of toHex.
        const QByteArray hash = line.left(64).toLower();
        if (!IsHexHash(hash) || line.at(64) != ' ' || (line.at(65) != ' ' && line.at(65) != '*'))
            return false;
        QByteArray name = line.mid(66);
        if (escaped && !Unescape(&name))
            return false;
        QString path = QString::fromUtf8(name);
        if (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);
        // One path with two different hashes says nothing trustworthy about it.
        const auto known = parsed.constFind(path);
        if (known != parsed.constEnd() && known.value() != hash)
            return false;
        parsed.insert(path, hash);
    }
    sums = parsed;
    return true;
}

bool CChecksumManifest::ParseFile(const QString &path)
{
    sums.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSize)
        return false;
    return Parse(file.read(MaxSize + 1));
}

bool CChecksumManifest::IsEmpty() const
{
    return sums.isEmpty();
}

CChecksumManifest::Verdict CChecksumManifest::Check(const QString &relativePath, const QString &filePath,
                                                    QByteArray *expected, QByteArray *actual,
                                                    const QByteArray &fileSha256) const
{
    const auto listed = sums.constFind(relativePath);
    // An unlisted path leaves expected and actual untouched.
    if (listed == sums.constEnd())
        return Verdict::Unlisted;
    const QByteArray sum = fileSha256.isEmpty() ? FileSha256(filePath) : fileSha256;
    if (expected)
        *expected = listed.value();
    if (actual)
        *actual = sum;
    // An unreadable file has an empty sum and counts as Mismatch, never as Match.
    return !sum.isEmpty() && sum == listed.value() ? Verdict::Match : Verdict::Mismatch;
}

QByteArray CChecksumManifest::FileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    CSha256 sha;
    // One block of 1 MiB is reused, so memory use does not grow with the file.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        if (!sha.Add(block.constData(), n))
            return QByteArray();
    }
    return sha.Result().toHex();
}
