/*
 * Keeps, package by package, the relative paths an install placed in its folder, so that they can
 * be found and removed later. Paths enter through Add, which normalises them with Clean; in memory
 * a trailing '/' marks a folder. Load and Save carry the lists from and to a line-based file in
 * that folder. For a removal, RemoveListedFiles has to run before RemoveEmptyListedFolders, since
 * a folder goes only when it is empty. Both, like Save, ask ReachedDirectly first, so that no link
 * below the folder leads them elsewhere.
 */
#include "installer/core/InstallRecord.h"

#include "installer/core/InstallLogging.h"
#include "installer/core/extract/EntryName.h"
#include "installer/core/extract/ZipExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>

namespace {

// "P name" starts a package's list, "F path" and "D path" are its files and folders. Names are
// bytes on Unix (CEntryName); a line end or '%' in one is written as %0A, %0D or %25.
QByteArray Escaped(const QString &text)
{
    // The argument names the characters left readable beside letters and digits. '%' and line ends
    // are not among them, so an entry stays on one line and Unescaped can reverse it: "50% a"
    // becomes "50%25 a".
    return CEntryName::ToBytes(text).toPercentEncoding(QByteArrayLiteral(" !\"#$&'()*+,-./:;<=>?@[\\]^_`{|}~"));
}

QString Unescaped(const QByteArray &bytes)
{
    return CEntryName::FromBytes(QByteArray::fromPercentEncoding(bytes));
}

const QByteArray Header = QByteArrayLiteral("# What each package of this install placed in this folder.");

bool IsLinkLike(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

QString CInstallRecord::FileName()
{
    return QStringLiteral("InstallRecord.lst");
}

// Gives the one spelling under which a path is stored and compared, or an empty string for a path
// that is absolute, names a drive, holds a backslash or has a "." or ".." part. "a//b/" becomes
// "a/b/", while "/a", "C:/a" and "a/../b" become empty. The final '/' is kept because it tells a
// folder from a file.
QString CInstallRecord::Clean(const QString &path)
{
    const bool folder = path.endsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        parts.first().contains(QLatin1Char(':')))
        return QString();
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    }
    return parts.join(QLatin1Char('/')) + (folder ? QStringLiteral("/") : QString());
}

// The lists are emptied first, so after a false return the record holds nothing, not its earlier
// content.
bool CInstallRecord::Load(const QString &folder)
{
    packages.clear();
    QFile file(folder + QLatin1Char('/') + FileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != Header) {
        qCDebug(lcInstall) << "not an install record:" << file.fileName();
        return false;
    }
    QString package;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A usable line is a letter, a space and at least one character of name. The header passes
        // this test too, but its '#' matches no case below.
        if (line.size() < 3 || line.at(1) != ' ')
            continue;
        const QString text = Unescaped(line.mid(2));
        switch (line.at(0)) {
        case 'P':
            package = text;
            break;
        case 'F':
            // Going through Add checks what the file says as well: a listed "../x" is dropped.
            Add(package, text);
            break;
        case 'D':
            Add(package, text + QLatin1Char('/'));
            break;
        default:
            break;
        }
    }
    return true;
}

// Packages with no entry left are omitted. With nothing left at all the file itself is removed,
// and true then means that no record remains.
bool CInstallRecord::Save(const QString &folder) const
{
    const QString path = folder + QLatin1Char('/') + FileName();
    QByteArray text = Header + '\n';
    bool any = false;
    for (const Package &package : packages) {
        QByteArray lines;
        for (const QString &entry : package.paths) {
            const bool isFolder = entry.endsWith(QLatin1Char('/'));
            const QString name = isFolder ? entry.left(entry.size() - 1) : entry;
            // Only what still stands there, as what it was: a name that is gone, or now a
            // folder where a file was, is no longer this install's.
            const QFileInfo info(folder + QLatin1Char('/') + name);
            if (!ReachedDirectly(folder, name) || IsLinkLike(info) || (isFolder ? !info.isDir() : !info.isFile()))
                continue;
            lines += (isFolder ? "D " : "F ") + Escaped(name) + '\n';
        }
        if (lines.isEmpty())
            continue;
        text += "P " + Escaped(package.name) + '\n' + lines;
        any = true;
    }
    if (!any)
        return !QFileInfo::exists(path) || QFile::remove(path);
    // The text goes to a temporary file that replaces the record only at commit(), so a failed
    // write leaves the earlier record in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qCWarning(lcInstall) << "the install record cannot be written:" << path << file.errorString();
        return false;
    }
    return true;
}

// A path that Clean refuses is dropped silently, before its package is created. Adding the same
// path twice keeps one entry, but "lib" and "lib/" are two.
void CInstallRecord::Add(const QString &package, const QString &path)
{
    const QString clean = Clean(path);
    if (clean.isEmpty())
        return;
    auto it = std::find_if(packages.begin(), packages.end(), [&](const Package &p) { return p.name == package; });
    if (it == packages.end())
        it = packages.insert(packages.end(), Package{package, {}});
    if (!it->paths.contains(clean))
        it->paths.append(clean);
}

void CInstallRecord::Add(const QString &package, const QStringList &paths)
{
    for (const QString &path : paths)
        Add(package, path);
}

// Lists what unpacking the archive would place, using the extractor's own name rules, so that the
// record and the disk agree. An archive that cannot be opened gives an empty list; an entry that
// cannot be read ends the list there.
QStringList CInstallRecord::ArchivePaths(const QString &zipPath)
{
    QStringList paths;
    QuaZip zip(zipPath);
    // Latin-1 keeps each byte of a name that is not marked as UTF-8, so that the extractor's
    // own rules read it.
    zip.setFileNameCodec("ISO-8859-1");
    if (!zip.open(QuaZip::mdUnzip))
        return paths;
    QSet<QString> seen;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            break;
        const bool utf8 = info.flags & 0x800;
        // The extractor decodes from bytes, so the name is turned back into them: through UTF-8
        // when flagged so, else through Latin-1, where a character is one byte.
        const QByteArray raw = utf8 ? info.name.toUtf8() : info.name.toLatin1();
        QString name;
        QStringList parts;
        bool folder = false;
        if (!CZipExtractor::DecodeName(raw, info.flags, info.extra, info.versionCreated, CZipExtractor::HostSystem(),
                                       &name) ||
            !CZipExtractor::SplitName(name, &parts, &folder) || parts.isEmpty())
            continue;
        // Parent folders are listed even if the archive has no entry for them: "a/b/c.txt" adds
        // "a/", "a/b/" and "a/b/c.txt", and a later "a/d.txt" adds only itself.
        for (int n = 1; n <= parts.size(); ++n) {
            const bool isFolder = n < parts.size() || folder;
            const QString path =
                QStringList(parts.mid(0, n)).join(QLatin1Char('/')) + (isFolder ? QStringLiteral("/") : QString());
            if (!seen.contains(path)) {
                seen.insert(path);
                paths.append(path);
            }
        }
    }
    return paths;
}

// A path that several packages placed comes once, at its first position.
QStringList CInstallRecord::Paths() const
{
    QStringList all;
    QSet<QString> seen;
    for (const Package &package : packages) {
        for (const QString &path : package.paths) {
            if (!seen.contains(path)) {
                seen.insert(path);
                all.append(path);
            }
        }
    }
    return all;
}

bool CInstallRecord::Lists(const QString &path) const
{
    // A folder must be asked for with its final '/'. A refused path becomes empty, which Add never
    // stores, so the answer is false.
    const QString clean = Clean(path);
    return std::any_of(packages.begin(), packages.end(), [&](const Package &p) { return p.paths.contains(clean); });
}

// Checks the parents only: for "a/b/c" these are "a" and "a/b", each of which must be a real
// folder. The last name is left to the caller, who may accept a link there.
bool CInstallRecord::ReachedDirectly(const QString &folder, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = folder;
    for (int n = 0; n + 1 < parts.size(); ++n) {
        at += QLatin1Char('/') + parts[n];
        const QFileInfo info(at);
        if (IsLinkLike(info) || !info.isDir())
            return false;
    }
    return true;
}

// The caller's taken() decides for each listed file, by its path relative to the folder, whether
// it goes. A failed removal is logged and the rest continue.
void CInstallRecord::RemoveListedFiles(const QString &folder, const std::function<bool(const QString &)> &taken) const
{
    for (const QString &path : Paths()) {
        if (path.endsWith(QLatin1Char('/')) || !taken(path) || !ReachedDirectly(folder, path))
            continue;
        const QString local = folder + QLatin1Char('/') + path;
        const QFileInfo info(local);
        // A folder that stands where a file was is not this install's.
        if (info.isDir() && !IsLinkLike(info))
            continue;
        // A file that was already gone is not worth a message. A link is asked about separately
        // because exists() is false for one whose target is missing.
        if (!QFile::remove(local) && (IsLinkLike(info) || info.exists()))
            qCDebug(lcInstall) << "cannot remove" << local;
    }
}

// Sorting by the number of slashes puts "a/b/c" before "a/b" and that before "a", so emptied
// parents can go in the same pass. A folder that still holds something else stays.
void CInstallRecord::RemoveEmptyListedFolders(const QString &folder) const
{
    QStringList folders;
    for (const QString &path : Paths()) {
        if (path.endsWith(QLatin1Char('/')))
            folders.append(path.left(path.size() - 1));
    }
    // Deepest first, so a folder's own listed folders are gone before it.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString &path : folders) {
        if (!ReachedDirectly(folder, path))
            continue;
        // A link now standing under the folder's name is left alone.
        const QFileInfo info(folder + QLatin1Char('/') + path);
        if (info.isDir() && !IsLinkLike(info))
            QDir(folder).rmdir(path); // only when empty
    }
}
