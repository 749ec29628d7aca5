#include "installer/core/ZipExtract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <cstdio>

Q_LOGGING_CATEGORY(lcZip, "lm.zip")

namespace {

// Large blocks: per-call overhead in QuaZip dominates with small reads.
constexpr qint64 CopyBlockSize = 64 * 1024;

// Archives made on Windows may use either separator and a drive prefix, so both are
// checked even where '\' is an ordinary file-name character.
bool EscapesDirectory(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(name).hasMatch())
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separators);
    return parts.contains(QStringLiteral(".."));
}

bool LiesInside(const QString &dir, const QString &path)
{
    const QString root = QDir::cleanPath(dir);
    const QString clean = QDir::cleanPath(path);
    return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

bool CopyEntry(QuaZipFile &entry, QFile &out, QByteArray &buffer)
{
    for (;;) {
        const qint64 n = entry.read(buffer.data(), CopyBlockSize);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.write(buffer.constData(), n) != n)
            return false;
    }
}

// Entries made on Unix carry their permission bits, which programs and scripts in the packages
// need; special bits and write access for others on anything executable are not restored.
void RestoreMode(QFile &file, const QuaZipFileInfo64 &info)
{
    constexpr int UnixHost = 3;
    const quint32 mode = (info.externalAttr >> 16) & 0777;
    if (info.versionCreated >> 8 != UnixHost || mode == 0)
        return;
    QFile::Permissions permissions = info.getPermissions() & QFileDevice::Permissions(0x7777);
    if (mode & 0111)
        permissions &= ~(QFileDevice::WriteGroup | QFileDevice::WriteOther);
    file.setPermissions(permissions);
}

} // namespace

bool IsEmptyZip(const QString &zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(22);
    if (head.size() != 22 || !head.startsWith(QByteArrayLiteral("PK\x05\x06")))
        return false;
    auto word = [&head](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
    return word(8) == 0 && word(10) == 0 && file.size() == 22 + word(20);
}

bool ExtractZip(const QString &zipPath)
{
    return ExtractZipTo(zipPath, QFileInfo(zipPath).path());
}

int RunExtractCommand(const QString &zipPath, const QString &targetDir)
{
    // "done total" lines on standard output tell the installer how far the step is; at most one
    // per percent or per tenth of a second, so a few thousand small entries cost nothing.
    QElapsedTimer sinceLine;
    qint64 lineAt = -1;
    const ExtractProgress progress = [&sinceLine, &lineAt](qint64 done, qint64 total) {
        const qint64 percent = total > 0 ? done * 100 / total : 0;
        if (lineAt >= 0 && percent == lineAt && done != total && sinceLine.elapsed() < 100)
            return true;
        lineAt = percent;
        sinceLine.start();
        std::printf("%lld %lld\n", static_cast<long long>(done), static_cast<long long>(total));
        std::fflush(stdout);
        return true;
    };
    return ExtractZipTo(zipPath, targetDir, progress) ? 0 : 1;
}

bool ExtractZipTo(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        if (IsEmptyZip(zipPath))
            return true;
        qCDebug(lcZip) << "Cannot open archive" << zipPath << "error" << zip.getZipError();
        return false;
    }
    zip.setFileNameCodec("IBM866");

    const QString dir = targetDir;
    qint64 total = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (zip.getCurrentFileInfo(&info))
            total += qint64(info.uncompressedSize);
    }
    qint64 done = 0;
    QByteArray buffer(int(CopyBlockSize), Qt::Uninitialized);
    QString knownDir;
    bool ok = true;

    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (zip.getZipError() != UNZ_OK)
            break;

        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            ok = false;
            break;
        }
        const QString name = info.name;
        const QString out = QStringLiteral("%1/%2").arg(dir, name);
        if (EscapesDirectory(name) || !LiesInside(dir, out)) {
            qCDebug(lcZip) << "Skipping entry outside the target directory" << name;
            continue;
        }
        // A link could point anywhere; the packages need none, so it is not recreated.
        if (info.isSymbolicLink()) {
            qCDebug(lcZip) << "Skipping symbolic link" << name;
            continue;
        }

        if (out.endsWith(QLatin1Char('/'))) {
            const QString path = out.left(out.size() - 1);
            if (!QFileInfo(path).isDir())
                QDir().mkpath(path);
            continue;
        }

        // Entries of one directory usually follow each other: look at the disk once for them.
        const QString parent = QFileInfo(out).path();
        if (parent != knownDir) {
            if (!QFileInfo(parent).isDir())
                QDir().mkpath(parent);
            knownDir = parent;
        }

        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly)) {
            qCDebug(lcZip) << "Cannot read entry" << name << "error" << entry.getZipError();
            ok = false;
            break;
        }
        QFile file(out);
        // Whole blocks go straight to the file; Qt's own buffer would only add a copy.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            qCDebug(lcZip) << "Cannot write" << out << file.errorString();
            entry.close();
            ok = false;
            break;
        }
        const bool copied = CopyEntry(entry, file, buffer);
        file.close();
        // Closing the entry checks its CRC, so a damaged entry shows up here at the latest.
        entry.close();
        if (!copied || file.error() != QFileDevice::NoError || entry.getZipError() != UNZ_OK) {
            qCDebug(lcZip) << "Cannot extract entry" << name << "error" << entry.getZipError() << file.errorString();
            ok = false;
            break;
        }
        RestoreMode(file, info);
        done += qint64(info.uncompressedSize);
        if (progress && !progress(done, total)) {
            qCDebug(lcZip) << "Extraction stopped in" << zipPath;
            ok = false;
            break;
        }
    }

    if (ok && zip.getZipError() != UNZ_OK) {
        qCDebug(lcZip) << "Archive error" << zip.getZipError() << "in" << zipPath;
        ok = false;
    }
    zip.close();
    return ok;
}
