#include "config/BrandSettings.h"

// Placeholder so the library links; the settings reader replaces it.
BrandSettingsRecord BrandSettings;

void ParseBrandSettings(const QString &) {}
