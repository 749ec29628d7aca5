#pragma once

#include <QString>

// One entry of what cleanup.sh removes: a name or a pattern ("*.ini") in a folder, removed
// with "rm -r" when `tree`, and the application it belongs to (empty when shared).
struct LinuxCleanupItem
{
    QString folder;
    QString pattern;
    bool tree;
    QString appKey;
};
