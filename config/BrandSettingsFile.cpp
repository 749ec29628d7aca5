#include "config/BrandSettingsFile.h"

#include "config/AppTable.h"
#include "config/BrandSettings.h"
#include "config/ConfigFile.h"

namespace {

// A maker's file lists a handful of applications; a hostile one must not grow the lists
// without end.
constexpr int MaxListedApps = 256;

bool FlagValue(const QString &value)
{
    return value.toInt() == 1;
}

// "r,g,b" with every part 0 to 255; anything else leaves the colour as it was, so the
// palette never receives an invalid colour.
void ReadColour(const QString &value, QColor &colour)
{
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 3)
        return;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] = parts[i].toInt();
        if (rgb[i] < 0 || rgb[i] > 255)
            return;
    }
    colour = QColor(rgb[0], rgb[1], rgb[2]);
}

void AppendLimited(QStringList &list, const QString &text)
{
    if (list.size() < MaxListedApps)
        list.append(text);
}

void OfferApp(QString &label, const QString &value)
{
    label = value;
    AppendLimited(BrandSettings.offeredApps, value);
}

void ParseBrandLine(const QString &line)
{
    if (line.startsWith(QLatin1String("D:"))) {
        AppendLimited(BrandSettings.defaultApps, line.mid(2));
        return;
    }
    QString name;
    QString value;
    if (!SplitConfigEntry(line, name, value))
        return;

    BrandSettingsRecord &s = BrandSettings;
    if (name == QLatin1String("Logo")) {
        // Fetched from the brand's folder and taken from the working directory under this
        // name: a path would read any file on this machine, so it counts as absent.
        if (value.isEmpty() || IsPlainFileName(value))
            s.logoFile = value;
    } else if (const AppRow *app = CAppTable::Find(name)) {
        OfferApp(s.*app->label, value);
    } else if (name == QLatin1String("Manuals"))
        s.offerManuals = FlagValue(value);
    else if (name == QLatin1String("Profiles"))
        s.offerProfiles = FlagValue(value);
    else if (name == QLatin1String("Drivers"))
        s.offerDrivers = FlagValue(value);
    else if (name == QLatin1String("Midi"))
        s.offerMidi = FlagValue(value);
    else if (name == QLatin1String("CopyRight"))
        s.showMakerNotice = FlagValue(value);
    else if (name == QLatin1String("BaseColor"))
        ReadColour(value, s.baseColor);
    else if (name == QLatin1String("TextColor"))
        ReadColour(value, s.textColor);
    else if (name == QLatin1String("ButtonColor"))
        ReadColour(value, s.buttonColor);
    else if (name == QLatin1String("BarColor"))
        ReadColour(value, s.barColor);
}

} // namespace

void ParseBrandSettings(const QString &path)
{
    ForEachConfigLine(path, ParseBrandLine);
}
