#pragma once

#include "installer/core/extract/ExtractFolder.h"
#include "installer/core/extract/ZipEntry.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <quazip/unzip.h>

#include <atomic>
#include <functional>
#include <memory>

class CArchiveDevice;
class CArchiveFile;
class CArchiveUnz;

// Told how far an extraction is: bytes written so far and the unpacked size of the whole
// archive. Returning false stops the extraction, which then fails.
using ExtractProgress = std::function<bool(qint64 done, qint64 total)>;

// One extraction of one archive into one folder, in steps: the whole directory is checked
// first (an archive holding a link that could lead out of the folder, a path through one of
// its links, an encrypted entry, an unknown method or entries that overlap is refused before
// anything is written); then, batch by batch, the folders are made and the files and links
// written by a small pool of worker threads; at the end the folders' own modes are set. Of
// files and links with the same name only the last in the archive is written. The first
// failing entry ends the extraction; entries after it may already have been written by the
// other worker. The progress callback runs on the calling thread.
class CZipExtractor
{
public:
    // Whose rules name the entries, decide on links and compare names: the system the files
    // are written for. The usual file systems of macOS and Windows tell no names apart that
    // differ only in case, so there two such names are one.
    enum class System
    {
        Unix,
        MacOS,
        Windows,
    };

    using Entry = ZipEntry;

    CZipExtractor(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress,
                  System system = HostSystem());
    ~CZipExtractor();

    bool Run();

    static System HostSystem();
    // An archive without entries: nothing but the end record and its comment. Such an archive
    // is complete, although minizip refuses to open it and unzip warns about it.
    static bool IsEmptyZip(const QString &zipPath);
    // The name of an entry as the system's unzip gives it. Unix: names flagged as UTF-8 and
    // names from Unix and most other systems keep their bytes; names from DOS and OS/2 are
    // read as code page 850 and written as Latin-1, as Info-ZIP unzip does. Windows: names not
    // flagged are code page 866. On both, the Info-ZIP Unicode path field wins when it belongs
    // to these bytes. False when the name cannot be given (invalid UTF-8 on Windows).
    static bool DecodeName(const QByteArray &raw, quint32 flags, const QByteArray &extra, quint16 versionCreated,
                           System system, QString *name);

    // The path below the target folder that an entry's name stands for, split into plain
    // components, with '\' read as a separator as archives made on Windows mean it; false
    // for a name that would leave the folder (absolute, drive letter, "..").
    static bool SplitName(const QString &name, QStringList *parts, bool *folder);
    // The form in which two names are compared on `system`: as they are on Unix; case-folded
    // on Windows; on macOS, whose file systems ignore the Unicode normalization too,
    // decomposed and case-folded.
    static QString ComparedName(const QString &name, System system);
    // The permission bits an entry is written with, as unzip restores them on Unix, less
    // the set-ID, sticky and group/other write bits.
    static uint EntryMode(quint16 versionCreated, quint32 externalAttr, bool folder);

private:
    bool Check();
    bool CheckPathsThroughLinks(const QSet<QString> &links);
    bool CheckOverlaps(quint64 entries);
    bool Describe(const QByteArray &raw, const unz_file_info64 &info, const QByteArray &extra, Entry *e,
                  bool *inside) const;
    QString ComparedPath(const QStringList &parts) const;
    quint64 NameKey(const QStringList &parts) const;
    bool ReadBatch(bool *more, int *index);
    bool MakeFolders();
    bool WriteFiles();
    bool SetFolderModes();
    bool Report(qint64 done);

    static int Workers();

    // Entries read from the directory and written at a time.
    static constexpr int BatchSize = 8192;

    QString zipPath;
    QString targetDir;
    ExtractProgress progress;
    System system;
    // Of every name of a file or link, the position of its last entry in the archive.
    QHash<quint64, int> lastOfName;
    std::unique_ptr<CArchiveFile> archiveFile;
    std::unique_ptr<CArchiveDevice> archive;
    std::unique_ptr<CArchiveUnz> zip;
    quint64 archiveDevice = 0;
    quint64 archiveInode = 0;
    std::unique_ptr<CExtractFolder> folder;
    QVector<Entry> entries; // the batch being written
    QVector<QPair<QStringList, uint>> folderModes;
    qint64 total = 0;
    std::atomic<qint64> done{0};
    qint64 told = -1;
};
