#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// What one install put into its folder: the entries of the archives it extracted there and
// the folders that hold them, as paths relative to the folder. Permissions are opened on
// these only, never on files another program keeps in the same folder.
class CInstallManifest
{
public:
    // Adds every entry of the archive, read as the extractor reads names. False when the
    // archive cannot be read (nothing is added then).
    bool AddArchive(const QString &zipPath);
    // Adds one relative path and its folders; names that would leave the folder are ignored.
    void Add(const QString &relativePath);
    void Add(const CInstallManifest &other);
    // Drops the folders that already exist in `dir` and are not in `made` (what this install
    // put there before): a folder that was there before the install keeps its owner and mode.
    void DropExistingFolders(const QString &dir, const CInstallManifest &made);
    void Clear();
    bool Contains(const QString &relativePath) const;
    int Size() const;
    // One "./path" a line, sorted, as `find .` names them. A name holding a line break cannot
    // stand on a line and is left out, so it is never opened.
    QByteArray ListText() const;
    // Writes ListText() to `path`; false when it cannot be written.
    bool Write(const QString &path) const;

private:
    QSet<QString> entries;
};
