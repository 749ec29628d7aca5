/*
 * Defines the two shared version records, whose texts all start empty.
 */
#include "config/VersionSet.h"

VersionSet ServerVersions;
VersionSet InstalledVersions;
