/*
 * Defines the logging category that the Unix installer code writes to.
 */
#include "installer/unix/UnixLogging.h"

Q_LOGGING_CATEGORY(lcUnix, "lm.unix")
