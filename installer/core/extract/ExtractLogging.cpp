/*
 * Defines lcZip once for all its users; logging filter rules select it as "lm.zip".
 */
#include "installer/core/extract/ExtractLogging.h"

Q_LOGGING_CATEGORY(lcZip, "lm.zip")
