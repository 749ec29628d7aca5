#pragma once

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

// A package of many small files, as application data and help trees are: about 30,000 text
// files of 20-400 short words spread over 97 folders, and 200 files of 80-480 KB made of one
// random 4 KiB block repeated (resources that compress well). Deflated at zlib's default
// level, as common archivers write. Made at run time from a fixed seed; nothing is stored.
struct SmallFilesPackage
{
    int folders = 97;
    int textFiles = 30000;
    int blockFiles = 200;

    // Entries written, or -1 on failure.
    int Write(const QString &path) const
    {
        QRandomGenerator rng(20261226);
        static const char *const words[] = {"cue",  "fade", "dmx",  "lamp", "gobo", "iris", "pan",  "tilt",
                                            "zoom", "beam", "wash", "spot", "rgb",  "dim",  "head", "bus",
                                            "rig",  "fog",  "go",   "back", "hold", "snap", "on",   "off"};
        // Built in memory (a few tens of MB): the archiver's many small seeks and writes would
        // cost more than the extraction being measured.
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdCreate))
            return -1;
        int entries = 0;
        auto add = [&zip, &entries](const QString &name, const QByteArray &data) {
            QuaZipFile file(&zip);
            if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
                return false;
            const bool written = file.write(data) == data.size();
            file.close();
            ++entries;
            return written && file.getZipError() == UNZ_OK;
        };
        // Some folders nested one level, as a help tree's chapters are.
        auto folderOf = [](int f) {
            return f < 60 ? QStringLiteral("data/f%1/").arg(f) : QStringLiteral("data/f%1/s%2/").arg(f % 60).arg(f);
        };
        // Folder by folder, as archivers walk a tree.
        QByteArray data;
        QByteArray block(4096, Qt::Uninitialized);
        for (int f = 0; f < folders; ++f) {
            for (int i = f; i < textFiles; i += folders) {
                data.clear();
                const int count = 20 + int(rng.bounded(381));
                for (int w = 0; w < count; ++w) {
                    data += words[rng.bounded(int(sizeof(words) / sizeof(words[0])))];
                    data += (w % 12 == 11) ? '\n' : ' ';
                }
                if (!add(folderOf(f) + QStringLiteral("t%1.txt").arg(i), data))
                    return -1;
            }
            for (int i = f; i < blockFiles; i += folders) {
                for (int b = 0; b < block.size(); b += 4) {
                    const quint32 v = rng.generate();
                    memcpy(block.data() + b, &v, 4);
                }
                const int size = 80 * 1000 + int(rng.bounded(400 * 1000 + 1));
                data.clear();
                while (data.size() < size)
                    data += block;
                data.truncate(size);
                if (!add(folderOf(f) + QStringLiteral("r%1.bin").arg(i), data))
                    return -1;
            }
        }
        zip.close();
        QFile out(path);
        if (zip.getZipError() != UNZ_OK || !out.open(QIODevice::WriteOnly) ||
            out.write(buffer.data()) != buffer.size() || !out.flush())
            return -1;
        return entries;
    }
};
