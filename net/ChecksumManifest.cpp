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

const char *const ValidUntilTag = "# valid-until: ";

} // namespace

bool CChecksumManifest::Parse(const QByteArray &text)
{
    sums.clear();
    validUntil = QDateTime();
    error.clear();
    QByteArray data = text;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QHash<QString, QByteArray> parsed;
    QDateTime expiry;
    const QList<QByteArray> lines = data.split('\n');
    for (int number = 1; number <= lines.size(); ++number) {
        QByteArray line = lines.at(number - 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const auto refuse = [&](const char *why) {
            // The line is the server's: only its start, and nothing that could reshape the log.
            QString shown = QString::fromUtf8(line.left(80));
            for (QChar &c : shown) {
                if (!c.isPrint())
                    c = QLatin1Char('?');
            }
            error = QStringLiteral("line %1: %2 (\"%3\")").arg(number).arg(QLatin1String(why), shown);
            return false;
        };
        if (number == 1 && line.startsWith(ValidUntilTag)) {
            // Read as UTC on its own, so no local clock change can make a time invalid.
            const QString stamp = QString::fromLatin1(line.mid(int(qstrlen(ValidUntilTag))));
            const QDate date = QDate::fromString(stamp.left(10), QStringLiteral("yyyy-MM-dd"));
            const QTime time = QTime::fromString(stamp.mid(11, 8), QStringLiteral("HH:mm:ss"));
            if (stamp.size() != 20 || stamp.at(10) != QLatin1Char('T') || stamp.at(19) != QLatin1Char('Z') ||
                !date.isValid() || !time.isValid())
                return refuse("not a date of the form YYYY-MM-DDTHH:MM:SSZ");
            expiry = QDateTime(date, time, Qt::UTC);
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const bool escaped = line.startsWith('\\');
        if (escaped)
            line.remove(0, 1);
        if (line.size() < 67)
            return refuse("not a checksum line");
        const QByteArray hash = line.left(64).toLower();
        if (!IsHexHash(hash) || line.at(64) != ' ' || (line.at(65) != ' ' && line.at(65) != '*'))
            return refuse("not a checksum line");
        QByteArray name = line.mid(66);
        if (escaped && !Unescape(&name))
            return refuse("a name with an unknown escape");
        QString path = QString::fromUtf8(name);
        if (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);
        // One path with two different hashes says nothing trustworthy about it.
        const auto known = parsed.constFind(path);
        if (known != parsed.constEnd() && known.value() != hash)
            return refuse("a second, different hash for the same name");
        parsed.insert(path, hash);
    }
    sums = parsed;
    validUntil = expiry;
    return true;
}

bool CChecksumManifest::ParseFile(const QString &path)
{
    sums.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    if (file.size() > MaxSize) {
        error = QStringLiteral("larger than %1 bytes").arg(MaxSize);
        return false;
    }
    return Parse(file.read(MaxSize + 1));
}

QDateTime CChecksumManifest::ValidUntil() const
{
    return validUntil;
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
