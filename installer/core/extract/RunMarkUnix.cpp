#include "installer/core/extract/RunMark.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_MACOS
#include <sys/sysctl.h>
#endif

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
int OpenMark(const QByteArray &path, int flags, mode_t mode = 0600)
{
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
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

// When the process started, in the system's own units; empty when there is no such process.
QByteArray StartOf(qint64 pid)
{
#ifdef Q_OS_MACOS
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, int(pid)};
    struct kinfo_proc info = {};
    size_t size = sizeof info;
    if (::sysctl(name, 4, &info, &size, nullptr, 0) != 0 || size == 0 || info.kp_proc.p_pid != pid)
        return QByteArray();
    return QByteArray::number(qint64(info.kp_proc.p_starttime.tv_sec)) + '.' +
           QByteArray::number(qint64(info.kp_proc.p_starttime.tv_usec));
#else
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray line = stat.read(4096);
    // The name in parentheses may hold spaces and parentheses; the fields after it do not.
    const int end = line.lastIndexOf(')');
    if (end < 0)
        return QByteArray();
    // After the name: state, ppid, ... the start time is the 20th.
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
#endif
}

// "PID START", the record of a run; pid 0 names none.
struct Record
{
    bool valid = false;
    qint64 pid = 0;
    QByteArray start;
};

Record ParseRecord(const QByteArray &content)
{
    Record record;
    const QList<QByteArray> words = content.trimmed().split(' ');
    if (words.size() != 2)
        return record;
    bool number = false;
    record.pid = words.at(0).toLongLong(&number);
    record.start = words.at(1);
    record.valid = number && record.pid >= 0 && !record.start.isEmpty();
    return record;
}

Record ReadRecord(int fd)
{
    char buffer[128];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return n > 0 && size_t(n) < sizeof buffer ? ParseRecord(QByteArray(buffer, int(n))) : Record();
}

bool Alive(const Record &record)
{
    return record.pid > 0 && StartOf(record.pid) == record.start;
}

bool Ours(const Record &record)
{
    return record.valid && record.pid == qint64(::getpid()) && record.start == StartOf(::getpid());
}

// A record counts only where nobody but the mark's owner could have written it, and that
// owner is the folder's.
bool Trusted(int fd, const QString &folder)
{
    struct stat mark;
    struct stat dir;
    return ::fstat(fd, &mark) == 0 && ::lstat(QFile::encodeName(folder).constData(), &dir) == 0 &&
           mark.st_uid == dir.st_uid && !(mark.st_mode & (S_IWGRP | S_IWOTH)) && !(dir.st_mode & (S_IWGRP | S_IWOTH));
}

bool WriteRecord(int fd, const QByteArray &record)
{
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, record.constData(), size_t(record.size()), 0) == record.size();
}

// The marks this process holds, so that it does not take one of its own folders twice.
std::mutex heldLock;
QSet<QPair<quint64, quint64>> &HeldMarks()
{
    static QSet<QPair<quint64, quint64>> held;
    return held;
}

QPair<quint64, quint64> IdOf(int fd)
{
    struct stat st;
    ::fstat(fd, &st);
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

QByteArray CRunMark::OwnRecord()
{
    return QByteArray::number(qint64(::getpid())) + ' ' + StartOf(::getpid()) + '\n';
}

bool CRunMark::Hold(const QString &folder)
{
    Release();
    if (!IsRealFolder(folder))
        return false;
    const QByteArray path = MarkPath(folder);
    // A run that is not root reads the mark a root step wrote for it in root's folder.
    bool canWrite = true;
    int fd = OpenMark(path, O_RDWR | O_CREAT);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        canWrite = false;
        fd = OpenMark(path, O_RDONLY);
    }
    if (fd < 0)
        return false;
    const QPair<quint64, quint64> id = IdOf(fd);
    std::lock_guard<std::mutex> guard(heldLock);
    const Record record = Trusted(fd, folder) ? ReadRecord(fd) : Record();
    bool taken = false;
    if (HeldMarks().contains(id)) {
        taken = false;
    } else if (Ours(record)) {
        // Made for this run by a step with other rights.
        taken = true;
    } else if (record.valid) {
        // Another run's: taken over only once it is gone, and then named this run's.
        taken = !Alive(record) && (!canWrite || WriteRecord(fd, OwnRecord()));
    } else if (canWrite) {
        // No record yet: a mark just made, or an older run's, which its lock tells.
        taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteRecord(fd, OwnRecord());
    }
    if (!taken) {
        ::close(fd);
        return false;
    }
    HeldMarks().insert(id);
    handle = fd;
    writable = canWrite;
    return true;
}

void CRunMark::Release()
{
    if (handle == -1)
        return;
    const int fd = static_cast<int>(handle);
    {
        std::lock_guard<std::mutex> guard(heldLock);
        HeldMarks().remove(IdOf(fd));
    }
    // A record that names no run: the folder is gone for every later run at once. Root's mark
    // in a user's run stays as root wrote it and names this process until it ends.
    if (writable)
        WriteRecord(fd, "0 released\n");
    ::close(fd);
    handle = -1;
    writable = false;
}

CRunMark::Owner CRunMark::Of(const QString &folder)
{
    if (!IsRealFolder(folder))
        return Owner::Unmarked;
    const int fd = OpenMark(MarkPath(folder), O_RDONLY);
    if (fd < 0)
        return errno == ENOENT || errno == EINVAL || errno == ELOOP ? Owner::Unmarked : Owner::Live;
    const Record record = Trusted(fd, folder) ? ReadRecord(fd) : Record();
    bool gone = false;
    if (record.valid) {
        std::lock_guard<std::mutex> guard(heldLock);
        gone = !Alive(record) && !HeldMarks().contains(IdOf(fd));
    } else {
        gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ::close(fd);
    return gone ? Owner::Gone : Owner::Live;
}
