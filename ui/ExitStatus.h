#pragma once

// Exit statuses of an unattended run, read by deployment scripts.
// An interactive run returns the event loop's value (0).
constexpr int ExitSucceeded = 0;
// The install failed or was cancelled, the password was rejected, the start-up fetch failed,
// no brand edition matched the program or the command line was refused.
constexpr int ExitFailed = 1;
// The install completed, but some packages could not be obtained.
constexpr int ExitMissingFiles = 2;
