/*
 * Extracts archive entries to disk, checking their data on the way. Write sends links to
 * WriteLink; for other entries it creates an unnamed or temporary file in folder, fills it by the
 * path that suits method and size, and then commits or discards it. The stored and deflate paths
 * first ask minizip for the data's offset and then read the archive themselves. The paths share
 * the buffers in and out, so their contents last only for the entry at hand. IsReady must hold
 * before Write is called, as Write uses the archive handles unchecked.
 */
#include "installer/core/extract/EntryWriter.h"
#include "installer/core/extract/ArchiveDevice.h"
#include "installer/core/extract/ArchiveFile.h"
#include "installer/core/extract/ArchiveUnz.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/unzip.h>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Blocks of the streaming paths; also how often they look at the stop flag.
constexpr int StreamBlock = 256 * 1024;

} // namespace

// Growing drops the old contents, so a pointer from an earlier call may dangle after a larger
// request. A size of 0 still gives a valid pointer, which an empty entry needs.
char *CEntryWriter::Buffer::Get(size_t size)
{
    if (size > capacity || !bytes) {
        bytes.reset(new char[qMax<size_t>(size, 1)]);
        capacity = size;
    }
    return bytes.get();
}

// Each early return sets error and leaves inflater null, which is what makes IsReady false. The
// folder is copied, so this thread has its own descriptors and cache of open folders.
CEntryWriter::CEntryWriter(const QString &zipPath, quint64 device, quint64 inode, const CExtractFolder &folder,
                           const std::atomic<int> &limit, std::atomic<qint64> &done)
    : folder(folder)
    , limit(limit)
    , done(done)
{
    // Opened anew for a file offset of this thread's own, and checked to be the very file
    // whose directory was checked: the folder it lies in may be writable by others.
    archive.reset(new CArchiveFile(zipPath));
    quint64 openDevice = 0, openInode = 0;
    if (!archive->IsOpen() || !CArchiveFile::Identify(archive->Descriptor(), &openDevice, &openInode)) {
        error = QStringLiteral("cannot open the archive: %1").arg(archive->Error());
        return;
    }
    if (openDevice != device || openInode != inode) {
        error = QStringLiteral("the archive was replaced during the extraction");
        return;
    }
    reader.reset(new CArchiveDevice(*archive));
    if (reader->open(QIODevice::ReadOnly))
        unz.reset(new CArchiveUnz(*reader));
    // Covers both a device that would not open, which leaves unz null, and a directory minizip
    // could not read.
    if (!unz || !unz->IsOpen()) {
        error = QStringLiteral("cannot open the archive");
        return;
    }
    inflater = libdeflate_alloc_decompressor();
}

// Torn down from the users to what they use: zip and unz read through reader, and reader reads
// from archive. Closing zip after reader is gone would touch a dead device.
CEntryWriter::~CEntryWriter()
{
    if (inflater)
        libdeflate_free_decompressor(inflater);
    if (zip && zip->isOpen())
        zip->close();
    zip.reset();
    unz.reset();
    reader.reset();
    archive.reset();
}

bool CEntryWriter::IsReady() const
{
    return unz && unz->IsOpen() && inflater && folder.IsOpen();
}

// Returns Failed so that callers can record the reason and leave in one statement.
CEntryWriter::Result CEntryWriter::Fail(const ZipEntry &entry, const QString &why)
{
    error = QStringLiteral("%1: %2").arg(entry.stored, why);
    return Failed;
}

CEntryWriter::Result CEntryWriter::Write(const ZipEntry &entry)
{
    if (entry.link)
        return WriteLink(entry);
    CExtractFolder::File file;
    if (!folder.Create(entry.parts, &file, entry.mode))
        return Fail(entry, folder.Error());
    Result result;
    // Decided by the method the directory gave; DataOffset then confirms that minizip finds the
    // same one.
    if (entry.method == 0 || entry.method == Z_DEFLATED) {
        quint64 offset = 0;
        if (!DataOffset(entry, &offset))
            result = Fail(entry, QStringLiteral("cannot read its header"));
        else if (entry.size <= WholeBufferLimit && entry.compressedSize <= WholeBufferLimit)
            result = WholeBuffer(entry, offset, file);
        else
            result = Stream(entry, offset, file);
    } else {
        result = ThroughQuaZip(entry, file);
    }
    if (result != Written) {
        // Stopped comes here as well as Failed, so an entry given up half-way never gets its name.
        folder.Discard(file);
        return result;
    }
    // A failing Commit discards the file itself, so no Discard follows.
    if (!folder.Commit(file, entry.mode))
        return Fail(entry, folder.Error());
    return Written;
}

CEntryWriter::Result CEntryWriter::WriteLink(const ZipEntry &entry)
{
    unzFile uf = unz->Handle();
    unz64_file_pos pos{entry.directoryPos, entry.fileNumber};
    // The limit is tested first, which also keeps the casts of entry.size to int below in range.
    if (entry.size > ZipEntry::LinkTargetLimit || unzGoToFilePos64(uf, &pos) != UNZ_OK ||
        unzOpenCurrentFile(uf) != UNZ_OK)
        return Fail(entry, QStringLiteral("cannot read the link"));
    // The spare byte exposes a target longer than expected: with a size of 5, a sixth byte makes n
    // 6 and the link is refused instead of being cut to fit.
    QByteArray target(int(entry.size) + 1, '\0');
    const int n = unzReadCurrentFile(uf, target.data(), unsigned(target.size()));
    // minizip reports a CRC mismatch only when an entry read to its end is closed, so the result
    // of the close matters as much as n.
    if (unzCloseCurrentFile(uf) != UNZ_OK || n != int(entry.size))
        return Fail(entry, QStringLiteral("damaged link"));
    target.resize(n);
    // Judged again on what is read now, not on what was read at the check.
    QString why;
    if (!ZipEntry::LinkStaysInside(entry.parts, target, &why))
        return Fail(entry, QStringLiteral("the link could lead out of the folder: ") + why);
    if (!folder.MakeLink(entry.parts, target))
        return Fail(entry, folder.Error());
    done += qint64(entry.size);
    return Written;
}

bool CEntryWriter::DataOffset(const ZipEntry &entry, quint64 *offset)
{
    // minizip checks the local header against the directory and knows where the data
    // starts, also behind a self-extractor's prefix.
    unzFile uf = unz->Handle();
    // Directory position and number lead straight to the entry without a search by name, so
    // entries of the same name stay distinct.
    unz64_file_pos pos{entry.directoryPos, entry.fileNumber};
    int method = 0, level = 0;
    // The final 1 opens the entry raw: minizip reads the headers but inflates nothing, and the
    // close has no CRC to judge, so its result is ignored.
    if (unzGoToFilePos64(uf, &pos) != UNZ_OK || unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
        return false;
    *offset = unzGetCurrentFileZStreamPos64(uf);
    // Closed only after the offset is taken, since the position belongs to the open entry.
    unzCloseCurrentFile(uf);
    return method == entry.method;
}

bool CEntryWriter::ReadAt(quint64 offset, char *data, quint64 size)
{
    return reader->ReadAt(offset, data, size);
}

// Nothing is written until length and CRC have proved right in memory. Write has kept both sizes
// within WholeBufferLimit, so the casts to size_t lose nothing.
CEntryWriter::Result CEntryWriter::WholeBuffer(const ZipEntry &entry, quint64 offset, CExtractFolder::File &file)
{
    char *packed = in.Get(size_t(entry.compressedSize));
    if (!ReadAt(offset, packed, entry.compressedSize))
        return Fail(entry, QStringLiteral("the archive ends inside it"));
    const char *data = packed;
    if (entry.method == 0) {
        // The CRC and the write below take entry.size bytes from packed, which holds only
        // compressedSize: with sizes 10 and 1000 they would run far beyond what was read.
        if (entry.compressedSize != entry.size)
            return Fail(entry, QStringLiteral("stored with two sizes"));
    } else {
        char *unpacked = out.Get(size_t(entry.size));
        // Passing no actual size makes any other length an error.
        const libdeflate_result r = libdeflate_deflate_decompress(inflater, packed, size_t(entry.compressedSize),
                                                                  unpacked, size_t(entry.size), nullptr);
        if (r != LIBDEFLATE_SUCCESS)
            return Fail(entry, QStringLiteral("damaged compressed data (%1)").arg(int(r)));
        data = unpacked;
    }
    if (quint32(libdeflate_crc32(0, data, size_t(entry.size))) != entry.crc)
        return Fail(entry, QStringLiteral("CRC error"));
    if (!folder.Write(file, data, qint64(entry.size)))
        return Fail(entry, folder.Error());
    done += qint64(entry.size);
    return Written;
}

// Works block by block, so memory stays at StreamBlock per buffer unless an earlier entry made
// them larger. The file is filled before the CRC is known; a bad result makes Write discard it.
CEntryWriter::Result CEntryWriter::Stream(const ZipEntry &entry, quint64 offset, CExtractFolder::File &file)
{
    char *const packed = in.Get(StreamBlock);
    char *const unpacked = out.Get(StreamBlock);
    const bool deflated = entry.method == Z_DEFLATED;
    z_stream zs{};
    // Negative window bits mean raw deflate, as zip entries carry no zlib header or trailer.
    if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return Fail(entry, QStringLiteral("out of memory"));
    quint64 left = entry.compressedSize;
    quint64 written = 0;
    quint32 crc = 0;
    Result result = Written;
    for (bool end = false; !end;) {
        // Read again on each round, so a limit lowered by another thread takes effect within one
        // block.
        if (entry.index > limit) {
            result = Stopped;
            break;
        }
        // Deflate input is refilled only once used up, or bytes inflate has not yet taken would be
        // overwritten. A stored block is always finished within its round.
        if ((!deflated || zs.avail_in == 0) && left > 0) {
            const quint64 n = qMin<quint64>(left, StreamBlock);
            if (!ReadAt(offset, packed, n)) {
                result = Fail(entry, QStringLiteral("the archive ends inside it"));
                break;
            }
            offset += n;
            left -= n;
            zs.next_in = reinterpret_cast<Bytef *>(packed);
            zs.avail_in = uInt(n);
        }
        const char *data = packed;
        // For a stored entry avail_in merely counts the block just read. One of 5 MiB takes 20
        // rounds of 256 KiB, and end is set in the twentieth, when left reaches 0.
        quint64 produced = zs.avail_in;
        if (deflated) {
            zs.next_out = reinterpret_cast<Bytef *>(unpacked);
            zs.avail_out = StreamBlock;
            const int r = inflate(&zs, Z_NO_FLUSH);
            produced = StreamBlock - zs.avail_out;
            data = unpacked;
            end = r == Z_STREAM_END;
            // Z_BUF_ERROR only says that inflate made no progress with the buffers it had, so it
            // is tolerated while packed bytes remain to be read; with none left it is an error.
            if (r != Z_OK && !end && !(r == Z_BUF_ERROR && left > 0)) {
                result = Fail(entry, QStringLiteral("damaged compressed data (%1)").arg(r));
                break;
            }
            // The input is used up and gave nothing, yet the stream's end was not seen; another
            // round could add nothing.
            if (!end && produced == 0 && zs.avail_in == 0 && left == 0) {
                result = Fail(entry, QStringLiteral("the compressed data ends early"));
                break;
            }
        } else {
            zs.avail_in = 0;
            end = left == 0;
        }
        // Never more than the directory promised.
        if (written + produced > entry.size) {
            result = Fail(entry, QStringLiteral("longer than its size"));
            break;
        }
        // Carried on from block to block, starting at 0, so the end value is that of the whole
        // entry.
        crc = quint32(libdeflate_crc32(crc, data, size_t(produced)));
        if (produced > 0 && !folder.Write(file, data, qint64(produced))) {
            result = Fail(entry, folder.Error());
            break;
        }
        written += produced;
        done += qint64(produced);
    }
    // Errors leave the loop by break and not by return, so that zlib's state is freed here on
    // every way out.
    if (deflated)
        inflateEnd(&zs);
    // Tested only while the result is still Written, so that an earlier reason, or Stopped, is not
    // overwritten.
    if (result == Written && written != entry.size)
        result = Fail(entry, QStringLiteral("shorter than its size"));
    if (result == Written && crc != entry.crc)
        result = Fail(entry, QStringLiteral("CRC error"));
    return result;
}

CEntryWriter::Result CEntryWriter::ThroughQuaZip(const ZipEntry &entry, CExtractFolder::File &file)
{
    if (!zip) {
        zip.reset(new QuaZip(reader.get()));
        // QuaZipFile wants a current entry before the first unzGoToFilePos64 moves it.
        if (!zip->open(QuaZip::mdUnzip) || !zip->goToFirstFile())
            return Fail(entry, QStringLiteral("cannot open the archive, error %1").arg(zip->getZipError()));
    }
    unz64_file_pos pos{entry.directoryPos, entry.fileNumber};
    // Moves the handle inside zip, so that the QuaZipFile below opens this entry as the current
    // one.
    if (unzGoToFilePos64(zip->getUnzFile(), &pos) != UNZ_OK)
        return Fail(entry, QStringLiteral("cannot find it"));
    // This local reader is the entry's and hides the member of the same name, which is the device
    // beneath zip.
    QuaZipFile reader(zip.get());
    if (!reader.open(QIODevice::ReadOnly))
        return Fail(entry, QStringLiteral("cannot read it, error %1").arg(reader.getZipError()));
    char *const buffer = out.Get(StreamBlock);
    Result result = Written;
    for (;;) {
        if (entry.index > limit) {
            result = Stopped;
            break;
        }
        // 0 is the end of the entry and a negative count a failure, so only positive counts reach
        // the file and done.
        const qint64 n = reader.read(buffer, StreamBlock);
        if (n == 0)
            break;
        if (n < 0) {
            result = Fail(entry, QStringLiteral("damaged data, error %1").arg(reader.getZipError()));
            break;
        }
        if (!folder.Write(file, buffer, n)) {
            result = Fail(entry, folder.Error());
            break;
        }
        done += n;
    }
    // Closing the entry checks its CRC.
    reader.close();
    // An earlier failure or a stop keeps its own result, as an entry closed before its end says
    // nothing about its CRC.
    if (result == Written && reader.getZipError() != UNZ_OK)
        result = Fail(entry, QStringLiteral("damaged data, error %1").arg(reader.getZipError()));
    return result;
}
