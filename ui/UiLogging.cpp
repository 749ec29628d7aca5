/*
 * Defines once the logging category that the header only declares.
 */
#include "ui/UiLogging.h"

// Qt logging rules match this string, not the C++ name.
Q_LOGGING_CATEGORY(lcUi, "lm.ui")
