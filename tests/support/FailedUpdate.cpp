/*
 * Supplies the update tests with their shared table of failure kinds and with ZIP archives, which
 * are built in a temporary folder and handed back as bytes.
 */
#include "support/FailedUpdate.h"

#include "SampleServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

void FailedUpdate::AddRows()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("package missing") << "404";
    QTest::newRow("extraction failing") << "damaged";
    QTest::newRow("not enough space for one archive") << "space";
    QTest::newRow("cancel during the third download") << "cancel";
    QTest::newRow("kill -9 during the download") << "kill download";
    QTest::newRow("kill -9 during placing") << "kill placing";
}

QByteArray FailedUpdate::OversizedArchive(const QString &prefix)
{
    QList<SampleZipEntry> entries;
    // At 0xFFFFFFF0 bytes each, 4096 entries claim about 16 TiB. The value stays below 0xFFFFFFFF,
    // which in ZIP refers the reader to a Zip64 field.
    for (int i = 0; i < 4096; ++i)
        entries.append({prefix + QStringLiteral("f%1").arg(i), QByteArray()});
    QByteArray zip = Archive(entries);
    if (zip.isEmpty())
        return zip;
    // Each central directory entry's uncompressed size becomes nearly 4 GiB.
    for (int at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4))
        zip.replace(at + 24, 4, QByteArray("\xf0\xff\xff\xff", 4));
    return zip;
}

QByteArray FailedUpdate::Archive(const QList<SampleZipEntry> &entries)
{
    // Removed with everything in it on return, so the archive is read into memory first.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    QString error;
    QFile file(path);
    if (!dir.isValid() || !WriteSampleZip(path, entries, &error) || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
