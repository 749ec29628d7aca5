#pragma once

#include "config/VersionSet.h"

#include <QString>

// Reads a version list or an installed-versions record into `set`. Lines it does not know
// change nothing.
void ReadVersionsFile(const QString &path, VersionSet &set);
