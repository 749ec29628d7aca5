/*
 * Defines the logging categories under which registry and other Windows messages are filtered.
 */
#include "installer/windows/WinLogging.h"

Q_LOGGING_CATEGORY(lcRegistry, "lm.registry")
Q_LOGGING_CATEGORY(lcWindows, "lm.windows")
