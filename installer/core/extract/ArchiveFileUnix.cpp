/*
 * Reads an archive through one descriptor, with pread so that the descriptor's own position never
 * moves. A failed open leaves fd negative, which the destructor, Size and Identify each test for.
 */
#include "installer/core/extract/ArchiveFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CArchiveFile::CArchiveFile(const QString &path)
{
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
}

CArchiveFile::~CArchiveFile()
{
    if (fd >= 0)
        ::close(fd);
}

bool CArchiveFile::ReadAt(quint64 offset, char *data, quint64 size)
{
    while (size > 0) {
        // One call asks for at most 1 GiB and may return less, so the loop moves all three values
        // on by what came.
        const ssize_t n = ::pread(fd, data, size_t(qMin<quint64>(size, 1 << 30)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read: this fails too, though data may
        // already be partly filled.
        if (n <= 0)
            return false;
        data += n;
        size -= quint64(n);
        offset += quint64(n);
    }
    return true;
}

qint64 CArchiveFile::Size() const
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return -1;
    return qint64(st.st_size);
}

bool CArchiveFile::Identify(int fd, quint64 *device, quint64 *inode)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    return true;
}
