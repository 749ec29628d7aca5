#include "installer/core/RollbackOps.h"

#include <QFile>

#include <cstdio>

bool CRollbackOps::Move(const QString &from, const QString &to)
{
    // rename(2) itself: QFile::rename would fall back to a copy.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
