#pragma once

#include "installer/core/ExtractFolder.h"
#include "installer/core/ZipExtract.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QuaZip;

// One extraction of one archive into one folder, in steps: the whole directory is read and
// checked first (an archive holding a link, an encrypted entry or an unknown method is
// refused before anything is written), then the folders are made, then the files written,
// then the folders' own modes set.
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
        int index = 0; // position in the archive's directory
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
    bool Scan();
    bool MakeFolders();
    bool WriteFiles();
    bool SetFolderModes();
    bool Report(qint64 done);

    QString zipPath;
    QString targetDir;
    ExtractProgress progress;
    std::unique_ptr<QuaZip> zip;
    std::unique_ptr<CExtractFolder> folder;
    QVector<Entry> entries;
    qint64 total = 0;
};
