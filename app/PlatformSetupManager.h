#pragma once

#include "brand/Brand.h"

#include <functional>

class CSetupManager;

// Creates the installer of the platform this build runs on; the caller owns it.
CSetupManager *CreatePlatformSetupManager();
// Where the platform says the running program lies, for ProgramDirectory(): on Windows the
// Win32 layer's module file name (wide, so any folder name comes through); null elsewhere,
// where Qt's path is the system's own.
ProgramPathSource PlatformProgramPathSource();
// Tests only: makes CreatePlatformSetupManager use `factory` instead (an empty one restores
// the platform's), so the installer of another platform runs over its simulated layer.
void SetPlatformSetupManagerFactory(std::function<CSetupManager *()> factory);
