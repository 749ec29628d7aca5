#pragma once

#include <QtGlobal>

#include <quazip/unzip.h>

class CArchiveDevice;

// minizip's handle on an archive, reading through a CArchiveDevice's blocks directly. minizip
// reads the directory and each local header a byte or two at a time; through QIODevice each of
// those reads cost more than the inflating of a small entry, so it is bypassed here. The device
// must outlive the handle.
class CArchiveUnz
{
public:
    explicit CArchiveUnz(CArchiveDevice &device);
    ~CArchiveUnz();
    CArchiveUnz(const CArchiveUnz &) = delete;
    CArchiveUnz &operator=(const CArchiveUnz &) = delete;

    bool IsOpen() const { return handle != nullptr; }
    unzFile Handle() const { return handle; }

private:
    struct Cursor
    {
        CArchiveDevice *device = nullptr;
        quint64 length = 0;
        quint64 at = 0;
        bool failed = false;
        // The device's stretch the last read came from, while its generation holds.
        const char *view = nullptr;
        quint64 viewStart = 0;
        quint64 viewLength = 0;
        quint64 viewGeneration = 0;
    };

    static voidpf ZCALLBACK Open(voidpf opaque, voidpf file, int mode);
    static uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void *buffer, uLong size);
    static uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void *buffer, uLong size);
    static ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream);
    static int ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int ZCALLBACK Close(voidpf opaque, voidpf stream);
    static int ZCALLBACK Error(voidpf opaque, voidpf stream);

    Cursor cursor;
    unzFile handle = nullptr;
};
