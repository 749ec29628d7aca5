#include "installer/core/extract/EntryName.h"
#include "installer/core/extract/ExtractFolder.h"
#include "installer/core/extract/RunMark.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Unnamed files where the system has them (Linux); elsewhere, and in the build that tests the
// path those systems take, files are written under a name in the scratch folder.
#if defined(__linux__) && defined(O_TMPFILE) && defined(AT_EMPTY_PATH) && !defined(LMSETUP_NAMED_TEMPORARY_FILES)
#define LMSETUP_UNNAMED_FILES 1
#else
#define LMSETUP_UNNAMED_FILES 0
#endif

namespace {

constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The scratch folders of extractions into one folder are named so.
const QByteArray ScratchPrefix = QByteArrayLiteral(".lmsetup-part-");

// Names reach the disk as the archive's own bytes (valid UTF-8 names as UTF-8), whatever the
// locale of the (possibly sudo-reduced) environment says.
QByteArray DiskName(const QString &name)
{
    return CEntryName::ToBytes(name);
}

constexpr mode_t UnknownUmask = mode_t(~0u);

// Read without umask(2), which would change it for every thread for a moment. Only Linux
// tells it so; elsewhere a file's mode is set when it is complete.
mode_t ProcessUmask()
{
#if defined(Q_OS_LINUX)
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return UnknownUmask;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Umask:"))
            continue;
        bool ok = false;
        const uint bits = line.mid(6).trimmed().toUInt(&ok, 8);
        return ok ? mode_t(bits) : UnknownUmask;
    }
#endif
    return UnknownUmask;
}

QByteArray TempName()
{
    static std::atomic<unsigned> counter{0};
    return "t" + QByteArray::number(counter++);
}

int CloseKeepErrno(int fd)
{
    const int saved = errno;
    const int r = ::close(fd);
    errno = saved;
    return r;
}

#if LMSETUP_UNNAMED_FILES
// Gives an unnamed file a name without replacing anything; errno tells why it did not.
bool LinkUnnamed(int fd, int dirFd, const QByteArray &name)
{
    if (::linkat(fd, "", dirFd, name.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Without the capability AT_EMPTY_PATH asks for, the descriptor's entry in /proc does it.
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, proc.constData(), dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}
#endif

// The names in an open folder, without "." and "..".
QList<QByteArray> FolderNames(int folderFd)
{
    QList<QByteArray> names;
    const int fd = ::openat(folderFd, ".", DirFlags);
    if (fd < 0)
        return names;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent *d = ::readdir(dir)) {
        const QByteArray n(d->d_name);
        if (n != "." && n != "..")
            names << n;
    }
    ::closedir(dir);
    return names;
}

// Empties a scratch folder of a run that is gone (its files and links, nothing deeper) and
// removes it.
void RemoveScratch(int rootFd, const QByteArray &name)
{
    const int fd = ::openat(rootFd, name.constData(), DirFlags);
    if (fd < 0)
        return;
    const QList<QByteArray> names = FolderNames(fd);
    for (const QByteArray &n : names)
        ::unlinkat(fd, n.constData(), 0);
    ::close(fd);
    ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR);
}

} // namespace

// Where files wait for their names: one folder of the run inside the extraction folder, so a
// killed run's leftovers lie in one place, marked as the run's own while it lives.
struct CExtractFolder::Scratch
{
    std::mutex lock;
    int rootFd = -1;
    QString rootPath;
    QByteArray name;
    int fd = -1;
    CRunMark mark;
    // The process's, as the extraction began.
    mode_t umask = UnknownUmask;

    ~Scratch()
    {
        if (fd >= 0) {
            ::unlinkat(fd, QFile::encodeName(CRunMark::FileName()).constData(), 0);
            ::close(fd);
            ::unlinkat(rootFd, name.constData(), AT_REMOVEDIR);
        }
        if (rootFd >= 0)
            ::close(rootFd);
    }
};

CExtractFolder::CExtractFolder(const QString &path)
    : scratch(std::make_shared<Scratch>())
{
    QDir().mkpath(path);
    // The path is the caller's, checked before; the folder is opened once, and everything is
    // written relative to that descriptor. A link put in the folder's place since the check,
    // or a folder of another user's (not root's, this process's or sudo's user's), is not taken.
    QByteArray name = QFile::encodeName(path);
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    rootFd = ::open(name.constData(), DirFlags);
    if (rootFd < 0) {
        Fail(QStringLiteral("cannot open %1").arg(path), errno);
        return;
    }
    // Root works through sudo for a user whose folder it may be.
    bool sudoUserKnown = false;
    const uint sudoUser = qEnvironmentVariableIntValue("SUDO_UID", &sudoUserKnown);
    struct stat st;
    if (::fstat(rootFd, &st) != 0 ||
        (st.st_uid != 0 && st.st_uid != ::geteuid() && !(sudoUserKnown && st.st_uid == sudoUser))) {
        Fail(QStringLiteral("%1 belongs to another user").arg(path), EPERM);
        ::close(rootFd);
        rootFd = -1;
        return;
    }
    scratch->rootFd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    scratch->rootPath = path;
    scratch->umask = ProcessUmask();
    SweepScratch();
}

CExtractFolder::CExtractFolder(const CExtractFolder &other)
    : rootFd(other.rootFd >= 0 ? ::fcntl(other.rootFd, F_DUPFD_CLOEXEC, 0) : -1)
    , scratch(other.scratch)
{
}

void CExtractFolder::SweepScratch()
{
    QList<QByteArray> stale;
    const QList<QByteArray> names = FolderNames(rootFd);
    for (const QByteArray &n : names) {
        if (!n.startsWith(ScratchPrefix))
            continue;
        // Only real folders of this user's own, never through a link.
        struct stat st;
        if (::fstatat(rootFd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (CRunMark::Of(scratch->rootPath + QLatin1Char('/') + QFile::decodeName(n)) == CRunMark::Owner::Gone)
            stale << n;
    }
    for (const QByteArray &n : qAsConst(stale))
        RemoveScratch(rootFd, n);
}

int CExtractFolder::ScratchFd()
{
    if (!scratch || scratch->rootFd < 0) {
        Fail(QStringLiteral("no scratch folder"), EBADF);
        return -1;
    }
    std::lock_guard<std::mutex> guard(scratch->lock);
    if (scratch->fd >= 0)
        return scratch->fd;
    for (int round = 0; round < 8; ++round) {
        const QByteArray name = ScratchPrefix + QByteArray::number(qint64(::getpid())) + '-' +
                                QByteArray::number(QRandomGenerator::global()->generate(), 16);
        if (::mkdirat(scratch->rootFd, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            Fail(QStringLiteral("cannot make a scratch folder"), errno);
            return -1;
        }
        const int fd = ::openat(scratch->rootFd, name.constData(), DirFlags);
        // Marked before anything is put in it: a folder without a mark is never swept.
        if (fd < 0 || !scratch->mark.Hold(scratch->rootPath + QLatin1Char('/') + QFile::decodeName(name))) {
            const int err = errno;
            if (fd >= 0)
                ::close(fd);
            ::unlinkat(scratch->rootFd, QByteArray(name + '/' + QFile::encodeName(CRunMark::FileName())).constData(),
                       0);
            ::unlinkat(scratch->rootFd, name.constData(), AT_REMOVEDIR);
            Fail(QStringLiteral("cannot mark a scratch folder"), err);
            return -1;
        }
        scratch->name = name;
        scratch->fd = fd;
        return fd;
    }
    Fail(QStringLiteral("cannot make a scratch folder"), EEXIST);
    return -1;
}

CExtractFolder::~CExtractFolder()
{
    CloseChain(0);
    if (rootFd >= 0)
        ::close(rootFd);
}

bool CExtractFolder::Fail(const QString &what, int err)
{
    error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    return false;
}

void CExtractFolder::CloseChain(int keep)
{
    while (int(chainFds.size()) > keep) {
        ::close(chainFds.back());
        chainFds.pop_back();
        chainNames.removeLast();
    }
}

int CExtractFolder::OpenChild(int parentFd, const QString &name, bool *made)
{
    *made = false;
    const QByteArray n = DiskName(name);
    // A few rounds, for what another process changes between the calls.
    for (int round = 0; round < 4; ++round) {
        int fd = ::openat(parentFd, n.constData(), DirFlags);
        if (fd >= 0) {
            // A folder that someone else made, or may change, is not filled: whoever owns it
            // could exchange what is written there.
            struct stat st;
            if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
                ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))) {
                Fail(QStringLiteral("folder %1 belongs to another user or is open to others").arg(name), EPERM);
                CloseKeepErrno(fd);
                return -1;
            }
            return fd;
        }
        const int err = errno;
        if (err == ENOENT) {
            // Made closed and opened up once it is ours, whatever the umask.
            if (::mkdirat(parentFd, n.constData(), 0700) == 0) {
                fd = ::openat(parentFd, n.constData(), DirFlags);
                if (fd >= 0 && ::fchmod(fd, 0755) == 0) {
                    *made = true;
                    return fd;
                }
                if (fd >= 0) {
                    Fail(QStringLiteral("cannot set the mode of folder %1").arg(name), errno);
                    CloseKeepErrno(fd);
                    return -1;
                }
                continue;
            }
            if (errno == EEXIST)
                continue;
            Fail(QStringLiteral("cannot make folder %1").arg(name), errno);
            return -1;
        }
        if (err == ELOOP || err == ENOTDIR) {
            struct stat st;
            if (::fstatat(parentFd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(st.st_mode)) {
                // Nothing goes through a link, and a link is not taken away either: it may be
                // one an earlier package installed.
                Fail(QStringLiteral("the path passes through the link %1").arg(name), ELOOP);
                return -1;
            }
            Fail(QStringLiteral("%1 is in the way of a folder").arg(name), ENOTDIR);
            return -1;
        }
        Fail(QStringLiteral("cannot open folder %1").arg(name), err);
        return -1;
    }
    Fail(QStringLiteral("folder %1 keeps changing").arg(name), EAGAIN);
    return -1;
}

int CExtractFolder::OpenFolder(const QStringList &parts, int count)
{
    if (rootFd < 0)
        return -1;
    if (count == 0)
        return rootFd;
    int same = 0;
    while (same < count && same < chainNames.size() && chainNames[same] == parts[same])
        ++same;
    CloseChain(same);
    while (int(chainFds.size()) < count) {
        const int parent = chainFds.empty() ? rootFd : chainFds.back();
        const QString &name = parts[int(chainFds.size())];
        bool made = false;
        const int fd = OpenChild(parent, name, &made);
        if (fd < 0) {
            CloseChain(0);
            return -1;
        }
        if (made)
            madeFolders.insert(QStringList(parts.mid(0, int(chainFds.size()) + 1)).join(QLatin1Char('/')));
        chainFds.push_back(fd);
        chainNames << name;
    }
    return count == 0 ? rootFd : chainFds[size_t(count) - 1];
}

bool CExtractFolder::MakeFolder(const QStringList &parts)
{
    return OpenFolder(parts, parts.size()) >= 0;
}

bool CExtractFolder::SetFolderMode(const QStringList &parts, uint mode)
{
    if (!madeFolders.contains(parts.join(QLatin1Char('/'))))
        return true;
    const int fd = OpenFolder(parts, parts.size());
    if (fd < 0)
        return false;
    if (::fchmod(fd, mode_t(mode)) != 0)
        return Fail(QStringLiteral("cannot set the mode of %1").arg(parts.join(QLatin1Char('/'))), errno);
    return true;
}

bool CExtractFolder::Create(const QStringList &parts, File *file, uint mode)
{
    *file = File();
    const int dir = OpenFolder(parts, parts.size() - 1);
    if (dir < 0)
        return false;
    // Borrowed, not duplicated: two calls less for each file, and a file is committed or
    // discarded before this object opens another folder.
    file->dirFd = dir;
    file->name = DiskName(parts.last());
#if LMSETUP_UNNAMED_FILES
    // Unnamed until complete: a run killed half-way leaves no partial file behind.
    // Nobody can open it before it has a name: it may have its final mode from the start.
    file->fd = ::openat(file->dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode & 07777));
    if (file->fd >= 0) {
        if (scratch && scratch->umask != UnknownUmask)
            file->createdMode = mode & 07777 & ~uint(scratch->umask);
        return true;
    }
#else
    Q_UNUSED(mode)
#endif
    // Named in the run's scratch folder until complete, which the next run clears if this
    // one is killed.
    const int scratchFd = ScratchFd();
    if (scratchFd < 0) {
        const QString why = error;
        Discard(*file);
        error = why;
        return false;
    }
    for (int round = 0; round < 8 && file->fd < 0; ++round) {
        file->temp = TempName();
        file->fd =
            ::openat(scratchFd, file->temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file->fd < 0 && errno != EEXIST)
            break;
    }
    if (file->fd < 0) {
        const int err = errno;
        file->temp.clear();
        Discard(*file);
        return Fail(QStringLiteral("cannot write %1").arg(parts.join(QLatin1Char('/'))), err);
    }
    return true;
}

bool CExtractFolder::Write(File &file, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(file.fd, data, size_t(qMin<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(QStringLiteral("cannot write %1").arg(QString::fromUtf8(file.name)), errno);
        }
        data += n;
        size -= n;
    }
    return true;
}

bool CExtractFolder::Commit(File &file, uint mode)
{
    const QString name = QString::fromUtf8(file.name);
    if (file.createdMode != mode && ::fchmod(file.fd, mode_t(mode)) != 0) {
        const int err = errno;
        Discard(file);
        return Fail(QStringLiteral("cannot set the mode of %1").arg(name), err);
    }
#if LMSETUP_UNNAMED_FILES
    if (file.temp.isEmpty()) {
        // What is in the way (an earlier version, a link, which goes itself and not where it
        // points) is removed and the finished file linked in its place. Renaming over it
        // instead would make ext4 write the new data back at once (auto_da_alloc), which
        // costs more than the rest of a small file's extraction. After a replaced file the
        // next one most likely replaces one too, so the removal is tried first.
        for (int round = 0; round < 4; ++round) {
            if (replacing && ::unlinkat(file.dirFd, file.name.constData(), 0) != 0) {
                if (errno != ENOENT) {
                    const int err = errno;
                    Discard(file);
                    return Fail(QStringLiteral("cannot replace %1").arg(name), err);
                }
                replacing = false;
            }
            if (LinkUnnamed(file.fd, file.dirFd, file.name)) {
                Discard(file);
                return true;
            }
            if (errno != EEXIST) {
                const int err = errno;
                Discard(file);
                return Fail(QStringLiteral("cannot name %1").arg(name), err);
            }
            replacing = true;
        }
        Discard(file);
        return Fail(QStringLiteral("cannot replace %1").arg(name), EEXIST);
    }
#endif
    if (::renameat(scratch->fd, file.temp.constData(), file.dirFd, file.name.constData()) != 0) {
        const int err = errno;
        Discard(file);
        return Fail(QStringLiteral("cannot replace %1").arg(name), err);
    }
    file.temp.clear();
    Discard(file);
    return true;
}

void CExtractFolder::Discard(File &file)
{
    if (!file.temp.isEmpty() && scratch && scratch->fd >= 0)
        ::unlinkat(scratch->fd, file.temp.constData(), 0);
    if (file.fd >= 0)
        ::close(file.fd);
    file = File(); // its folder's descriptor stays the folder object's
}

bool CExtractFolder::MakeLink(const QStringList &parts, const QByteArray &target)
{
    const QString path = parts.join(QLatin1Char('/'));
    const int dir = OpenFolder(parts, parts.size() - 1);
    if (dir < 0)
        return false;
    const int scratchFd = ScratchFd();
    if (scratchFd < 0)
        return false;
    // Made aside and renamed into place, which replaces a file or link of that name itself.
    QByteArray temp;
    for (int round = 0; round < 8 && temp.isEmpty(); ++round) {
        temp = TempName();
        if (::symlinkat(target.constData(), scratchFd, temp.constData()) != 0) {
            temp.clear();
            if (errno != EEXIST)
                break;
        }
    }
    if (temp.isEmpty())
        return Fail(QStringLiteral("cannot make the link %1").arg(path), errno);
    if (::renameat(scratchFd, temp.constData(), dir, DiskName(parts.last()).constData()) != 0) {
        const int err = errno;
        ::unlinkat(scratchFd, temp.constData(), 0);
        return Fail(QStringLiteral("cannot put the link %1 in place").arg(path), err);
    }
    return true;
}
