// Simulated Windows layer for builds other than Windows.
#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"

namespace Win32 {

void AttachParentConsole() {}

} // namespace Win32
