#pragma once

#include <QString>

// One Linux package: its path relative to the setup folder and the AppKey of the
// application it belongs to (empty when shared).
struct LinuxPackage
{
    QString path;
    QString appKey;
};
