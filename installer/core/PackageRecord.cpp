/*
 * Derives a package's name from its address, after the last slash.
 */
#include "installer/core/PackageRecord.h"

#include <QFileInfo>

QString PackageRecord::Name() const
{
    return QFileInfo(url).fileName();
}
