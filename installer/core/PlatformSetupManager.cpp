/*
 * Picks the installer class at compile time: Linux and Windows get their own, other systems the
 * base class. The caller receives a new object.
 */
#include "installer/core/SetupManager.h"

#if defined(Q_OS_LINUX)
#include "installer/unix/linux/LinuxSetupManager.h"
#elif defined(Q_OS_WIN)
#include "installer/windows/WinSetupManager.h"
#endif

// The only place that chooses the platform installer.
CSetupManager *CreatePlatformSetupManager()
{
#if defined(Q_OS_LINUX)
    return new CLinuxSetupManager;
#elif defined(Q_OS_WIN)
    return new CWinSetupManager;
#else
    return new CSetupManager;
#endif
}
