/*
 * Reads an archive through two handles to the same file: one wrapped in the descriptor that
 * callers see, the other kept for ReadAt and Size. The constructor sets fd last, so IsOpen is true
 * only when both handles exist. Identity serves both the check of a handle opened again by path
 * and the public Identify.
 */
#include "installer/core/extract/ArchiveFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

QString LastError()
{
    return QStringLiteral("Windows error %1").arg(::GetLastError());
}

bool Identity(HANDLE handle, quint64 *device, quint64 *inode)
{
    // The file index comes in two 32-bit halves: high 1 and low 2 give 0x100000002.
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return false;
    *device = info.dwVolumeSerialNumber;
    *inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool SameFile(HANDLE a, HANDLE b)
{
    quint64 deviceA = 0, inodeA = 0, deviceB = 0, inodeB = 0;
    // A handle that cannot be identified counts as a different file.
    return Identity(a, &deviceA, &inodeA) && Identity(b, &deviceB, &inodeB) && deviceA == deviceB && inodeA == inodeB;
}

} // namespace

CArchiveFile::CArchiveFile(const QString &path)
{
    // Others may read the archive meanwhile, but not change it.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return;
    }
    // ReadFile at an offset moves the handle's position, which QuaZip relies on: positioned
    // reads go through a handle of their own to the same open file.
    HANDLE second = ::ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ, 0);
    if (second == INVALID_HANDLE_VALUE) {
        // Where ReOpenFile is missing (older Wine), the path again, held to the same file.
        second = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (second != INVALID_HANDLE_VALUE && !SameFile(handle, second)) {
            ::CloseHandle(second);
            // The error is set after CloseHandle, so that the failure branch below reports this
            // mismatch.
            second = INVALID_HANDLE_VALUE;
            ::SetLastError(ERROR_FILE_INVALID);
        }
    }
    if (second == INVALID_HANDLE_VALUE) {
        // Fetched before CloseHandle, which could replace the last error.
        error = LastError();
        ::CloseHandle(handle);
        return;
    }
    readHandle = second;
    // On success the descriptor owns the first handle, and _close closes it as well. On failure it
    // is still ours and is closed here, while readHandle is left to the destructor.
    fd = ::_open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = QStringLiteral("no descriptor for the archive");
        ::CloseHandle(handle);
    }
}

CArchiveFile::~CArchiveFile()
{
    if (fd >= 0)
        ::_close(fd);
    if (readHandle)
        ::CloseHandle(readHandle);
}

bool CArchiveFile::ReadAt(quint64 offset, char *data, quint64 size)
{
    if (!readHandle)
        return false;
    while (size > 0) {
        // The offset is passed in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. It
        // is set anew for each piece, since offset moves on by what was read.
        OVERLAPPED at = {};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        // Reaching the end of the file before size bytes are read is a failure, as on Unix.
        if (!::ReadFile(readHandle, data, DWORD(qMin<quint64>(size, 1 << 30)), &got, &at) || got == 0)
            return false;
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

qint64 CArchiveFile::Size() const
{
    LARGE_INTEGER size;
    if (!readHandle || !::GetFileSizeEx(readHandle, &size))
        return -1;
    return qint64(size.QuadPart);
}

bool CArchiveFile::Identify(int fd, quint64 *device, quint64 *inode)
{
    // The handle is only borrowed from the descriptor and must not be closed here.
    return fd >= 0 && Identity(HANDLE(::_get_osfhandle(fd)), device, inode);
}
