#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A complete download server tree for every brand of the brand table: the folder
// "Setup_install/" with the version list, one folder per brand under "OEM/", the common
// packages and the Windows, macOS and Linux packages.
struct SampleServerOptions
{
    // The setup program packed as "Setup" into the Linux "Setup.zip"; empty: a small script.
    QString setupBinary;
    // Packages to inflate, by path below the setup folder ("Lin/Tandem.zip") or by file name
    // ("Tandem.zip": every package of that name), to the given size in MiB, for benchmarks.
    QMap<QString, int> largeMiB;
};

// One entry of a package; a name ending in "/" is a directory.
struct SampleZipEntry
{
    QString name;
    QByteArray content; // of a link, its target
    bool executable = false;
    // Bytes of generated, incompressible content appended to `content` (stored uncompressed).
    qint64 generatedBytes = 0;
    bool link = false;
};

// A file of the tree: its path below the setup folder and either its bytes or, for a
// package, its entries.
struct SampleFile
{
    QString path;
    QByteArray bytes;
    bool isZip = false;
    QList<SampleZipEntry> entries;
};

// The versions the sample server offers, one per application key.
QMap<QString, QString> SampleVersions();

// Every file of the tree, in writing order. Needs a QGuiApplication (logos and icons are
// drawn with QPainter).
QList<SampleFile> SampleServerFiles(const SampleServerOptions &options, QString *error);

// Adds generated filler to the packages named in largeMiB (see SampleServerOptions); false
// when a name matches no package.
bool ApplyLargeSizes(QList<SampleFile> &files, const QMap<QString, int> &largeMiB, QString *error);

// Writes outDir + "/Setup_install/" (replacing an earlier one). Same options, same bytes.
bool WriteSampleServer(const QString &outDir, const SampleServerOptions &options, QString *error);

// Writes the files below outDir + "/Setup_install/" (replacing an earlier one), with their
// SHA256SUMS.
bool WriteSampleFiles(const QString &outDir, const QList<SampleFile> &files, QString *error);

// Writes root + "/SHA256SUMS" in the format of sha256sum, one line per file of the tree
// (paths relative to root, sorted), from the bytes on disk.
bool WriteChecksums(const QString &root, const QList<SampleFile> &files, QString *error);

// Writes one ZIP archive with fixed timestamps and Unix permissions (0755 for executables
// and directories, 0644 otherwise).
bool WriteSampleZip(const QString &path, const QList<SampleZipEntry> &entries, QString *error);
