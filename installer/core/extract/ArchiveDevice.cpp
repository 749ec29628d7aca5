/*
 * Serves reads of an archive from two kept blocks and goes to the file when neither holds the
 * wanted range. Sequential reads arrive in readData, which tracks the position and passes them to
 * ReadAt, while Stretch lends out a block's own bytes. Both try Kept first; Load then overwrites a
 * block, which ends the use of pointers lent from it. Nothing here locks, so a device must not be
 * shared between threads.
 */
#include "installer/core/extract/ArchiveDevice.h"
#include "installer/core/extract/ArchiveFile.h"

#include <cstring>

CArchiveDevice::CArchiveDevice(CArchiveFile &file)
    : file(file)
    , fileSize(file.Size())
{
}

CArchiveDevice::~CArchiveDevice() = default;

bool CArchiveDevice::open(OpenMode mode)
{
    if ((mode & ~(ReadOnly | Unbuffered)) != 0 || !file.IsOpen() || fileSize < 0)
        return false;
    at = 0;
    // Unbuffered: the blocks are the buffer, and readData always knows its position.
    return QIODevice::open(ReadOnly | Unbuffered);
}

bool CArchiveDevice::seek(qint64 pos)
{
    if (pos < 0 || !QIODevice::seek(pos))
        return false;
    at = pos;
    return true;
}

qint64 CArchiveDevice::readData(char *data, qint64 maxSize)
{
    // Cut at the file's end: with 10 bytes left, a request for 100 gives 10 and the next one 0.
    const qint64 n = qMin(maxSize, fileSize - at);
    if (n <= 0)
        return 0;
    if (!ReadAt(quint64(at), data, quint64(n)))
        return -1;
    at += n;
    return n;
}

qint64 CArchiveDevice::writeData(const char *, qint64)
{
    return -1;
}

bool CArchiveDevice::ReadAt(quint64 offset, char *data, quint64 size)
{
    if (size == 0)
        return true;
    if (offset > quint64(fileSize) || size > quint64(fileSize) - offset)
        return false;
    if (const Block *b = Kept(offset, size)) {
        std::memcpy(data, b->bytes.get() + (offset - b->start), size_t(size));
        return true;
    }
    // Large pieces go straight where they are wanted.
    if (size > BlockSize / 4)
        return file.ReadAt(offset, data, size);
    // At most 65536 bytes get here, and the range check above keeps them inside the file, so a
    // block loaded from offset holds the whole piece.
    const Block &b = Load(offset);
    if (b.length == 0)
        return false;
    std::memcpy(data, b.bytes.get(), size_t(size));
    return true;
}

const char *CArchiveDevice::Stretch(quint64 offset, quint64 *start, quint64 *length)
{
    if (offset >= quint64(qMax<qint64>(fileSize, 0)))
        return nullptr;
    // The block found may begin before offset; the caller finds its byte at offset - *start.
    const Block *kept = Kept(offset, 1);
    const Block &b = kept ? *kept : Load(offset);
    if (b.length == 0)
        return nullptr;
    *start = b.start;
    *length = b.length;
    return b.bytes.get();
}

const CArchiveDevice::Block *CArchiveDevice::Kept(quint64 offset, quint64 size)
{
    for (Block &b : blocks) {
        if (b.length > 0 && offset >= b.start && offset + size <= b.start + b.length) {
            b.used = ++clock;
            return &b;
        }
    }
    return nullptr;
}

CArchiveDevice::Block &CArchiveDevice::Load(quint64 offset)
{
    // With used at 5 and 3 the second block is replaced; on a tie, as at the start, the first.
    Block &b = blocks[0].used <= blocks[1].used ? blocks[0] : blocks[1];
    ++generation;
    if (!b.bytes)
        b.bytes.reset(new char[BlockSize]);
    b.start = offset;
    b.length = qMin<quint64>(BlockSize, quint64(fileSize) - offset);
    // A failed read may have changed part of the buffer; length 0 makes Kept pass over it.
    if (!file.ReadAt(b.start, b.bytes.get(), b.length))
        b.length = 0;
    b.used = ++clock;
    return b;
}
