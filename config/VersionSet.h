#pragma once

#include <QString>

// One version text per application key.
struct VersionSet
{
    QString tandemVersion;
    QString ardentVersion;
    QString ardent2Version;
    QString mosaiqVersion;
    QString aerolinkVersion;
    QString vizorVersion;
};

extern VersionSet ServerVersions;
extern VersionSet InstalledVersions;
