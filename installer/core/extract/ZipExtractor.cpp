#include "installer/core/extract/ZipExtractor.h"
#include "installer/core/extract/ArchiveDevice.h"
#include "installer/core/extract/ArchiveFile.h"
#include "installer/core/extract/ArchiveUnz.h"
#include "installer/core/extract/EntryName.h"
#include "installer/core/extract/EntryWriter.h"
#include "installer/core/extract/ExtractLogging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>

#include <quazip/unzip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <zlib.h>

namespace {

constexpr quint32 TypeMask = 0170000;
constexpr quint32 TypeLink = 0120000;

// Systems whose archives carry Unix mode bits in the upper half of the external attributes,
// the ones unzip reads them from (Amiga, VMS, Unix, Atari, QDOS, Acorn, BeOS, Tandem, AtheOS).
bool UnixLikeHost(quint16 versionCreated)
{
    switch (versionCreated >> 8) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 12:
    case 13:
    case 16:
    case 17:
    case 30:
        return true;
    default:
        return false;
    }
}

quint32 Le32(const char *p)
{
    return quint32(uchar(p[0])) | quint32(uchar(p[1])) << 8 | quint32(uchar(p[2])) << 16 | quint32(uchar(p[3])) << 24;
}

quint16 Le16(const char *p)
{
    return quint16(uchar(p[0]) | uchar(p[1]) << 8);
}

quint64 Le64(const char *p)
{
    return quint64(Le32(p)) | quint64(Le32(p + 4)) << 32;
}

// The UTF-8 name of the Info-ZIP Unicode path field, when the field belongs to exactly these
// name bytes.
bool UnicodePath(const QByteArray &raw, const QByteArray &extra, QByteArray *path)
{
    for (int at = 0; at + 4 <= extra.size();) {
        const quint16 id = Le16(extra.constData() + at);
        const int size = Le16(extra.constData() + at + 2);
        const int data = at + 4;
        if (data + size > extra.size())
            break;
        if (id == 0x7075 && size >= 5 && extra[data] == 1 &&
            Le32(extra.constData() + data + 1) ==
                quint32(crc32(0, reinterpret_cast<const Bytef *>(raw.constData()), uInt(raw.size())))) {
            *path = QByteArray(extra.constData() + data + 5, size - 5);
            return true;
        }
        at = data + size;
    }
    return false;
}

// Info-ZIP unzip's reading of names from DOS and OS/2 on Unix: code page 850 written as
// Latin-1, with what Latin-1 lacks as a near sign. Measured on Debian's unzip, byte 0x80 on.
// clang-format off
const uchar OemToIso[128] = {
    0xc7, 0xfc, 0xe9, 0xe2, 0xe4, 0xe0, 0xe5, 0xe7, 0xea, 0xeb, 0xe8, 0xef, 0xee, 0xec, 0xc4, 0xc5,
    0xc9, 0xe6, 0xc6, 0xf4, 0xf6, 0xf2, 0xfb, 0xf9, 0xff, 0xd6, 0xdc, 0xf8, 0xa3, 0xd8, 0xd7, 0x83,
    0xe1, 0xed, 0xf3, 0xfa, 0xf1, 0xd1, 0xaa, 0xba, 0xbf, 0xae, 0xac, 0xbd, 0xbc, 0xa1, 0xab, 0xbb,
    0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xc1, 0xc2, 0xc0, 0xa9, 0xa6, 0xa6, 0x2b, 0x2b, 0xa2, 0xa5, 0x2b,
    0x2b, 0x2d, 0x2d, 0x2b, 0x2d, 0x2b, 0xe3, 0xc3, 0x2b, 0x2b, 0x2d, 0x2d, 0xa6, 0x2d, 0x2b, 0xa4,
    0xf0, 0xd0, 0xca, 0xcb, 0xc8, 0x69, 0xcd, 0xce, 0xcf, 0x2b, 0x2b, 0xa6, 0x5f, 0xa6, 0xcc, 0xaf,
    0xd3, 0xdf, 0xd4, 0xd2, 0xf5, 0xd5, 0xb5, 0xfe, 0xde, 0xda, 0xdb, 0xd9, 0xfd, 0xdd, 0xaf, 0xb4,
    0xad, 0xb1, 0x3d, 0xbe, 0xb6, 0xa7, 0xf7, 0xb8, 0xb0, 0xa8, 0xb7, 0xb9, 0xb3, 0xb2, 0xa6, 0xa0,
};
// clang-format on

// Where the archive's directory lies in the file, found as minizip finds it (the last end
// record, or the Zip64 one it leads to): its start, and the offset the archive states for it
// (less than the start by what precedes the archive, such as a self-extractor's program).
bool FindDirectory(QIODevice &file, qint64 *start, quint64 *stated)
{
    const qint64 fileSize = file.size();
    const qint64 tail = qMin<qint64>(fileSize, 22 + 65535);
    if (tail < 22 || !file.seek(fileSize - tail))
        return false;
    const QByteArray buffer = file.read(tail);
    if (buffer.size() != tail)
        return false;
    int at = int(tail) - 22;
    while (at >= 0 && !(buffer[at] == 'P' && buffer[at + 1] == 'K' && buffer[at + 2] == 5 && buffer[at + 3] == 6))
        --at;
    if (at < 0)
        return false;
    qint64 end = fileSize - tail + at;
    quint64 size = Le32(buffer.constData() + at + 12);
    *stated = Le32(buffer.constData() + at + 16);
    if (at >= 20 && buffer.mid(at - 20, 4) == QByteArrayLiteral("PK\x06\x07")) {
        const quint64 record = Le64(buffer.constData() + at - 20 + 8);
        if (record > quint64(fileSize) || !file.seek(qint64(record)))
            return false;
        const QByteArray zip64 = file.read(56);
        if (zip64.size() != 56 || !zip64.startsWith(QByteArrayLiteral("PK\x06\x06")))
            return false;
        end = qint64(record);
        size = Le64(zip64.constData() + 40);
        *stated = Le64(zip64.constData() + 48);
    }
    if (size > quint64(end) || *stated > quint64(end) - size)
        return false;
    *start = end - qint64(size);
    return true;
}

// Where each entry lies in the file, at least: from its local header through its name and
// data (the local extra field is not counted). Read from the directory's own records in one
// pass, as minizip keeps the local header's offset to itself.
bool EntrySpans(QIODevice &file, quint64 entries, QVector<QPair<quint64, quint64>> *spans, qint64 *directory)
{
    quint64 stated = 0;
    if (!FindDirectory(file, directory, &stated) || !file.seek(*directory))
        return false;
    const quint64 before = quint64(*directory) - stated;
    spans->reserve(int(qMin<quint64>(entries, 1u << 20)));
    for (quint64 i = 0; i < entries; ++i) {
        const QByteArray record = file.read(46);
        if (record.size() != 46 || !record.startsWith(QByteArrayLiteral("PK\x01\x02")))
            return false;
        const int nameSize = Le16(record.constData() + 28);
        const int extraSize = Le16(record.constData() + 30);
        const int commentSize = Le16(record.constData() + 32);
        const QByteArray rest = file.read(nameSize + extraSize + commentSize);
        if (rest.size() != nameSize + extraSize + commentSize)
            return false;
        quint64 packed = Le32(record.constData() + 20);
        quint64 offset = Le32(record.constData() + 42);
        // Zip64: the fields that overflowed, in this order, in the extra field 0x0001.
        const bool unpackedIn64 = Le32(record.constData() + 24) == 0xFFFFFFFFu;
        const bool packedIn64 = packed == 0xFFFFFFFFu;
        const bool offsetIn64 = offset == 0xFFFFFFFFu;
        const char *extra = rest.constData() + nameSize;
        for (int at = 0; (packedIn64 || offsetIn64) && at + 4 <= extraSize;) {
            const int size = Le16(extra + at + 2);
            if (Le16(extra + at) == 0x0001) {
                int field = at + 4 + (unpackedIn64 ? 8 : 0);
                if (packedIn64 && field + 8 <= at + 4 + size && field + 8 <= extraSize) {
                    packed = Le64(extra + field);
                    field += 8;
                }
                if (offsetIn64 && field + 8 <= at + 4 + size && field + 8 <= extraSize)
                    offset = Le64(extra + field);
                break;
            }
            at += 4 + size;
        }
        const quint64 start = before + offset;
        *spans << qMakePair(start, start + 30 + quint64(nameSize) + packed);
    }
    return true;
}

// minizip's record of the current entry, with its name and extra field.
bool ReadEntry(unzFile uf, unz_file_info64 *info, QByteArray *name, QByteArray *extra)
{
    name->resize(65536);
    extra->resize(65536);
    if (unzGetCurrentFileInfo64(uf, info, name->data(), uLong(name->size()), extra->data(), uLong(extra->size()),
                                nullptr, 0) != UNZ_OK)
        return false;
    name->resize(int(qMin<uLong>(info->size_filename, 65535)));
    extra->resize(int(qMin<uLong>(info->size_file_extra, 65535)));
    return true;
}

// The target text of a link entry; `why` says when it cannot be taken, and then what was
// read is only shown (the start of one too long).
QByteArray ReadLinkTarget(unzFile uf, const unz_file_info64 &info, QString *why)
{
    const bool tooLong = info.uncompressed_size > ZipEntry::LinkTargetLimit;
    if (unzOpenCurrentFile(uf) != UNZ_OK) {
        *why = QStringLiteral("its target cannot be read");
        return QByteArray();
    }
    QByteArray target(tooLong ? 256 : int(info.uncompressed_size) + 1, '\0');
    const int n = unzReadCurrentFile(uf, target.data(), unsigned(target.size()));
    // Closing checks the CRC of what was read whole.
    const bool closed = unzCloseCurrentFile(uf) == UNZ_OK;
    target.resize(qMax(n, 0));
    if (tooLong)
        *why = QStringLiteral("its target is longer than %1 bytes").arg(ZipEntry::LinkTargetLimit);
    else if (!closed || n != int(info.uncompressed_size))
        *why = QStringLiteral("its target cannot be read whole (a damaged entry)");
    return target;
}

QString MethodName(int method)
{
    switch (method) {
    case 9:
        return QStringLiteral("Deflate64");
    case 14:
        return QStringLiteral("LZMA");
    case 93:
        return QStringLiteral("Zstandard");
    case 95:
        return QStringLiteral("XZ");
    case 98:
        return QStringLiteral("PPMd");
    case 99:
        return QStringLiteral("AES encryption");
    default:
        return QStringLiteral("unknown");
    }
}

bool SupportedMethod(int method)
{
    // Stored, deflate, and bzip2, which Debian's QuaZip reads.
    return method == 0 || method == Z_DEFLATED || method == 12;
}

} // namespace

CZipExtractor::CZipExtractor(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress,
                             System system)
    : zipPath(zipPath)
    , targetDir(targetDir)
    , progress(progress)
    , system(system)
{
}

CZipExtractor::System CZipExtractor::HostSystem()
{
#if defined(Q_OS_WIN)
    return System::Windows;
#elif defined(Q_OS_MACOS)
    return System::MacOS;
#else
    return System::Unix;
#endif
}

bool CZipExtractor::IsEmptyZip(const QString &zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(22);
    if (head.size() != 22 || !head.startsWith(QByteArrayLiteral("PK\x05\x06")))
        return false;
    auto word = [&head](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
    return word(8) == 0 && word(10) == 0 && file.size() == 22 + word(20);
}

bool CZipExtractor::DecodeName(const QByteArray &raw, quint32 flags, const QByteArray &extra, quint16 versionCreated,
                               System system, QString *name)
{
    QByteArray unicode;
    if (system == System::Windows) {
        if (flags & UNZ_ENCODING_UTF8) {
            // Windows names are text: a name that is not UTF-8 would lose bytes, and two such
            // names could fall together.
            *name = CEntryName::FromBytes(raw);
            return !CEntryName::HasRawBytes(*name);
        }
        if (UnicodePath(raw, extra, &unicode)) {
            *name = CEntryName::FromBytes(unicode);
            return !CEntryName::HasRawBytes(*name);
        }
        static QTextCodec *const ibm866 = QTextCodec::codecForName("IBM866");
        *name = ibm866->toUnicode(raw);
        return true;
    }
    if (flags & UNZ_ENCODING_UTF8) {
        *name = CEntryName::FromBytes(raw);
        return true;
    }
    if (UnicodePath(raw, extra, &unicode)) {
        *name = CEntryName::FromBytes(unicode);
        return true;
    }
    const int host = versionCreated >> 8;
    if (host == 0 || host == 6) {
        QByteArray iso = raw;
        for (char &c : iso) {
            if (uchar(c) >= 0x80)
                c = char(OemToIso[uchar(c) - 0x80]);
        }
        *name = CEntryName::FromBytes(iso);
        return true;
    }
    *name = CEntryName::FromBytes(raw);
    return true;
}

CZipExtractor::~CZipExtractor()
{
    zip.reset();
}

bool CZipExtractor::SplitName(const QString &name, QStringList *parts, bool *folder)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    parts->clear();
    *folder = path.endsWith(QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return false;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(path).hasMatch())
        return false;
    const QStringList split = path.split(QLatin1Char('/'));
    for (const QString &part : split) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return false;
        *parts << part;
    }
    return true;
}

uint CZipExtractor::EntryMode(quint16 versionCreated, quint32 externalAttr, bool folder)
{
    const uint upper = externalAttr >> 16;
    uint mode = upper & 07777;
    if (!UnixLikeHost(versionCreated) || upper == 0) {
        // DOS attributes: read-only clears the write bits, the folder bit gives the search
        // bits. Upper bits whose owner part agrees with them are taken as they are, as unzip
        // does; otherwise the result is unzip's under the usual umask 022, whatever this
        // process's umask is.
        const uint writable = (externalAttr & 1) ? 0 : 2;
        const uint search = (folder || (externalAttr & 0x10)) ? 1 : 0;
        if ((upper & 0700) != (0400 | (writable | search) << 6))
            mode = (0444 | writable << 6 | search * 0111) & ~uint(0022);
    }
    // No set-ID or sticky bits (unzip drops them too without -K), and nothing another user
    // could rewrite: the files may be run by everyone.
    return mode & ~uint(07000 | 0022);
}

bool CZipExtractor::Run()
{
    // One open file for the checks and the writing; the workers reopen it by name and make
    // sure it is still the same file.
    archiveFile.reset(new CArchiveFile(zipPath));
    archive.reset(new CArchiveDevice(*archiveFile));
    if (archive->open(QIODevice::ReadOnly) &&
        CArchiveFile::Identify(archiveFile->Descriptor(), &archiveDevice, &archiveInode))
        zip.reset(new CArchiveUnz(*archive));
    if (!zip || !zip->IsOpen()) {
        if (IsEmptyZip(zipPath))
            return true;
        qCDebug(lcZip) << "Cannot open archive" << zipPath;
        return false;
    }
    if (!Check())
        return false;
    folder.reset(new CExtractFolder(targetDir));
    if (!folder->IsOpen()) {
        qCDebug(lcZip) << "Cannot open the target folder" << folder->Error();
        return false;
    }
    // In batches, so that what is held of the directory stays small whatever the number of
    // entries; a later batch overwrites an earlier one's file of the same name.
    int index = 0;
    for (bool more = unzGoToFirstFile(zip->Handle()) == UNZ_OK; more;) {
        if (!ReadBatch(&more, &index) || !MakeFolders() || !WriteFiles())
            return false;
        for (const Entry &e : qAsConst(entries)) {
            if (e.folder)
                folderModes << qMakePair(e.parts, e.mode);
        }
    }
    return SetFolderModes() && (told == total || Report(total));
}

// Everything the checks and the writing decide from an entry's name comes from here, from the
// one decoded name: a check that read the raw bytes while the writer read a Unicode path field
// could let through what the writer then meets half-way.
bool CZipExtractor::Describe(const QByteArray &raw, const unz_file_info64 &info, const QByteArray &extra, Entry *e,
                             bool *inside) const
{
    const quint16 version = quint16(info.version);
    const bool decoded = DecodeName(raw, quint32(info.flag), extra, version, system, &e->stored);
    *inside = SplitName(e->stored, &e->parts, &e->folder);
    e->link = !e->folder && UnixLikeHost(version) && ((info.external_fa >> 16) & TypeMask) == TypeLink;
    e->mode = EntryMode(version, quint32(info.external_fa), e->folder);
    return decoded;
}

QString CZipExtractor::ComparedName(const QString &name, System system)
{
    switch (system) {
    case System::Unix:
        return name;
    case System::Windows:
        return name.toCaseFolded();
    case System::MacOS:
        break;
    }
    return name.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_D);
}

QString CZipExtractor::ComparedPath(const QStringList &parts) const
{
    return ComparedName(parts.join(QLatin1Char('/')), system);
}

quint64 CZipExtractor::NameKey(const QStringList &parts) const
{
    const QByteArray digest =
        QCryptographicHash::hash(CEntryName::ToBytes(ComparedPath(parts)), QCryptographicHash::Md5);
    return Le64(digest.constData());
}

bool CZipExtractor::Check()
{
    // minizip's own records; what is kept per entry is a few numbers.
    unzFile uf = zip->Handle();
    QByteArray name, extra;
    QSet<QString> links;
    int index = 0;
    int next = unzGoToFirstFile(uf);
    for (; next == UNZ_OK; next = unzGoToNextFile(uf), ++index) {
        unz_file_info64 info;
        if (!ReadEntry(uf, &info, &name, &extra)) {
            qCDebug(lcZip) << "Cannot read the directory of" << zipPath;
            return false;
        }
        Entry e;
        bool inside = false;
        QString why;
        if (!Describe(name, info, extra, &e, &inside)) {
            why = QStringLiteral("Refusing archive with a name that is not valid UTF-8:");
            e.stored = QString::fromLatin1(name.toPercentEncoding("/"));
        } else if (e.link && system == System::Windows) {
            // Making a link needs a privilege ordinary users lack there.
            why = QStringLiteral("Refusing archive with a link entry, which cannot be made on Windows:");
        } else if (!e.folder && (info.flag & 1)) {
            why = QStringLiteral("Encrypted entry");
        } else if (!e.folder && !SupportedMethod(int(info.compression_method))) {
            why = QStringLiteral("Unsupported compression method %1 (%2) of entry")
                      .arg(info.compression_method)
                      .arg(MethodName(int(info.compression_method)));
        }
        if (!why.isEmpty()) {
            qCDebug(lcZip).noquote() << why << e.stored << "in" << zipPath;
            return false;
        }
        if (!e.folder)
            total += qint64(info.uncompressed_size);
        // What the writing skips needs no check.
        if (!inside || e.parts.isEmpty())
            continue;
        if (e.link) {
            QString problem;
            const QByteArray target = ReadLinkTarget(uf, info, &problem);
            if (problem.isEmpty())
                ZipEntry::LinkStaysInside(e.parts, target, &problem);
            if (!problem.isEmpty()) {
                qCDebug(lcZip).noquote() << "Refusing archive with the link" << e.stored << "->"
                                         << ZipEntry::ShownTarget(target, info.uncompressed_size) << "because"
                                         << problem << "in" << zipPath;
                return false;
            }
            links.insert(ComparedPath(e.parts));
        }
        if (!e.folder)
            lastOfName.insert(NameKey(e.parts), index);
    }
    if (next != UNZ_END_OF_LIST_OF_FILE) {
        qCDebug(lcZip) << "Archive error" << next << "in" << zipPath;
        return false;
    }
    return CheckOverlaps(quint64(index)) && (links.isEmpty() || CheckPathsThroughLinks(links));
}

bool CZipExtractor::CheckOverlaps(quint64 entries)
{
    // Entries sharing their data, or data running into the next entry or into the directory,
    // are how small archives unpack to huge sizes; unzip refuses them too. minizip moves the
    // file to where it reads next itself, so reading the records here disturbs nothing.
    QVector<QPair<quint64, quint64>> spans;
    qint64 directory = -1;
    QString why;
    if (!EntrySpans(*archive, entries, &spans, &directory))
        why = QStringLiteral("directory cannot be read");
    std::sort(spans.begin(), spans.end());
    for (int i = 0; i < spans.size() && why.isEmpty(); ++i) {
        if (i + 1 < spans.size() && spans[i + 1].first < spans[i].second)
            why = QStringLiteral("entries overlap each other");
        else if (spans[i].second > quint64(directory))
            why = QStringLiteral("an entry overlaps the directory");
    }
    if (why.isEmpty())
        return true;
    qCDebug(lcZip).noquote() << "Refusing archive whose" << why << "(possible zip bomb):" << zipPath;
    return false;
}

bool CZipExtractor::CheckPathsThroughLinks(const QSet<QString> &links)
{
    // No entry is written through a link of the archive, whatever their order.
    unzFile uf = zip->Handle();
    QByteArray name, extra;
    for (int next = unzGoToFirstFile(uf); next == UNZ_OK; next = unzGoToNextFile(uf)) {
        unz_file_info64 info;
        if (!ReadEntry(uf, &info, &name, &extra))
            return false;
        Entry e;
        bool inside = false;
        Describe(name, info, extra, &e, &inside);
        if (!inside)
            continue;
        for (int n = 1; n <= e.parts.size(); ++n) {
            const QStringList through = e.parts.mid(0, n);
            if ((n < e.parts.size() || e.folder) && links.contains(ComparedPath(through))) {
                qCDebug(lcZip).noquote() << "Refusing archive with an entry whose path passes through its link"
                                         << through.join(QLatin1Char('/')) << ":" << e.stored << "in" << zipPath;
                return false;
            }
        }
    }
    return true;
}

bool CZipExtractor::ReadBatch(bool *more, int *index)
{
    entries.clear();
    unzFile uf = zip->Handle();
    QByteArray name, extra;
    int next = UNZ_OK;
    for (; *more && entries.size() < BatchSize; *more = (next = unzGoToNextFile(uf)) == UNZ_OK, ++*index) {
        unz_file_info64 info;
        if (!ReadEntry(uf, &info, &name, &extra)) {
            qCDebug(lcZip) << "Cannot read the directory of" << zipPath;
            return false;
        }
        Entry e;
        bool inside = false;
        Describe(name, info, extra, &e, &inside);
        e.index = *index;
        if (!inside) {
            qCDebug(lcZip) << "Skipping entry outside the target directory" << e.stored;
            continue;
        }
        if (e.parts.isEmpty()) {
            // "./" and the like: the target folder itself.
            if (!e.folder)
                qCDebug(lcZip) << "Skipping entry without a name" << e.stored;
            continue;
        }
        unz64_file_pos pos{};
        unzGetFilePos64(uf, &pos);
        e.directoryPos = pos.pos_in_zip_directory;
        e.fileNumber = pos.num_of_file;
        e.method = quint16(info.compression_method);
        e.crc = quint32(info.crc);
        e.compressedSize = info.compressed_size;
        e.size = info.uncompressed_size;
        // Across the whole archive, not only this batch.
        if (!e.folder)
            e.superseded = lastOfName.value(NameKey(e.parts), e.index) != e.index;
        entries << e;
    }
    if (!*more && next != UNZ_OK && next != UNZ_END_OF_LIST_OF_FILE) {
        qCDebug(lcZip) << "Archive error" << next << "in" << zipPath;
        return false;
    }
    return true;
}

bool CZipExtractor::MakeFolders()
{
    for (const Entry &e : qAsConst(entries)) {
        const QStringList parts = e.folder ? e.parts : QStringList(e.parts.mid(0, e.parts.size() - 1));
        if (!parts.isEmpty() && !folder->MakeFolder(parts)) {
            qCDebug(lcZip) << "Cannot make the folder of entry" << e.stored << folder->Error();
            return false;
        }
    }
    return true;
}

int CZipExtractor::Workers()
{
    // Small files mostly wait on the file system (its journal, the removal of an earlier
    // version), not on the processor; four workers overlap those waits, also on one or two
    // cores. Their buffers bound the memory: see CEntryWriter::WholeBufferLimit.
    return 4;
}

bool CZipExtractor::WriteFiles()
{
    QVector<int> work;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].folder && !entries[i].superseded)
            work << i;
    }
    std::atomic<int> next{0};
    // Entries past this position are not written: lowered by a failure to the failing
    // entry, so the ones before it are still finished, and by a cancel to nothing.
    std::atomic<int> limit{std::numeric_limits<int>::max()};
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    bool failed = false;
    QString failure; // of the first failing entry in archive order

    auto fail = [&](int index, const QString &why) {
        std::lock_guard<std::mutex> guard(lock);
        if (index < limit) {
            limit = index;
            failed = true;
            failure = why;
        }
    };
    auto worker = [&] {
        CEntryWriter writer(zipPath, archiveDevice, archiveInode, *folder, limit, done);
        if (!writer.IsReady())
            fail(-1, QStringLiteral("cannot read the archive or write the folder: ") + writer.Error());
        for (;;) {
            const int k = next++;
            if (k >= work.size() || entries[work[k]].index > limit)
                break;
            const Entry &e = entries[work[k]];
            if (writer.Write(e) == CEntryWriter::Failed)
                fail(e.index, writer.Error());
        }
        std::lock_guard<std::mutex> guard(lock);
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    running = qMin(Workers(), work.size());
    for (int i = running; i > 0; --i)
        threads.emplace_back(worker);

    // Progress is told from here, so the caller's callback stays on its own thread.
    bool cancelled = false;
    for (bool finished = false; !finished;) {
        bool failedNow = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return running == 0; });
            finished = running == 0;
            failedNow = failed;
        }
        const qint64 now = done;
        if (!cancelled && !failedNow && now != told) {
            told = now;
            if (!Report(now)) {
                cancelled = true;
                limit = -1;
            }
        }
    }
    for (std::thread &t : threads)
        t.join();

    if (failed) {
        qCDebug(lcZip) << "Cannot extract entry" << failure;
        return false;
    }
    return !cancelled;
}

bool CZipExtractor::SetFolderModes()
{
    // The last entry of a folder decides; deepest first, so that a folder closed to its
    // owner does not keep its own subfolders from being set.
    QHash<QString, int> last;
    for (int i = 0; i < folderModes.size(); ++i)
        last.insert(folderModes[i].first.join(QLatin1Char('/')), i);
    QVector<int> order = last.values().toVector();
    std::sort(order.begin(), order.end(), [this](int a, int b) {
        const int da = folderModes[a].first.size(), db = folderModes[b].first.size();
        return da != db ? da > db : a < b;
    });
    for (int i : qAsConst(order)) {
        if (!folder->SetFolderMode(folderModes[i].first, folderModes[i].second)) {
            qCDebug(lcZip) << "Cannot set the mode of" << folderModes[i].first.join(QLatin1Char('/'))
                           << folder->Error();
            return false;
        }
    }
    return true;
}

bool CZipExtractor::Report(qint64 done)
{
    if (progress && !progress(done, total)) {
        qCDebug(lcZip) << "Extraction stopped in" << zipPath;
        return false;
    }
    return true;
}
