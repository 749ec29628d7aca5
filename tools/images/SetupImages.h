#pragma once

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

// Every image with the file name it is stored under.
QVector<NamedImage> All();

} // namespace SetupImages
