#pragma once

#include "i18n/Language.h"

#include <QList>
#include <QString>

#include <functional>

// Free space against what an install will write, before it writes anything. Folders that
// do not exist yet are judged by their nearest existing parent; folders on one file system
// share its free space, so their needs add up there.
class CSpaceCheck
{
public:
    struct Need
    {
        QString folder;
        qint64 bytes = 0;
    };
    struct Volume
    {
        // Identifies the file system (its root and device); empty when unknown.
        QString key;
        // Bytes this process may still write there; -1 when unknown.
        qint64 available = -1;
    };
    using VolumeOf = std::function<Volume(const QString &existingFolder)>;

    // The folder itself when it exists, else its nearest existing parent (empty if none).
    static QString ExistingFolder(const QString &path);
    // Through QStorageInfo.
    static Volume StorageVolume(const QString &existingFolder);

    // Empty when every need fits; otherwise one sentence per file system that is short, for
    // the wizard in the current language, for the error line in English.
    static QString Shortage(const QList<Need> &needs, const VolumeOf &volumeOf = StorageVolume,
                            Reader reader = Reader::Person);

    // What the archive unpacks to, from its central directory; -1 when it cannot be read.
    static qint64 UnpackedSize(const QString &zipPath);
    // The archive's unpacked size fits into the free space of the folder's file system (an
    // archive whose directory cannot be read is left to the extraction to refuse).
    static bool ArchiveFits(const QString &zipPath, const QString &folder, const VolumeOf &volumeOf = StorageVolume);
};
