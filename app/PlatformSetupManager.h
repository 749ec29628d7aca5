#pragma once

#include <functional>

class CSetupManager;

// Creates the installer of the platform this build runs on; the caller owns it.
CSetupManager *CreatePlatformSetupManager();
// Tests only: makes CreatePlatformSetupManager use `factory` instead (an empty one restores
// the platform's), so the installer of another platform runs over its simulated layer.
void SetPlatformSetupManagerFactory(std::function<CSetupManager *()> factory);
