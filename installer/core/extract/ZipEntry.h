#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What an archive's directory says of one entry, with its name made safe.
struct ZipEntry
{
    QString stored;    // the name as decoded, for the log
    QStringList parts; // the path below the target folder
    bool folder = false;
    bool link = false;       // its data is the target of a symbolic link
    bool superseded = false; // a later entry of the same name replaces this file
    uint mode = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    int index = 0;            // position in the archive's directory
    quint64 directoryPos = 0; // where minizip finds it again
    quint64 fileNumber = 0;

    // The longest link target taken, as the system's own limit on paths.
    static constexpr quint64 LinkTargetLimit = 4095;

    // Whether a link at the given path with this target text stays inside the folder, judged
    // from the text alone: relative, never above the folder, and no ".." after a named
    // component (which a link of that name could carry anywhere). `why` says what is wrong.
    static bool LinkStaysInside(const QStringList &parts, const QByteArray &target, QString *why = nullptr);
    // A link target as a log line shows it: its start only when it is long.
    static QString ShownTarget(const QByteArray &target, quint64 size);
};
