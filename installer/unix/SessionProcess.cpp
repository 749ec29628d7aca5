#include "installer/unix/SessionProcess.h"

#include <unistd.h>

void CSessionProcess::setupChildProcess()
{
    // Between fork and exec: only async-signal-safe calls.
    ::setsid();
}
