#include "config/VersionSet.h"

#include "config/ConfigFile.h"

VersionSet ServerVersions;
VersionSet InstalledVersions;

void ReadVersionsFile(const QString &path, VersionSet &set)
{
    ForEachConfigLine(path, [&set](const QString &rawLine) {
        QString line = rawLine;
        line.remove(QLatin1Char(' '));
        QString name;
        QString value;
        if (!SplitConfigEntry(line, name, value))
            return;
        if (name == QLatin1String("Tandem"))
            set.tandemVersion = value;
        else if (name == QLatin1String("Ardent"))
            set.ardentVersion = value;
        else if (name == QLatin1String("Ardent2"))
            set.ardent2Version = value;
        else if (name == QLatin1String("Mosaiq"))
            set.mosaiqVersion = value;
        else if (name == QLatin1String("Vizor"))
            set.vizorVersion = value;
        else if (name == QLatin1String("Aerolink"))
            set.aerolinkVersion = value;
    });
}
