#pragma once

#include <QString>

// One macOS package: its path relative to the setup folder and the AppKey of the
// application it belongs to (empty when shared).
struct MacPackage
{
    QString path;
    QString appKey;
};
