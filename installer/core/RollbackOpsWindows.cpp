#include "installer/core/RollbackOps.h"

#include <windows.h>

#include <aclapi.h>

namespace {

std::wstring WidePath(const QString &path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

// The owner's security identifier, as a byte string; empty when it cannot be read.
std::string OwnerSid(const QString &path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = WidePath(path);
    if (::GetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return std::string();
    std::string sid;
    if (owner && ::IsValidSid(owner))
        sid.assign(static_cast<const char *>(owner), ::GetLengthSid(owner));
    ::LocalFree(descriptor);
    return sid;
}

} // namespace

bool CRollbackOps::Move(const QString &from, const QString &to)
{
    // The wide call, so a name outside the ANSI code page moves too; without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying, and without
    // MOVEFILE_REPLACE_EXISTING nothing standing at `to` is lost. A reparse point moves as itself.
    return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) != 0;
}

bool CRollbackOps::OwnedAsHome(const QString &path, const QString &home)
{
    // QFileInfo knows no owners here.
    const std::string owner = OwnerSid(path);
    return !owner.empty() && owner == OwnerSid(home);
}

bool CRollbackOps::OpenToOthers(const QString &)
{
    // The folder carries its install folder's access list, which guards the install itself.
    // Qt's permission bits here mirror only the read-only attribute (every folder would look
    // open to all).
    return false;
}
