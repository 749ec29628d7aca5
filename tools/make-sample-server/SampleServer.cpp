/*
 * Builds the file tree of a sample download server in memory, then writes it to disk with a
 * checksum list. SampleServerFiles gathers SampleFile records from the application and brand
 * tables: plain files carry bytes, packages carry a list of zip entries. Padding for large
 * packages is recorded as a byte count and generated while the zip is written. WriteSampleFiles
 * then replaces the output folder and finishes with WriteChecksums, which reads the files back and
 * so has to run last. Functions that can fail return false or an empty list and put the reason in
 * `error`.
 */
#include "SampleServer.h"

#include "IconFiles.h"

#include "brand/Brand.h"
#include "config/AppTable.h"
#include "net/ChecksumManifest.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QPainterPath>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

namespace {

// The applications with a key, as the installers' table names them; RigKit is made apart.
const CAppTable &Apps = KeyedApps;

// RigKit has no row in Apps, so its packages are added by hand for Windows and macOS, and
// Versions.ini has no line for it.
const char *const RigKitVersion = "1.1.0";

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// The program's name in every package: the Windows executable's without ".exe" ("MOSAIQ").
QString Program(const AppRow &app)
{
    // Only the last suffix is removed: "Show.Two.exe" would give "Show.Two".
    return QFileInfo(S(app.win.exe)).completeBaseName();
}

// Fixed timestamp of every archive entry, so that the output is the same on every run.
QDateTime EntryTime()
{
    return QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
}

// The trailing slash is what marks a folder: WriteSampleZip tests for it to choose permissions and
// to skip the content. Both "Qt" and "Qt/" come out as "Qt/".
SampleZipEntry Dir(const QString &name)
{
    return SampleZipEntry{name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/'), {}, false, 0};
}

// The name must not end in a slash, or WriteSampleZip would treat the entry as a folder and leave
// its content out.
SampleZipEntry File(const QString &name, const QByteArray &content, bool executable = false)
{
    return SampleZipEntry{name, content, executable, 0};
}

// A symbolic link, as zip -y stores one.
SampleZipEntry Link(const QString &name, const QString &target)
{
    return SampleZipEntry{name, target.toUtf8(), false, 0, true};
}

QByteArray Text(const QString &text)
{
    return text.toUtf8();
}

// A stand-in program: prints its name and version.
QByteArray UnixProgram(const QString &name, const QString &version)
{
    // Both values go into one arg() call, so a percent sign inside the name is not taken for a
    // placeholder when the version is filled in.
    return Text(QStringLiteral("#!/bin/sh\n# Stand-in for %1 on the sample download server.\necho \"%1 %2\"\n")
                    .arg(name, version));
}

// The result is plain text that merely starts with the letters MZ; it cannot be run as a program.
QByteArray WindowsProgram(const QString &name, const QString &version)
{
    return Text(QStringLiteral("MZ stand-in for %1 %2 on the sample download server.\r\n").arg(name, version));
}

// ---- brands -------------------------------------------------------------------------------

struct BrandLook
{
    // LookFor fills these fields by position in its brace lists, so their order matters. In the
    // drawings `base` is the logo's band and the icon's stripe, while `button` is the logo's
    // stripe and the icon's background; `bar` goes only into the settings file.
    QColor base;
    QColor text;
    QColor button;
    QColor bar;
};

// Derives the colours from the table row alone, so a brand looks the same on every run, but moving
// a row in the brand table changes its colours.
BrandLook LookFor(int row)
{
    if (row == 1) // the maker's own colours
        return {QColor(28, 32, 48), QColor(255, 255, 255), QColor(232, 120, 24), QColor(64, 200, 120)};
    if (row == 0) // the neutral edition keeps the built-in colours
        return {QColor(75, 75, 75), QColor(255, 255, 255), QColor(192, 81, 0), QColor(0, 255, 0)};
    // Steps of 137 degrees keep neighbouring rows apart in hue. Row 2 gets 274, a button hue of
    // (274 + 180) % 360 = 94 and a bar hue of (274 + 90) % 360 = 4; its base brightness is 70 + 2
    // * 15 = 100.
    const int hue = (row * 137) % 360;
    BrandLook look;
    look.base = QColor::fromHsv(hue, 150, 70 + (row % 3) * 15).toRgb();
    look.text = row % 6 == 3 ? QColor(240, 236, 200) : QColor(255, 255, 255);
    look.button = QColor::fromHsv((hue + 180) % 360, 200, 210).toRgb();
    look.bar = QColor::fromHsv((hue + 90) % 360, 230, 230).toRgb();
    return look;
}

// Produces lines such as "BaseColor=75,75,75", with the components in the order red, green, blue
// and alpha left out.
QString ColourLine(const char *name, const QColor &c)
{
    return QStringLiteral("%1=%2,%3,%4").arg(S(name)).arg(c.red()).arg(c.green()).arg(c.blue());
}

// The settings file and the stored logo both take their name from here, so the Logo= line matches
// the file in the brand's folder. Row 4 gives "logo=4.png", which makes the line
// "Logo=logo=4.png".
QString LogoFileFor(int row, const QString &key)
{
    // One brand uses a name with "=", which only the first "=" of its entry separates.
    return row % 6 == 4 ? QStringLiteral("logo=%1.png").arg(row) : key + QStringLiteral("_logo.png");
}

// Only the first character changes, so a key "northStage" would become "NorthStage".
QString BrandTitle(const QString &key)
{
    return key.left(1).toUpper() + key.mid(1);
}

// The brand settings file. The neutral and the maker's editions offer everything; the
// partners vary: fewer applications in another order, default lines, options on and off.
QByteArray BrandSettingsFile(int row, const QString &key)
{
    const QString brand = BrandTitle(key);
    const BrandLook look = LookFor(row);
    // Rows 0 and 1 share variant -1, which keeps them out of cases 0 and 1. Partners cycle through
    // the six cases: rows 2 to 5 use cases 2 to 5, row 6 uses case 0 and row 7 uses case 1.
    const int variant = row < 2 ? -1 : row % 6;
    QStringList lines;
    lines << QStringLiteral("# Brand settings of %1").arg(brand);
    lines << QStringLiteral("Logo=") + LogoFileFor(row, key);

    auto label = [&](const char *appKey, const QString &shown) { lines << S(appKey) + QLatin1Char('=') + shown; };
    // The QString return type is spelled out because, where Qt's string builder is enabled for +,
    // a deduced type would refer to temporaries that are gone once the lambda returns.
    auto partner = [&](const char *appTitle) -> QString { return brand + QLatin1Char(' ') + S(appTitle); };

    switch (variant) {
    case -1:
        label("Tandem", QStringLiteral("Tandem"));
        label("Ardent", QStringLiteral("Ardent"));
        label("Ardent2", QStringLiteral("Ardent 2"));
        label("Mosaiq", QStringLiteral("Mosaiq"));
        label("Aerolink", QStringLiteral("AeroLink"));
        label("Vizor", QStringLiteral("Vizor"));
        if (row == 1)
            lines << QStringLiteral("D:Tandem") << QStringLiteral("D:Ardent");
        lines << QStringLiteral("Midi=%1").arg(row == 1 ? 1 : 0);
        lines << QStringLiteral("CopyRight=%1").arg(row == 1 ? 1 : 0);
        break;
    case 0:
        // The one case that follows the table, so a new application shows up here by itself; the
        // other cases name their applications and must be extended by hand.
        for (const AppRow &app : Apps)
            label(app.key, partner(app.title));
        lines << QStringLiteral("Midi=1");
        break;
    case 1:
        label("Tandem", partner("Tandem"));
        label("Ardent", partner("Ardent"));
        label("Mosaiq", partner("Mosaiq"));
        lines << QStringLiteral("D:Tandem") << QStringLiteral("Manuals=0");
        break;
    case 2:
        label("Ardent2", partner("Ardent 2"));
        label("Tandem", partner("Tandem"));
        label("Vizor", partner("Vizor"));
        lines << QStringLiteral("D:Ardent2") << QStringLiteral("D:Vizor");
        lines << QStringLiteral("Drivers=0") << QStringLiteral("Profiles=0");
        break;
    case 3:
        label("Tandem", brand + QStringLiteral(" Stage"));
        lines << QStringLiteral("Drivers=0") << QStringLiteral("Midi=1") << QStringLiteral("CopyRight=0");
        break;
    case 4:
        label("Aerolink", partner("AeroLink"));
        label("Mosaiq", partner("Mosaiq"));
        label("Ardent", partner("Ardent"));
        lines << QStringLiteral("D:Mosaiq");
        break;
    case 5:
        label("Tandem", partner("Tandem"));
        label("Ardent", partner("Ardent"));
        label("Ardent2", partner("Ardent 2"));
        label("Mosaiq", partner("Mosaiq"));
        label("Aerolink", partner("AeroLink"));
        lines << QStringLiteral("D:Tandem") << QStringLiteral("D:Ardent") << QStringLiteral("Midi=1")
              << QStringLiteral("CopyRight=0");
        break;
    }
    lines << ColourLine("BaseColor", look.base) << ColourLine("TextColor", look.text)
          << ColourLine("ButtonColor", look.button) << ColourLine("BarColor", look.bar);

    // Some partners edit their files on Windows: byte-order mark and CR LF line ends.
    if (variant == 5)
        return QByteArray("\xef\xbb\xbf") + Text(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    return Text(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// The size is in pixels, not points, so it does not depend on the screen's resolution.
// NoFontMerging keeps Qt from taking missing characters from another font.
QFont DrawingFont(int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Text drawn as a path, centred in `box`: unlike glyph drawing it never goes through the glyph
// cache, so the pixels are the same on every call.
void DrawCentredText(QPainter &painter, const QRectF &box, const QString &text, int pixelSize, const QColor &colour)
{
    QPainterPath path;
    path.addText(0, 0, DrawingFont(pixelSize), text);
    // The box is centred on the outline of the drawn shapes, not on the font's line height, so
    // text without descenders still sits in the middle.
    const QRectF bounds = path.boundingRect();
    path.translate(box.center() - bounds.center());
    painter.fillPath(path, colour);
}

QImage DrawLogo(const QString &name, const BrandLook &look)
{
    QImage image(360, 90, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The band covers y 8 to 82 and the stripe is painted over its lowest 6 pixels. The name is
    // therefore centred in the 68 pixels above the stripe, not in the whole band.
    painter.fillRect(QRect(0, 8, 360, 74), look.base);
    painter.fillRect(QRect(0, 76, 360, 6), look.button);
    DrawCentredText(painter, QRectF(0, 8, 360, 68), name, 36, look.text);
    return image;
}

// Every measure is a fraction of `size`, so the same drawing serves all icon sizes. The stripe
// runs from 78 to 86 percent of the height and the initials are centred in the area above it.
QImage DrawIcon(int size, const QString &initials, const BrandLook &look)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    painter.fillPath(shape, look.button);
    painter.fillRect(QRectF(0, size * 0.78, size, size * 0.08), look.base);
    // The letters shrink as the initials get longer, in whole pixels: two letters at size 256 get
    // 512 / 4 = 128. Four letters at size 16 would get 32 / 6 = 5, which is raised to the minimum
    // of 6.
    DrawCentredText(painter, QRectF(0, 0, size, size * 0.78), initials, qMax(6, size * 2 / (initials.size() + 2)),
                    look.text);
    return image;
}

// Expects a row with a non-empty key, which SampleServerFiles checks, since the key names both the
// folder and the files in it.
void AddBrandFolder(QList<SampleFile> &files, int row)
{
    const QString key = QString::fromLatin1(BrandTable[row].key);
    const QString folder = QStringLiteral("OEM/") + key + QLatin1Char('/');
    const BrandLook look = LookFor(row);

    files.append({folder + key + QStringLiteral(".ini"), BrandSettingsFile(row, key), false, {}});
    files.append({folder + LogoFileFor(row, key), PngBytes(DrawLogo(BrandTitle(key), look)), false, {}});

    // The brand file: the pass phrase in hexadecimal. Rows without a phrase get a file that
    // selects nothing, as no brand file can select them.
    const QByteArray phrase = QByteArray(BrandTable[row].passPhrase);
    // Hexadecimal takes two digits per byte, so a phrase "ab" would be stored as "6162" and a line
    // feed. Without a phrase the file has no bytes at all, not even the line feed.
    files.append(
        {folder + key + QStringLiteral(".cfg"), phrase.isEmpty() ? QByteArray() : phrase.toHex() + '\n', false, {}});

    // The icons the Linux and macOS installers fetch from the brand's folder.
    for (const AppRow &app : Apps) {
        const QString initials = S(app.sample.initials);
        // A null serverIcon means that the application has no icon for that platform. Otherwise it
        // is a path pattern whose placeholder takes the brand's key, and the path is used as it
        // stands, without adding `folder`.
        if (app.lin.serverIcon) {
            QList<QImage> icoImages;
            for (int size : {16, 32, 48, 256})
                icoImages.append(DrawIcon(size, initials, look));
            files.append({S(app.lin.serverIcon).arg(key), IcoFromImages(icoImages), false, {}});
        }
        if (app.mac.serverIcon)
            files.append({S(app.mac.serverIcon).arg(key),
                          IcnsFromImages(DrawIcon(128, initials, look), DrawIcon(256, initials, look)),
                          false,
                          {}});
    }
}

// ---- packages -----------------------------------------------------------------------------

SampleFile Zip(const QString &path, const QList<SampleZipEntry> &entries)
{
    // The bytes stay empty, because a package's content lives in its entries and is written by
    // WriteSampleZip.
    return SampleFile{path, {}, true, entries};
}

// An application's second package: its data folder (win.dataDir) with one file.
QList<SampleZipEntry> DataFolder(const AppRow &app, const QByteArray &content)
{
    // The first character of win.dataDir is dropped, whichever it is, so "/Show" would give the
    // entry folder "Show". The Linux packages use this Windows setting too.
    const QString folder = S(app.win.dataDir).mid(1);
    return {Dir(folder), File(folder + QStringLiteral("/scenes.dat"), content)};
}

QString VersionOf(const AppRow &app)
{
    return S(app.sample.version);
}

// These files have no platform prefix and so land directly in the server's root folder.
void AddCommonPackages(QList<SampleFile> &files)
{
    files.append(
        Zip(QStringLiteral("Common.zip"),
            {File(QStringLiteral("Fixtures.aeb"), "Sample fixture library\n"),
             File(QStringLiteral("Effects.eff"), "Sample effect library\n"),
             File(QStringLiteral("Readme.txt"), "Common files of the Lumivane applications.\n"),
             Dir(QStringLiteral("System")), File(QStringLiteral("System/Shapes.dat"), "circle square triangle\n")}));
    files.append(Zip(QStringLiteral("Firmwares.zip"),
                     {Dir(QStringLiteral("Firmwares")),
                      File(QStringLiteral("Firmwares/LM-USB-DMX_1.4.2.bin"), QByteArray(512, '\x5a')),
                      File(QStringLiteral("Firmwares/LM-NODE-4_2.0.1.bin"), QByteArray(768, '\xa5'))}));
    // The versions here repeat those in the file names inside Firmwares.zip, 1.4.2 and 2.0.1, so
    // change both together.
    files.append({QStringLiteral("Firmwares.ini"), "[Firmwares]\nLM-USB-DMX=1.4.2\nLM-NODE-4=2.0.1\n", false, {}});
    QList<SampleZipEntry> manuals{Dir(QStringLiteral("Manuals"))};
    for (const AppRow &app : Apps)
        manuals.append(File(QStringLiteral("Manuals/%1.html").arg(S(app.title)),
                            Text(QStringLiteral("<html><body><h1>%1 manual</h1></body></html>\n").arg(S(app.title)))));
    files.append(Zip(QStringLiteral("Manuals.zip"), manuals));
    files.append(Zip(QStringLiteral("Profiles.zip"),
                     {Dir(QStringLiteral("Profiles")), Dir(QStringLiteral("Profiles/Generic")),
                      File(QStringLiteral("Profiles/Generic/Dimmer.lmp"), "channels=1\nname=Dimmer\n"),
                      File(QStringLiteral("Profiles/Generic/RGB.lmp"), "channels=3\nname=RGB\n")}));
}

void AddWindowsPackages(QList<SampleFile> &files)
{
    const QString win = QStringLiteral("Win/");
    files.append(Zip(win + QStringLiteral("Qt.zip"),
                     {Dir(QStringLiteral("Qt")), File(QStringLiteral("Qt/Qt5Core.dll"), "stand-in\r\n"),
                      File(QStringLiteral("Qt/Qt5Gui.dll"), "stand-in\r\n"),
                      File(QStringLiteral("Qt/Qt5Widgets.dll"), "stand-in\r\n")}));
    files.append(Zip(win + QStringLiteral("Misc.zip"), {File(QStringLiteral("msvcp140.dll"), "stand-in\r\n"),
                                                        File(QStringLiteral("vcruntime140.dll"), "stand-in\r\n")}));
    for (const AppRow &app : Apps) {
        // The entry keeps the full win.exe name with its suffix, whereas the macOS and Linux
        // packages use the shortened name from Program().
        files.append(Zip(win + S(app.package), {File(S(app.win.exe), WindowsProgram(S(app.title), VersionOf(app)))}));
        // A null dataPackage means that the application comes in a single package.
        if (app.dataPackage)
            files.append(Zip(win + S(app.dataPackage), DataFolder(app, "sample scenes\r\n")));
    }
    files.append(Zip(win + QStringLiteral("RigKit.zip"),
                     {File(QStringLiteral("RigKit.exe"), WindowsProgram(QStringLiteral("RigKit"), S(RigKitVersion)))}));
    files.append(
        Zip(win + QStringLiteral("Setup.zip"),
            {File(QStringLiteral("Setup.exe"), WindowsProgram(QStringLiteral("Setup"), QStringLiteral("1.0")))}));
    files.append(Zip(win + QStringLiteral("Drivers.zip"),
                     {Dir(QStringLiteral("Drivers")),
                      File(QStringLiteral("Drivers/usb dmx drivers.exe"),
                           WindowsProgram(QStringLiteral("USB DMX drivers"), QStringLiteral("2.12")))}));
    files.append(Zip(win + QStringLiteral("loopMIDISetup.zip"),
                     {File(QStringLiteral("loopMIDISetup.exe"),
                           WindowsProgram(QStringLiteral("loopMIDI"), QStringLiteral("1.0.16")))}));
}

// `bundle` names the .app folder and `executable` the program in Contents/MacOS; the callers here
// pass the same name for both.
QList<SampleZipEntry> MacBundle(const QString &bundle, const QString &executable, const QString &version)
{
    const QString root = bundle + QStringLiteral(".app/");
    // A framework as Qt's are laid out: its versions, the current one named by a link, and
    // the library and resources reached through it.
    const QString framework = root + QStringLiteral("Contents/Frameworks/QtCore.framework/");
    // Link targets are relative to the folder that holds the link. QtCore leads to
    // Versions/Current/QtCore, and Current leads to 5, so the library is found at
    // Versions/5/QtCore. An extractor that ignores links would leave small text files in their
    // place.
    return {Dir(root),
            Dir(root + QStringLiteral("Contents")),
            Dir(root + QStringLiteral("Contents/MacOS")),
            File(root + QStringLiteral("Contents/MacOS/") + executable, UnixProgram(executable, version), true),
            Dir(root + QStringLiteral("Contents/Resources")),
            Dir(framework + QStringLiteral("Versions/5/Resources")),
            File(framework + QStringLiteral("Versions/5/QtCore"), "Stand-in for the QtCore framework library.\n", true),
            File(framework + QStringLiteral("Versions/5/Resources/Info.plist"), "<plist version=\"1.0\"/>\n"),
            Link(framework + QStringLiteral("Versions/Current"), QStringLiteral("5")),
            Link(framework + QStringLiteral("QtCore"), QStringLiteral("Versions/Current/QtCore")),
            Link(framework + QStringLiteral("Resources"), QStringLiteral("Versions/Current/Resources"))};
}

void AddMacPackages(QList<SampleFile> &files)
{
    const QString mac = QStringLiteral("Mac/");
    files.append(Zip(mac + QStringLiteral("Tools.zip"),
                     {Dir(QStringLiteral("Tools")),
                      File(QStringLiteral("Tools/fixture-check"),
                           UnixProgram(QStringLiteral("fixture-check"), QStringLiteral("1.0")), true)}));
    files.append(Zip(mac + QStringLiteral("Misc.zip"), {File(QStringLiteral("libLumivaneCore.dylib"), "stand-in\n"),
                                                        File(QStringLiteral("libLumivaneDmx.dylib"), "stand-in\n")}));
    // One package per application: dataPackage is not consulted for macOS.
    for (const AppRow &app : Apps)
        files.append(Zip(mac + S(app.package), MacBundle(Program(app), Program(app), VersionOf(app))));
    files.append(Zip(mac + QStringLiteral("RigKit.zip"),
                     MacBundle(QStringLiteral("RigKit"), QStringLiteral("RigKit"), S(RigKitVersion))));
    files.append(Zip(mac + QStringLiteral("Setup.zip"),
                     MacBundle(QStringLiteral("Setup"), QStringLiteral("Setup"), QStringLiteral("1.0"))));
}

// Fails when the Qt core library or the chosen setup program cannot be read. `files` may already
// hold new packages by then, and SampleServerFiles drops the whole list in that case.
bool AddLinuxPackages(QList<SampleFile> &files, const SampleServerOptions &options, QString *error)
{
    const QString lin = QStringLiteral("Lin/");
    // The library folder is on the launchers' LD_LIBRARY_PATH, so a library there must be a
    // real one: the core library this build's programs use, under its chain of names as a
    // Qt.zip made with zip -y holds it.
    const QString libs = QStringLiteral("Qt/5.14.2/gcc_64/lib/");
    // The file name carries the Qt version this tool was built with, while the folder stays
    // 5.14.2. Built with Qt 5.15.2, the package would hold libQt5Core.so.5.15.2 inside
    // Qt/5.14.2/gcc_64/lib/, with the two links leading to it.
    const QString core = QStringLiteral("libQt5Core.so." QT_VERSION_STR);
    QFile coreLibrary(QLibraryInfo::location(QLibraryInfo::LibrariesPath) + QLatin1Char('/') + core);
    if (!coreLibrary.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the Qt core library %1").arg(coreLibrary.fileName());
        return false;
    }
    files.append(
        Zip(lin + QStringLiteral("Qt.zip"),
            {Dir(QStringLiteral("Qt")), Dir(QStringLiteral("Qt/5.14.2")), Dir(QStringLiteral("Qt/5.14.2/gcc_64")),
             Dir(libs), File(libs + QStringLiteral("README.txt"), "Stand-in for the Qt 5.14.2 libraries.\n"),
             File(libs + core, coreLibrary.readAll(), true), Link(libs + QStringLiteral("libQt5Core.so.5"), core),
             Link(libs + QStringLiteral("libQt5Core.so"), QStringLiteral("libQt5Core.so.5"))}));
    for (const AppRow &app : Apps) {
        files.append(Zip(lin + S(app.package), {File(Program(app), UnixProgram(Program(app), VersionOf(app)), true)}));
        if (app.dataPackage)
            files.append(Zip(lin + S(app.dataPackage), DataFolder(app, "sample scenes\n")));
    }

    QByteArray setup;
    // Without a setup program the package holds a small shell script, so the server can be made
    // before the installer is built. Either way the entry is named "Setup" and marked executable.
    if (options.setupBinary.isEmpty()) {
        setup = UnixProgram(QStringLiteral("Setup"), QStringLiteral("(stand-in)"));
    } else {
        QFile binary(options.setupBinary);
        if (!binary.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the setup program %1").arg(options.setupBinary);
            return false;
        }
        setup = binary.readAll();
    }
    files.append(Zip(lin + QStringLiteral("Setup.zip"), {File(QStringLiteral("Setup"), setup, true)}));
    files.append(Zip(lin + QStringLiteral("Drivers.zip"),
                     {File(QStringLiteral("libftd2xx.so.1.3.6"), "Stand-in for the FTDI D2XX library 1.3.6.\n"),
                      File(QStringLiteral("libusb-0.1.so.4.4.4"), "Stand-in for libusb 0.1.4.4.4.\n")}));
    return true;
}

} // namespace

// A key is either a full path or a bare file name. "Win/Qt.zip" pads one package, while "Qt.zip"
// pads those of Windows and Linux alike. Files that are not zips are passed over, so a key such as
// "Versions.ini" ends in the error for an unknown package.
bool ApplyLargeSizes(QList<SampleFile> &files, const QMap<QString, int> &largeMiB, QString *error)
{
    for (auto it = largeMiB.cbegin(); it != largeMiB.cend(); ++it) {
        bool matched = false;
        for (SampleFile &file : files) {
            if (!file.isZip || (file.path != it.key() && QFileInfo(file.path).fileName() != it.key()))
                continue;
            matched = true;
            // The padding is a separate entry, such as Qt.payload in Qt.zip. Widening to qint64
            // before the shift matters: 2048 MiB is 2147483648 bytes, one more than a 32-bit int
            // can hold.
            file.entries.append(SampleZipEntry{QFileInfo(file.path).completeBaseName() + QStringLiteral(".payload"),
                                               {},
                                               false,
                                               qint64(it.value()) << 20});
        }
        if (!matched) {
            *error = QStringLiteral("no package named %1").arg(it.key());
            return false;
        }
    }
    return true;
}

namespace {

// Incompressible filler of a fixed sequence.
void WriteGenerated(QIODevice &out, qint64 bytes)
{
    // The generator starts from the same state on each call, so equal sizes give equal bytes. The
    // start value must not be zero, since shifts and exclusive-ors would then yield zeros for
    // ever.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (bytes > 0) {
        const int n = int(qMin<qint64>(bytes, chunk.size()));
        // The whole chunk is refilled even when less of it is written. Its size is a multiple of
        // 8, so no uninitialized byte remains. For 1.5 MiB the loop writes 1048576 and then 524288
        // bytes.
        for (int i = 0; i + 8 <= chunk.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            memcpy(chunk.data() + i, &state, 8);
        }
        out.write(chunk.constData(), n);
        bytes -= n;
    }
}

} // namespace

// The map is sorted by key, whereas Versions.ini lists the same versions in table order.
QMap<QString, QString> SampleVersions()
{
    QMap<QString, QString> versions;
    for (const AppRow &app : Apps)
        versions.insert(S(app.key), VersionOf(app));
    return versions;
}

// An empty list means failure: a successful one holds at least Versions.ini.
QList<SampleFile> SampleServerFiles(const SampleServerOptions &options, QString *error)
{
    QList<SampleFile> files;
    QString versions;
    for (const AppRow &app : Apps)
        versions += S(app.key) + QLatin1Char('=') + VersionOf(app) + QLatin1Char('\n');
    files.append({QStringLiteral("Versions.ini"), Text(versions), false, {}});

    for (int row = 0; row < BrandCount; ++row) {
        // Rows without a key are skipped but still counted, so the remaining brands keep the
        // colours and settings variant of their table position.
        if (BrandTable[row].key && *BrandTable[row].key)
            AddBrandFolder(files, row);
    }
    AddCommonPackages(files);
    AddWindowsPackages(files);
    AddMacPackages(files);
    // Padding comes last because it looks packages up by name and has to see those of all
    // platforms. If the Linux packages fail, it is not tried and their error message stays.
    if (!AddLinuxPackages(files, options, error) || !ApplyLargeSizes(files, options.largeMiB, error))
        return {};
    return files;
}

bool WriteSampleZip(const QString &path, const QList<SampleZipEntry> &entries, QString *error)
{
    QuaZip zip(path);
    zip.setOsCode(3); // Unix, so that unzip applies the permission bits
    if (!zip.open(QuaZip::mdCreate)) {
        *error = QStringLiteral("cannot create %1 (%2)").arg(path).arg(zip.getZipError());
        return false;
    }
    // In octal, `plain` is 0644 and `program` is 0755. Folders get the latter, since a folder
    // without the execute bits cannot be entered.
    const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions program = plain | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    for (const SampleZipEntry &entry : entries) {
        const bool directory = entry.name.endsWith(QLatin1Char('/'));
        QuaZipNewInfo info(entry.name);
        info.dateTime = EntryTime();
        info.setPermissions(directory || entry.executable ? program : plain);
        // The upper 16 bits hold the Unix mode, here the symbolic link type 0120000 with
        // permissions 0777. This replaces the attributes that setPermissions stored, so it must
        // come after that call.
        if (entry.link)
            info.externalAttr = 0120777u << 16;
        QuaZipFile file(&zip);
        // Directories and generated filler are stored: nothing to gain from compressing them.
        const int method = directory || entry.link || entry.generatedBytes > 0 ? 0 : Z_DEFLATED;
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, method, Z_BEST_COMPRESSION)) {
            *error = QStringLiteral("cannot add %1 to %2").arg(entry.name, path);
            return false;
        }
        if (!directory) {
            // For a link the content is the target path, which is how zip archives store it. The
            // filler follows the content and is nothing when generatedBytes is 0.
            file.write(entry.content);
            WriteGenerated(file, entry.generatedBytes);
        }
        // Closing completes the entry, so its error code is read afterwards, and the next entry
        // can be opened only once this one is closed.
        file.close();
        if (file.getZipError() != ZIP_OK) {
            *error = QStringLiteral("cannot write %1 into %2").arg(entry.name, path);
            return false;
        }
    }
    // Closing writes the archive's central directory, without which the file cannot be read as a
    // zip, so this step gets its own check.
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        *error = QStringLiteral("cannot finish %1").arg(path);
        return false;
    }
    return true;
}

bool WriteSampleFiles(const QString &outDir, const QList<SampleFile> &files, QString *error)
{
    const QString root = QDir(outDir).absoluteFilePath(QStringLiteral("Setup_install"));
    // Everything under Setup_install is deleted first, so that nothing from an earlier run
    // lingers; do not keep other files there. The rest of outDir is left alone.
    QDir(root).removeRecursively();
    for (const SampleFile &file : files) {
        const QString path = root + QLatin1Char('/') + file.path;
        if (!QDir().mkpath(QFileInfo(path).path())) {
            *error = QStringLiteral("cannot create the folder of %1").arg(path);
            return false;
        }
        if (file.isZip) {
            if (!WriteSampleZip(path, file.entries, error))
                return false;
            continue;
        }
        QFile out(path);
        // A short write counts as a failure too. `out` is closed at the end of each pass, so its
        // data is flushed before WriteChecksums reads the file.
        if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size()) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    return WriteChecksums(root, files, error);
}

// Needs the files already in place under `root`, because the sums come from the disk and not from
// memory. Zip contents exist only there in their final form.
bool WriteChecksums(const QString &root, const QList<SampleFile> &files, QString *error)
{
    QStringList paths;
    for (const SampleFile &file : files)
        paths << file.path;
    // Sorting makes the list independent of the order in which the packages were added.
    paths.sort();
    QByteArray text;
    for (const QString &path : qAsConst(paths)) {
        const QByteArray sum = CChecksumManifest::FileSha256(root + QLatin1Char('/') + path);
        if (sum.isEmpty()) {
            *error = QStringLiteral("cannot read %1 back").arg(path);
            return false;
        }
        text += sum + "  " + path.toUtf8() + '\n';
    }
    // SHA256SUMS is written after the sums are taken and does not list itself.
    QFile out(root + QStringLiteral("/SHA256SUMS"));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        *error = QStringLiteral("cannot write %1").arg(out.fileName());
        return false;
    }
    return true;
}

bool WriteSampleServer(const QString &outDir, const SampleServerOptions &options, QString *error)
{
    const QList<SampleFile> files = SampleServerFiles(options, error);
    // For an empty list `error` is already set, and the output folder from an earlier run is left
    // untouched.
    return !files.isEmpty() && WriteSampleFiles(outDir, files, error);
}
