/*
 * Opens an archive once for two kinds of reader: a descriptor that keeps a position, and a
 * separate handle for ReadAt, which is given its offset with each call. The constructor reports a
 * failed step through error, and the destructor closes whichever of the two were obtained.
 */
#include "installer/core/ArchiveFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

QString LastError()
{
    return QStringLiteral("Windows error %1").arg(::GetLastError());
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
    readHandle = ::ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ, 0);
    if (readHandle == INVALID_HANDLE_VALUE) {
        readHandle = nullptr;
        error = LastError();
        ::CloseHandle(handle);
        return;
    }
    // On success the descriptor owns the handle, and closing it closes both; only on failure is
    // the handle still ours to close.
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
    // ReadFile takes a 32-bit count, so a round asks for at most 1 GiB. Reaching the end of the
    // file before size bytes is a failure, with data possibly partly filled.
    while (size > 0) {
        OVERLAPPED at = {};
        // The offset goes in as two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(readHandle, data, DWORD(qMin<quint64>(size, 1 << 30)), &got, &at) || got == 0)
            return false;
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool CArchiveFile::Identify(int fd, quint64 *device, quint64 *inode)
{
    // Descriptors on the same file give the same pair of volume serial number and file index. The
    // outputs are written only on success.
    const HANDLE handle = fd >= 0 ? HANDLE(::_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return false;
    *device = info.dwVolumeSerialNumber;
    *inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
