/*
 * Defines the lcConfig logging category, which logging rules address as "lm.config".
 */
#include "config/ConfigLogging.h"

Q_LOGGING_CATEGORY(lcConfig, "lm.config")
