/*
 * Works out the lists and texts that CWinSetupManager acts on: which packages to fetch, which
 * registry keys and values to write, and how desktop shortcuts are named and scripted. The
 * functions keep no state between calls and leave downloads, registry writes and script runs to
 * the caller. Paths arrive with '/' and pass through WindowsDir before they enter uninstall
 * values. For a shortcut, ShortcutFileName gives the file name, ShortcutScriptText puts the
 * escaped paths into a script, and ScriptHostCommand runs the saved script.
 */
#include "installer/windows/WinFiles.h"

#include "installer/windows/Win32Api.h"

#include <QStringList>

// Every application has a Windows program.
const CAppTable WinApps([](const AppRow &app) { return app.win.exe != nullptr; });

const char InstallLogKey[] = "SOFTWARE\\Classes\\LmInstallLog";
const char GpuPreferenceKey[] = "SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences";
const char GpuPreferenceText[] = "GpuPreference=2;";

namespace {

// Reads each byte as one Latin-1 character, so UTF-8 text beyond ASCII would come out garbled.
QString L(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

QList<WinPackage> WinPackages(const SetupChoicesRecord &choices)
{
    const bool apps = choices.anyApp;
    // RigKit alone needs neither the shared packages nor Setup.zip; the loop below still adds the
    // packages of each application that has a name.
    const bool full = apps && !choices.rigKitOnly;
    QList<WinPackage> plan;
    if (full) {
        plan.append({QStringLiteral("Win/Qt.zip"), QString()});
        plan.append({QStringLiteral("Win/Misc.zip"), QString()});
    }
    for (const AppRow &app : WinApps) {
        if (!apps || (choices.*app.name).isEmpty())
            continue;
        // Both packages of an application carry its key, so the caller can tie either one to it.
        plan.append({QStringLiteral("Win/") + L(app.package), L(app.key)});
        if (app.dataPackage)
            plan.append({QStringLiteral("Win/") + L(app.dataPackage), L(app.key)});
    }
    if (full)
        plan.append({QStringLiteral("Win/Setup.zip"), QString()});
    // Drivers and MIDI do not depend on the applications: with only withDrivers set, the plan is
    // the single entry Win/Drivers.zip.
    if (choices.withDrivers)
        plan.append({QStringLiteral("Win/Drivers.zip"), QString()});
    if (choices.withMidi)
        plan.append({QStringLiteral("Win/loopMIDISetup.zip"), QString()});
    return plan;
}

QString LocalPath(const QString &windowsPath)
{
    // Both conversions use UTF-8, so letters beyond ASCII survive the round trip.
    return QString::fromStdString(Win32::LocalPath(windowsPath.toStdString()));
}

QString WindowsDir(const QString &installDir)
{
    QString dir = installDir;
    return dir.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString WindowsDirWithSlash(const QString &installDir)
{
    const QString dir = WindowsDir(installDir);
    // A drive's root ("C:/") already ends with one.
    return dir.endsWith(QLatin1Char('\\')) ? dir : dir + QLatin1Char('\\');
}

QString InstallPathKey(const QString &brandName)
{
    return QStringLiteral("SOFTWARE\\Classes\\") + brandName;
}

// Registering and unregistering both get the key here; if its form changed, a removal would miss
// entries written under the old one.
QString UninstallKey(const QString &brandName)
{
    return QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + brandName;
}

// setupExeName comes without its extension: "Setup" in "C:/Lumivane" gives "C:\Lumivane\Setup.exe"
// in quotes, and the icon index or switch follows the closing quote.
QList<QPair<QString, QString>> UninstallValues(const QString &installDir, const QString &brandName,
                                               const QString &setupExeName)
{
    const QString plain = WindowsDir(installDir);
    // Quoted, or Windows, which runs the command without an application name, takes the first
    // word of a path with a space for the program ("C:\Bühne.exe" for "C:\Bühne Test\...").
    const QString program =
        QLatin1Char('"') + WindowsDirWithSlash(installDir) + setupExeName + QStringLiteral(".exe\"");
    return {
        {QStringLiteral("DisplayIcon"), program + QStringLiteral(",0")},
        {QStringLiteral("DisplayName"), brandName},
        {QStringLiteral("DisplayVersion"), QStringLiteral("v1.1.1")},
        {QStringLiteral("InstallDir"), plain},
        {QStringLiteral("Publisher"), brandName},
        {QStringLiteral("UninstallDirectory"), plain},
        {QStringLiteral("UninstallString"), program},
        // What deployment tools run to remove the install without a window.
        {QStringLiteral("QuietUninstallString"), program + QStringLiteral(" --uninstall")},
    };
}

// Creation and removal both use this mapping, so it must give the same result for the same name:
// "A/B: Test" becomes "A_B_ Test" each time.
QString ShortcutFileName(const QString &displayName)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString name = displayName;
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    // Device names stay reserved with any extension ("CON.lnk" cannot be saved).
    static const QStringList reserved = [] {
        QStringList list{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        for (int i = 1; i <= 9; ++i)
            list << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
        return list;
    }();
    // The whole part must match, in either case: "con" becomes "con_", while "Console" stays.
    if (reserved.contains(name.section(QLatin1Char('.'), 0, 0).trimmed(), Qt::CaseInsensitive))
        name += QLatin1Char('_');
    return name;
}

// The result is valid only between the quotes the caller supplies, because each splice closes the
// literal and reopens it: Bühne becomes B" & ChrW(252) & "hne. A character outside the 16-bit
// range is spliced as its two surrogates.
QString VbsString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"'))
            out += QLatin1String("\"\"");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\" & Chr(%1) & \"").arg(u);
        else if (u > 0x7f)
            out += QStringLiteral("\" & ChrW(%1) & \"").arg(u);
        else
            out += c;
    }
    return out;
}

QString ShortcutScriptText(const QString &lnk, const QString &target, int icon)
{
    QString text = QStringLiteral("Set oWS = CreateObject(\"Wscript.Shell\")\n");
    text += QStringLiteral("sLinkFile = \"%1\"\n").arg(VbsString(lnk));
    text += QStringLiteral("Set oLink = oWS.CreateShortcut(sLinkFile)\n");
    text += QStringLiteral("oLink.TargetPath = \"%1\"\n").arg(VbsString(target));
    // Both values go into one arg() call: with chained calls, a "%2" inside the target path would
    // be taken for the icon's place.
    if (icon >= 0)
        text += QStringLiteral("oLink.IconLocation = \"%1, %2\"\n").arg(VbsString(target), QString::number(icon));
    // Save writes the link file, so the properties have to be set before it.
    text += QStringLiteral("oLink.Save\n");
    return text;
}

QString ScriptHostCommand(const QString &script)
{
    return QStringLiteral("cscript /nologo \"") + script + QStringLiteral("\" 100 200");
}
