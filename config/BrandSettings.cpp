/*
 * Defines the one shared BrandSettings record, which starts with the header's defaults.
 */
#include "config/BrandSettings.h"

BrandSettingsRecord BrandSettings;
