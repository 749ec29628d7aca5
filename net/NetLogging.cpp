/*
 * Defines the logging category lm.net that the download code reports to.
 */
#include "net/NetLogging.h"

Q_LOGGING_CATEGORY(lcNet, "lm.net")
