/*
 * Picks the platform's installer class and program path source at compile time. A factory that has
 * been set takes precedence in the creation calls that follow, until an empty one replaces it.
 */
#include "app/PlatformSetupManager.h"
#include "installer/core/SetupManager.h"

#if defined(Q_OS_WIN)
#include "installer/windows/Win32Api.h"
#include "installer/windows/WinSetupManager.h"
#elif defined(Q_OS_MACOS)
#include "installer/unix/macos/MacSetupManager.h"
#elif defined(Q_OS_LINUX)
#include "installer/unix/linux/LinuxSetupManager.h"
#else
#error "No installer for this platform"
#endif

namespace {

// A static inside the function is built on first use, whatever order other files' globals are
// initialized in.
std::function<CSetupManager *()> &Override()
{
    static std::function<CSetupManager *()> factory;
    return factory;
}

} // namespace

// The only place that chooses the platform installer.
CSetupManager *CreatePlatformSetupManager()
{
    if (Override())
        return Override()();
#if defined(Q_OS_WIN)
    return new CWinSetupManager;
#elif defined(Q_OS_MACOS)
    return new CMacSetupManager;
#else
    return new CLinuxSetupManager;
#endif
}

ProgramPathSource PlatformProgramPathSource()
{
#if defined(Q_OS_WIN)
    // The path is read when the source is called, not here.
    return [] { return QString::fromStdU16String(Win32::GetModuleFileNameW()); };
#else
    return nullptr;
#endif
}

void SetPlatformSetupManagerFactory(std::function<CSetupManager *()> factory)
{
    Override() = std::move(factory);
}
