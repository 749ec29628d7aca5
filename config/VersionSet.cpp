#include "config/VersionSet.h"

// Placeholder so the library links; the versions reader replaces it.
VersionSet ServerVersions;
VersionSet InstalledVersions;

void ReadVersionsFile(const QString &, VersionSet &) {}
