/*
 * Gathers the relative paths an install puts into its folder and writes them out as a list.
 * Archive names and single paths pass through the same normalising step into one set, so repeats
 * merge and parent folders are present even when an archive has no entry for them.
 * DropExistingFolders looks at the disk, so it has to run before extraction creates new folders
 * there.
 */
#include "installer/unix/linux/InstallManifest.h"

#include "installer/unix/UnixLogging.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <quazip/quazip.h>
#include <sys/stat.h>

bool CInstallManifest::AddArchive(const QString &zipPath)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    // The extractor's reading: code page 866 unless the entry is marked as UTF-8.
    zip.setFileNameCodec("IBM866");
    // Names are held back until the whole archive has been read, so an error halfway leaves the
    // set unchanged.
    QStringList names;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        if (zip.getZipError() != UNZ_OK)
            break;
        names.append(name);
    }
    // Read before close(), which overwrites the error state.
    const bool ok = zip.getZipError() == UNZ_OK;
    zip.close();
    if (!ok)
        return false;
    for (const QString &name : qAsConst(names))
        Add(name);
    return true;
}

void CInstallManifest::Add(const QString &relativePath)
{
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return;
    // Cleaning comes before the checks, so "a/../../b" becomes "../b" and is refused, and
    // "Manuals/" becomes "Manuals".
    path = QDir::cleanPath(path);
    if (path.isEmpty() || path == QLatin1String(".") || path == QLatin1String("..") ||
        path.startsWith(QLatin1String("../")))
        return;
    // "a/b/c.txt" adds "a" and "a/b" here, then the full path below.
    for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
        entries.insert(path.left(slash));
    entries.insert(path);
}

void CInstallManifest::Add(const CInstallManifest &other)
{
    entries.unite(other.entries);
}

void CInstallManifest::DropExistingFolders(const QString &dir, const CInstallManifest &made)
{
    for (auto it = entries.begin(); it != entries.end();) {
        struct stat st;
        // lstat does not follow links, so a link to a folder does not count as an existing folder
        // and its entry stays.
        const bool existing =
            ::lstat(QFile::encodeName(dir + QLatin1Char('/') + *it).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        if (existing && !made.entries.contains(*it))
            it = entries.erase(it);
        else
            ++it;
    }
}

void CInstallManifest::Clear()
{
    entries.clear();
}

bool CInstallManifest::Contains(const QString &relativePath) const
{
    // Matches only the cleaned form: "a/b" can be found, "./a/b" or "a/b/" cannot.
    return entries.contains(relativePath);
}

int CInstallManifest::Size() const
{
    return entries.size();
}

QByteArray CInstallManifest::ListText() const
{
    QStringList sorted(entries.begin(), entries.end());
    std::sort(sorted.begin(), sorted.end());
    QByteArray text;
    for (const QString &path : qAsConst(sorted)) {
        if (path.contains(QLatin1Char('\n'))) {
            qCDebug(lcUnix) << "not opened, a line break in its name:" << path;
            continue;
        }
        text += "./" + QFile::encodeName(path) + '\n';
    }
    return text;
}

bool CInstallManifest::Write(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = ListText();
    // flush() brings out write errors that buffering would hide until the file closes.
    return file.write(text) == text.size() && file.flush();
}
