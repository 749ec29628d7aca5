/*
 * Ties a folder to its run by an exclusive lock on a mark file inside it. Hold creates or reuses
 * the mark, locks it and keeps the handle open until Release; Of tries the same lock through a
 * handle of its own and takes success to mean the run has ended. Release leaves the mark on disk,
 * so the folder then reads as Gone, not Unmarked.
 */
#include "installer/core/extract/RunMark.h"

#include <windows.h>

namespace {

std::wstring MarkPath(const QString &folder)
{
    return QString(folder + QLatin1Char('/') + CRunMark::FileName())
        .replace(QLatin1Char('/'), QLatin1Char('\\'))
        .toStdWString();
}

bool IsRealFolder(const QString &folder)
{
    const DWORD attributes =
        ::GetFileAttributesW(QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The mark opened as itself, never through a reparse point; INVALID_HANDLE_VALUE unless it is a
// plain file.
HANDLE OpenMark(const std::wstring &path, DWORD disposition)
{
    // Full sharing lets Of open a mark that a run holds, so the lock alone decides.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    BY_HANDLE_FILE_INFORMATION info;
    // The error is set after closing, so that Of finds it and reports a folder or reparse point
    // here as Unmarked.
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool LockMark(HANDLE file)
{
    // Byte 0 can be locked even in an empty file. The lock belongs to the handle, so a second
    // handle in this process is refused too.
    OVERLAPPED at = {};
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

} // namespace

bool CRunMark::Hold(const QString &folder)
{
    Release();
    if (!IsRealFolder(folder))
        return false;
    // The system drops a process's locks when it ends, however it ends.
    HANDLE file = OpenMark(MarkPath(folder), OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (!LockMark(file)) {
        ::CloseHandle(file);
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void CRunMark::Release()
{
    if (handle == -1)
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
}

CRunMark::Owner CRunMark::Of(const QString &folder)
{
    if (!IsRealFolder(folder))
        return Owner::Unmarked;
    HANDLE file = OpenMark(MarkPath(folder), OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Other failures, such as denied access, count as Live: a mark that cannot be checked is
        // not taken for an ended run.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_PARAMETER ? Owner::Unmarked : Owner::Live;
    }
    const bool gone = LockMark(file);
    ::CloseHandle(file);
    return gone ? Owner::Gone : Owner::Live;
}

QByteArray CRunMark::OwnRecord()
{
    // The open handle tells the run's life; the mark holds nothing.
    return QByteArray();
}
