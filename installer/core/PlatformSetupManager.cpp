#include "installer/core/SetupManager.h"

// The only place that chooses the platform installer.
CSetupManager *CreatePlatformSetupManager()
{
    return new CSetupManager;
}
