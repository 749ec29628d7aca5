/*
 * Lets minizip read an archive through callbacks on a CArchiveDevice. The constructor passes the
 * address of cursor as the file to open and Open returns it as the stream, so the callbacks share
 * position, view and failure flag through it. Seek only moves the position. Read serves small
 * requests from the remembered view or a fresh stretch of the device, and leaves large or
 * straddling ones to ReadAt.
 */
#include "installer/core/extract/ArchiveUnz.h"
#include "installer/core/extract/ArchiveDevice.h"

#include <cstring>

CArchiveUnz::CArchiveUnz(CArchiveDevice &device)
{
    cursor.device = &device;
    cursor.length = quint64(qMax<qint64>(device.size(), 0));
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &CArchiveUnz::Open;
    functions.zread_file = &CArchiveUnz::Read;
    functions.zwrite_file = &CArchiveUnz::Write;
    functions.ztell64_file = &CArchiveUnz::Tell;
    functions.zseek64_file = &CArchiveUnz::Seek;
    functions.zclose_file = &CArchiveUnz::Close;
    functions.zerror_file = &CArchiveUnz::Error;
    functions.zfakeclose_file = &CArchiveUnz::Close;
    functions.opaque = nullptr;
    handle = unzOpen2_64(&cursor, &functions);
}

CArchiveUnz::~CArchiveUnz()
{
    if (handle)
        unzClose(handle);
}

voidpf CArchiveUnz::Open(voidpf, voidpf file, int mode)
{
    // Reading only; the cursor is the stream.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    return file;
}

uLong CArchiveUnz::Read(voidpf, voidpf stream, void *buffer, uLong size)
{
    Cursor &c = *static_cast<Cursor *>(stream);
    // Most reads are a few bytes of the stretch the last one came from.
    if (c.view && c.viewGeneration == c.device->Generation() && c.at >= c.viewStart &&
        c.at - c.viewStart + size <= c.viewLength) {
        std::memcpy(buffer, c.view + (c.at - c.viewStart), size);
        c.at += size;
        return size;
    }
    // Cut at the archive's end: at 98 of 100 bytes, a request for 4 gives n = 2. Reaching the end
    // is a short read and does not set failed.
    const quint64 n = c.at < c.length ? qMin<quint64>(size, c.length - c.at) : 0;
    if (n == 0)
        return 0;
    if (n <= CArchiveDevice::BlockSize / 4) {
        c.view = c.device->Stretch(c.at, &c.viewStart, &c.viewLength);
        c.viewGeneration = c.device->Generation();
        // The stretch may end before the request does; ReadAt below then fetches the whole
        // request.
        if (c.view && c.at - c.viewStart + n <= c.viewLength) {
            std::memcpy(buffer, c.view + (c.at - c.viewStart), size_t(n));
            c.at += n;
            return uLong(n);
        }
    }
    if (!c.device->ReadAt(c.at, static_cast<char *>(buffer), n)) {
        c.failed = true;
        return 0;
    }
    c.at += n;
    return uLong(n);
}

uLong CArchiveUnz::Write(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T CArchiveUnz::Tell(voidpf, voidpf stream)
{
    return static_cast<Cursor *>(stream)->at;
}

int CArchiveUnz::Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    Cursor &c = *static_cast<Cursor *>(stream);
    const quint64 length = c.length;
    quint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = c.at;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = length;
        break;
    default:
        return -1;
    }
    // A step back arrives as a huge unsigned offset and wraps: from 10, an offset of -4 gives 6,
    // while -12 wraps far past length and is refused. Landing on length itself is allowed.
    const quint64 to = base + offset;
    if (to > length)
        return -1;
    c.at = to;
    return 0;
}

int CArchiveUnz::Close(voidpf, voidpf)
{
    return 0;
}

int CArchiveUnz::Error(voidpf, voidpf stream)
{
    return static_cast<Cursor *>(stream)->failed ? 1 : 0;
}
