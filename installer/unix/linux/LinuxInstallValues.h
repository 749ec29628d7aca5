#pragma once

#include "config/SetupChoices.h"

#include <QString>

// What the generated Linux files are made of.
struct LinuxInstallValues
{
    QString installDir;
    QString tempDir;
    QString brandName;
    QString brandCfgFile;
    QString setupExeName;
    SetupChoicesRecord choices;
    // This run made installDir, so its mode is the install's to set.
    bool openInstallDir = false;
    // Where installDir led when it was checked (no link in it: installDir itself), and the
    // user who may own it besides root: the scripts work there only while it is so.
    QString checkedDir;
    uint userId = 0;
};
