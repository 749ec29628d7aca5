#include "installer/core/ZipExtractor.h"
#include "installer/core/ArchiveFile.h"
#include "installer/core/EntryWriter.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>
#include <QThread>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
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

// The entry's name. Names flagged as UTF-8 are taken as such; others are code page 866,
// unless the Info-ZIP Unicode path field carries a UTF-8 name for exactly these bytes, which
// Info-ZIP zip writes instead of the flag.
QString DecodeName(const QByteArray &raw, quint32 flags, const QByteArray &extra)
{
    if (flags & UNZ_ENCODING_UTF8)
        return QString::fromUtf8(raw);
    for (int at = 0; at + 4 <= extra.size();) {
        const quint16 id = Le16(extra.constData() + at);
        const int size = Le16(extra.constData() + at + 2);
        const int data = at + 4;
        if (data + size > extra.size())
            break;
        if (id == 0x7075 && size >= 5 && extra[data] == 1 &&
            Le32(extra.constData() + data + 1) ==
                quint32(crc32(0, reinterpret_cast<const Bytef *>(raw.constData()), uInt(raw.size()))))
            return QString::fromUtf8(extra.constData() + data + 5, size - 5);
        at = data + size;
    }
    static QTextCodec *const ibm866 = QTextCodec::codecForName("IBM866");
    return ibm866->toUnicode(raw);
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

CZipExtractor::CZipExtractor(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress)
    : zipPath(zipPath)
    , targetDir(targetDir)
    , progress(progress)
{
}

CZipExtractor::~CZipExtractor()
{
    if (zip && zip->isOpen())
        zip->close();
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
    archive.reset(new QFile(zipPath));
    zip.reset(new QuaZip(archive.get()));
    if (!archive->open(QIODevice::ReadOnly) ||
        !CArchiveFile::Identify(archive->handle(), &archiveDevice, &archiveInode) || !zip->open(QuaZip::mdUnzip)) {
        if (IsEmptyZip(zipPath))
            return true;
        qCDebug(lcZip) << "Cannot open archive" << zipPath << "error" << zip->getZipError();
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
    for (bool more = unzGoToFirstFile(zip->getUnzFile()) == UNZ_OK; more;) {
        if (!ReadBatch(&more, &index) || !MakeFolders() || !WriteFiles())
            return false;
        for (const Entry &e : qAsConst(entries)) {
            if (e.folder)
                folderModes << qMakePair(e.parts, e.mode);
        }
    }
    return SetFolderModes() && (told == total || Report(total));
}

bool CZipExtractor::Check()
{
    // minizip's own records, so that nothing grows with the number of entries.
    unzFile uf = zip->getUnzFile();
    QByteArray name, extra;
    int next = unzGoToFirstFile(uf);
    for (; next == UNZ_OK; next = unzGoToNextFile(uf)) {
        unz_file_info64 info;
        if (!ReadEntry(uf, &info, &name, &extra)) {
            qCDebug(lcZip) << "Cannot read the directory of" << zipPath;
            return false;
        }
        const bool isFolder = name.endsWith('/') || name.endsWith('\\');
        QString why;
        // A link could point anywhere, and a later entry or archive would write through it:
        // such an archive is not extracted at all.
        if (UnixLikeHost(quint16(info.version)) && ((info.external_fa >> 16) & TypeMask) == TypeLink)
            why = QStringLiteral("Refusing archive with a link entry");
        else if (!isFolder && (info.flag & 1))
            why = QStringLiteral("Encrypted entry");
        else if (!isFolder && !SupportedMethod(int(info.compression_method)))
            why = QStringLiteral("Unsupported compression method %1 (%2) of entry")
                      .arg(info.compression_method)
                      .arg(MethodName(int(info.compression_method)));
        if (!why.isEmpty()) {
            qCDebug(lcZip).noquote() << why << DecodeName(name, quint32(info.flag), extra) << "in" << zipPath;
            return false;
        }
        if (!isFolder)
            total += qint64(info.uncompressed_size);
    }
    if (next != UNZ_END_OF_LIST_OF_FILE) {
        qCDebug(lcZip) << "Archive error" << next << "in" << zipPath;
        return false;
    }
    return true;
}

bool CZipExtractor::ReadBatch(bool *more, int *index)
{
    entries.clear();
    unzFile uf = zip->getUnzFile();
    QByteArray name, extra;
    QHash<QString, int> lastFile;
    int next = UNZ_OK;
    for (; *more && entries.size() < BatchSize; *more = (next = unzGoToNextFile(uf)) == UNZ_OK, ++*index) {
        unz_file_info64 info;
        if (!ReadEntry(uf, &info, &name, &extra)) {
            qCDebug(lcZip) << "Cannot read the directory of" << zipPath;
            return false;
        }
        Entry e;
        e.stored = DecodeName(name, quint32(info.flag), extra);
        e.index = *index;
        if (!SplitName(e.stored, &e.parts, &e.folder)) {
            qCDebug(lcZip) << "Skipping entry outside the target directory" << e.stored;
            continue;
        }
        if (e.parts.isEmpty()) {
            // "./" and the like: the target folder itself.
            if (!e.folder)
                qCDebug(lcZip) << "Skipping entry without a name" << e.stored;
            continue;
        }
        e.mode = EntryMode(quint16(info.version), quint32(info.external_fa), e.folder);
        unz64_file_pos pos{};
        unzGetFilePos64(uf, &pos);
        e.directoryPos = pos.pos_in_zip_directory;
        e.fileNumber = pos.num_of_file;
        e.method = quint16(info.compression_method);
        e.crc = quint32(info.crc);
        e.compressedSize = info.compressed_size;
        e.size = info.uncompressed_size;
        if (!e.folder) {
            const QString key = e.parts.join(QLatin1Char('/'));
            const auto previous = lastFile.constFind(key);
            if (previous != lastFile.constEnd())
                entries[previous.value()].superseded = true;
            lastFile.insert(key, entries.size());
        }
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
    // Inflating and writing keep two cores busy; more only contend for the disk.
    return qBound(1, QThread::idealThreadCount(), 2);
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
