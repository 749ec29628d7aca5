#pragma once

#include "installer/core/extract/ExtractFolder.h"
#include "installer/core/extract/ZipEntry.h"

#include <QString>

#include <atomic>
#include <memory>

class CArchiveDevice;
class CArchiveFile;
class CArchiveUnz;
class QuaZip;
struct libdeflate_decompressor;

// Writes file entries of one archive, one after another, on the thread that owns it: each
// worker of an extraction has its own. The archive's directory and local headers are read
// through minizip, the compressed bytes at their offset, all through one CArchiveDevice, so that
// a run of small entries costs a few reads of the file. Deflate entries up to WholeBufferLimit
// are inflated in one piece with libdeflate, larger ones streamed through zlib; other
// methods go through QuaZip. Every entry's CRC-32 is checked before it gets its name. A link
// entry's data is its target, made as a link.
class CEntryWriter
{
public:
    enum Result
    {
        Written,
        Failed,
        Stopped,
    };

    // The largest entry (compressed or not) held in memory whole: two such buffers per worker,
    // 32 MiB at most for the four of them.
    static constexpr quint64 WholeBufferLimit = 4 << 20;

    // The archive must still be the file of the given device and inode. An entry whose
    // position in the archive lies past limit is given up, read between blocks; done grows
    // by the bytes written.
    CEntryWriter(const QString &zipPath, quint64 device, quint64 inode, const CExtractFolder &folder,
                 const std::atomic<int> &limit, std::atomic<qint64> &done);
    ~CEntryWriter();
    CEntryWriter(const CEntryWriter &) = delete;
    CEntryWriter &operator=(const CEntryWriter &) = delete;

    bool IsReady() const;
    // Why the last Write or the opening failed, for the debug log.
    QString Error() const { return error; }

    Result Write(const ZipEntry &entry);

private:
    Result WriteLink(const ZipEntry &entry);
    bool DataOffset(const ZipEntry &entry, quint64 *offset);
    Result WholeBuffer(const ZipEntry &entry, quint64 offset, CExtractFolder::File &out);
    Result Stream(const ZipEntry &entry, quint64 offset, CExtractFolder::File &out);
    Result ThroughQuaZip(const ZipEntry &entry, CExtractFolder::File &out);
    bool ReadAt(quint64 offset, char *data, quint64 size);
    Result Fail(const ZipEntry &entry, const QString &why);

    // Grows to the largest size asked for, without clearing what it hands out.
    struct Buffer
    {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
        char *Get(size_t size);
    };

    std::unique_ptr<CArchiveFile> archive;
    std::unique_ptr<CArchiveDevice> reader;
    std::unique_ptr<CArchiveUnz> unz;
    // Only for the methods other than stored and deflate, made when the first one comes.
    std::unique_ptr<QuaZip> zip;
    libdeflate_decompressor *inflater = nullptr;
    CExtractFolder folder;
    const std::atomic<int> &limit;
    std::atomic<qint64> &done;
    Buffer in;
    Buffer out;
    QString error;
};
