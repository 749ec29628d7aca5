#include "installer/unix/InstallLock.h"

#include "installer/unix/SessionProcess.h"
#include "installer/unix/UnixLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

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

// A folder of root's or of this user's that nobody else may write to.
bool IsPrivateFolder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The root process that holds the lock for a user's run. It makes the folder, checks folder
// and file as TryLock does, and keeps the lock while its standard input stays open. The
// command itself reads that input: the password line sudo did not need is read and dropped.
// Status 4: another run holds the lock; 3: the lock cannot be used.
const char HolderScript[] = "d=$1; f=$2; "
                            "mkdir -p -m 0755 -- \"$d\" || exit 3; "
                            "[ -n \"$(find \"$d\" -maxdepth 0 -type d -user 0 ! -perm /022)\" ] || exit 3; "
                            "[ -e \"$f\" ] || [ -L \"$f\" ] || (umask 077 && : >> \"$f\") || exit 3; "
                            "[ -n \"$(find \"$f\" -maxdepth 0 -type f -user 0)\" ] || exit 3; "
                            "chmod 0600 -- \"$f\" || exit 3; "
                            "exec flock -n -E 4 \"$f\" sh -c 'echo locked; exec cat >/dev/null'";
const char SudoRunner[] = "exec sudo -S -p '' -- sh -c \"$1\" sh \"$2\" \"$3\"";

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
    static const char name[] = "/lmsetup/install.lock";
    return QString::fromLatin1(IsRealDirectory("/run") ? "/run" : "/var/lib") + QLatin1String(name);
}

QString CInstallLock::UnusableText(const QString &path, Reader reader)
{
    return TrFor(reader, 943,
                 "The installation cannot start: the lock file %1 cannot be used. Remove it if no installation is "
                 "running, then start again.")
        .arg(path);
}

bool CInstallLock::TryLock()
{
    if (Locked())
        return true;
    busy = false;
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
        qCWarning(lcUnix) << "install lock folder" << folder << "cannot be made:" << std::strerror(errno);
        return false;
    }
    if (!IsPrivateFolder(folder)) {
        qCWarning(lcUnix) << "install lock folder" << folder << "is not a folder of root's open to no one else";
        return false;
    }
    // O_NONBLOCK: a pipe put there must not hang the run. Private whatever the umask.
    const int handle =
        ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (handle < 0) {
        qCWarning(lcUnix) << "install lock" << path << "cannot be opened:" << std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        ::fchmod(handle, 0600) != 0) {
        qCWarning(lcUnix) << "install lock" << path << "is not a plain file of root's";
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

bool CInstallLock::TryLockAsAdmin(const QString &password)
{
    if (Locked())
        return true;
    busy = false;
    // Its own session: a Ctrl-C in the terminal must not end the lock while the run finishes.
    std::unique_ptr<QProcess> process(new CSessionProcess);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(SudoRunner), QStringLiteral("sh"),
                                          QString::fromLatin1(HolderScript), QFileInfo(path).path(), path});
    if (!process->waitForStarted(-1)) {
        qCWarning(lcUnix) << "install lock: sudo cannot be started";
        return false;
    }
    process->write(password.toUtf8() + '\n');
    QByteArray answer;
    while (!answer.contains('\n') && process->state() == QProcess::Running && process->waitForReadyRead(AdminWaitMs))
        answer += process->readAllStandardOutput();
    answer += process->readAllStandardOutput();
    if (answer.startsWith("locked\n") && process->state() == QProcess::Running) {
        holder = std::move(process);
        qCDebug(lcUnix) << "install lock taken through sudo:" << path;
        return true;
    }
    if (process->state() == QProcess::Running) {
        process->kill();
        process->waitForFinished(-1);
    }
    busy = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 4;
    qCWarning(lcUnix) << "install lock" << path
                      << (busy ? "held by another run" : "cannot be used through sudo, status") << process->exitCode()
                      << process->readAllStandardError().trimmed();
    return false;
}

void CInstallLock::Unlock()
{
    if (holder) {
        // The root process ends once its input is closed, and the lock with it.
        holder->closeWriteChannel();
        if (!holder->waitForFinished(AdminWaitMs)) {
            holder->kill();
            holder->waitForFinished(-1);
        }
        holder.reset();
        qCDebug(lcUnix) << "install lock released:" << path;
    }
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
    return fd >= 0 || holder != nullptr;
}

bool CInstallLock::Busy() const
{
    return busy;
}

QString CInstallLock::Path() const
{
    return path;
}
