#pragma once

#include "installer/core/ExtractFolder.h"
#include "installer/core/ZipExtract.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

class QuaZip;

// One extraction of one archive into one folder, in steps: the whole directory is checked
// first (an archive holding a link, an encrypted entry or an unknown method is refused
// before anything is written); then, batch by batch, the folders are made and the files
// written by a small pool of worker threads; at the end the folders' own modes are set. Of files with the same
// name only the last in the archive is written. The first failing entry ends the extraction;
// entries after it may already have been written by the other worker. The progress callback
// runs on the calling thread.
class CZipExtractor
{
public:
    // What the archive's directory says of one entry, with its name made safe.
    struct Entry
    {
        QString stored;    // the name as decoded, for the log
        QStringList parts; // the path below the target folder
        bool folder = false;
        bool superseded = false; // a later entry of the same name replaces this file
        uint mode = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        int index = 0;            // position in the archive's directory
        quint64 directoryPos = 0; // where minizip finds it again
        quint64 fileNumber = 0;
    };

    CZipExtractor(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress);
    ~CZipExtractor();

    bool Run();

    // The path below the target folder that an entry's name stands for, split into plain
    // components, with '\' read as a separator as archives made on Windows mean it; false
    // for a name that would leave the folder (absolute, drive letter, "..").
    static bool SplitName(const QString &name, QStringList *parts, bool *folder);
    // The permission bits an entry is written with, as unzip restores them on Unix, less
    // the set-ID, sticky and group/other write bits.
    static uint EntryMode(quint16 versionCreated, quint32 externalAttr, bool folder);

private:
    bool Check();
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
    std::unique_ptr<QuaZip> zip;
    std::unique_ptr<CExtractFolder> folder;
    QVector<Entry> entries; // the batch being written
    QVector<QPair<QStringList, uint>> folderModes;
    qint64 total = 0;
    std::atomic<qint64> done{0};
    qint64 told = -1;
};
