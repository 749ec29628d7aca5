#pragma once

#include <QByteArray>
#include <QString>

// The file operations of a rollback, in this process: for what the user's own run removes.
// Where root removes, a subclass does the same through the administrator's commands.
class CRollbackOps
{
public:
    virtual ~CRollbackOps();

    // A fresh folder in `home` whose name starts with `prefix`, writable by its owner alone,
    // holding an empty run mark file; empty when none can be made.
    virtual QString MakeFolder(const QString &home, const QString &prefix);
    // Appends `line` to the list `list`, then renames `from` to `to`; false when either fails.
    // The line is written first, so a run killed in between leaves a line without its item.
    virtual bool RecordAndMove(const QString &list, const QByteArray &line, const QString &from, const QString &to);
    // Replaces the file `path` in a rollback folder by one holding `content`, whole or not at
    // all (written beside it, then renamed over it).
    virtual bool WriteFile(const QString &path, const QByteArray &content);
    // A rename on one file system, never a copy; a link moves as the link. `to` does not
    // exist yet (what stands there is replaced on some systems, kept on others).
    virtual bool Move(const QString &from, const QString &to);
    // Removes a file, a link (never what it names) or a whole folder.
    virtual void Remove(const QString &path);
    // Removes below `folder` the files and links at `paths` (relative), then the folders among
    // them (with a final '/') that are empty, deepest first; nothing through a link on the way,
    // no folder that stands where a file was.
    virtual void RemoveAdded(const QString &folder, const QStringList &paths);
    // Makes the folder and its missing parents.
    virtual bool MakePath(const QString &folder);
    // The owner of the item itself (of a link, the link's).
    virtual uint OwnerOf(const QString &path);

    // What a later run takes for a killed run's folder or list must be as MakeFolder left it:
    // `path` has the owner of `home`, the folder it lies in...
    static bool OwnedAsHome(const QString &path, const QString &home);
    // ...and the folder lets nobody else write in it.
    static bool OpenToOthers(const QString &folder);
};
