#include "installer/core/Rollback.h"
#include "installer/core/InstallLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QUrl>

namespace {

const QString ListName = QStringLiteral("items");
// What the run decided, written before it acts on it.
const QString DecisionName = QStringLiteral("decision");
// What packages place, written before each extraction: "placed-1", "placed-2", ...
const QString PlacedPrefix = QStringLiteral("placed-");
// A list is written in parts small enough for one administrator step's command line.
const int PlacedPartSize = 48 * 1024;

// Present as a file, folder or link (also a link whose target is gone). On Windows Qt takes
// a shortcut (".lnk") for a link by its name alone and follows it: only the folder's own
// listing tells whether the shortcut itself is there.
bool Present(const QString &path)
{
    const QFileInfo info(path);
    if (!info.fileName().endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive))
        return info.exists() || info.isSymLink();
    const QStringList names =
        QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return names.contains(info.fileName(), Qt::CaseInsensitive);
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
        if (name != ListName && name != DecisionName && name != DecisionName + QStringLiteral(".new") &&
            name != CRunMark::FileName() && !name.startsWith(PlacedPrefix))
            return false;
    }
    return true;
}

// Below one of `folders` (an empty list holds everything).
bool InsideAny(const QString &path, const QStringList &folders)
{
    if (folders.isEmpty())
        return true;
    for (const QString &folder : folders) {
        if (Inside(path, folder))
            return true;
    }
    return false;
}

QStringList InstallFoldersOf(const QString &installFolder)
{
    if (installFolder.isEmpty())
        return QStringList();
    QStringList folders{QDir::cleanPath(QFileInfo(installFolder).absoluteFilePath())};
    const QString canonical = QFileInfo(installFolder).canonicalFilePath();
    if (!canonical.isEmpty() && !folders.contains(canonical))
        folders << canonical;
    return folders;
}

// How a decision treats the items no application owns.
enum class SharedFate
{
    Back, // in place of what the run put there: nothing new was kept
    Fill, // only where the run left nothing
    Drop, // deleted: everything arrived
};

// What a gone run had decided; an application it does not keep goes back.
struct Decision
{
    bool known = false;
    QStringList keep;
    SharedFate shared = SharedFate::Back;
};

Decision ParseDecision(const QByteArray &text)
{
    Decision decision;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 2)
            continue;
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1]));
        if (fields[0] == "keep") {
            decision.keep << value;
        } else if (fields[0] == "shared") {
            decision.known = true;
            decision.shared = value == QLatin1String("drop")   ? SharedFate::Drop
                              : value == QLatin1String("fill") ? SharedFate::Fill
                                                               : SharedFate::Back;
        }
    }
    return decision;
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

void CRollback::Begin(const QString &brandKey, const QStringList &homeFolders, CRollbackOps *fileOps,
                      const QString &installFolder)
{
    Close();
    ops = fileOps;
    brand = brandKey;
    homes = homeFolders;
    installFolders = InstallFoldersOf(installFolder);
    items.clear();
    placed.clear();
    restoredApps.clear();
    decided = false;
    serial = 0;
    placedSerial = 0;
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

void CRollback::Placing(const QString &appKey, const QString &folder, const QStringList &paths)
{
    if (items.isEmpty() || paths.isEmpty())
        return;
    // Named as root's steps find it, through no link.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString at = canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
    Folder *rollbackFolder = RealFolder(at) ? FolderFor(at) : nullptr;
    if (!rollbackFolder) {
        qCDebug(lcInstall) << "what the package adds cannot be listed for" << at;
        return;
    }
    QByteArray part;
    bool listed = true;
    const auto write = [&] {
        if (!part.isEmpty())
            listed =
                Ops().WriteFile(
                    rollbackFolder->path + QLatin1Char('/') + PlacedPrefix + QString::number(++placedSerial), part) &&
                listed;
        part.clear();
    };
    for (const QString &path : paths) {
        const QString name = path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
        const bool added = !Present(at + QLatin1Char('/') + name);
        placed.append({appKey, at, path, added});
        part += QByteArray(added ? "new\t" : "over\t") + QUrl::toPercentEncoding(appKey) + '\t' +
                QUrl::toPercentEncoding(at, "/") + '\t' + QUrl::toPercentEncoding(path, "/") + '\n';
        if (part.size() >= PlacedPartSize)
            write();
    }
    write();
    if (!listed)
        qCWarning(lcInstall) << "cannot list what the package adds in" << rollbackFolder->path;
}

void CRollback::RemoveAdded(CRollbackOps &ops, const QList<Placed> &placed,
                            const std::function<bool(const QString &)> &back)
{
    // A path that a package which stays placed as well is that package's now.
    QSet<QString> staying;
    for (const Placed &entry : placed) {
        if (!back(entry.appKey))
            staying.insert(entry.folder + QLatin1Char('/') + entry.path);
    }
    QStringList folders;
    QHash<QString, QStringList> added;
    for (const Placed &entry : placed) {
        if (!entry.added || !back(entry.appKey) || staying.contains(entry.folder + QLatin1Char('/') + entry.path))
            continue;
        if (!folders.contains(entry.folder))
            folders << entry.folder;
        added[entry.folder] << entry.path;
    }
    for (const QString &folder : qAsConst(folders)) {
        qCDebug(lcInstall) << "removing" << added[folder].size() << "paths the failed packages added in" << folder;
        ops.RemoveAdded(folder, added[folder]);
    }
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
        bool program = false;
        for (const Item &item : qAsConst(items))
            program = program || (item.appKey == app && InInstallFolder(item.original));
        if (!completed(app) && program)
            restoredApps << app;
        else if (!completed(app))
            qCDebug(lcInstall) << "earlier" << app << "not kept: its program could not be set aside";
    }
    sharedBack = !restoredApps.isEmpty() || !completed(QString());
    // An application whose program could not be set aside is not kept new either.
    noneKept = true;
    for (const QString &app : qAsConst(apps))
        noneKept = noneKept && !completed(app);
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

bool CRollback::InInstallFolder(const QString &path) const
{
    return InsideAny(path, installFolders);
}

QByteArray CRollback::DecisionText() const
{
    QByteArray text = "shared\t";
    text += !sharedBack ? "drop" : noneKept ? "back" : "fill";
    text += '\n';
    QStringList seen;
    for (const Item &item : items) {
        if (item.appKey.isEmpty() || seen.contains(item.appKey))
            continue;
        seen << item.appKey;
        text +=
            (restoredApps.contains(item.appKey) ? "back\t" : "keep\t") + QUrl::toPercentEncoding(item.appKey) + '\n';
    }
    return text;
}

void CRollback::Apply()
{
    if (!decided)
        DecideAll();
    // Recorded first: a kill from here on leaves a folder whose recovery finishes this.
    const QByteArray decision = DecisionText();
    for (const Folder &folder : folders) {
        if (!Ops().WriteFile(folder.path + QLatin1Char('/') + DecisionName, decision))
            qCWarning(lcInstall) << "cannot record the rollback's decision in" << folder.path;
    }
    // What the packages of an application that goes back added is not part of its earlier
    // version.
    RemoveAdded(Ops(), placed, [this](const QString &appKey) {
        return appKey.isEmpty() ? sharedBack && noneKept : restoredApps.contains(appKey);
    });
    // An application goes back with its program or not at all: a launcher or entry put back
    // beside no program would lead nowhere.
    QStringList programBack;
    for (const Item &item : qAsConst(items)) {
        if (!item.appKey.isEmpty() && restoredApps.contains(item.appKey) && InInstallFolder(item.original) &&
            PutBack(Ops(), item, true))
            programBack << item.appKey;
    }
    for (const Item &item : qAsConst(items)) {
        if (!item.appKey.isEmpty() && restoredApps.contains(item.appKey) && InInstallFolder(item.original))
            continue;
        const bool back = item.appKey.isEmpty() ? sharedBack : programBack.contains(item.appKey);
        if (!back)
            Ops().Remove(item.stored);
        else
            PutBack(Ops(), item, !item.appKey.isEmpty() || noneKept);
    }
    for (const QString &app : QStringList(restoredApps)) {
        if (!programBack.contains(app)) {
            qCWarning(lcInstall) << "the earlier" << app << "could not be put back";
            restoredApps.removeAll(app);
        }
    }
    // Applied once: a later failure of the same run finds nothing more to put back.
    items.clear();
    placed.clear();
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

int CRollback::RecoverGone(const QString &brandKey, const QStringList &homes, CRollbackOps *fileOps,
                           const QString &installFolder)
{
    CRollbackOps own;
    CRollbackOps &ops = fileOps ? *fileOps : own;
    const QStringList ownFolders = InstallFoldersOf(installFolder);
    // Every gone folder of the brand is read before anything moves: an application's program
    // and its launcher may lie in different ones.
    struct Gone
    {
        QString folder;
        std::unique_ptr<CRunMark> mark;
        QList<Item> items;
        Decision decision;
        QList<Placed> placed;
    };
    std::list<Gone> gone;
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
            auto mark = std::make_unique<CRunMark>();
            if (!mark->Hold(folder))
                continue;
            // The folder's own files, as its owner wrote them.
            const auto ownFile = [&](const QString &name, QByteArray *content) {
                QFile file(folder + QLatin1Char('/') + name);
                if (QFileInfo(file.fileName()).isSymLink() || !CRollbackOps::OwnedAsHome(file.fileName(), home) ||
                    !file.open(QIODevice::ReadOnly))
                    return false;
                *content = file.readAll();
                return true;
            };
            QByteArray list;
            QByteArray decided;
            if (!ownFile(ListName, &list))
                continue;
            // No decision (or one not as its owner wrote it): everything goes back.
            ownFile(DecisionName, &decided);
            Gone entry{folder, std::move(mark), {}, ParseDecision(decided), {}};
            const QList<QByteArray> lines = list.split('\n');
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
                entry.items.append({original, folder + QLatin1Char('/') + stored,
                                    QString::fromUtf8(QByteArray::fromPercentEncoding(fields[0]))});
            }
            const QStringList parts =
                QDir(folder).entryList({PlacedPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
            for (const QString &name : parts) {
                QByteArray text;
                if (!ownFile(name, &text))
                    continue;
                for (const QByteArray &line : text.split('\n')) {
                    const QList<QByteArray> fields = line.split('\t');
                    if (fields.size() != 4 || (fields[0] != "new" && fields[0] != "over"))
                        continue;
                    const QString at = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2]));
                    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[3]));
                    // Only below the brand's install folder in the folder's own home, and only
                    // what stays below it.
                    if (!QDir::isAbsolutePath(at) || QDir::cleanPath(at) != at ||
                        !Inside(at + QLatin1Char('/'), home) || !InsideAny(at + QLatin1Char('/'), ownFolders) ||
                        path.isEmpty() || path.startsWith(QLatin1Char('/')) ||
                        QDir::cleanPath(at + QLatin1Char('/') + path) +
                                (path.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString()) !=
                            at + QLatin1Char('/') + path)
                        continue;
                    entry.placed.append(
                        {QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1])), at, path, fields[0] == "new"});
                }
            }
            gone.push_back(std::move(entry));
        }
    }
    QStringList withProgram;
    for (const Gone &entry : gone) {
        for (const Item &item : entry.items) {
            if (!item.appKey.isEmpty() && InsideAny(item.original, ownFolders))
                withProgram << item.appKey;
        }
    }
    // What the packages of an application that goes back added goes first.
    for (const Gone &entry : gone) {
        const Decision &decision = entry.decision;
        RemoveAdded(ops, entry.placed, [&](const QString &appKey) {
            if (!appKey.isEmpty())
                return withProgram.contains(appKey) && !(decision.known && decision.keep.contains(appKey));
            return !decision.known || decision.shared == SharedFate::Back;
        });
    }
    int recovered = 0;
    for (Gone &entry : gone) {
        const Decision &decision = entry.decision;
        for (const Item &item : qAsConst(entry.items)) {
            // The brand's own folder is put back as it was; what other editions share only
            // where nothing has replaced it.
            const bool own = InsideAny(item.original, ownFolders);
            bool back = true;
            bool replace = own;
            if (!item.appKey.isEmpty()) {
                back = withProgram.contains(item.appKey) && !(decision.known && decision.keep.contains(item.appKey));
            } else if (decision.known) {
                back = decision.shared != SharedFate::Drop;
                replace = own && decision.shared == SharedFate::Back;
            }
            if (back)
                PutBack(ops, item, replace);
            else
                ops.Remove(item.stored);
        }
        if (Drained(entry.folder)) {
            // Let go first: Windows deletes no file that is still open.
            entry.mark->Release();
            ops.Remove(entry.folder);
        }
        qCDebug(lcInstall) << "earlier install put back from" << entry.folder
                           << (decision.known ? "finishing its run's decision" : "");
        ++recovered;
    }
    return recovered;
}
