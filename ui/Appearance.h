#pragma once

#include <QColor>
#include <QString>

// The application's look: Fusion style and font, then the brand's palette and style sheet once
// its settings are known. Shared by the entry point and the screenshot tool.

// Fusion style and the default family at 12 points.
void ApplyBaseLook();
// The button style sheet with the brand's button colour filled in.
QString BrandStyleSheet(const QColor &buttonColor);
// Installs the palette and the style sheet built from BrandSettings.
void ApplyBrandLook();
