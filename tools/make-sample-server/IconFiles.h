#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// Windows icon container holding one PNG image per size (sizes 1 to 256).
QByteArray IcoFromImages(const QList<QImage> &images);

// macOS icon container with the 128 px image as "ic07" and the 256 px image as "ic08".
QByteArray IcnsFromImages(const QImage &image128, const QImage &image256);

// The PNG encoding used inside both containers.
QByteArray PngBytes(const QImage &image);
