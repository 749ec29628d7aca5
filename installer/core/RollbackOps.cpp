/*
 * Carries out a rollback's file work with this process's own rights, reporting failure through
 * return values except in the two removal methods, which report nothing. The methods share no
 * state, so each call stands alone. The two that write content flush it and check its length
 * before they call Move, so a failed write never leads to a rename.
 */
#include "installer/core/RollbackOps.h"

#include "installer/core/InstallRecord.h"
#include "installer/core/extract/RunMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// Move is each system's own (RollbackOpsUnix.cpp, RollbackOpsWindows.cpp).

CRollbackOps::~CRollbackOps() = default;

QString CRollbackOps::MakeFolder(const QString &home, const QString &prefix)
{
    // Qt replaces the X's with random characters and deletes the folder when `made` goes out of
    // scope, so every early return below cleans up; only a fully written mark turns that off.
    QTemporaryDir made(home + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!made.isValid())
        return QString();
    QFile mark(made.path() + QLatin1Char('/') + CRunMark::FileName());
    // Names this run from the start, like the folders root makes.
    if (!mark.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QString();
    const QByteArray record = CRunMark::OwnRecord();
    const bool written = mark.write(record) == record.size();
    mark.close();
    if (!written)
        return QString();
    made.setAutoRemove(false);
    return made.path();
}

bool CRollbackOps::RecordAndMove(const QString &list, const QByteArray &line, const QString &from, const QString &to)
{
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool written = file.write(line) == line.size() && file.flush();
    file.close();
    // When the move fails, the line stays in the list, so a reader must accept entries whose item
    // never moved.
    return written && Move(from, to);
}

bool CRollbackOps::WriteFile(const QString &path, const QByteArray &content)
{
    // Truncate lets a leftover ".new" file be overwritten.
    const QString next = path + QStringLiteral(".new");
    QFile file(next);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    // Where a rename keeps what stands at its target, the earlier file goes first.
    const bool moved = written && (Move(next, path) || (QFile::remove(path) && Move(next, path)));
    if (!moved) {
        QFile::remove(next);
        return false;
    }
    return true;
}

void CRollbackOps::Remove(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the link test keeps a linked folder's contents from being deleted.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if ((info.exists() || info.isSymLink()) && !QDir().remove(path) && !info.isSymLink() &&
             !(info.permissions() & QFile::WriteUser)) {
        // Windows deletes no read-only file; an earlier install may hold one.
        QFile::setPermissions(path, info.permissions() | QFile::WriteUser);
        QDir().remove(path);
    }
}

void CRollbackOps::RemoveAdded(const QString &folder, const QStringList &paths)
{
    CInstallRecord record;
    record.Add(QString(), paths);
    // Files go first, because a folder counts as empty only afterwards.
    record.RemoveListedFiles(folder, [](const QString &) { return true; });
    record.RemoveEmptyListedFolders(folder);
}

bool CRollbackOps::MakePath(const QString &folder)
{
    // Also true when the folder already exists.
    return QDir().mkpath(folder);
}

uint CRollbackOps::OwnerOf(const QString &path)
{
    return QFileInfo(path).ownerId();
}
