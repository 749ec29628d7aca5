/*
 * Encodes images as PNG and packs them into Windows and macOS icon containers. Both builders
 * encode the pictures first, because the headers written ahead of the picture data must already
 * hold its sizes. QDataStream writes the numbers in each format's byte order, and writeRawData
 * adds the PNG bytes without a length prefix.
 */
#include "IconFiles.h"

#include <QBuffer>
#include <QDataStream>

QByteArray PngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray IcoFromImages(const QList<QImage> &images)
{
    QList<QByteArray> pngs;
    for (const QImage &image : images)
        pngs.append(PngBytes(image));

    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size()); // reserved, type icon, count
    // The pictures follow the 6-byte header and one 16-byte record per image, so with four images
    // the first starts at 6 + 64 = 70.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        // A dimension of 256 is written as 0.
        out << quint8(images[i].width() & 0xFF) << quint8(images[i].height() & 0xFF);
        out << quint8(0) << quint8(0);    // no palette, reserved
        out << quint16(1) << quint16(32); // colour planes, bits per pixel
        out << quint32(pngs[i].size()) << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : qAsConst(pngs))
        out.writeRawData(png.constData(), png.size());
    return ico;
}

QByteArray IcnsFromImages(const QImage &image128, const QImage &image256)
{
    const QByteArray png128 = PngBytes(image128);
    const QByteArray png256 = PngBytes(image256);

    QByteArray icns;
    QDataStream out(&icns, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out.writeRawData("icns", 4);
    // Lengths count their own 8 bytes of tag and size: PNGs of 1000 and 3000 bytes give 4024 here,
    // then 1008 and 3008.
    out << quint32(8 + 8 + png128.size() + 8 + png256.size());
    out.writeRawData("ic07", 4);
    out << quint32(8 + png128.size());
    out.writeRawData(png128.constData(), png128.size());
    out.writeRawData("ic08", 4);
    out << quint32(8 + png256.size());
    out.writeRawData(png256.constData(), png256.size());
    return icns;
}
