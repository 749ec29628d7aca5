#pragma once

#include <QIODevice>

#include <memory>

class CArchiveFile;

// An open archive as QuaZip reads it: positioned reads of a CArchiveFile, of which the last two
// stretches of up to BlockSize bytes are kept. minizip reads the directory and each local
// header in many small pieces after a seek; through this device a run of them costs one read
// of the file, and the data of a small entry usually lies in the stretch its header brought.
class CArchiveDevice : public QIODevice
{
public:
    static constexpr quint64 BlockSize = 256 * 1024;

    // The file stays the caller's and must outlive the device.
    explicit CArchiveDevice(CArchiveFile &file);
    ~CArchiveDevice() override;

    // Opened for reading only.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return fileSize; }
    bool seek(qint64 pos) override;

    // Exactly size bytes at offset, or false.
    bool ReadAt(quint64 offset, char *data, quint64 size);
    // The kept stretch of the file that holds offset, read when no kept one does: its bytes
    // stay valid as long as Generation() is unchanged. Null past the end or on a read error.
    const char *Stretch(quint64 offset, quint64 *start, quint64 *length);
    // Changes whenever a kept stretch is read anew.
    quint64 Generation() const { return generation; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    struct Block
    {
        std::unique_ptr<char[]> bytes;
        quint64 start = 0;
        quint64 length = 0;
        quint64 used = 0;
    };

    CArchiveFile &file;
    qint64 fileSize = -1;
    qint64 at = 0;
    // The kept block that holds size bytes at offset, marked as used; null when none does.
    const Block *Kept(quint64 offset, quint64 size);
    // Reads the block at offset into the least recently used one.
    Block &Load(quint64 offset);

    Block blocks[2];
    quint64 clock = 0;
    quint64 generation = 0;
};
