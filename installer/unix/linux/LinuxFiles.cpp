#include "installer/unix/linux/LinuxFiles.h"

#include "installer/unix/ShellQuote.h"

const CAppTable LinuxApps([](const AppRow &app) { return app.lin.launcher != nullptr; });

namespace {

QString L(const char *text)
{
    return QString::fromLatin1(text);
}

bool Chosen(const SetupChoicesRecord &choices, const AppRow &app)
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

QString DesktopEntryText(const AppRow &app, const QString &displayName, const QString &installDir)
{
    return QStringLiteral("[Desktop Entry]") + QStringLiteral("\nEncoding=UTF-8") +
           QStringLiteral("\nType=Application") + QStringLiteral("\nTerminal=false") + QStringLiteral("\nName=") +
           DesktopString(displayName) + QStringLiteral("\nExec=") +
           DesktopExecArgument(installDir + L(app.lin.launcher)) + QStringLiteral("\nIcon=") +
           DesktopString(installDir + L(app.lin.icon)) +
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

namespace {

// The start of a Linux script: stop at the first failing command, and say which step it was.
// The script runs as root already: its lines' sudo runs the command itself instead of opening
// a new session for each line (some 30 ms each).
QStringList ScriptStart()
{
    return {QStringLiteral("set -e"), QStringLiteral("step=start"),
            QStringLiteral("trap '[ $? -eq 0 ] || echo \"FAILED: $step\"' EXIT"),
            QStringLiteral("if [ \"$(id -u)\" -eq 0 ]; then sudo() { \"$@\"; }; fi"), QString()};
}

QString Step(const char *name)
{
    return QStringLiteral("step='%1'").arg(QLatin1String(name));
}

// Enters the install folder and checks that it is the one the install checked, of root's or
// the user's: a folder exchanged since then stops the script before anything in it changes.
QStringList EnterInstallDir(const LinuxInstallValues &values)
{
    const QString checked = values.checkedDir.isEmpty() ? values.installDir : values.checkedDir;
    return {Step("install folder"), QStringLiteral("cd -- ") + ShellQuote(values.installDir),
            QStringLiteral("[ \"$(pwd -P)\" = ") + ShellQuote(checked) + QStringLiteral(" ] || exit 1"),
            QStringLiteral("case \"$(stat -c %u .)\" in 0|%1) ;; *) exit 1 ;; esac").arg(values.userId)};
}

} // namespace

QString CleanupScriptText(const LinuxInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    QStringList lines = ScriptStart();
    // What lies in the install folder, relative to it; a folder that is gone has nothing to remove.
    QStringList inside;
    inside << Step("remove the earlier files");
    if (c.anyApp) {
        for (const char *suffix : {"./*.aeb", "./*.ini", "./*.txt", "./*.eff", "./*.cfg"})
            inside << QStringLiteral("sudo rm -f ") + L(suffix);
        inside << QStringLiteral("sudo rm -rf ./System ./Tools");
        for (const AppRow &app : LinuxApps) {
            if (Chosen(c, app))
                inside << QStringLiteral("sudo rm -f ./%1 .%2").arg(L(app.lin.executable), L(app.lin.launcher));
        }
        if (!c.vizorName.isEmpty())
            inside << QStringLiteral("sudo rm -rf ./Vizor ./Vizor_Data");
    }
    if (c.withManuals)
        inside << QStringLiteral("sudo rm -rf ./Manuals");
    if (inside.size() > 1) {
        lines << QStringLiteral("# The install folder");
        lines << QStringLiteral("if [ -e ") + ShellQuote(values.installDir) + QStringLiteral(" ]; then");
        for (const QString &line : EnterInstallDir(values) + inside)
            lines << QStringLiteral("    ") + line;
        lines << QStringLiteral("    cd /") << QStringLiteral("fi") << QString();
    }
    // Qt.zip comes only with an application; without one the libraries stay for those installed.
    if (c.anyApp) {
        lines << QStringLiteral("# Qt and the shortcuts") << Step("remove the earlier Qt and shortcuts")
              << QStringLiteral("sudo rm -rf /usr/local/lib/Qt");
        for (const AppRow &app : LinuxApps) {
            if (!Chosen(c, app))
                continue;
            lines << QStringLiteral("sudo rm -f /usr/bin") + L(app.lin.launcher);
            lines << QStringLiteral("sudo rm -f /usr/share/applications") + L(app.lin.desktopEntry);
        }
        lines << QString();
    }
    if (c.withDrivers) {
        lines << QStringLiteral("# FTDI drivers") << Step("remove the earlier drivers")
              << QStringLiteral("sudo rm -f /usr/local/lib/libftd2xx.*") << QString()
              << QStringLiteral("# Lib USB drivers") << QStringLiteral("sudo rm -f /usr/local/lib/libusb-0.1.*")
              << QString();
    }
    return ShellScriptText(lines);
}

QString FailedStep(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    const QByteArray last = lines.isEmpty() ? QByteArray() : lines.last().trimmed();
    return last.startsWith("FAILED: ") ? QString::fromUtf8(last.mid(8)) : QString();
}

QList<LinuxCleanupItem> LinuxCleanupItems(const LinuxInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = values.installDir;
    const QString lib = QStringLiteral("/usr/local/lib");
    QList<LinuxCleanupItem> items;
    if (c.anyApp) {
        for (const char *pattern : {"*.aeb", "*.ini", "*.txt", "*.eff", "*.cfg"})
            items.append({q, L(pattern), false, QString()});
        items.append({q, QStringLiteral("System"), true, QString()});
        items.append({q, QStringLiteral("Tools"), true, QString()});
        for (const AppRow &app : LinuxApps) {
            if (!Chosen(c, app))
                continue;
            items.append({q, L(app.lin.executable), false, L(app.key)});
            items.append({q, L(app.lin.launcher).mid(1), false, L(app.key)});
        }
        if (!c.vizorName.isEmpty()) {
            items.append({q, QStringLiteral("Vizor"), true, QStringLiteral("Vizor")});
            items.append({q, QStringLiteral("Vizor_Data"), true, QStringLiteral("Vizor")});
        }
    }
    if (c.withManuals)
        items.append({q, QStringLiteral("Manuals"), true, QString()});
    if (c.anyApp) {
        items.append({lib, QStringLiteral("Qt"), true, QString()});
        for (const AppRow &app : LinuxApps) {
            if (!Chosen(c, app))
                continue;
            items.append({QStringLiteral("/usr/bin"), L(app.lin.launcher).mid(1), false, L(app.key)});
            items.append(
                {QStringLiteral("/usr/share/applications"), L(app.lin.desktopEntry).mid(1), false, L(app.key)});
        }
    }
    if (c.withDrivers) {
        items.append({lib, QStringLiteral("libftd2xx.*"), false, QString()});
        items.append({lib, QStringLiteral("libusb-0.1.*"), false, QString()});
    }
    return items;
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
    // A program whose package did not arrive is listed as missing already.
    return QStringLiteral("[ ! -e ") + path + QStringLiteral(" ] || sudo find ") + path +
           QStringLiteral(" -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +");
}

// Puts a file that the installer wrote into tempDir in place as root's, with a fixed mode.
// install removes whatever lies at the target first, so a link there is replaced, not
// written through, and the umask plays no part.
QString InstallFile(const QString &mode, const QString &from, const QString &to)
{
    return QStringLiteral("sudo install -o root -g root -m ") + mode + QLatin1Char(' ') + from + QLatin1Char(' ') + to;
}

// Sets `mode` on what `test` selects among the entries this install put into installDir (the
// list in tempDir), run in installDir. find follows no link and does not enter a folder whose entries another
// user could exchange (one that is not root's, or open to all without the sticky bit); so
// every path handed to chmod leads through folders where nobody else can put a link.
QString OpenInstalled(const QString &t, const QString &test, const QString &mode)
{
    return QStringLiteral("sudo find . -mindepth 1 \\( -type d \\( ! -user 0 -o -perm -0002 ! -perm -1000 \\) "
                          "-prune \\) -o ") +
           test + QStringLiteral(" -user 0 -print0 | grep -zxF -f ") + t + InstalledListName() +
           QStringLiteral(" | sudo xargs -0r chmod ") + mode + QStringLiteral(" --");
}

} // namespace

QStringList SystemFolderLines(const QStringList &folders)
{
    // A minimal system may lack one (no /usr/share/applications without a desktop). One that is
    // there, or a link to one, keeps its owner and mode; anything else at its name fails the step.
    QStringList lines{Step("system folders")};
    for (const QString &folder : folders) {
        const QString f = ShellWord(folder);
        lines << QStringLiteral("[ -d ") + f + QStringLiteral(" ] || sudo install -d -o root -g root -m 0755 ") + f;
    }
    return lines << QString();
}

QString PostInstallScriptText(const LinuxInstallValues &values)
{
    const SetupChoicesRecord &c = values.choices;
    const QString q = ShellQuote(values.installDir);
    const QString t = ShellQuote(values.tempDir);
    const QString n = ShellQuote(values.brandName);
    const QString s = ShellQuote(values.setupExeName);
    const QString s2 = ShellQuote(values.setupExeName + QStringLiteral(".sh"));
    QStringList lines = ScriptStart();
    lines << SystemFolderLines({QStringLiteral("/usr/local/lib"), QStringLiteral("/usr/share/doc"),
                                QStringLiteral("/usr/share/applications"), QStringLiteral("/usr/bin")});
    // A fresh copy each time: cp into an existing folder (or a link to one) would nest or
    // write elsewhere. -P copies the package's links (a library's chain of names) as links. Without
    // Qt.zip (listed as missing) the libraries stay as they are.
    lines << Step("Qt libraries") << QStringLiteral("if [ -d ") + t + QStringLiteral("/Qt ]; then")
          << QStringLiteral("sudo rm -rf /usr/local/lib/Qt")
          << QStringLiteral("sudo cp -RP ") + t + QStringLiteral("/Qt /usr/local/lib/Qt")
          << QStringLiteral("sudo chmod -R u=rwX,go=rX /usr/local/lib/Qt") << QStringLiteral("fi") << QString();
    // -T and -f: a rerun replaces the link instead of adding one inside the manuals.
    lines << QStringLiteral("# Doc") << Step("manuals link")
          << QStringLiteral("sudo install -d -m 0755 /usr/share/doc/") + n
          << QStringLiteral("sudo ln -sfT ") + q + QStringLiteral("/Manuals /usr/share/doc/") + n +
                 QStringLiteral("/Manuals")
          << QString();
    lines << EnterInstallDir(values) << QString();
    // Open for everyone: only what this install put there, and the folder when this run made
    // it. Data files become writable by all; folders and what runs or is loaded do not, since
    // a program finds plugins and libraries in its own folders and every user runs it.
    lines << QStringLiteral("# Permissions") << Step("permissions");
    if (values.openInstallDir)
        lines << QStringLiteral("sudo chmod 0755 .");
    lines << OpenInstalled(t, QStringLiteral("-type d"), QStringLiteral("0755"));
    lines << OpenInstalled(t, QStringLiteral("-type f \\( -perm /111 -o -name \"*.so\" -o -name \"*.so.*\" \\)"),
                           QStringLiteral("u=rwX,go=rX"));
    lines << OpenInstalled(t, QStringLiteral("-type f ! -perm /111 ! -name \"*.so\" ! -name \"*.so.*\""),
                           QStringLiteral("0666"));
    lines << QString();
    lines << QStringLiteral("# Shortcuts") << Step("shortcuts");
    for (const AppRow &app : LinuxApps) {
        if (!Chosen(c, app))
            continue;
        const QString e = L(app.lin.desktopEntry);
        const QString launcher = L(app.lin.launcher);
        const QString icon = L(app.lin.icon);
        lines << InstallFile(QStringLiteral("0644"), t + e, QStringLiteral("/usr/share/applications") + e);
        const QString moveLauncher = InstallFile(QStringLiteral("0755"), t + launcher, QLatin1Char('.') + launcher);
        const QString moveIcon = InstallFile(QStringLiteral("0644"), t + icon, QLatin1Char('.') + icon);
        if (QLatin1String(app.title) == QLatin1String("AeroLink"))
            lines << moveIcon << moveLauncher;
        else
            lines << moveLauncher << moveIcon;
        lines << QString();
        lines << MakeRunnable(QStringLiteral("./") + L(app.lin.executable));
        lines << QStringLiteral("sudo ln -sfT ") + q + launcher + QStringLiteral(" /usr/bin") + launcher;
        lines << QString();
    }
    if (!c.vizorName.isEmpty())
        lines << MakeRunnable(QStringLiteral("./Vizor"));
    // Only root's own program is renamed (not what someone put under its name when its package
    // failed); -T: a folder planted under the new name does not receive it.
    lines << Step("setup program")
          << QStringLiteral("sudo find . -maxdepth 1 -name Setup -type f -user 0 -exec mv -fT {} ./") + s +
                 QStringLiteral(" \\;");
    lines << InstallFile(QStringLiteral("0755"), t + QLatin1Char('/') + s2, QStringLiteral("./") + s2);
    lines << QString();
    lines << MakeRunnable(QStringLiteral("./") + s);
    lines << QString();
    // The brand file and the firmware list arrive as packages; one that did not is listed as
    // missing already.
    const QString cfg = ShellWord(values.brandCfgFile);
    lines << Step("brand file and firmware list");
    lines << QStringLiteral("[ ! -e ") + t + QLatin1Char('/') + cfg + QStringLiteral(" ] || ") +
                 InstallFile(QStringLiteral("0644"), t + QLatin1Char('/') + cfg, QStringLiteral("./") + cfg);
    lines << QStringLiteral("[ ! -e ") + t + QStringLiteral("/Firmwares.ini ] || ") +
                 InstallFile(QStringLiteral("0644"), t + QStringLiteral("/Firmwares.ini"),
                             QStringLiteral("./Firmwares.ini"));
    lines << QString();
    return ShellScriptText(lines);
}

QString DriversScriptText(const LinuxInstallValues &values)
{
    const QString t = ShellQuote(values.tempDir);
    QStringList lines = ScriptStart();
    lines << SystemFolderLines(
        {QStringLiteral("/etc/udev"), QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/usr/local/lib")});
    lines << Step("device rules")
          << InstallFile(QStringLiteral("0644"), ShellWord(values.tempDir + QStringLiteral("/99-usb.rules")),
                         QStringLiteral("/etc/udev/rules.d/99-usb.rules"));
    lines << Step("drivers");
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
    // Where udev does not run (a container, a chroot) the rules take effect at its next start.
    lines << QStringLiteral("sudo udevadm control --reload-rules || true")
          << QStringLiteral("sudo udevadm trigger || true") << QString();
    return ShellScriptText(lines);
}

QList<LinuxPackage> LinuxPackages(const SetupChoicesRecord &choices, const QString &brandKey)
{
    QList<LinuxPackage> packages;
    if (choices.anyApp) {
        packages.append({QStringLiteral("Lin/Qt.zip"), QString()});
        for (const AppRow &app : LinuxApps) {
            if (!Chosen(choices, app))
                continue;
            packages.append({QStringLiteral("Lin/") + L(app.package), L(app.key)});
            packages.append({L(app.lin.serverIcon).arg(brandKey), L(app.key)});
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
