#include "installer/unix/linux/LinuxFiles.h"

#include "installer/unix/ShellQuote.h"

const LinuxApp LinuxApps[LinuxAppCount] = {
    {"Tandem", "Tandem", &SetupChoicesRecord::tandemName, "Tandem.zip", "OEM/%1/Tandem.ico", "Tandem", "/Tandem.sh",
     "/Tandem.ico", "/tandem.desktop"},
    {"Ardent", "Ardent", &SetupChoicesRecord::ardentName, "Ardent.zip", "OEM/%1/Ardent.ico", "Ardent", "/Ardent.sh",
     "/Ardent.ico", "/ardent.desktop"},
    {"Ardent2", "Ardent2", &SetupChoicesRecord::ardent2Name, "Ardent2.zip", "OEM/%1/Ardent2.ico", "Ardent2",
     "/Ardent2.sh", "/Ardent2.ico", "/ardent2.desktop"},
    {"Mosaiq", "Mosaiq", &SetupChoicesRecord::mosaiqName, "MOSAIQ.zip", "OEM/%1/Mosaiq.ico", "MOSAIQ", "/Mosaiq.sh",
     "/Mosaiq.ico", "/mosaiq.desktop"},
    {"AeroLink", "Aerolink", &SetupChoicesRecord::aerolinkName, "AeroLink.zip", "OEM/%1/AeroLink.ico", "AeroLink",
     "/AeroLink.sh", "/AeroLink.ico", "/aerolink.desktop"},
};

namespace {

QString L(const char *text)
{
    return QString::fromLatin1(text);
}

bool Chosen(const SetupChoicesRecord &choices, const LinuxApp &app)
{
    return !(choices.*app.name).isEmpty();
}

} // namespace

QString DesktopString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString DesktopExecArgument(const QString &value)
{
    // Field codes begin with '%'; a literal one is doubled.
    QString arg = value;
    arg.replace(QLatin1Char('%'), QLatin1String("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : arg)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (needsQuotes) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : arg) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        arg = quoted;
    }
    return DesktopString(arg);
}

QString DesktopEntryText(const LinuxApp &app, const QString &displayName, const QString &installDir)
{
    return QStringLiteral("[Desktop Entry]") + QStringLiteral("\nEncoding=UTF-8") +
           QStringLiteral("\nType=Application") + QStringLiteral("\nTerminal=false") + QStringLiteral("\nName=") +
           DesktopString(displayName) + QStringLiteral("\nExec=") + DesktopExecArgument(installDir + L(app.launcher)) +
           QStringLiteral("\nIcon=") + DesktopString(installDir + L(app.icon)) +
           QStringLiteral("\nCategories=GNOME;Application;Graphics;Other;") + QStringLiteral("\nStartupNotify=true") +
           QStringLiteral("\n");
}

QString LauncherText(const QString &installDir, const QString &executable)
{
    return QStringLiteral("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib ") +
           ShellWord(installDir + QLatin1Char('/') + executable) + QStringLiteral("\n");
}

QString UdevRulesText()
{
    return QStringLiteral("SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"a1df\", MODE=\"0666\"\n"
                          "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"9320\", MODE=\"0666\"\n"
                          "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"9321\", MODE=\"0666\"\n");
}

QString CleanupScriptText(const LinuxInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = ShellQuote(values.installDir);
    QStringList lines;
    // Qt.zip comes only with an application; without one the libraries stay for those installed.
    if (c.anyApp)
        lines << QStringLiteral("sudo rm -r /usr/local/lib/Qt");
    if (c.anyApp) {
        for (const char *suffix : {"/*.aeb", "/*.ini", "/*.txt", "/*.eff", "/*.cfg"})
            lines << QStringLiteral("sudo rm ") + q + L(suffix);
        lines << QString();
        lines << QStringLiteral("sudo rm -r ") + q + QStringLiteral("/System");
        lines << QStringLiteral("sudo rm -r ") + q + QStringLiteral("/Tools");
        for (const LinuxApp &app : LinuxApps) {
            if (!Chosen(c, app))
                continue;
            lines << QStringLiteral("sudo rm /usr/bin") + L(app.launcher);
            lines << QStringLiteral("sudo rm ") + q + QLatin1Char('/') + L(app.executable);
            lines << QStringLiteral("sudo rm ") + q + L(app.launcher);
            lines << QStringLiteral("sudo rm /usr/share/applications") + L(app.desktopEntry);
        }
        if (!c.vizorName.isEmpty()) {
            lines << QStringLiteral("sudo rm ") + q + QStringLiteral("/Vizor");
            lines << QStringLiteral("sudo rm -r ") + q + QStringLiteral("/Vizor_Data");
        }
        lines << QString();
    }
    if (c.withManuals)
        lines << QStringLiteral("sudo rm -r ") + q + QStringLiteral("/Manuals") << QString();
    if (c.withDrivers) {
        lines << QStringLiteral("# FTDI drivers") << QStringLiteral("sudo rm /usr/local/lib/libftd2xx.*") << QString()
              << QStringLiteral("# Lib USB drivers") << QStringLiteral("sudo rm /usr/local/lib/libusb-0.1.*")
              << QString();
    }
    return ShellScriptText(lines);
}

QString InstalledListName()
{
    return QStringLiteral("/installed.list");
}

namespace {

// A step that makes an installed program runnable by everyone. find looks at the entry
// itself: a link planted where the program should be, or a file someone else made, is left
// alone instead of being followed.
QString MakeRunnable(const QString &path)
{
    return QStringLiteral("sudo find ") + path + QStringLiteral(" -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +");
}

// Puts a file that the installer wrote into tempDir in place as root's, with a fixed mode.
// install removes whatever lies at the target first, so a link there is replaced, not
// written through, and the umask plays no part.
QString InstallFile(const QString &mode, const QString &from, const QString &to)
{
    return QStringLiteral("sudo install -o root -g root -m ") + mode + QLatin1Char(' ') + from + QLatin1Char(' ') + to;
}

// Sets `mode` on what `test` selects among the entries this install put into installDir (the
// list in tempDir). find follows no link and does not enter a folder whose entries another
// user could exchange (one that is not root's, or open to all without the sticky bit); so
// every path handed to chmod leads through folders where nobody else can put a link.
QString OpenInstalled(const QString &q, const QString &t, const QString &test, const QString &mode)
{
    return QStringLiteral("(cd ") + q +
           QStringLiteral(" && sudo find . -mindepth 1 \\( -type d \\( ! -user 0 -o -perm -0002 ! -perm -1000 \\) "
                          "-prune \\) -o ") +
           test + QStringLiteral(" -user 0 -print0 | grep -zxF -f ") + t + InstalledListName() +
           QStringLiteral(" | sudo xargs -0r chmod ") + mode + QStringLiteral(" --)");
}

} // namespace

QString PostInstallScriptText(const LinuxInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = ShellQuote(values.installDir);
    const QString t = ShellQuote(values.tempDir);
    const QString n = ShellQuote(values.brandName);
    const QString s = ShellQuote(values.setupExeName);
    const QString s2 = ShellQuote(values.setupExeName + QStringLiteral(".sh"));
    QStringList lines;
    // A fresh copy each time: cp into an existing folder (or a link to one) would nest or
    // write elsewhere. -P copies the package's links (a library's chain of names) as links.
    lines << QStringLiteral("sudo rm -rf /usr/local/lib/Qt")
          << QStringLiteral("sudo cp -RP ") + t + QStringLiteral("/Qt /usr/local/lib/Qt")
          << QStringLiteral("sudo chmod -R u=rwX,go=rX /usr/local/lib/Qt") << QString();
    // -T and -f: a rerun replaces the link instead of adding one inside the manuals.
    lines << QStringLiteral("# Doc") << QStringLiteral("sudo install -d -m 0755 /usr/share/doc/") + n
          << QStringLiteral("sudo ln -sfT ") + q + QStringLiteral("/Manuals /usr/share/doc/") + n +
                 QStringLiteral("/Manuals")
          << QString();
    // Open for everyone: only what this install put there, and the folder when this run made
    // it. Data files become writable by all; folders and what runs or is loaded do not, since
    // a program finds plugins and libraries in its own folders and every user runs it.
    lines << QStringLiteral("# Permissions");
    if (values.openInstallDir)
        lines << QStringLiteral("sudo chmod 0755 ") + q;
    lines << OpenInstalled(q, t, QStringLiteral("-type d"), QStringLiteral("0755"));
    lines << OpenInstalled(q, t, QStringLiteral("-type f \\( -perm /111 -o -name \"*.so\" -o -name \"*.so.*\" \\)"),
                           QStringLiteral("u=rwX,go=rX"));
    lines << OpenInstalled(q, t, QStringLiteral("-type f ! -perm /111 ! -name \"*.so\" ! -name \"*.so.*\""),
                           QStringLiteral("0666"));
    lines << QString();
    lines << QStringLiteral("# Shortcuts");
    for (const LinuxApp &app : LinuxApps) {
        if (!Chosen(c, app))
            continue;
        const QString e = L(app.desktopEntry);
        const QString launcher = L(app.launcher);
        const QString icon = L(app.icon);
        lines << InstallFile(QStringLiteral("0644"), t + e, QStringLiteral("/usr/share/applications") + e);
        const QString moveLauncher = InstallFile(QStringLiteral("0755"), t + launcher, q + launcher);
        const QString moveIcon = InstallFile(QStringLiteral("0644"), t + icon, q + icon);
        if (QLatin1String(app.title) == QLatin1String("AeroLink"))
            lines << moveIcon << moveLauncher;
        else
            lines << moveLauncher << moveIcon;
        lines << QString();
        lines << MakeRunnable(q + QLatin1Char('/') + L(app.executable));
        lines << QStringLiteral("sudo ln -sfT ") + q + launcher + QStringLiteral(" /usr/bin") + launcher;
        lines << QString();
    }
    if (!c.vizorName.isEmpty())
        lines << MakeRunnable(q + QStringLiteral("/Vizor"));
    // Only root's own program is renamed (not what someone put under its name when its package
    // failed); -T: a folder planted under the new name does not receive it.
    lines << QStringLiteral("sudo find ") + q + QStringLiteral("/Setup -maxdepth 0 -type f -user 0 -exec mv -fT {} ") +
                 q + QLatin1Char('/') + s + QStringLiteral(" \\;");
    lines << InstallFile(QStringLiteral("0755"), t + QLatin1Char('/') + s2, q + QLatin1Char('/') + s2);
    lines << QString();
    lines << MakeRunnable(q + QLatin1Char('/') + s);
    lines << QString();
    const QString cfg = ShellWord(values.brandCfgFile);
    lines << InstallFile(QStringLiteral("0644"), t + QLatin1Char('/') + cfg, q + QLatin1Char('/') + cfg);
    lines << InstallFile(QStringLiteral("0644"), t + QStringLiteral("/Firmwares.ini"),
                         q + QStringLiteral("/Firmwares.ini"));
    lines << QString();
    return ShellScriptText(lines);
}

QString DriversScriptText(const LinuxInstallValues &values)
{
    const QString t = ShellQuote(values.tempDir);
    QStringList lines;
    lines << InstallFile(QStringLiteral("0644"), ShellWord(values.tempDir + QStringLiteral("/99-usb.rules")),
                         QStringLiteral("/etc/udev/rules.d/99-usb.rules"));
    lines << InstallFile(QStringLiteral("0644"), t + QStringLiteral("/libftd2xx.so.1.3.6"),
                         QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6"));
    lines << InstallFile(QStringLiteral("0644"), t + QStringLiteral("/libusb-0.1.so.4.4.4"),
                         QStringLiteral("/usr/local/lib/libusb-0.1.so.4.4.4"));
    lines << QString();
    lines << QStringLiteral("# FTDI")
          << QStringLiteral("sudo ln -sfT /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so") << QString();
    lines << QStringLiteral("# USB")
          << QStringLiteral("sudo ln -sfT /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4")
          << QString();
    lines << QStringLiteral("sudo udevadm control --reload-rules") << QStringLiteral("sudo udevadm trigger")
          << QString();
    return ShellScriptText(lines);
}

QList<LinuxPackage> LinuxPackages(const SetupChoicesRecord &choices, const QString &brandKey)
{
    QList<LinuxPackage> packages;
    if (choices.anyApp) {
        packages.append({QStringLiteral("Lin/Qt.zip"), QString()});
        for (const LinuxApp &app : LinuxApps) {
            if (!Chosen(choices, app))
                continue;
            packages.append({QStringLiteral("Lin/") + L(app.package), L(app.appKey)});
            packages.append({L(app.serverIcon).arg(brandKey), L(app.appKey)});
        }
        if (!choices.vizorName.isEmpty()) {
            packages.append({QStringLiteral("Lin/Vizor.zip"), QStringLiteral("Vizor")});
            packages.append({QStringLiteral("Lin/Vizor_Data.zip"), QStringLiteral("Vizor")});
        }
        packages.append({QStringLiteral("Lin/Setup.zip"), QString()});
    }
    if (choices.withDrivers)
        packages.append({QStringLiteral("Lin/Drivers.zip"), QString()});
    return packages;
}
