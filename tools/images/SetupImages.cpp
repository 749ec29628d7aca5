/*
 * Draws the pictures from vector shapes with QPainter and packs icon images into the bytes of one
 * file. The flag helpers expect a painter whose origin already sits at the corner of a 30 by 20
 * frame; FlagSheet moves that origin from tile to tile and hands each number to Flag, which picks
 * the helper. Picture functions start from a transparent canvas and keep no state between calls,
 * so the same arguments draw the same shapes. All gathers the fixed set under file names, while
 * ProgramIcon and IconFile are left for the caller to combine.
 */
#include "tools/images/SetupImages.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace SetupImages {

namespace {

const QColor BoxFill(0xf4, 0xf4, 0xf4);
const QColor BoxBorder(0x8a, 0x8a, 0x8a);
const QColor Mark(0x30, 0x30, 0x30);

QImage Blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without this fill, the parts nobody draws on would
    // show random data.
    image.fill(Qt::transparent);
    return image;
}

void Begin(QPainter &p)
{
    // The hint belongs to one painter, so each new painter needs it again; save() and restore()
    // keep it.
    p.setRenderHint(QPainter::Antialiasing, true);
}

// A five-pointed star with one point towards `angle` (radians, 0 = up, clockwise).
QPainterPath Star(QPointF centre, qreal radius, qreal angle = 0)
{
    QPainterPath path;
    // At 0.382 of the radius the notches lie where the long edges of a regular pentagram cross, so
    // the sides stay straight. A larger factor gives a fatter star.
    const qreal inner = radius * 0.382;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? radius : inner;
        // Ten steps of 36 degrees, tips on even i and notches on odd i. Because y grows downwards,
        // the cosine is subtracted: centre (5, 5), radius 3.4 and angle 0 put the first tip at (5,
        // 1.6), straight up.
        const qreal a = angle + i * M_PI / 5;
        const QPointF point(centre.x() + r * qSin(a), centre.y() - r * qCos(a));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

// Flags are drawn in a 30 x 20 frame.
const qreal W = 30;
const qreal H = 20;

void Stripes(QPainter &p, const QVector<QColor> &colours, bool vertical)
{
    // Each stripe runs to the far edge and the next one covers it, so the antialiased
    // seams between stripes stay opaque.
    const int n = colours.size();
    // With three vertical colours the fills start at x = 0, 10 and 20 and are 30, 20 and 10 wide,
    // so the list reads left to right, or top to bottom when horizontal. An empty list paints
    // nothing.
    for (int i = 0; i < n; ++i) {
        if (vertical)
            p.fillRect(QRectF(W * i / n, 0, W - W * i / n, H), colours.at(i));
        else
            p.fillRect(QRectF(0, H * i / n, W, H - H * i / n), colours.at(i));
    }
}

void UnitedKingdom(QPainter &p)
{
    const QColor blue(0x01, 0x21, 0x69), red(0xC8, 0x10, 0x2E);
    p.fillRect(QRectF(0, 0, W, H), blue);
    // The layers go from back to front. Strokes this wide spill over the frame at the corners, and
    // FlagSheet's clip cuts them off.
    QPen pen(Qt::white, 4.5, Qt::SolidLine, Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(QPointF(0, 0), QPointF(W, H));
    p.drawLine(QPointF(0, H), QPointF(W, 0));
    // The red diagonals sit off-centre, turning clockwise round the middle.
    pen.setColor(red);
    pen.setWidthF(1.5);
    p.setPen(pen);
    // Each red line is half a diagonal moved up or down by 0.9. The first ends at (15, 10.9) and
    // its partner starts at (15, 9.1); the upright cross painted later hides that jump.
    const qreal d = 0.9;
    p.drawLine(QPointF(0, 0 + d), QPointF(W / 2, H / 2 + d));
    p.drawLine(QPointF(W / 2, H / 2 - d), QPointF(W, H - d));
    p.drawLine(QPointF(0, H - d), QPointF(W / 2, H / 2 - d));
    p.drawLine(QPointF(W / 2, H / 2 + d), QPointF(W, 0 + d));
    p.setPen(Qt::NoPen);
    // White spans x = 11.5 to 18.5 and the red above it 13 to 17, which leaves a white edge of 1.5
    // on both sides.
    p.fillRect(QRectF(W / 2 - 3.5, 0, 7, H), Qt::white);
    p.fillRect(QRectF(0, H / 2 - 3.5, W, 7), Qt::white);
    p.fillRect(QRectF(W / 2 - 2, 0, 4, H), red);
    p.fillRect(QRectF(0, H / 2 - 2, W, 4), red);
}

void Spain(QPainter &p)
{
    const QColor red(0xAA, 0x15, 0x1B), yellow(0xF1, 0xBF, 0x00);
    p.fillRect(QRectF(0, 0, W, H), red);
    p.fillRect(QRectF(0, H / 4, W, H / 2), yellow);
    // A small shield stands for the coat of arms.
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawRoundedRect(QRectF(7, 7, 4, 6), 1, 1);
}

void Brazil(QPainter &p)
{
    p.fillRect(QRectF(0, 0, W, H), QColor(0x00, 0x9C, 0x3B));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xDF, 0x00));
    p.drawPolygon(QPolygonF({QPointF(2.5, H / 2), QPointF(W / 2, 2), QPointF(W - 2.5, H / 2), QPointF(W / 2, H - 2)}));
    const QPointF centre(W / 2, H / 2);
    p.setBrush(QColor(0x00, 0x27, 0x76));
    p.drawEllipse(centre, 5.2, 5.2);
    // The white band across the globe.
    QPainterPath globe;
    globe.addEllipse(centre, 5.2, 5.2);
    p.save();
    // This replaces the clip the caller set, so the save() and restore() around it are needed to
    // bring the caller's clip back.
    p.setClipPath(globe);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.1));
    // A ring round (13, 19) whose top is at y = 8.5. Only the stretch inside the globe survives
    // the clip and reads as a curved band.
    p.drawEllipse(QPointF(W / 2 - 2, H / 2 + 9), 10.5, 10.5);
    p.restore();
}

void Czechia(QPainter &p)
{
    p.fillRect(QRectF(0, 0, W, H / 2), Qt::white);
    p.fillRect(QRectF(0, H / 2, W, H / 2), QColor(0xD7, 0x14, 0x1A));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x11, 0x45, 0x7E));
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(W / 2, H / 2), QPointF(0, H)}));
}

void China(QPainter &p)
{
    // The flag's own construction grid is 30 by 20, the size of the frame.
    p.fillRect(QRectF(0, 0, W, H), QColor(0xEE, 0x1C, 0x25));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xFF, 0x00));
    const QPointF big(5, 5);
    p.drawPath(Star(big, 3.4));
    const QPointF small[] = {{10, 2}, {12, 4}, {12, 7}, {10, 9}};
    for (const QPointF &c : small) {
        // Star measures its angle clockwise from up, hence atan2(dx, -dy) for the direction
        // towards the big star. From (10, 2) the way is (-5, 3), giving about -121 degrees, which
        // points down and left.
        const qreal angle = qAtan2(big.x() - c.x(), -(big.y() - c.y()));
        p.drawPath(Star(c, 1.3, angle));
    }
}

void Korea(QPainter &p)
{
    p.fillRect(QRectF(0, 0, W, H), Qt::white);
    const QColor red(0xCD, 0x2E, 0x3A), blue(0x00, 0x47, 0xA0);
    const QPointF c(W / 2, H / 2);
    const qreal r = 5;
    p.save();
    p.translate(c);
    // 33.7 degrees is atan(20 / 30), and positive angles turn clockwise. After the translation the
    // shapes below are placed round (0, 0).
    p.rotate(33.7); // the taegeuk lies along the flag's diagonal
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    // Pie angles count in sixteenths of a degree, anticlockwise from three o'clock, so this is the
    // upper half and the blue one the lower.
    p.drawPie(QRectF(-r, -r, 2 * r, 2 * r), 0, 180 * 16);
    p.setBrush(blue);
    p.drawPie(QRectF(-r, -r, 2 * r, 2 * r), 180 * 16, 180 * 16);
    p.setBrush(red);
    // Two circles of half the radius, centred on the dividing line, bend it into an S. They must
    // come after both halves, or the halves would cover them.
    p.drawEllipse(QPointF(-r / 2, 0), r / 2, r / 2);
    p.setBrush(blue);
    p.drawEllipse(QPointF(r / 2, 0), r / 2, r / 2);
    p.restore();

    // Four trigrams of three bars, one in each corner, across the diagonals.
    const QPointF corners[] = {{5.5, 4}, {W - 5.5, 4}, {5.5, H - 4}, {W - 5.5, H - 4}};
    // 56.3 is 90 - 33.7, so the bars stand square to the diagonal through their corner. Opposite
    // corners share a sign; the order must match the corners above.
    const qreal angles[] = {-56.3, 56.3, 56.3, -56.3};
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.translate(corners[i]);
        p.rotate(angles[i]);
        for (int bar = -1; bar <= 1; ++bar)
            p.fillRect(QRectF(-2.5, bar * 1.3 - 0.45, 5, 0.9), Qt::black);
        p.restore();
    }
}

void Japan(QPainter &p)
{
    p.fillRect(QRectF(0, 0, W, H), Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xBC, 0x00, 0x2D));
    p.drawEllipse(QPointF(W / 2, H / 2), 6, 6);
}

void Greece(QPainter &p)
{
    const QColor blue(0x0D, 0x5E, 0xAF);
    const qreal stripe = H / 9;
    p.fillRect(QRectF(0, 0, W, H), Qt::white);
    // Even rows are painted, giving five blue stripes with four white ones showing between them.
    for (int i = 0; i < 9; i += 2)
        p.fillRect(QRectF(0, i * stripe, W, stripe), blue);
    // The square covers five stripes, about 11.1 units, and has to be filled after them. Its cross
    // arms start two stripes in, so they run through the middle.
    const qreal canton = 5 * stripe;
    p.fillRect(QRectF(0, 0, canton, canton), blue);
    p.fillRect(QRectF(0, 2 * stripe, canton, stripe), Qt::white);
    p.fillRect(QRectF(2 * stripe, 0, stripe, canton), Qt::white);
}

// Tiles 0 to 9 follow the language order; 10 to 13 are Chinese, Korean, Japanese and Greek.
void Flag(QPainter &p, int tile)
{
    // Any other number draws nothing; FlagSheet keeps 14 for the folder and does not pass it here.
    switch (tile) {
    case 0:
        UnitedKingdom(p);
        break;
    case 1:
        Stripes(p, {QColor(0x00, 0x55, 0xA4), Qt::white, QColor(0xEF, 0x41, 0x35)}, true);
        break;
    case 2:
        Stripes(p, {Qt::black, QColor(0xDD, 0x00, 0x00), QColor(0xFF, 0xCE, 0x00)}, false);
        break;
    case 3:
        Stripes(p, {QColor(0xAE, 0x1C, 0x28), Qt::white, QColor(0x21, 0x46, 0x8B)}, false);
        break;
    case 4:
        Spain(p);
        break;
    case 5:
        Stripes(p, {QColor(0x00, 0x92, 0x46), Qt::white, QColor(0xCE, 0x2B, 0x37)}, true);
        break;
    case 6:
        Brazil(p);
        break;
    case 7:
        Czechia(p);
        break;
    case 8:
        Stripes(p, {Qt::white, QColor(0xDC, 0x14, 0x3C)}, false);
        break;
    case 9:
        Stripes(p, {Qt::white, QColor(0x00, 0x39, 0xA6), QColor(0xD5, 0x2B, 0x1E)}, false);
        break;
    case 10:
        China(p);
        break;
    case 11:
        Korea(p);
        break;
    case 12:
        Japan(p);
        break;
    case 13:
        Greece(p);
        break;
    }
}

// Uses the coordinates of the whole 32 x 32 tile, not the flag frame. Corners mostly lie on half
// pixels so that the pen, one unit wide, fills whole pixels on straight edges. The front is drawn
// last and covers the lower part of the back.
void Folder(QPainter &p)
{
    p.setPen(QPen(QColor(0xB0, 0x80, 0x20), 1));
    p.setBrush(QColor(0xE0, 0xA8, 0x38));
    QPainterPath back;
    back.moveTo(3.5, 8.5);
    back.lineTo(12.5, 8.5);
    back.lineTo(15.5, 11.5);
    back.lineTo(28.5, 11.5);
    back.lineTo(28.5, 26.5);
    back.lineTo(3.5, 26.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(0xF6, 0xC8, 0x5A));
    p.drawPolygon(QPolygonF({QPointF(3.5, 26.5), QPointF(6.5, 14.5), QPointF(31.0, 14.5), QPointF(28.5, 26.5)}));
}

} // namespace

QImage CheckBox(bool checked)
{
    QImage image = Blank(20, 20);
    QPainter p(&image);
    Begin(p);
    p.setPen(QPen(BoxBorder, 1.5));
    p.setBrush(BoxFill);
    // The pen is centred on the edge, so 1.75 less half of 1.5 puts the outer rim at 1 and the far
    // one at 19, a margin of one pixel all round.
    p.drawRoundedRect(QRectF(1.75, 1.75, 16.5, 16.5), 3, 3);
    if (checked) {
        p.setPen(QPen(Mark, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(5.5, 10.5), QPointF(8.6, 13.6), QPointF(14.6, 6.4)}));
    }
    return image;
}

QImage RadioButton(bool checked)
{
    QImage image = Blank(20, 20);
    QPainter p(&image);
    Begin(p);
    p.setPen(QPen(BoxBorder, 1.5));
    p.setBrush(BoxFill);
    // 8.25 plus half the pen is 9, so the circle spans 1 to 19, just like the check box.
    p.drawEllipse(QPointF(10, 10), 8.25, 8.25);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(Mark);
        p.drawEllipse(QPointF(10, 10), 4.5, 4.5);
    }
    return image;
}

QImage NoInternet()
{
    QImage image = Blank(64, 64);
    QPainter p(&image);
    Begin(p);
    // A globe ...
    const QPointF c(28, 28);
    const qreal r = 22;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xDC, 0xE8, 0xF4));
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x4A, 0x6F, 0x96), 2.5));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(0x4A, 0x6F, 0x96), 2));
    // The narrow ellipse has the globe's full height and reads as a pair of meridians.
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    const qreal latitude = r * 0.55;
    // Half the chord at that height, by Pythagoras: r = 22 and latitude = 12.1 give about 18.4, so
    // the parallels end on the circle.
    const qreal half = qSqrt(r * r - latitude * latitude);
    p.drawLine(QPointF(c.x() - half, c.y() - latitude), QPointF(c.x() + half, c.y() - latitude));
    p.drawLine(QPointF(c.x() - half, c.y() + latitude), QPointF(c.x() + half, c.y() + latitude));
    // ... out of reach.
    const QPointF badge(47, 47);
    p.setPen(QPen(Qt::white, 2.5));
    p.setBrush(QColor(0xD3, 0x2F, 0x2F));
    // Painted over the globe, with the white pen parting the two. Radius plus half the pen is
    // 15.25, so it ends at 62.25, inside the 64 pixels.
    p.drawEllipse(badge, 14, 14);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(badge + QPointF(-5.5, -5.5), badge + QPointF(5.5, 5.5));
    p.drawLine(badge + QPointF(-5.5, 5.5), badge + QPointF(5.5, -5.5));
    return image;
}

QImage FlagSheet()
{
    QImage image = Blank(320, 64);
    QPainter p(&image);
    Begin(p);
    for (int tile = 0; tile < 15; ++tile) {
        // Undoes the translations, clip and pens after each tile; otherwise the offsets would add
        // up.
        p.save();
        // Ten tiles to a row: tile 13 lands at x = 96, y = 32.
        p.translate((tile % 10) * 32, (tile / 10) * 32);
        if (tile == 14) {
            Folder(p);
        } else {
            // Centres the 30 x 20 frame in the tile, with 1 spare at the sides and 6 above and
            // below. The clip comes after it because it is given in the moved coordinates.
            p.translate(1, 6);
            p.setClipRect(QRectF(0, 0, W, H));
            Flag(p, tile);
            p.setClipping(false);
            p.setPen(QPen(QColor(0, 0, 0, 90), 1));
            p.setBrush(Qt::NoBrush);
            // The half-unit inset keeps the outline inside the frame, and being translucent it
            // marks the edge of white flags without hiding other colours.
            p.drawRect(QRectF(0.5, 0.5, W - 1, H - 1));
        }
        p.restore();
    }
    return image;
}

QImage ProgramIcon(int size)
{
    // Drawn on a 256 grid: a stage light on its yoke throwing a beam, in the maker's blue.
    QImage image = Blank(size, size);
    QPainter p(&image);
    Begin(p);
    // Dividing by 256.0 keeps the fraction; whole-number division would give 0 for sizes below
    // 256. At size 16 the factor is 0.0625, so the square from 8 to 248 becomes 0.5 to 15.5.
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x8C));
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
    QPainterPath beam;
    beam.moveTo(112, 92);
    beam.lineTo(232, 212);
    beam.lineTo(168, 240);
    beam.lineTo(84, 120);
    beam.closeSubpath();
    p.setBrush(QColor(0xFF, 0xE0, 0x82, 170));
    p.drawPath(beam);
    p.setPen(QPen(QColor(0xE8, 0xEE, 0xF6), 14, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // From 90 degrees anticlockwise through 180: the left half of a circle of radius 60 round (96,
    // 96).
    p.drawArc(QRectF(36, 36, 120, 120), 90 * 16, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xEE, 0xF6));
    p.save();
    p.translate(100, 104);
    p.rotate(45);
    p.drawRoundedRect(QRectF(-34, -46, 68, 92), 12, 12);
    p.setBrush(QColor(0xFF, 0xE0, 0x82));
    p.drawEllipse(QPointF(0, 46), 30, 10);
    p.restore();
    return image;
}

QByteArray IconFile(const QVector<QImage> &images)
{
    // ICONDIR, one ICONDIRENTRY per image, then each image as PNG (read by Windows Vista and
    // later at every size).
    QVector<QByteArray> pngs;
    // Encoding comes first because the directory, written ahead of the data, needs the length of
    // each PNG.
    for (const QImage &image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pngs << png;
    }
    QByteArray file;
    // Appends the low bytes of value, lowest first: le(86, 4) adds 86, 0, 0, 0.
    auto le = [&file](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file += char((value >> (8 * i)) & 0xff);
    };
    le(0, 2);
    le(1, 2);
    le(quint32(images.size()), 2);
    // Where the first PNG begins: with five images 6 + 16 * 5 = 86. The loop then adds each
    // length, so if the first PNG has 500 bytes, the second starts at 586.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        // 256 is written as 0.
        le(quint32(images[i].width() & 0xff), 1);
        le(quint32(images[i].height() & 0xff), 1);
        le(0, 1);
        le(0, 1);
        le(1, 2);
        le(32, 2);
        le(quint32(pngs[i].size()), 4);
        le(offset, 4);
        offset += quint32(pngs[i].size());
    }
    // Same order as the entries, or the offsets would point at the wrong image.
    for (const QByteArray &png : pngs)
        file += png;
    return file;
}

QVector<NamedImage> All()
{
    // Each call draws the pictures afresh; callers that need them twice should keep the result.
    return {
        {QStringLiteral("CheckBoxUncheck.png"), CheckBox(false)},
        {QStringLiteral("CheckBoxChecked.png"), CheckBox(true)},
        {QStringLiteral("RadioUncheck.png"), RadioButton(false)},
        {QStringLiteral("RadioChecked.png"), RadioButton(true)},
        {QStringLiteral("NoInternet.png"), NoInternet()},
        {QStringLiteral("Icons_32x32.png"), FlagSheet()},
    };
}

} // namespace SetupImages
