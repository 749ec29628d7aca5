#include "installer/core/ExtractFolder.h"

#include <QDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Entry names are decoded from the archive; they reach the disk as UTF-8 whatever the locale
// of the (possibly sudo-reduced) environment says, as unzip writes them in a UTF-8 locale.
QByteArray DiskName(const QString &name)
{
    return name.toUtf8();
}

QByteArray TempName()
{
    static std::atomic<unsigned> counter{0};
    return ".lmsetup-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(counter++);
}

int CloseKeepErrno(int fd)
{
    const int saved = errno;
    const int r = ::close(fd);
    errno = saved;
    return r;
}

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

} // namespace

CExtractFolder::CExtractFolder(const QString &path)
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
    }
}

CExtractFolder::CExtractFolder(const CExtractFolder &other)
    : rootFd(other.rootFd >= 0 ? ::fcntl(other.rootFd, F_DUPFD_CLOEXEC, 0) : -1)
{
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
                // Someone else's link where a folder goes: removed, never followed.
                if (::unlinkat(parentFd, n.constData(), 0) != 0 && errno != ENOENT) {
                    Fail(QStringLiteral("cannot remove the link %1").arg(name), errno);
                    return -1;
                }
                continue;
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

bool CExtractFolder::Create(const QStringList &parts, File *file)
{
    *file = File();
    const int dir = OpenFolder(parts, parts.size() - 1);
    if (dir < 0)
        return false;
    file->dirFd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (file->dirFd < 0)
        return Fail(QStringLiteral("cannot keep a folder open"), errno);
    file->name = DiskName(parts.last());
    // Unnamed until complete: a run killed half-way leaves no partial file behind.
    file->fd = ::openat(file->dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (file->fd >= 0)
        return true;
    for (int round = 0; round < 8 && file->fd < 0; ++round) {
        file->temp = TempName();
        file->fd =
            ::openat(file->dirFd, file->temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (::fchmod(file.fd, mode_t(mode)) != 0) {
        const int err = errno;
        Discard(file);
        return Fail(QStringLiteral("cannot set the mode of %1").arg(name), err);
    }
    if (file.temp.isEmpty()) {
        if (LinkUnnamed(file.fd, file.dirFd, file.name)) {
            Discard(file);
            return true;
        }
        if (errno != EEXIST) {
            const int err = errno;
            Discard(file);
            return Fail(QStringLiteral("cannot name %1").arg(name), err);
        }
        // Something is there: named aside first, then renamed over it, which replaces a
        // link itself instead of writing where it points.
        for (int round = 0; round < 8; ++round) {
            file.temp = TempName();
            if (LinkUnnamed(file.fd, file.dirFd, file.temp))
                break;
            file.temp.clear();
            if (errno != EEXIST)
                break;
        }
        if (file.temp.isEmpty()) {
            const int err = errno;
            Discard(file);
            return Fail(QStringLiteral("cannot name %1").arg(name), err);
        }
    }
    if (::renameat(file.dirFd, file.temp.constData(), file.dirFd, file.name.constData()) != 0) {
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
    if (!file.temp.isEmpty() && file.dirFd >= 0)
        ::unlinkat(file.dirFd, file.temp.constData(), 0);
    if (file.fd >= 0)
        ::close(file.fd);
    if (file.dirFd >= 0)
        ::close(file.dirFd);
    file = File();
}
