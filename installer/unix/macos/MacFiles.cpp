/*
 * Builds, as text and lists, what a macOS install needs: the Info.plist of an application, the
 * cleanup and post-install scripts, the items a clean-up removes and the packages to obtain.
 * Nothing here runs a command or touches the disk; each function derives its result from its
 * arguments and the table of Mac applications. Values are escaped for the format they land in, by
 * separate helpers for XML, AppleScript and the shell. An application takes part when the choices
 * hold a display name for it, and that name also becomes its desktop alias. The script that makes
 * the alias and the two functions that describe its removal therefore have to agree on how the
 * name is spelled.
 */
#include "installer/unix/macos/MacFiles.h"

#include "installer/unix/ShellQuote.h"

// Only rows with a bundle are kept, so the loops below can read app.mac.bundle without testing it
// for null.
const CAppTable MacApps([](const AppRow &app) { return app.mac.bundle != nullptr; });

namespace {

// Reads each byte as one Latin-1 character, so the table's texts must not hold UTF-8 beyond ASCII.
QString L(const char *text)
{
    return QString::fromLatin1(text);
}

// The row's name is a pointer to a member: it picks the field of the choices that holds this
// application's display name. An empty field means the application was not chosen.
bool Chosen(const SetupChoicesRecord &choices, const AppRow &app)
{
    return !(choices.*app.name).isEmpty();
}

} // namespace

// Works in a single pass, so the ampersand of an escape just written is not escaped again: A&B
// gives A&amp;B. Tabs and line feeds pass unchanged, while other control characters are dropped,
// because a single one would make the whole plist unreadable.
QString PlistString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("&quot;");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("&#13;"); // a parser would read a bare one as a line feed
        else if ((u < 0x20 && u != '\t' && u != '\n') || u == 0xFFFE || u == 0xFFFF)
            continue; // not allowed in XML 1.0, not even as a reference
        else
            out += c;
    }
    return out;
}

// Returns the literal with its surrounding quotes, so callers must not add their own. A name such
// as My "Pro" becomes "My \"Pro\"".
QString AppleScriptString(const QString &value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n"); // a line break would also end the here-document early
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// Gives the name on disk of an alias the Finder was told to create: In/Out lies there as In:Out.
// Both clean-up functions need this form, while the post-install script hands the Finder the
// display name itself.
QString FinderFileName(const QString &displayName)
{
    // The Finder shows a ':' of a file name as '/', and the other way round.
    QString name = displayName;
    name.replace(QLatin1Char('/'), QLatin1Char(':'));
    return name;
}

// A non-empty identifierWord takes precedence over the display name, which keeps the identifier
// stable when the name changes. Only spaces are removed before lowercasing: Acme and Show Editor
// give acme.showeditor.
QString BundleIdentifier(const AppRow &app, const QString &displayName, const QString &brandKey)
{
    const QString word = *app.mac.identifierWord ? L(app.mac.identifierWord) : displayName;
    QString id = brandKey + QLatin1Char('.') + word;
    id.remove(QLatin1Char(' '));
    return id.toLower();
}

QString InfoPlistText(const AppRow &app, const QString &displayName, const QString &brandKey)
{
    // Values from the table or the choices go through here, so none of them can break the XML
    // around it.
    auto string = [](const QString &indent, const QString &value) -> QString {
        return indent + QStringLiteral("<string>") + PlistString(value) + QStringLiteral("</string>");
    };
    const QString i1 = QStringLiteral("    ");
    const QString i3 = QStringLiteral("            ");
    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
          << QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">")
          << QStringLiteral("<plist version=\"1.0\">") << QStringLiteral("<dict>");
    lines << QStringLiteral("    <key>CFBundleName</key>") << string(i1, displayName);
    lines << QStringLiteral("    <key>CFBundlePackageType</key>") << QStringLiteral("    <string>APPL</string>");
    lines << QStringLiteral("    <key>CFBundleExecutable</key>") << string(i1, L(app.mac.executable));
    lines << QStringLiteral("    <key>CFBundleIdentifier</key>")
          << string(i1, BundleIdentifier(app, displayName, brandKey));
    lines << QStringLiteral("    <key>CFBundleIconFile</key>") << string(i1, L(app.mac.icon));
    // Only an application with a document icon claims file types. Its extensions are one
    // space-separated text, and skipping empty parts keeps a doubled space from producing an empty
    // extension.
    if (*app.mac.documentIcon) {
        lines << QStringLiteral("    <key>CFBundleDocumentTypes</key>") << QStringLiteral("    <array>")
              << QStringLiteral("        <dict>") << QStringLiteral("            <key>CFBundleTypeName</key>")
              << QStringLiteral("            <string>show</string>")
              << QStringLiteral("            <key>CFBundleTypeIconFile</key>") << string(i3, L(app.mac.documentIcon))
              << QStringLiteral("            <key>CFBundleTypeRole</key>")
              << QStringLiteral("            <string>Editor</string>")
              << QStringLiteral("            <key>CFBundleTypeExtensions</key>")
              << QStringLiteral("            <array>");
        for (const QString &extension : L(app.mac.extensions).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            lines << string(QStringLiteral("                "), extension);
        lines << QStringLiteral("            </array>") << QStringLiteral("        </dict>")
              << QStringLiteral("    </array>");
        // macOS shows this text when it asks the user for access to the microphone.
        lines << QStringLiteral("    <key>NSMicrophoneUsageDescription</key>")
              << QStringLiteral("    <string>The application wants to access the microphone</string>");
    }
    lines << QStringLiteral("</dict>") << QStringLiteral("</plist>");
    return lines.join(QLatin1Char('\n'));
}

// The items removed here are the ones MacCleanupItems lists, in the same order; a change to one
// belongs in the other too.
QString MacCleanupScriptText(const MacInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = ShellQuote(values.installDir);
    QStringList lines;
    if (c.anyApp && c.rigKitOnly)
        lines << QStringLiteral("rm -r ") + q + QStringLiteral("/RigKit.app");
    if (c.anyApp && !c.rigKitOnly) {
        // The patterns follow the quoted folder unquoted, so the shell expands the star while the
        // folder's own characters stay literal.
        for (const char *suffix : {"/*.aeb", "/*.ini", "/*.txt", "/*.eff", "/*.cfg", "/*.dylib"})
            lines << QStringLiteral("rm ") + q + L(suffix);
        lines << QString();
        lines << QStringLiteral("rm -r ") + q + QStringLiteral("/System");
        lines << QStringLiteral("rm -r ") + q + QStringLiteral("/Tools");
        for (const AppRow &app : MacApps) {
            if (!Chosen(c, app))
                continue;
            lines << QStringLiteral("rm -r ") + q + L(app.mac.bundle);
            // The alias postinstall.sh made, by the name the Finder gave its file.
            lines << QStringLiteral("rm /Users/$USER/Desktop/") + ShellQuote(FinderFileName(c.*app.name));
        }
        if (!c.vizorName.isEmpty())
            lines << QStringLiteral("rm -r ") + q + QStringLiteral("/Vizor.app");
        if (!c.rigkitName.isEmpty())
            lines << QStringLiteral("rm -r ") + q + QStringLiteral("/RigKit.app");
    }
    if (c.withManuals)
        lines << QStringLiteral("rm -r ") + q + QStringLiteral("/Manuals") << QString();
    return ShellScriptText(lines);
}

// The same selection as MacCleanupScriptText, as data instead of commands. The flag is true for an
// alias on the desktop and false for an entry of the install folder; the last field names the
// application the item belongs to and is empty for shared ones.
QList<MacCleanupItem> MacCleanupItems(const SetupChoicesRecord &c)
{
    QList<MacCleanupItem> items;
    if (c.anyApp && c.rigKitOnly)
        items.append({false, QStringLiteral("RigKit.app"), QString()});
    if (c.anyApp && !c.rigKitOnly) {
        for (const char *pattern : {"*.aeb", "*.ini", "*.txt", "*.eff", "*.cfg", "*.dylib"})
            items.append({false, L(pattern), QString()});
        items.append({false, QStringLiteral("System"), QString()});
        items.append({false, QStringLiteral("Tools"), QString()});
        for (const AppRow &app : MacApps) {
            if (!Chosen(c, app))
                continue;
            // The table's bundle starts with a slash, ready to be appended to a folder; dropping
            // it turns /Show.app into the plain name Show.app.
            items.append({false, L(app.mac.bundle).mid(1), L(app.key)});
            items.append({true, FinderFileName(c.*app.name), L(app.key)});
        }
        if (!c.vizorName.isEmpty())
            items.append({false, QStringLiteral("Vizor.app"), QStringLiteral("Vizor")});
        if (!c.rigkitName.isEmpty())
            items.append({false, QStringLiteral("RigKit.app"), QString()});
    }
    if (c.withManuals)
        items.append({false, QStringLiteral("Manuals"), QString()});
    return items;
}

// The order matters: the setup program and Firmwares.ini first get their final places, since the
// permission commands name them there, and the aliases come last, when their targets are ready.
QString MacPostInstallScriptText(const MacInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = ShellQuote(values.installDir);
    const QString t = ShellQuote(values.tempDir);
    const QString setupApp = values.setupExeName + QStringLiteral(".app");
    const QString sa = ShellQuote(setupApp);
    QStringList lines;
    lines << QStringLiteral("# Applications") << QString();
    lines << QStringLiteral("# Setup");
    // An earlier install's program is replaced; mv would put the new one inside it.
    lines << QStringLiteral("test -d ") + q + QStringLiteral("/Setup.app && rm -r ") + q + QLatin1Char('/') + sa;
    lines << QStringLiteral("mv ") + q + QStringLiteral("/Setup.app ") + q + QLatin1Char('/') + sa << QString();
    lines << QStringLiteral("mv ") + t + QStringLiteral("/Firmwares.ini ") + q + QStringLiteral("/Firmwares.ini")
          << QString();

    // Only what the install put there is opened to everyone; folders become sticky, so nobody
    // replaces another's file, and programs and libraries stay writable by their owner alone,
    // since every user runs them.
    QStringList placed;
    // Setup.app has been renamed by the time these commands run, so it is listed under its new
    // name. Repeated names are listed once.
    for (const QString &name : values.placed) {
        const QString item = q + QLatin1Char('/') + ShellWord(name == QLatin1String("Setup.app") ? setupApp : name);
        if (!placed.contains(item))
            placed << item;
    }
    // This file comes from the temporary folder, so it is added when the placed entries lack it.
    // It also keeps the list from being empty, which would leave chmod, chgrp and find without a
    // path.
    const QString firmwares = q + QStringLiteral("/Firmwares.ini");
    if (!placed.contains(firmwares))
        placed << firmwares;
    const QString items = placed.join(QLatin1Char(' '));
    lines << QStringLiteral("# Permissions");
    lines << QStringLiteral("chmod a+rwx,+t ") + q << QStringLiteral("chgrp staff ") + q;
    // The capital X adds execute only to folders and to files that already have it, so a data file
    // goes from 0644 to 0666 and a program from 0755 to 0777. The find commands that take write
    // access back must therefore come later.
    lines << QStringLiteral("chmod -R a+rwX ") + items << QStringLiteral("chgrp -R staff ") + items;
    // Any execute bit marks a program; libraries are matched by name because they may carry none.
    // A program at 0777 returns to 0755.
    lines << QStringLiteral("find ") + items +
                 QStringLiteral(" -type f \\( -perm -100 -o -perm -010 -o -perm -001 -o -name \"*.dylib\" \\) "
                                "-exec chmod go-w {} +");
    // A folder opened to 0777 becomes 1777.
    lines << QStringLiteral("find ") + items + QStringLiteral(" -type d -exec chmod +t {} +");
    // A bundle is a program as a whole: a file another user added or changed in it (a plug-in,
    // the Info.plist naming the executable) would run as whoever starts it.
    lines << QStringLiteral("find ") + items +
                 QStringLiteral(" -type d -name \"*.app\" -prune -exec chmod -R go-w {} +");
    lines << QString();

    lines << QStringLiteral("# Shortcuts");
    // The alias gets the raw display name, since the Finder converts it to the file name itself.
    for (const AppRow &app : MacApps) {
        if (!Chosen(c, app))
            continue;
        // The delimiter is quoted, so the shell passes the block on as it stands.
        lines << QStringLiteral("# ") + L(app.title) << QStringLiteral("osascript <<'END_SCRIPT'")
              << QStringLiteral("tell application \"Finder\"")
              << QStringLiteral("    set targetFile to POSIX file ") +
                     AppleScriptString(values.installDir + L(app.mac.bundle))
              << QStringLiteral("    set desktopFolder to path to desktop")
              << QStringLiteral("    make new alias file to targetFile at desktopFolder with properties {name:") +
                     AppleScriptString(c.*app.name) + QLatin1Char('}')
              << QStringLiteral("end tell") << QStringLiteral("END_SCRIPT") << QString();
    }
    return ShellScriptText(lines);
}

// An empty key marks a package as shared rather than tied to one application. With rigKitOnly the
// single RigKit package is the whole list, without even the setup program.
QList<MacPackage> MacPackages(const SetupChoicesRecord &choices, const QString &brandKey)
{
    QList<MacPackage> packages;
    if (!choices.anyApp)
        return packages;
    if (choices.rigKitOnly) {
        packages.append({QStringLiteral("Mac/RigKit.zip"), QString()});
        return packages;
    }
    packages.append({QStringLiteral("Mac/Tools.zip"), QString()});
    packages.append({QStringLiteral("Mac/Misc.zip"), QString()});
    for (const AppRow &app : MacApps) {
        if (!Chosen(choices, app))
            continue;
        packages.append({QStringLiteral("Mac/") + L(app.package), L(app.key)});
        // The icon's path in the table has a place marker that takes the brand key, so each brand
        // obtains its own icon. It carries the application's key, like the program's package.
        packages.append({L(app.mac.serverIcon).arg(brandKey), L(app.key)});
    }
    if (!choices.vizorName.isEmpty())
        packages.append({QStringLiteral("Mac/Vizor.zip"), QStringLiteral("Vizor")});
    if (!choices.rigkitName.isEmpty())
        packages.append({QStringLiteral("Mac/RigKit.zip"), QString()});
    packages.append({QStringLiteral("Mac/Setup.zip"), QString()});
    return packages;
}
