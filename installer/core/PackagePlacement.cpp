/*
 * Handles package files on disk by name: picks a usable local copy, stages it in the temporary
 * folder, copies files into place and lists leftovers. Links are tested separately throughout,
 * since QFileInfo otherwise reports on their target.
 */
#include "installer/core/PackagePlacement.h"

#include "installer/core/InstallLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Also true for a link whose target is missing, which QFileInfo::exists does not see.
bool Occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

} // namespace

QString LocalPackageCopy(const QString &url)
{
    // Only the part after the last slash counts, so "a/b/Tandem.zip" is looked up as "Tandem.zip".
    const QString path = QDir::currentPath() + QLatin1Char('/') + QFileInfo(url).fileName();
    const QFileInfo copy(path);
    if (!Occupied(path))
        return QString();
    bool usable = copy.isFile() && !copy.isSymLink();
#ifdef Q_OS_UNIX
    // Ownership is checked on Unix only; elsewhere a plain file is enough.
    usable = usable && (copy.ownerId() == uint(::getuid()) || copy.ownerId() == 0);
#endif
    if (!usable) {
        qCDebug(lcInstall) << "Not used as a local copy (a link, no plain file, or another user's):" << path;
        return QString();
    }
    return path;
}

QString StagePackage(const QString &obtainedPath, bool downloaded, const QString &tempDir, const QString &name)
{
    const QString own = tempDir + QLatin1Char('/') + name;
    // Must come before the removal below, which would delete the download itself.
    if (downloaded && QDir::cleanPath(obtainedPath) == QDir::cleanPath(own))
        return own;
    // QFile's rename and copy both refuse an existing target.
    if (Occupied(own))
        QFile::remove(own);
    const bool ok = downloaded ? QFile::rename(obtainedPath, own) : QFile::copy(obtainedPath, own);
    return ok ? own : QString();
}

bool ReplaceFile(const QString &from, const QString &to)
{
    if (Occupied(to))
        QFile::remove(to);
    return QFile::copy(from, to);
}

QStringList PackageLeftovers(const QString &dir, const QStringList &names)
{
    QStringList patterns;
    for (const QString &name : names) {
        if (name.isEmpty())
            continue;
        const QFileInfo file(name);
        const QString base = QRegularExpression::escape(file.completeBaseName());
        const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
        // "Firmwares.ini" gives a pattern that matches "Firmwares.1.ini"; escaping keeps dots in
        // names literal.
        patterns << base + QStringLiteral("\\.[0-9]+") + QRegularExpression::escape(suffix);
        patterns << QRegularExpression::escape(name) + QStringLiteral("(\\.[0-9]+)?\\.part");
        // Packages that are not zip archives are not listed under their plain name, only as
        // numbered or partial copies.
        if (name.endsWith(QLatin1String(".zip")))
            patterns << QRegularExpression::escape(name);
    }
    QStringList found;
    if (patterns.isEmpty())
        return found;
    const QRegularExpression leftover(QStringLiteral("^(") + patterns.join(QLatin1Char('|')) + QStringLiteral(")$"));
    // The System flag includes links whose target is missing.
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A link to a folder passes this test and can be listed.
        if (entry.isDir() && !entry.isSymLink())
            continue;
        if (leftover.match(entry.fileName()).hasMatch())
            found << entry.filePath();
    }
    return found;
}
