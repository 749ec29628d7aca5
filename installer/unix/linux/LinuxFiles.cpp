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

QString PostInstallScriptText(const LinuxInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = ShellQuote(values.installDir);
    const QString t = ShellQuote(values.tempDir);
    const QString n = ShellQuote(values.brandName);
    const QString s = ShellQuote(values.setupExeName);
    const QString s2 = ShellQuote(values.setupExeName + QStringLiteral(".sh"));
    QStringList lines;
    lines << QStringLiteral("sudo cp -r ") + t + QStringLiteral("/Qt /usr/local/lib") << QString();
    lines << QStringLiteral("# Doc") << QStringLiteral("sudo mkdir /usr/share/doc/") + n
          << QStringLiteral("sudo ln -s ") + q + QStringLiteral("/Manuals /usr/share/doc/") + n +
                 QStringLiteral("/Manuals")
          << QString();
    lines << QStringLiteral("# Permissions") << QStringLiteral("sudo chmod -R a+rw ") + q << QString();
    lines << QStringLiteral("# Shortcuts");
    for (const LinuxApp &app : LinuxApps) {
        if (!Chosen(c, app))
            continue;
        const QString e = L(app.desktopEntry);
        const QString launcher = L(app.launcher);
        const QString icon = L(app.icon);
        lines << QStringLiteral("sudo mv ") + t + e + QStringLiteral(" /usr/share/applications") + e;
        const QString moveLauncher = QStringLiteral("sudo mv ") + t + launcher + QLatin1Char(' ') + q + launcher;
        const QString moveIcon = QStringLiteral("sudo mv ") + t + icon + QLatin1Char(' ') + q + icon;
        if (QLatin1String(app.title) == QLatin1String("AeroLink"))
            lines << moveIcon << moveLauncher;
        else
            lines << moveLauncher << moveIcon;
        lines << QString();
        lines << QStringLiteral("sudo chmod +x ") + q + QLatin1Char('/') + L(app.executable);
        lines << QStringLiteral("sudo chmod +x ") + q + launcher;
        lines << QStringLiteral("sudo ln -s ") + q + launcher + QStringLiteral(" /usr/bin") + launcher;
        lines << QString();
    }
    if (!c.vizorName.isEmpty())
        lines << QStringLiteral("sudo chmod +x ") + q + QStringLiteral("/Vizor");
    lines << QStringLiteral("sudo mv ") + q + QStringLiteral("/Setup ") + q + QLatin1Char('/') + s;
    lines << QStringLiteral("sudo mv ") + t + QLatin1Char('/') + s2 + QLatin1Char(' ') + q + QLatin1Char('/') + s2;
    lines << QString();
    lines << QStringLiteral("sudo chmod +x ") + q + QLatin1Char('/') + s;
    lines << QStringLiteral("sudo chmod +x ") + q + QLatin1Char('/') + s2;
    lines << QString();
    const QString cfg = ShellWord(values.brandCfgFile);
    lines << QStringLiteral("sudo mv ") + t + QLatin1Char('/') + cfg + QLatin1Char(' ') + q + QLatin1Char('/') + cfg;
    lines << QStringLiteral("sudo mv ") + t + QStringLiteral("/Firmwares.ini ") + q + QStringLiteral("/Firmwares.ini");
    lines << QString();
    // The permissions above open the whole tree; what runs or is loaded must not stay
    // writable for other users, since root and every user execute it. (Copies made by
    // sudo get its umask, so the libraries in /usr/local/lib are not affected.) The
    // directories stay open for new files but become sticky, so nobody can rename or
    // replace a program that another user owns.
    lines << QStringLiteral("# Programs and libraries");
    lines << QStringLiteral("sudo find ") + q +
                 QStringLiteral(
                     " -type f \\( -perm /111 -o -name \"*.so\" -o -name \"*.so.*\" \\) -exec chmod go-w {} +");
    lines << QStringLiteral("sudo find ") + q + QStringLiteral(" -type d -exec chmod +t {} +");
    lines << QString();
    return ShellScriptText(lines);
}

QString DriversScriptText(const LinuxInstallValues &values)
{
    const QString t = ShellQuote(values.tempDir);
    QStringList lines;
    lines << QStringLiteral("sudo cp ") + ShellWord(values.tempDir + QStringLiteral("/99-usb.rules")) +
                 QStringLiteral(" /etc/udev/rules.d");
    lines << QStringLiteral("sudo cp ") + t + QStringLiteral("/libftd2xx.so.1.3.6 /usr/local/lib");
    lines << QStringLiteral("sudo cp ") + t + QStringLiteral("/libusb-0.1.so.4.4.4 /usr/local/lib");
    lines << QString();
    lines << QStringLiteral("# FTDI")
          << QStringLiteral("sudo ln -s /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so") << QString();
    lines << QStringLiteral("# USB")
          << QStringLiteral("sudo ln -s /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4")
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
