/*
 * Compares the bytes an install will write with the free space of the file systems they land on.
 * Shortage resolves each folder to an existing one, asks the given VolumeOf for its volume and
 * adds up the needs per volume key; ArchiveFits feeds it a single need taken from UnpackedSize.
 * Whatever cannot be measured counts as fitting, so only a proven shortage yields text. No state
 * is kept between calls.
 */
#include "installer/core/SpaceCheck.h"

#include "installer/core/InstallLogging.h"
#include "net/JobProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStorageInfo>
#include <QStringList>

#include <limits>

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

QString CSpaceCheck::ExistingFolder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    for (;;) {
        if (QFileInfo(folder).isDir())
            return folder;
        const QString parent = QFileInfo(folder).path();
        // At a root the parent is the path itself; without this stop, a root that is no directory
        // would loop forever.
        if (parent == folder)
            return QString();
        folder = parent;
    }
}

CSpaceCheck::Volume CSpaceCheck::StorageVolume(const QString &existingFolder)
{
    Volume volume;
    const QStorageInfo storage(existingFolder);
    if (!storage.isValid() || !storage.isReady())
        return volume;
    volume.key = storage.rootPath() + QLatin1Char('|') + QString::fromLocal8Bit(storage.device());
    volume.available = storage.bytesAvailable();
    return volume;
}

// Needs are summed before comparing: 3 GB and 2 GB on one volume with 4 GB free each fit alone,
// but together are reported as short.
QString CSpaceCheck::Shortage(const QList<Need> &needs, const VolumeOf &volumeOf, Reader reader)
{
    struct Sum
    {
        qint64 bytes = 0;
        qint64 available = -1;
        QStringList folders;
    };
    QMap<QString, Sum> sums;
    // QMap sorts by key, so this list keeps the sentences in the order the volumes first appear in
    // needs.
    QStringList order;
    for (const Need &need : needs) {
        // Also keeps a -1 from UnpackedSize from lowering a volume's sum.
        if (need.bytes <= 0)
            continue;
        const QString existing = ExistingFolder(need.folder);
        const Volume volume = existing.isEmpty() ? Volume() : volumeOf(existing);
        // A file system that cannot be asked is not judged: the install goes on as before.
        if (volume.key.isEmpty() || volume.available < 0) {
            qCDebug(lcInstall) << "free space unknown for" << need.folder;
            continue;
        }
        if (!sums.contains(volume.key))
            order.append(volume.key);
        Sum &sum = sums[volume.key];
        sum.bytes += need.bytes;
        sum.available = volume.available;
        if (!sum.folders.contains(need.folder))
            sum.folders.append(need.folder);
    }
    QStringList sentences;
    for (const QString &key : qAsConst(order)) {
        const Sum &sum = sums[key];
        qCDebug(lcInstall) << "space needed" << sum.bytes << "available" << sum.available << "for" << sum.folders;
        if (sum.bytes <= sum.available)
            continue;
        QString folders = sum.folders.value(0);
        for (int i = 1; i < sum.folders.size(); ++i)
            folders = TrFor(reader, 932, "%1 and %2").arg(folders, sum.folders.at(i));
        sentences.append(TrFor(reader, 931, "Not enough free disk space: %1 needed for %2, %3 free.")
                             .arg(CJobProgress::BytesText(sum.bytes, reader), folders,
                                  CJobProgress::BytesText(sum.available, reader)));
    }
    return sentences.join(QLatin1Char('\n'));
}

qint64 CSpaceCheck::UnpackedSize(const QString &zipPath)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return -1;
    const QList<QuaZipFileInfo64> entries = zip.getFileInfoList64();
    // A failed listing could otherwise pass for an archive that needs 0 bytes.
    if (zip.getZipError() != 0)
        return -1;
    // A directory may claim any size; past what a disk can hold the sum stops growing.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max());
    quint64 total = 0;
    // Comparing with limit - total avoids overflow, as total never exceeds limit: at limit - 10,
    // an entry of 9 gives limit - 1, one of 10 or more gives limit.
    for (const QuaZipFileInfo64 &entry : entries)
        total = entry.uncompressedSize >= limit - total ? limit : total + entry.uncompressedSize;
    zip.close();
    return qint64(total);
}

bool CSpaceCheck::ArchiveFits(const QString &zipPath, const QString &folder, const VolumeOf &volumeOf)
{
    const qint64 unpacked = UnpackedSize(zipPath);
    if (unpacked < 0)
        return true; // unreadable: the extraction itself fails and says so
    // An archive that unpacks to 0 bytes, or a volume with unknown free space, gives empty text
    // and so fits.
    const QString text = Shortage({{folder, unpacked}}, volumeOf, Reader::Script);
    if (text.isEmpty())
        return true;
    qCDebug(lcInstall).noquote() << QFileInfo(zipPath).fileName() << "not extracted:" << text;
    return false;
}
