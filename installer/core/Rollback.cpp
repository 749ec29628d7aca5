#include "installer/core/Rollback.h"
#include "installer/core/InstallLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

namespace {

const QString ListName = QStringLiteral("items");

// Present as a file, folder or link (also a link whose target is gone).
bool Present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// `path` lies below `folder`.
bool Inside(const QString &path, const QString &folder)
{
    const QString root = QDir::cleanPath(folder);
    return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// A folder that is itself no link.
bool RealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

QString VolumeOf(const QString &folder)
{
    return QStorageInfo(folder).rootPath();
}

// One line of the list: the application, the stored name and the original path, each
// percent-encoded so that tabs and line breaks in names stay inside their field.
QByteArray ListLine(const QString &appKey, const QString &stored, const QString &original)
{
    return QUrl::toPercentEncoding(appKey) + '\t' + QUrl::toPercentEncoding(stored) + '\t' +
           QUrl::toPercentEncoding(original, "/") + '\n';
}

// A folder that holds nothing but its mark and its list has nothing left to put back.
bool Drained(const QString &folder)
{
    const QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : left) {
        if (name != ListName && name != CRunMark::FileName())
            return false;
    }
    return true;
}

} // namespace

CRollback::~CRollback()
{
    Close();
}

QString CRollback::FolderPrefix(const QString &brandKey)
{
    return QStringLiteral(".lmsetup-rollback-") + brandKey + QLatin1Char('-');
}

void CRollback::Begin(const QString &brandKey, const QStringList &homeFolders, CRollbackOps *fileOps)
{
    Close();
    ops = fileOps;
    brand = brandKey;
    homes = homeFolders;
    items.clear();
    restoredApps.clear();
    decided = false;
    serial = 0;
}

CRollback::Folder *CRollback::FolderFor(const QString &parent)
{
    const QString volume = VolumeOf(parent);
    for (Folder &folder : folders) {
        if (folder.volume == volume && Inside(parent + QLatin1Char('/'), QFileInfo(folder.path).path()))
            return &folder;
    }
    for (const QString &home : qAsConst(homes)) {
        // Within the home that holds it, so that a rollback folder never names a place
        // outside its own home.
        if (!RealFolder(home) || VolumeOf(home) != volume || !Inside(parent + QLatin1Char('/'), home))
            continue;
        const QString made = Ops().MakeFolder(home, FolderPrefix(brand));
        if (made.isEmpty())
            continue;
        auto mark = std::make_unique<CRunMark>();
        if (!mark->Hold(made)) {
            Ops().Remove(made);
            continue;
        }
        folders.push_back({made, volume, std::move(mark)});
        qCDebug(lcInstall) << "rollback folder" << made;
        return &folders.back();
    }
    return nullptr;
}

bool CRollback::SetAside(const QString &path, const QString &appKey)
{
    const QFileInfo info(path);
    if (!Present(path))
        return false;
    const QString parent = info.absolutePath();
    if (!RealFolder(parent)) {
        qCDebug(lcInstall) << "not set aside, its folder is a link:" << path;
        return false;
    }
    Folder *folder = FolderFor(parent);
    if (!folder) {
        qCDebug(lcInstall) << "no rollback folder on the file system of" << path;
        return false;
    }
    // What someone else put in a shared folder is not the earlier install's.
    if (Ops().OwnerOf(info.absoluteFilePath()) != QFileInfo(folder->path).ownerId()) {
        qCDebug(lcInstall) << "not set aside, another user's:" << path;
        return false;
    }
    const QString stored = QString::number(++serial);
    const QString storedPath = folder->path + QLatin1Char('/') + stored;
    if (!Ops().RecordAndMove(folder->path + QLatin1Char('/') + ListName,
                             ListLine(appKey, stored, info.absoluteFilePath()), info.absoluteFilePath(), storedPath)) {
        qCDebug(lcInstall) << "cannot set aside" << path;
        return false;
    }
    items.append({info.absoluteFilePath(), storedPath, appKey});
    return true;
}

bool CRollback::PutBack(CRollbackOps &ops, const Item &item, bool replace)
{
    if (!Present(item.stored))
        return false;
    const QString parent = QFileInfo(item.original).absolutePath();
    if (!QFileInfo(parent).exists())
        ops.MakePath(parent);
    if (!RealFolder(parent)) {
        qCDebug(lcInstall) << "not put back, its folder is a link:" << item.original;
        return false;
    }
    if (Present(item.original)) {
        if (!replace) {
            ops.Remove(item.stored);
            return false;
        }
        ops.Remove(item.original);
    }
    if (!ops.Move(item.stored, item.original)) {
        qCDebug(lcInstall) << "cannot put back" << item.original;
        return false;
    }
    return true;
}

QStringList CRollback::Decide(const std::function<bool(const QString &)> &completed)
{
    QStringList apps;
    for (const Item &item : qAsConst(items)) {
        if (!item.appKey.isEmpty() && !apps.contains(item.appKey))
            apps << item.appKey;
    }
    restoredApps.clear();
    for (const QString &app : qAsConst(apps)) {
        if (!completed(app))
            restoredApps << app;
    }
    sharedBack = !restoredApps.isEmpty() || !completed(QString());
    noneKept = restoredApps.size() == apps.size();
    decided = true;
    return restoredApps;
}

QStringList CRollback::DecideAll()
{
    return Decide([](const QString &) { return false; });
}

bool CRollback::Returning(const QString &original) const
{
    const QString path = QFileInfo(original).absoluteFilePath();
    for (const Item &item : items) {
        if (item.original == path)
            return decided && (item.appKey.isEmpty() ? sharedBack && noneKept : restoredApps.contains(item.appKey));
    }
    return false;
}

void CRollback::Apply()
{
    if (!decided)
        DecideAll();
    for (const Item &item : qAsConst(items)) {
        const bool back = item.appKey.isEmpty() ? sharedBack : restoredApps.contains(item.appKey);
        if (!back)
            Ops().Remove(item.stored);
        else
            PutBack(Ops(), item, !item.appKey.isEmpty() || noneKept);
    }
    // Applied once: a later failure of the same run finds nothing more to put back.
    items.clear();
    decided = false;
    Close();
}

QStringList CRollback::Settle(const std::function<bool(const QString &)> &completed)
{
    const QStringList back = Decide(completed);
    Apply();
    return back;
}

QStringList CRollback::RestoreAll()
{
    const QStringList back = DecideAll();
    Apply();
    return back;
}

void CRollback::Close()
{
    for (Folder &folder : folders) {
        // Whatever could not be put back stays for the next run to try again. The mark is let go
        // first: Windows deletes no file that is still open. A drained folder holds nothing a
        // recovery could put back, and none runs without the install lock this run holds.
        const bool drained = Drained(folder.path);
        folder.mark->Release();
        if (drained)
            Ops().Remove(folder.path);
    }
    folders.clear();
}

int CRollback::RecoverGone(const QString &brandKey, const QStringList &homes, CRollbackOps *fileOps)
{
    CRollbackOps own;
    CRollbackOps &ops = fileOps ? *fileOps : own;
    int recovered = 0;
    for (const QString &home : homes) {
        if (!RealFolder(home))
            continue;
        const QFileInfoList found = QDir(home).entryInfoList({FolderPrefix(brandKey) + QLatin1Char('*')},
                                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : found) {
            const QString folder = info.absoluteFilePath();
            // Only a private folder of the home's owner, as Begin makes it, whose run has ended.
            if (info.isSymLink() || !CRollbackOps::OwnedAsHome(folder, home) || CRollbackOps::OpenToOthers(folder))
                continue;
            if (CRunMark::Of(folder) != CRunMark::Owner::Gone)
                continue;
            CRunMark mark;
            if (!mark.Hold(folder))
                continue;
            QFile list(folder + QLatin1Char('/') + ListName);
            const QFileInfo listInfo(list.fileName());
            if (listInfo.isSymLink() || !CRollbackOps::OwnedAsHome(list.fileName(), home) ||
                !list.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = list.readAll().split('\n');
            list.close();
            for (const QByteArray &line : lines) {
                const QList<QByteArray> fields = line.split('\t');
                if (fields.size() != 3)
                    continue;
                const QString stored = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1]));
                const QString original = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2]));
                // Stored names are plain numbers inside the folder; originals absolute paths.
                bool number = false;
                stored.toUInt(&number);
                // Nothing is put outside the folder's own home, whatever its list says.
                if (!number || !QDir::isAbsolutePath(original) || QDir::cleanPath(original) != original ||
                    !Inside(original, home))
                    continue;
                const Item item{original, folder + QLatin1Char('/') + stored,
                                QString::fromUtf8(QByteArray::fromPercentEncoding(fields[0]))};
                PutBack(ops, item, true);
            }
            if (Drained(folder)) {
                // Let go first: Windows deletes no file that is still open.
                mark.Release();
                ops.Remove(folder);
            }
            qCDebug(lcInstall) << "earlier install put back from" << folder;
            ++recovered;
        }
    }
    return recovered;
}
