#include "support/TestPaths.h"
#include "tools/images/SetupImages.h"

#include <QtTest>

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void builtInImages_data();
    void builtInImages();
    void flagSheetTiles();
};

void TestImages::builtInImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("unticked box") << "CheckBoxUncheck.png" << QSize(20, 20);
    QTest::newRow("ticked box") << "CheckBoxChecked.png" << QSize(20, 20);
    QTest::newRow("radio off") << "RadioUncheck.png" << QSize(20, 20);
    QTest::newRow("radio on") << "RadioChecked.png" << QSize(20, 20);
    QTest::newRow("no connection") << "NoInternet.png" << QSize(64, 64);
    QTest::newRow("flag sheet") << "Icons_32x32.png" << QSize(320, 64);
}

// Each image resolves under its resource path, has its size, and is what the generator draws
// (so the checked-in files never drift from the drawing code).
void TestImages::builtInImages()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);

    const QImage image(QStringLiteral(":/Setup/Images/") + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);

    QImage drawn;
    for (const SetupImages::NamedImage &named : SetupImages::All()) {
        if (named.fileName == name)
            drawn = named.image;
    }
    QVERIFY(!drawn.isNull());
    QVERIFY2(image.convertToFormat(QImage::Format_ARGB32) == drawn.convertToFormat(QImage::Format_ARGB32),
             "resources/images is stale: run the update-images target");
}

// Tiles 0 to 13 are flags filling their 30 x 20 frame with no see-through seams, tile 14 is
// the folder, tiles 15 to 19 are fully transparent.
void TestImages::flagSheetTiles()
{
    const QImage sheet =
        QImage(QStringLiteral(":/Setup/Images/Icons_32x32.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(sheet.size(), QSize(320, 64));
    QSet<QRgb> centres;
    for (int tile = 0; tile < 20; ++tile) {
        const QImage cell = sheet.copy((tile % 10) * 32, (tile / 10) * 32, 32, 32);
        int opaque = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                if (qAlpha(cell.pixel(x, y)) == 255)
                    ++opaque;
            }
        }
        if (tile < 14) {
            QVERIFY2(opaque >= 30 * 20, qPrintable(QStringLiteral("flag tile %1").arg(tile)));
            centres.insert(cell.pixel(16, 16));
        } else if (tile == 14) {
            QVERIFY2(opaque > 200, "folder tile");
        } else {
            const QRgb *pixels = reinterpret_cast<const QRgb *>(cell.constBits());
            QVERIFY2(std::all_of(pixels, pixels + 32 * 32, [](QRgb pixel) { return pixel == 0; }),
                     qPrintable(QStringLiteral("tile %1 should be empty").arg(tile)));
        }
    }
    QVERIFY(centres.size() >= 5); // the flags differ from one another
}

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
