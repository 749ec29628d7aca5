#pragma once

#include <QString>

// An archive opened for reading by one extraction worker: reads at an offset (QuaZip reads
// through them, by CArchiveDevice), that leave the descriptor's position alone, and the file's
// identity, so that a worker can make sure it reopened the very file whose directory was
// checked.
class CArchiveFile
{
public:
    explicit CArchiveFile(const QString &path);
    ~CArchiveFile();
    CArchiveFile(const CArchiveFile &) = delete;
    CArchiveFile &operator=(const CArchiveFile &) = delete;

    bool IsOpen() const { return fd >= 0; }
    // Owned by this object.
    int Descriptor() const { return fd; }
    // Why opening failed, for the debug log.
    QString Error() const { return error; }

    bool ReadAt(quint64 offset, char *data, quint64 size);
    // The open file's size, -1 when it cannot be told.
    qint64 Size() const;

    // The device (volume) and inode (file index) of an open descriptor's file.
    static bool Identify(int fd, quint64 *device, quint64 *inode);

private:
    int fd = -1;
    // Where the platform's positioned reads move the file position, a second handle of the
    // same open file that only ReadAt uses.
    void *readHandle = nullptr;
    QString error;
};
