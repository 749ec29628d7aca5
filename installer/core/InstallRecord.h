#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What the packages of an install placed in its install folder: for each package the files and
// folders it brought, as paths below the folder ('/' separators, a folder's with a final '/').
// The record lives in the folder itself (FileName). The clean-up of an earlier install and the
// uninstall delete only what it lists, so a folder the user chose, whatever else it holds, loses
// nothing of the user's; and what a failed package added can be told from what was there.
//
// A listed path is only ever taken as a path below the folder the record is used with: one that
// is absolute or climbs out ("..") is dropped when read, and nothing is removed through a link
// or junction on the way, so a record that someone else edited reaches nothing outside the
// folder.
class CInstallRecord
{
public:
    // The record's file in the install folder.
    static QString FileName();

    // Reads the record of `folder` (a local path). False, with nothing listed, when it has none
    // (an install of an older version) or it cannot be read.
    bool Load(const QString &folder);
    // Writes the record into `folder`, listing only what still stands there; a record left
    // empty is deleted instead. The earlier record is replaced whole or not at all.
    bool Save(const QString &folder) const;

    // `package` placed `path` (relative; a folder's ends with '/'). Kept with what the package
    // placed before: an earlier version's files that a failed update puts back stay listed.
    void Add(const QString &package, const QString &path);
    void Add(const QString &package, const QStringList &paths);
    // The files and folders that the archive's entries land on below the folder they are
    // extracted into, with the folders on the way, named as the extractor names them.
    static QStringList ArchivePaths(const QString &zipPath);

    bool IsEmpty() const { return packages.isEmpty(); }
    // Every listed path, each once: files and folders.
    QStringList Paths() const;
    bool Lists(const QString &path) const;

    // Deletes below `folder` each listed file that `taken` accepts. Nothing is deleted through
    // a link or junction; a link that stands where a listed file stood is deleted itself.
    void RemoveListedFiles(const QString &folder, const std::function<bool(const QString &path)> &taken) const;
    // Deletes each listed folder below `folder` that is empty, deepest first.
    void RemoveEmptyListedFolders(const QString &folder) const;
    // Whether `path` (relative to `folder`) is reached from `folder` through no link or
    // junction, so that what stands there really lies in the folder.
    static bool ReachedDirectly(const QString &folder, const QString &path);

private:
    struct Package
    {
        QString name;
        QStringList paths;
    };
    // The path in the form it is kept in; empty for one that does not stay below the folder.
    static QString Clean(const QString &path);

    QList<Package> packages;
};
