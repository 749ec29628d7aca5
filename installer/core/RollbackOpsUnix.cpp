/*
 * Renames items and compares owners and write permissions by the Unix file system's own rules.
 */
#include "installer/core/RollbackOps.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

bool CRollbackOps::Move(const QString &from, const QString &to)
{
    // rename(2) itself: QFile::rename would fall back to a copy.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool CRollbackOps::OwnedAsHome(const QString &path, const QString &home)
{
    return QFileInfo(path).ownerId() == QFileInfo(home).ownerId();
}

bool CRollbackOps::OpenToOthers(const QString &folder)
{
    // Either bit is enough: mode 0700 gives false, 0720 or 0702 gives true.
    return QFileInfo(folder).permissions() & (QFile::WriteGroup | QFile::WriteOther);
}
