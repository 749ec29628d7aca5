#include "installer/unix/InstallLock.h"

#include "installer/unix/UnixLogging.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsRealDirectory(const char *path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CInstallLock::CInstallLock(const QString &path)
    : path(path)
{
}

CInstallLock::~CInstallLock()
{
    Unlock();
}

QString CInstallLock::DefaultPath()
{
    static const char name[] = "/lmsetup-install.lock";
    return QString::fromLatin1(IsRealDirectory("/run/lock") ? "/run/lock" : "/tmp") + QLatin1String(name);
}

QString CInstallLock::BusyText()
{
    return QStringLiteral("Another installation is running on this computer. Wait until it has ended, then start "
                          "this one again.");
}

QString CInstallLock::UnusableText(const QString &path)
{
    return QStringLiteral("The installation cannot start: the lock file %1 cannot be used. Remove it if no "
                          "installation is running, then start again.")
        .arg(path);
}

bool CInstallLock::TryLock()
{
    if (fd >= 0)
        return true;
    busy = false;
    const QByteArray name = QFile::encodeName(path);
    // Not O_CREAT on a file that exists: in a shared sticky folder the system may refuse even
    // root that for another user's file. O_NONBLOCK: a pipe put there must not hang the run.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int handle = -1;
    for (int attempt = 0; attempt < 3 && handle < 0; ++attempt) {
        handle = ::open(name.constData(), flags);
        if (handle >= 0 || errno != ENOENT)
            break;
        handle = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0644);
        // Readable for every user whatever the umask: all of them must be able to take it.
        if (handle >= 0)
            ::fchmod(handle, 0644);
        else if (errno != EEXIST)
            break;
    }
    if (handle < 0) {
        qCWarning(lcUnix) << "install lock" << path << "cannot be opened:" << std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        qCWarning(lcUnix) << "install lock" << path << "is not a plain file";
        ::close(handle);
        return false;
    }
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        qCWarning(lcUnix) << "install lock" << path << (busy ? "held by another run" : std::strerror(errno));
        ::close(handle);
        return false;
    }
    fd = handle;
    qCDebug(lcUnix) << "install lock taken:" << path;
    return true;
}

void CInstallLock::Unlock()
{
    if (fd < 0)
        return;
    // Closing drops the lock; the file stays for the next run, which could otherwise race
    // with a third one over a removed name.
    ::close(fd);
    fd = -1;
    qCDebug(lcUnix) << "install lock released:" << path;
}

bool CInstallLock::Locked() const
{
    return fd >= 0;
}

bool CInstallLock::Busy() const
{
    return busy;
}

QString CInstallLock::Path() const
{
    return path;
}
