#include "installer/core/extract/RunMark.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray MarkPath(const QString &folder)
{
    return QFile::encodeName(folder + QLatin1Char('/') + CRunMark::FileName());
}

bool IsRealFolder(const QString &folder)
{
    struct stat st;
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mark opened without following a link and without waiting on a pipe put in its place;
// -1 unless it is a plain file.
int OpenMark(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

bool CRunMark::Hold(const QString &folder)
{
    Release();
    if (!IsRealFolder(folder))
        return false;
    const QByteArray path = MarkPath(folder);
    // Readable by all: a run that is not root holds the mark a root step made in root's folder
    // (a lock needs only a descriptor opened for reading).
    int fd = OpenMark(path, O_RDONLY | O_CREAT);
    if (fd < 0)
        fd = OpenMark(path, O_RDONLY);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

void CRunMark::Release()
{
    if (handle == -1)
        return;
    ::close(static_cast<int>(handle));
    handle = -1;
}

CRunMark::Owner CRunMark::Of(const QString &folder)
{
    if (!IsRealFolder(folder))
        return Owner::Unmarked;
    const int fd = OpenMark(MarkPath(folder), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT || errno == EINVAL || errno == ELOOP ? Owner::Unmarked : Owner::Live;
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return gone ? Owner::Gone : Owner::Live;
}
