#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The folder an archive is extracted into, written without ever following a link: the
// extraction may run as root over folders that other users can write to. Folders are opened
// one component at a time; a path that passes through a link fails, whoever made the link; a
// link or file in the way of a file is replaced by the file. Paths are lists of components
// below the folder, already checked to be plain names (no "", "." or ".."), as CEntryName
// gives them: on Unix each reaches the disk as the bytes it stands for.
//
// One object is used by one thread at a time; threads each take their own copy.
class CExtractFolder
{
public:
    // A file being written: unnamed until Commit gives it its name.
    struct File
    {
        int dirFd = -1; // its folder: on Unix the folder object's own (see Create), on Windows a copy
        int fd = -1;
        uint createdMode = ~0u; // the permission bits it was made with, where known
        QByteArray name;
        QByteArray temp; // its name in the scratch folder, when it has one before Commit
    };

    // Opens the folder, creating it (and missing parents) first, and clears away what a killed
    // earlier extraction into it left unfinished.
    explicit CExtractFolder(const QString &path);
    CExtractFolder(const CExtractFolder &other);
    CExtractFolder &operator=(const CExtractFolder &) = delete;
    ~CExtractFolder();

    bool IsOpen() const { return rootFd >= 0; }
    // What went wrong in the last failed call, for the debug log.
    QString Error() const { return error; }

    // Makes the folder and its missing parents.
    bool MakeFolder(const QStringList &parts);
    // Sets the permission bits of a folder below this one that this object made; a folder that
    // was there before keeps its mode.
    bool SetFolderMode(const QStringList &parts, uint mode);

    // Starts a file in its folder (made when missing); Write fills it, Commit gives it its
    // mode and name, replacing what is there unless that is a folder; Discard drops it.
    // A file is committed or discarded before anything else but Write is asked of this object.
    // mode is the one Commit is expected to give, which saves setting it again where it can.
    bool Create(const QStringList &parts, File *file, uint mode = 0600);
    bool Write(File &file, const char *data, qint64 size);
    bool Commit(File &file, uint mode);
    void Discard(File &file);
    // Makes a link with the given target text, replacing a file or link of that name.
    bool MakeLink(const QStringList &parts, const QByteArray &target);

    // On Windows a file is written under a name of its own beside its final one and renamed
    // when complete; a later run removes those of a run that is gone, by this name alone.
    static QString UnfinishedName(qint64 processId, unsigned n)
    {
        return UnfinishedPrefix(processId) + QString::number(n);
    }
    static bool IsUnfinishedName(const QString &name, qint64 processId)
    {
        const QString prefix = UnfinishedPrefix(processId);
        if (!name.startsWith(prefix) || name.size() == prefix.size())
            return false;
        for (int i = prefix.size(); i < name.size(); ++i) {
            if (name.at(i) < QLatin1Char('0') || name.at(i) > QLatin1Char('9'))
                return false;
        }
        return true;
    }

private:
    static QString UnfinishedPrefix(qint64 processId)
    {
        return QStringLiteral(".lmsetup-") + QString::number(processId) + QLatin1Char('-');
    }
    // The folder of the given components, opened without following links; -1 on failure.
    // The descriptor belongs to the cache of open folders and stays valid until the next call.
    int OpenFolder(const QStringList &parts, int count);
    // `made` tells whether the folder was made by this call.
    int OpenChild(int parentFd, const QString &name, bool *made);
    void CloseChain(int keep);
    bool Fail(const QString &what, int err);
    // The folder where files get their names before they are moved into place, made on first
    // use and shared by the copies; -1 on failure.
    int ScratchFd();
    void SweepScratch();

    struct Scratch;

    int rootFd = -1;
    // The folders of the last path opened, one descriptor per component: entries of one
    // folder usually follow each other.
    QStringList chainNames;
    std::vector<int> chainFds;
    // The folders this object made, as "a/b" below the root.
    QSet<QString> madeFolders;
    // Whether the last file given its name took the place of another one.
    bool replacing = false;
    QString error;
    std::shared_ptr<Scratch> scratch;
};
