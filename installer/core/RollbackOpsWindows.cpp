#include "installer/core/RollbackOps.h"

#include <windows.h>

namespace {

std::wstring WidePath(const QString &path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

} // namespace

bool CRollbackOps::Move(const QString &from, const QString &to)
{
    // The wide call, so a name outside the ANSI code page moves too; without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying, and without
    // MOVEFILE_REPLACE_EXISTING nothing standing at `to` is lost. A reparse point moves as itself.
    return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) != 0;
}
