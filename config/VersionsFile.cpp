/*
 * Copies each known entry of a version file into the matching member of the set; a repeated key
 * keeps its last value.
 */
#include "config/VersionsFile.h"

#include "config/AppTable.h"
#include "config/ConfigFile.h"

void ReadVersionsFile(const QString &path, VersionSet &set)
{
    ForEachConfigLine(path, [&set](const QString &rawLine) {
        QString line = rawLine;
        // With spaces gone, "Tandem = 2.4.1" yields "Tandem" and "2.4.1".
        line.remove(QLatin1Char(' '));
        QString name;
        QString value;
        if (!SplitConfigEntry(line, name, value))
            return;
        if (const AppRow *app = CAppTable::Find(name))
            set.*app->version = value;
    });
}
