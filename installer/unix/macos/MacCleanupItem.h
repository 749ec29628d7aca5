#pragma once

#include <QString>

// One entry of what cleanup.sh removes: a name or a pattern ("*.ini") in the install folder
// or on the desktop, and the application it belongs to (empty when shared).
struct MacCleanupItem
{
    bool onDesktop;
    QString pattern;
    QString appKey;
};
