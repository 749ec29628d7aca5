/*
 * Defines the one program-wide record of what the user chose to install.
 */
#include "installer/core/SetupChoices.h"

SetupChoicesRecord SetupChoices;
