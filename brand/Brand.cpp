#include "brand/Brand.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

// Rows 9, 17, 19 and 20 carry no phrase: those editions are chosen only by the program's name.
// No key contains an earlier one, so the name search can reach every row.
const BrandRow BrandTable[BrandCount] = {
    {"oem", "Every stage deserves a light that knows its cue."},
    {"lumivane", "Lumivane's own edition: the light follows the music."},
    {"brightway", "Brightway fixtures shine from the café to the opéra."},
    {"novaled", "Novaled's crew rigs the hall before the curtain rises."},
    {"spectrax", "Spectrax peint la nuit en couleurs, du parterre au balcon."},
    {"helios", "Helios keeps the sun on stage long after it's gone down."},
    {"arclight", "Arclight's dimmers fade as softly as a summer dusk."},
    {"prismo", "Prismo splits white light into every hue of the rainbow."},
    {"zenithfx", "Zenithfx lifts the show to its highest point, soirée après soirée."},
    {"pixelrig", ""},
    {"beamforge", "Beamforge hammers out beams sharp enough to cut the haze."},
    {"solarix", "Solarix brings daylight indoors, même à minuit passé."},
    {"auroval", "Auroval's northern glow drifts across the cyclorama."},
    {"kelvinco", "Kelvinco tunes every white from candle to cold daylight."},
    {"dimmerhaus", "Dimmerhaus: Präzision für jede Bühne, groß oder klein."},
    {"quasar", "Quasar's distant flicker becomes the headliner's spotlight."},
    {"stroboq", "Stroboq flashes in time with the drummer's every beat."},
    {"luxmotion", ""},
    {"gobotech", "Gobotech projects patterns that turn the floor into a forest."},
    {"fresnelia", ""},
    {"tungstone", ""},
    {"rigwerk", "Rigwerk hängt jede Traverse sicher über die Köpfe der Gäste."},
    {"photonic", "Photonic's lasers draw constellations over the crowd."},
    {"showvolt", "Showvolt powers the whole festival from one humble rack."},
    {"cuelab", "Cuelab keeps every cue in line, from first fade to encore."},
    {"vectalux", "Vectalux guía cada cabeza móvil con mano firme y precisión."},
};

// Row 0, "oem", applies until SetBrand stores another.
quint8 BrandIndex = 0;
QString SetupExeName;
QString BrandKey;
QString BrandName;
QString BrandCfgFile;

namespace {

// The row must lie within 0 to BrandCount - 1, as it indexes the table directly.
QString KeyOf(int row)
{
    return QString::fromLatin1(BrandTable[row].key);
}

// The first line of a brand file, hex-decoded and cut at the first zero byte.
QString DecodeBrandLine(const QString &line)
{
    // fromHex skips every character that is not a hex digit, spaces between pairs included.
    QByteArray bytes = QByteArray::fromHex(line.toLatin1());
    // For example, "48690041" decodes to "Hi", a zero byte and "A", and gives "Hi".
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

} // namespace

bool LoadBrandCfg(int appId)
{
    return LoadBrandCfgFrom(ProgramDirectory(), appId);
}

// dir must end in a separator because the key is appended directly: "/opt/x/" gives
// "/opt/x/helios.cfg" for row 5. Files are tried in table order, and BrandIndex changes only on a
// match.
bool LoadBrandCfgFrom(const QString &dir, int appId)
{
    for (int row = 0; row < BrandCount; ++row) {
        const QString path = dir + KeyOf(row) + QStringLiteral(".cfg");
        if (!QFile::exists(path))
            continue;
        // The first file found decides, even when it fails.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        // A UTF-16 byte order mark overrides the UTF-8 codec set above.
        stream.setAutoDetectUnicode(true);
        const QString line = stream.readLine();
        file.close();

        const QString phrase = QString::fromUtf8(BrandTable[row].passPhrase);
        // Without this check, an empty file would decode to an empty string and match a row that
        // has no phrase.
        if (phrase.isEmpty())
            return false;
        if (DecodeBrandLine(line) == phrase)
            return SetBrand(row, appId);
        return false;
    }
    return false;
}

// For index 5, SetupExeName becomes "setup_win_helios". BrandKey, BrandName and BrandCfgFile keep
// their old values until DeriveBrandStrings runs.
bool SetBrand(int index, int appId)
{
    Q_ASSERT(index >= 0 && index < BrandCount);
    BrandIndex = quint8(index);
    SetupExeName = QStringLiteral("setup_win_") + KeyOf(index);
    // Other programs of the family record more here; the installer records nothing else.
    Q_UNUSED(appId);
    return true;
}

// Returns the first row whose lower-case key occurs anywhere in the path, folders included, or -1.
// Check for -1 before calling SetBrand, which accepts only valid rows.
int BrandRowForPath(const QString &programPath)
{
    for (int row = 0; row < BrandCount; ++row) {
        if (programPath.contains(KeyOf(row), Qt::CaseSensitive))
            return row;
    }
    return -1;
}

// Row 5 gives "helios", "Helios" and "helios.cfg".
void DeriveBrandStrings()
{
    BrandKey = KeyOf(BrandIndex);
    BrandName = BrandKey;
    if (!BrandName.isEmpty())
        BrandName[0] = BrandName.at(0).toUpper();
    BrandCfgFile = BrandKey + QStringLiteral(".cfg");
}

namespace {

ProgramPathSource PathSource = nullptr;
// Kept once found (never empty then).
QString KnownDirectory;

// The running program's full path, before or after the application object exists.
QString RunningProgramPath()
{
    if (PathSource)
        return PathSource();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
#if defined(Q_OS_LINUX)
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#else
    return QString();
#endif
}

} // namespace

QString ProgramDirectory()
{
    if (!KnownDirectory.isEmpty())
        return KnownDirectory;
    const QString path = RunningProgramPath();
    if (path.isEmpty())
        return KnownDirectory;
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (slash < 0)
        return KnownDirectory;
    KnownDirectory = path.left(slash) + QLatin1Char('/');
    return KnownDirectory;
}

void SetProgramPathSource(ProgramPathSource source)
{
    PathSource = source;
    KnownDirectory.clear();
}

// The closing year follows the system clock at each call.
QString MakerNotice()
{
    return QStringLiteral("Copyright © 2009-%1 Lumivane. All rights reserved.").arg(QDate::currentDate().year());
}
