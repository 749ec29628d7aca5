#include "installer/core/extract/ArchiveDevice.h"
#include "installer/core/extract/ArchiveFile.h"
#include "installer/core/extract/ArchiveUnz.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

using namespace TestEnvironment;

namespace {

// Every byte tells its own offset, so a piece read from the wrong place shows.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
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
    void minizipBetweenOtherReads();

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
    content = Pattern(3 * Block + 1234);
    QVERIFY(WriteFile(path, content));
}

void TestArchiveDevice::readsAt_data()
{
    // A series of reads, each an offset and a size; -1 as size: past the end, must fail.
    QTest::addColumn<Reads>("reads");
    const int end = 3 * Block + 1234;
    QTest::newRow("small pieces forward") << Reads{{0, 30}, {30, 46}, {76, 4000}, {4076, 100}};
    QTest::newRow("across the end of a kept block") << Reads{{0, 10}, {Block - 5, 10}, {Block + 5, 10}};
    QTest::newRow("back and forth between two places")
        << Reads{{2 * Block, 46}, {100, 30}, {2 * Block + 46, 46}, {130, 2000}, {2 * Block + 92, 46}, {2130, 10}};
    QTest::newRow("a third place evicts the older")
        << Reads{{0, 10}, {Block, 10}, {2 * Block, 10}, {5, 10}, {Block + 5, 10}, {2 * Block + 5, 10}};
    QTest::newRow("large pieces straight") << Reads{{0, Block}, {17, 2 * Block + 1}, {10, 10}, {end - Block, Block}};
    QTest::newRow("up to the end") << Reads{{end - 10, 10}, {end - 1, 1}, {0, end}};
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
    for (const auto &r : reads) {
        if (r.second < 0) {
            // One byte more than there is.
            const int size = content.size() - r.first + 1;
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

// minizip reads through a stretch it was handed while the same device serves other reads, as
// the extraction's reads of entry data do: a stretch replaced meanwhile must not be read from.
void TestArchiveDevice::minizipBetweenOtherReads()
{
    // Long names and stored data, so that the directory and the data each span several blocks.
    const QString zipPath = tmp->filePath(QStringLiteral("many.zip"));
    const int count = 3000;
    auto nameOf = [](int i) -> QString {
        return QStringLiteral("%1/").arg(i).repeated(40) + QStringLiteral("f%1").arg(i);
    };
    auto dataOf = [](int i) { return QByteArray::number(i).repeated(50 + i % 200); };
    {
        QuaZip zip(zipPath);
        QVERIFY(zip.open(QuaZip::mdCreate));
        for (int i = 0; i < count; ++i) {
            QuaZipFile out(&zip);
            QVERIFY(out.open(QIODevice::WriteOnly, QuaZipNewInfo(nameOf(i)), nullptr, 0, 0, 0));
            QVERIFY(out.write(dataOf(i)) == dataOf(i).size());
            out.close();
        }
        zip.close();
    }
    QVERIFY(QFileInfo(zipPath).size() > 4 * Block);

    CArchiveFile file(zipPath);
    CArchiveDevice device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    CArchiveUnz unz(device);
    QVERIFY(unz.IsOpen());
    const unzFile uf = unz.Handle();
    const quint64 size = quint64(device.size());
    char name[1024];
    QByteArray data;
    char elsewhere[16];
    int i = 0;
    for (int next = unzGoToFirstFile(uf); next == UNZ_OK; next = unzGoToNextFile(uf), ++i) {
        // Two other places read, which replace both kept stretches.
        QVERIFY(device.ReadAt(quint64(i * 997) % (size / 2), elsewhere, sizeof elsewhere));
        QVERIFY(device.ReadAt(size / 2 + quint64(i * 991) % (size / 2 - 16), elsewhere, sizeof elsewhere));
        unz_file_info64 info;
        QCOMPARE(unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
        QCOMPARE(QString::fromUtf8(name, int(info.size_filename)), nameOf(i));
        QCOMPARE(unzOpenCurrentFile(uf), UNZ_OK);
        QVERIFY(device.ReadAt(quint64(i * 13), elsewhere, sizeof elsewhere));
        data.resize(int(info.uncompressed_size));
        QCOMPARE(unzReadCurrentFile(uf, data.data(), unsigned(data.size())), data.size());
        // Closing checks the CRC.
        QCOMPARE(unzCloseCurrentFile(uf), UNZ_OK);
        QCOMPARE(data, dataOf(i));
    }
    QCOMPARE(i, count);
}

QTEST_GUILESS_MAIN(TestArchiveDevice)
#include "tst_archivedevice.moc"
