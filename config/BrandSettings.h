#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// What one brand offers and how it looks, read from its settings file on the server.
struct BrandSettingsRecord
{
    QString tandemLabel;
    QString ardentLabel;
    QString ardent2Label;
    QString mosaiqLabel;
    QString aerolinkLabel;
    QString vizorLabel;
    QString rigkitLabel = QStringLiteral("Rig Kit");
    QStringList offeredApps;
    QStringList defaultApps;
    bool offerManuals = true;
    bool offerProfiles = true;
    bool offerDrivers = true;
    bool offerMidi = false;
    bool showMakerNotice = true;
    QColor baseColor = QColor(75, 75, 75);
    QColor textColor = QColor(255, 255, 255);
    QColor buttonColor = QColor(192, 81, 0);
    QColor barColor = QColor(0, 255, 0);
    QString logoFile;
};

extern BrandSettingsRecord BrandSettings;
