#include "installer/core/SetupManager.h"

#if defined(Q_OS_LINUX)
#include "installer/unix/linux/LinuxSetupManager.h"
#endif

// The only place that chooses the platform installer.
CSetupManager *CreatePlatformSetupManager()
{
#if defined(Q_OS_LINUX)
    return new CLinuxSetupManager;
#else
    return new CSetupManager;
#endif
}
