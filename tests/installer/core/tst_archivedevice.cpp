/*
 * Checks that an archive read through a CArchiveDevice gives the bytes that are on disk, both by
 * ReadAt() with explicit offsets and through the usual QIODevice calls. Before each test function
 * and each data row, init() writes a fresh patterned file and keeps its bytes in content, against
 * which the pieces read are compared. The rows aim at block edges, jumps between places and the
 * end of the file.
 */
#include "installer/core/ArchiveDevice.h"
#include "installer/core/ArchiveFile.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace TestEnvironment;

namespace {

// Every byte tells its own offset, so a piece read from the wrong place shows.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // i * 7 alone would repeat after 256 bytes; i / 251 breaks that: offset 0 gives 0, offset 256
    // gives 1792 + 1 = 1793, masked to 1.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

constexpr int Block = int(CArchiveDevice::BlockSize);

// Reads, each an offset and a size.
using Reads = QList<QPair<int, int>>;

} // namespace

class TestArchiveDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readsAt_data();
    void readsAt();
    void readsAsDevice();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString path;
    QByteArray content;
};

void TestArchiveDevice::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    path = tmp->filePath(QStringLiteral("archive.zip"));
    // Three whole blocks and a partial one, so the file does not end on a block edge.
    content = Pattern(3 * Block + 1234);
    QVERIFY(WriteFile(path, content));
}

void TestArchiveDevice::readsAt_data()
{
    // A series of reads, each an offset and a size; -1 as size: past the end, must fail.
    QTest::addColumn<Reads>("reads");
    // Worked out again here, since QtTest runs a _data function before init() has filled content.
    const int end = 3 * Block + 1234;
    QTest::newRow("small pieces forward") << Reads{{0, 30}, {30, 46}, {76, 4000}, {4076, 100}};
    QTest::newRow("across the end of a kept block") << Reads{{0, 10}, {Block - 5, 10}, {Block + 5, 10}};
    QTest::newRow("back and forth between two places")
        << Reads{{2 * Block, 46}, {100, 30}, {2 * Block + 46, 46}, {130, 2000}, {2 * Block + 92, 46}, {2130, 10}};
    QTest::newRow("a third place evicts the older")
        << Reads{{0, 10}, {Block, 10}, {2 * Block, 10}, {5, 10}, {Block + 5, 10}, {2 * Block + 5, 10}};
    QTest::newRow("large pieces straight") << Reads{{0, Block}, {17, 2 * Block + 1}, {10, 10}, {end - Block, Block}};
    QTest::newRow("up to the end") << Reads{{end - 10, 10}, {end - 1, 1}, {0, end}};
    // Size 0 is not negative, so readsAt() expects success and an empty piece.
    QTest::newRow("nothing at the end") << Reads{{end, 0}};
    QTest::newRow("past the end") << Reads{{end - 5, -1}, {end + 1, -1}, {0, -1}};
}

void TestArchiveDevice::readsAt()
{
    QFETCH(Reads, reads);
    CArchiveFile file(path);
    QVERIFY(file.IsOpen());
    CArchiveDevice device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(content.size()));
    // One device serves the whole row, so each read meets the state the earlier ones left.
    for (const auto &r : reads) {
        if (r.second < 0) {
            // One byte more than there is.
            const int size = content.size() - r.first + 1;
            // At end - 5 the size is 5 + 1 = 6; at end + 1 it comes to 0, so qMax still asks for
            // one byte.
            QByteArray piece(qMax(size, 1), '\0');
            QVERIFY(!device.ReadAt(quint64(r.first), piece.data(), quint64(qMax(size, 1))));
            continue;
        }
        QByteArray piece(r.second, '\0');
        QVERIFY2(device.ReadAt(quint64(r.first), piece.data(), quint64(r.second)),
                 qPrintable(QStringLiteral("%1+%2").arg(r.first).arg(r.second)));
        QCOMPARE(piece, content.mid(r.first, r.second));
    }
}

void TestArchiveDevice::readsAsDevice()
{
    // As QuaZip reads: seek, read, read on, tell; and the short read at the end.
    CArchiveFile file(path);
    CArchiveDevice device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.read(30), content.mid(0, 30));
    QCOMPARE(device.pos(), qint64(30));
    // The next 8 bytes straddle a block edge, 3 before it and 5 after, so read(4) must go on at 2
    // * Block + 5.
    QVERIFY(device.seek(2 * Block - 3));
    QCOMPARE(device.read(8), content.mid(2 * Block - 3, 8));
    QCOMPARE(device.read(4), content.mid(2 * Block + 5, 4));
    QVERIFY(device.seek(content.size() - 4));
    QCOMPARE(device.read(100), content.right(4));
    QVERIFY(device.read(1).isEmpty());
    QVERIFY(device.atEnd());
    QVERIFY(!device.open(QIODevice::ReadWrite));
    QCOMPARE(device.write("x", 1), qint64(-1));
}

QTEST_GUILESS_MAIN(TestArchiveDevice)
#include "tst_archivedevice.moc"
