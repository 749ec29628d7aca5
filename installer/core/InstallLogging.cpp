/*
 * Defines the logging category that the installer's debug output goes through.
 */
#include "installer/core/InstallLogging.h"

Q_LOGGING_CATEGORY(lcInstall, "lm.install")
