#include "support/TestPaths.h"
#include "tools/images/SetupImages.h"

#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

// Anti-aliased edges come out a level or two apart on another processor or Qt build, so two
// drawings count as the same when no channel of any pixel is more than a few levels apart and
// only a few pixels differ at all; a moved, recoloured or redrawn shape differs far more.
constexpr int NoiseLevels = 2;        // below this a pixel counts as equal
constexpr int EdgeLevels = 24;        // no pixel may differ by more, in any channel
constexpr int EdgeShareDivisor = 100; // at most 1 % of the pixels (at least 4) may differ

// Empty when the images are the same drawing; otherwise says how they differ.
QString DrawingDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    // Premultiplied, so the colour of an almost transparent pixel weighs as little as it shows.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int differing = 0;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const int d = std::max(
                {std::abs(qAlpha(p[column]) - qAlpha(q[column])), std::abs(qRed(p[column]) - qRed(q[column])),
                 std::abs(qGreen(p[column]) - qGreen(q[column])), std::abs(qBlue(p[column]) - qBlue(q[column]))});
            worst = std::max(worst, d);
            if (d > NoiseLevels)
                ++differing;
        }
    }
    const int allowed = std::max(4, x.width() * x.height() / EdgeShareDivisor);
    if (worst <= EdgeLevels && differing <= allowed)
        return QString();
    return QStringLiteral("%1 pixels differ (at most %2 may), by up to %3 levels (at most %4)")
        .arg(differing)
        .arg(allowed)
        .arg(worst)
        .arg(EdgeLevels);
}

} // namespace

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void builtInImages_data();
    void builtInImages();
    void drawingDifference_data();
    void drawingDifference();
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
    const QString difference = DrawingDifference(image, drawn);
    QVERIFY2(
        difference.isEmpty(),
        qPrintable(QStringLiteral("resources/images is stale (%1): run the update-images target").arg(difference)));
}

// The comparison lets a rasteriser's last bits pass and nothing that a change of the drawing makes.
void TestImages::drawingDifference_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("same");
    QTest::newRow("identical") << "none" << true;
    QTest::newRow("three edge pixels a few levels off") << "edge noise" << true;
    QTest::newRow("one pixel recoloured") << "one pixel" << false;
    QTest::newRow("shifted by one pixel") << "shift" << false;
    QTest::newRow("slightly other colour everywhere") << "tint" << false;
    QTest::newRow("many pixels a little off") << "wide noise" << false;
}

void TestImages::drawingDifference()
{
    QFETCH(QString, change);
    QFETCH(bool, same);
    QImage drawn;
    for (const SetupImages::NamedImage &named : SetupImages::All()) {
        if (named.fileName == QLatin1String("NoInternet.png"))
            drawn = named.image.convertToFormat(QImage::Format_ARGB32);
    }
    QVERIFY(!drawn.isNull());
    QImage other = drawn.copy();
    auto nudge = [&other](int x, int y, int by) {
        const QRgb c = other.pixel(x, y);
        other.setPixel(x, y,
                       qRgba(qBound(0, qRed(c) + by, 255), qBound(0, qGreen(c) + by, 255),
                             qBound(0, qBlue(c) + by, 255), qAlpha(c) < 128 ? 255 : qAlpha(c)));
    };
    // Opaque pixels, so a change shows whatever the format.
    QList<QPoint> opaque;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (qAlpha(drawn.pixel(x, y)) == 255)
                opaque.append(QPoint(x, y));
        }
    }
    QVERIFY(opaque.size() > 200);
    if (change == QLatin1String("edge noise")) {
        for (int i : {0, 50, 100})
            nudge(opaque[i].x(), opaque[i].y(), qRed(drawn.pixel(opaque[i])) > 128 ? -12 : 12);
    } else if (change == QLatin1String("one pixel")) {
        const QPoint p = opaque[opaque.size() / 2];
        other.setPixel(
            p, qRgba(255 - qRed(drawn.pixel(p)), 255 - qGreen(drawn.pixel(p)), 255 - qBlue(drawn.pixel(p)), 255));
    } else if (change == QLatin1String("shift")) {
        other.fill(Qt::transparent);
        QPainter painter(&other);
        painter.drawImage(1, 0, drawn);
    } else if (change == QLatin1String("tint")) {
        for (const QPoint &p : opaque)
            nudge(p.x(), p.y(), qRed(drawn.pixel(p)) > 128 ? -8 : 8);
    } else if (change == QLatin1String("wide noise")) {
        for (int i = 0; i < opaque.size(); i += 2)
            nudge(opaque[i].x(), opaque[i].y(), qRed(drawn.pixel(opaque[i])) > 128 ? -4 : 4);
    }
    QCOMPARE(DrawingDifference(drawn, other).isEmpty(), same);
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
