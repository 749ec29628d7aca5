#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

// The built-in images, drawn from code so they can be regenerated exactly.
namespace SetupImages {

struct NamedImage
{
    QString fileName;
    QImage image;
};

QImage CheckBox(bool checked);    // 20 x 20
QImage RadioButton(bool checked); // 20 x 20
QImage NoInternet();              // 64 x 64
// 320 x 64, 32 x 32 tiles row by row: the fourteen language flags, a folder, five empty tiles.
QImage FlagSheet();

// The program's own icon, square, drawn at `size` pixels.
QImage ProgramIcon(int size);
// An icon file holding the images (PNG-compressed), as the Windows program carries it.
QByteArray IconFile(const QVector<QImage> &images);
// The program icon's file name and its sizes.
const char ProgramIconFile[] = "Setup.ico";
const int ProgramIconSizes[] = {16, 24, 32, 48, 256};

// Every image with the file name it is stored under.
QVector<NamedImage> All();

} // namespace SetupImages
