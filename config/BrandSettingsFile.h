#pragma once

#include <QString>

// Reads a brand settings file into BrandSettings. Lines it does not know change nothing.
void ParseBrandSettings(const QString &path);
