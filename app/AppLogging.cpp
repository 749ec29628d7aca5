/*
 * Defines lcApp under a name that lm.* filter rules match.
 */
#include "app/AppLogging.h"

Q_LOGGING_CATEGORY(lcApp, "lm.app")
