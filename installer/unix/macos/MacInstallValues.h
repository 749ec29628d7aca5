#pragma once

#include "config/SetupChoices.h"

#include <QString>
#include <QStringList>

// What the generated macOS files are made of.
struct MacInstallValues
{
    QString installDir;
    QString tempDir;
    QString brandKey;
    QString setupExeName;
    SetupChoicesRecord choices;
    // The names the install put at the top of installDir (as the packages hold them), whose
    // permissions postinstall.sh opens.
    QStringList placed;
};
