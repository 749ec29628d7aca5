#pragma once

#include "installer/core/RollbackOps.h"
#include "installer/core/extract/RunMark.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>

// An update's clean-up moves the earlier install aside instead of deleting it, so that an
// update that does not arrive leaves the earlier one in place. Each run keeps one rollback
// folder per file system it moves from, made in the first of its homes on that file system;
// a list in the folder says where each item came from and which application it belongs to,
// written before the item moves, so a killed run's folder can be put back by the next run.
class CRollback
{
public:
    struct Item
    {
        QString original; // where it stood
        QString stored;   // where it lies now
        QString appKey;   // the application it belongs to; empty: shared by several
    };

    CRollback() = default;
    ~CRollback();
    CRollback(const CRollback &) = delete;
    CRollback &operator=(const CRollback &) = delete;

    // Starts a run's set-aside for brand `brandKey`; `homes` are the folders where a rollback
    // folder may be made, in order of preference: an item goes to the first that holds it
    // and lies on its file system, and only items below it go back from there; `ops` does
    // the file work (this process's own when null) and must outlive the run. `installFolder`
    // is the brand's own install folder: an application goes back only with what it had there
    // (its program), and what lies outside it may be shared with other editions; empty, every
    // application counts as having its program aside. Clears what an earlier run of this
    // object held.
    void Begin(const QString &brandKey, const QStringList &homes, CRollbackOps *ops = nullptr,
               const QString &installFolder = QString());
    // Moves the file, link or folder at `path` aside for `appKey`. False (and nothing moved)
    // when nothing stands there, its folder is reached through a link, the item belongs to
    // another user, or no rollback folder on its file system can be made.
    bool SetAside(const QString &path, const QString &appKey);

    // Before a package of `appKey` (empty: shared) is extracted into `folder`: `paths` are what
    // its archive places there (relative, a folder's with a final '/'). Those not there yet are
    // what the package adds, which go before its application's earlier version is put back;
    // they are listed in the rollback folder first, so the recovery of a killed run knows them.
    // Nothing is listed when nothing was set aside (there is nothing to put back).
    void Placing(const QString &appKey, const QString &folder, const QStringList &paths);

    // The end of an install, decided first and applied after the platform's finish steps.
    // Each application that `completed` says arrived has its items deleted; every other
    // one's are put back where they were (replacing what this run put there), if its program
    // was set aside: one whose program could not be (its folder's own file system) is not
    // there to keep, and what else of it was set aside goes instead of leading to nothing.
    // Shared items
    // go back when any application does, or a shared package did not arrive: in place of
    // this run's when no application was kept new, otherwise only where this run left
    // nothing, so the applications that arrived keep what they came with. Returns the
    // applications that go back, in the order they were set aside.
    QStringList Decide(const std::function<bool(const QString &)> &completed);
    // Everything goes back (a cancelled or failed install).
    QStringList DecideAll();
    // Records what was decided in each of the run's folders, so that a kill half-way leaves
    // the rest of it to the next run; then does it and clears the folders. An application
    // whose program cannot be put back is no longer restored.
    void Apply();
    QStringList Settle(const std::function<bool(const QString &)> &completed);
    QStringList RestoreAll();

    // The application's items go back.
    bool Restored(const QString &appKey) const { return restoredApps.contains(appKey); }
    // The item that stood at `original` goes back in place of whatever stands there now.
    bool Returning(const QString &original) const;
    // Nothing set aside that is not settled yet.
    bool Empty() const { return items.isEmpty(); }

    // Puts back what killed runs of brand `brandKey` left in `homes`: every rollback folder
    // of that brand whose run is gone, as its owner made it. A run that had decided finishes
    // its decision (what it kept new stays, the rest goes back); one that had not puts
    // everything back. What lay outside `installFolder` (launcher links, desktop entries,
    // libraries: shared with other editions) goes back only where nothing has taken its
    // place since, and nothing of an application whose program was not set aside goes back.
    // Folders of a live run, of another brand or not made as this code makes them are left
    // alone. Returns how many were restored.
    static int RecoverGone(const QString &brandKey, const QStringList &homes, CRollbackOps *ops = nullptr,
                           const QString &installFolder = QString());
    // The start of a rollback folder's name for a brand.
    static QString FolderPrefix(const QString &brandKey);

private:
    // A path a package places; `added` when nothing stood there before it.
    struct Placed
    {
        QString appKey;
        QString folder;
        QString path; // relative to folder
        bool added = false;
    };
    // Removes what packages added whose application `back` says goes back, except what a
    // package that stays placed too.
    static void RemoveAdded(CRollbackOps &ops, const QList<Placed> &placed,
                            const std::function<bool(const QString &appKey)> &back);
    struct Folder
    {
        QString path;
        QString volume;
        std::unique_ptr<CRunMark> mark;
    };
    Folder *FolderFor(const QString &parent);
    void Close();
    // Puts one item back; with `replace` false it goes only where nothing stands now.
    static bool PutBack(CRollbackOps &ops, const Item &item, bool replace);
    // The decision as the folders record it.
    QByteArray DecisionText() const;
    bool InInstallFolder(const QString &path) const;
    CRollbackOps &Ops() { return ops ? *ops : ownOps; }

    CRollbackOps ownOps;
    CRollbackOps *ops = nullptr;
    QString brand;
    QStringList homes;
    // The install folder as given and with its links resolved.
    QStringList installFolders;
    std::list<Folder> folders;
    QList<Item> items;
    QList<Placed> placed;
    QStringList restoredApps;
    bool decided = false;
    bool sharedBack = false;
    bool noneKept = false;
    int serial = 0;
    int placedSerial = 0;
};
