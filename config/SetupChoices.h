#pragma once

#include <QString>

// What one install is to do; written by the wizard or the unattended path, read by every installer.
struct SetupChoicesRecord
{
    QString tandemName;
    QString ardentName;
    QString ardent2Name;
    QString mosaiqName;
    QString aerolinkName;
    QString vizorName;
    QString rigkitName;
    bool anyApp = true;
    bool rigKitOnly = false;
    bool withManuals = true;
    bool withProfiles = true;
    bool withDrivers = true;
    bool withMidi = false;
};

extern SetupChoicesRecord SetupChoices;
