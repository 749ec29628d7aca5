/*
 * Defines the one shared SetupChoices record, starting from the header's defaults.
 */
#include "config/SetupChoices.h"

SetupChoicesRecord SetupChoices;
