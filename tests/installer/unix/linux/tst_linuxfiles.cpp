#include "installer/unix/ShellQuote.h"
#include "installer/unix/linux/LinuxFiles.h"
#include "support/ChoicesNamed.h"

#include <QtTest>

// The files the Linux installer generates, byte for byte, and the quoting that keeps every
// value literal.
class tst_LinuxFiles : public QObject
{
    Q_OBJECT

private:
    static LinuxInstallValues Rich()
    {
        LinuxInstallValues v;
        v.installDir = QStringLiteral("/usr/local/bin/Lumivane");
        v.tempDir = QStringLiteral("/tmp/LmSetupTemp");
        v.brandName = QStringLiteral("Lumivane");
        v.brandCfgFile = QStringLiteral("lumivane.cfg");
        v.setupExeName = QStringLiteral("setup_win_lumivane");
        v.choices.tandemName = QStringLiteral("Lumivane Tandem");
        v.choices.ardentName = QStringLiteral("Ardent");
        v.choices.ardent2Name = QStringLiteral("Ardent 2");
        v.choices.mosaiqName = QStringLiteral("Mosaiq");
        v.choices.aerolinkName = QStringLiteral("AeroLink");
        v.choices.vizorName = QStringLiteral("Vizor");
        v.choices.rigkitName = QStringLiteral("RigKit");
        return v;
    }

private slots:
    void cleanupScriptRich();
    void postInstallScriptRich();
    void driversScript();
    void desktopEntryAndLauncher();
    void udevRules();
    void conditionalBlocks_data();
    void conditionalBlocks();
    void packagePlan_data();
    void packagePlan();
    void shellQuoting_data();
    void shellQuoting();
    void desktopValues_data();
    void desktopValues();
    void oddValuesStayOnTheirLines();
};

void tst_LinuxFiles::cleanupScriptRich()
{
    const QString expected = QStringLiteral(R"(#!/bin/sh

sudo rm -r /usr/local/lib/Qt
sudo rm "/usr/local/bin/Lumivane"/*.aeb
sudo rm "/usr/local/bin/Lumivane"/*.ini
sudo rm "/usr/local/bin/Lumivane"/*.txt
sudo rm "/usr/local/bin/Lumivane"/*.eff
sudo rm "/usr/local/bin/Lumivane"/*.cfg

sudo rm -r "/usr/local/bin/Lumivane"/System
sudo rm -r "/usr/local/bin/Lumivane"/Tools
sudo rm /usr/bin/Tandem.sh
sudo rm "/usr/local/bin/Lumivane"/Tandem
sudo rm "/usr/local/bin/Lumivane"/Tandem.sh
sudo rm /usr/share/applications/tandem.desktop
sudo rm /usr/bin/Ardent.sh
sudo rm "/usr/local/bin/Lumivane"/Ardent
sudo rm "/usr/local/bin/Lumivane"/Ardent.sh
sudo rm /usr/share/applications/ardent.desktop
sudo rm /usr/bin/Ardent2.sh
sudo rm "/usr/local/bin/Lumivane"/Ardent2
sudo rm "/usr/local/bin/Lumivane"/Ardent2.sh
sudo rm /usr/share/applications/ardent2.desktop
sudo rm /usr/bin/Mosaiq.sh
sudo rm "/usr/local/bin/Lumivane"/MOSAIQ
sudo rm "/usr/local/bin/Lumivane"/Mosaiq.sh
sudo rm /usr/share/applications/mosaiq.desktop
sudo rm /usr/bin/AeroLink.sh
sudo rm "/usr/local/bin/Lumivane"/AeroLink
sudo rm "/usr/local/bin/Lumivane"/AeroLink.sh
sudo rm /usr/share/applications/aerolink.desktop
sudo rm "/usr/local/bin/Lumivane"/Vizor
sudo rm -r "/usr/local/bin/Lumivane"/Vizor_Data

sudo rm -r "/usr/local/bin/Lumivane"/Manuals

# FTDI drivers
sudo rm /usr/local/lib/libftd2xx.*

# Lib USB drivers
sudo rm /usr/local/lib/libusb-0.1.*

exit 0)");
    QCOMPARE(CleanupScriptText(Rich()), expected);
}

void tst_LinuxFiles::postInstallScriptRich()
{
    // No step follows a link it did not make or depends on the umask: files are put in place
    // with install (which replaces what lies at the target), links with ln -sfT (a rerun
    // replaces its own link), programs made runnable through find (which looks at the entry
    // itself), and permissions opened only on what the install's list names.
    const QString expected = QStringLiteral(R"(#!/bin/sh

sudo rm -rf /usr/local/lib/Qt
sudo cp -RP "/tmp/LmSetupTemp"/Qt /usr/local/lib/Qt
sudo chmod -R u=rwX,go=rX /usr/local/lib/Qt

# Doc
sudo install -d -m 0755 /usr/share/doc/"Lumivane"
sudo ln -sfT "/usr/local/bin/Lumivane"/Manuals /usr/share/doc/"Lumivane"/Manuals

# Permissions
(cd "/usr/local/bin/Lumivane" && sudo find . -mindepth 1 \( -type d \( ! -user 0 -o -perm -0002 ! -perm -1000 \) -prune \) -o -type d -user 0 -print0 | grep -zxF -f "/tmp/LmSetupTemp"/installed.list | sudo xargs -0r chmod 0755 --)
(cd "/usr/local/bin/Lumivane" && sudo find . -mindepth 1 \( -type d \( ! -user 0 -o -perm -0002 ! -perm -1000 \) -prune \) -o -type f \( -perm /111 -o -name "*.so" -o -name "*.so.*" \) -user 0 -print0 | grep -zxF -f "/tmp/LmSetupTemp"/installed.list | sudo xargs -0r chmod u=rwX,go=rX --)
(cd "/usr/local/bin/Lumivane" && sudo find . -mindepth 1 \( -type d \( ! -user 0 -o -perm -0002 ! -perm -1000 \) -prune \) -o -type f ! -perm /111 ! -name "*.so" ! -name "*.so.*" -user 0 -print0 | grep -zxF -f "/tmp/LmSetupTemp"/installed.list | sudo xargs -0r chmod 0666 --)

# Shortcuts
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/tandem.desktop /usr/share/applications/tandem.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Tandem.sh "/usr/local/bin/Lumivane"/Tandem.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Tandem.ico "/usr/local/bin/Lumivane"/Tandem.ico

sudo find "/usr/local/bin/Lumivane"/Tandem -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Tandem.sh /usr/bin/Tandem.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/ardent.desktop /usr/share/applications/ardent.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Ardent.sh "/usr/local/bin/Lumivane"/Ardent.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Ardent.ico "/usr/local/bin/Lumivane"/Ardent.ico

sudo find "/usr/local/bin/Lumivane"/Ardent -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Ardent.sh /usr/bin/Ardent.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/ardent2.desktop /usr/share/applications/ardent2.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Ardent2.sh "/usr/local/bin/Lumivane"/Ardent2.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Ardent2.ico "/usr/local/bin/Lumivane"/Ardent2.ico

sudo find "/usr/local/bin/Lumivane"/Ardent2 -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Ardent2.sh /usr/bin/Ardent2.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/mosaiq.desktop /usr/share/applications/mosaiq.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Mosaiq.sh "/usr/local/bin/Lumivane"/Mosaiq.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Mosaiq.ico "/usr/local/bin/Lumivane"/Mosaiq.ico

sudo find "/usr/local/bin/Lumivane"/MOSAIQ -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Mosaiq.sh /usr/bin/Mosaiq.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/aerolink.desktop /usr/share/applications/aerolink.desktop
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/AeroLink.ico "/usr/local/bin/Lumivane"/AeroLink.ico
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/AeroLink.sh "/usr/local/bin/Lumivane"/AeroLink.sh

sudo find "/usr/local/bin/Lumivane"/AeroLink -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/AeroLink.sh /usr/bin/AeroLink.sh

sudo find "/usr/local/bin/Lumivane"/Vizor -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo find "/usr/local/bin/Lumivane"/Setup -maxdepth 0 -type f -user 0 -exec mv -fT {} "/usr/local/bin/Lumivane"/"setup_win_lumivane" \;
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/"setup_win_lumivane.sh" "/usr/local/bin/Lumivane"/"setup_win_lumivane.sh"

sudo find "/usr/local/bin/Lumivane"/"setup_win_lumivane" -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/lumivane.cfg "/usr/local/bin/Lumivane"/lumivane.cfg
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Firmwares.ini "/usr/local/bin/Lumivane"/Firmwares.ini

exit 0)");
    QCOMPARE(PostInstallScriptText(Rich()), expected);

    // The folder itself is opened only when this run made it.
    LinuxInstallValues made = Rich();
    made.openInstallDir = true;
    QVERIFY(PostInstallScriptText(made).contains(
        QStringLiteral("\n# Permissions\nsudo chmod 0755 \"/usr/local/bin/Lumivane\"\n(cd ")));
    QVERIFY(!expected.contains(QStringLiteral("sudo chmod 0755 \"")));
}

void tst_LinuxFiles::driversScript()
{
    const QString expected = QStringLiteral(R"(#!/bin/sh

sudo install -o root -g root -m 0644 /tmp/LmSetupTemp/99-usb.rules /etc/udev/rules.d/99-usb.rules
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so.1.3.6
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4.4.4

# FTDI
sudo ln -sfT /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so

# USB
sudo ln -sfT /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4

sudo udevadm control --reload-rules
sudo udevadm trigger

exit 0)");
    QCOMPARE(DriversScriptText(Rich()), expected);
}

void tst_LinuxFiles::desktopEntryAndLauncher()
{
    QCOMPARE(
        DesktopEntryText(LinuxApps[0], QStringLiteral("Lumivane Tandem"), QStringLiteral("/usr/local/bin/Lumivane")),
        QStringLiteral("[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Lumivane Tandem\n"
                       "Exec=/usr/local/bin/Lumivane/Tandem.sh\nIcon=/usr/local/bin/Lumivane/Tandem.ico\n"
                       "Categories=GNOME;Application;Graphics;Other;\nStartupNotify=true\n"));
    QCOMPARE(DesktopEntryText(LinuxApps[3], QStringLiteral("Mosaïq"), QStringLiteral("/opt/Lm")),
             QStringLiteral("[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Mosaïq\n"
                            "Exec=/opt/Lm/Mosaiq.sh\nIcon=/opt/Lm/Mosaiq.ico\n"
                            "Categories=GNOME;Application;Graphics;Other;\nStartupNotify=true\n"));
    QCOMPARE(LauncherText(QStringLiteral("/usr/local/bin/Lumivane"), QStringLiteral("Tandem")),
             QStringLiteral("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib "
                            "/usr/local/bin/Lumivane/Tandem\n"));
    QCOMPARE(LauncherText(QStringLiteral("/opt/My Apps"), QStringLiteral("setup_win_lumivane")),
             QStringLiteral("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib "
                            "\"/opt/My Apps/setup_win_lumivane\"\n"));
}

void tst_LinuxFiles::udevRules()
{
    QCOMPARE(
        UdevRulesText(),
        QStringLiteral("SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"a1df\", MODE=\"0666\"\n"
                       "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"9320\", MODE=\"0666\"\n"
                       "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"9321\", MODE=\"0666\"\n"));
}

// Small configurations, whole scripts: which blocks each flag brings.
void tst_LinuxFiles::conditionalBlocks_data()
{
    QTest::addColumn<QString>("tandem");
    QTest::addColumn<QString>("vizor");
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<QString>("cleanup");
    QTest::addColumn<QString>("postinstallShortcuts");

    const QString head = QStringLiteral("#!/bin/sh\n\nsudo rm -r /usr/local/lib/Qt\n");
    const QString common = QStringLiteral(
        "sudo rm \"/L\"/*.aeb\nsudo rm \"/L\"/*.ini\nsudo rm \"/L\"/*.txt\nsudo rm \"/L\"/*.eff\nsudo rm \"/L\"/*.cfg\n"
        "\nsudo rm -r \"/L\"/System\nsudo rm -r \"/L\"/Tools\n");
    const QString drivers = QStringLiteral("# FTDI drivers\nsudo rm /usr/local/lib/libftd2xx.*\n\n"
                                           "# Lib USB drivers\nsudo rm /usr/local/lib/libusb-0.1.*\n\n");
    const QString tandemShortcut = QStringLiteral(
        "sudo install -o root -g root -m 0644 \"/T\"/tandem.desktop /usr/share/applications/tandem.desktop\n"
        "sudo install -o root -g root -m 0755 \"/T\"/Tandem.sh \"/L\"/Tandem.sh\n"
        "sudo install -o root -g root -m 0644 \"/T\"/Tandem.ico \"/L\"/Tandem.ico\n\n"
        "sudo find \"/L\"/Tandem -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +\n"
        "sudo ln -sfT \"/L\"/Tandem.sh /usr/bin/Tandem.sh\n\n");

    // Without an application no Qt.zip comes, so the libraries the installed ones use stay.
    const QString bare = QStringLiteral("#!/bin/sh\n\n");
    QTest::newRow("nothing chosen: nothing goes")
        << QString() << QString() << false << false << false << bare + QStringLiteral("exit 0") << QString();
    QTest::newRow("manuals only") << QString() << QString() << false << true << false
                                  << bare + QStringLiteral("sudo rm -r \"/L\"/Manuals\n\nexit 0") << QString();
    QTest::newRow("drivers only") << QString() << QString() << false << false << true
                                  << bare + drivers + QStringLiteral("exit 0") << QString();
    QTest::newRow("an application without a name of its own (RigKit)")
        << QString() << QString() << true << false << false << head + common + QStringLiteral("\nexit 0") << QString();
    QTest::newRow("Tandem") << QStringLiteral("T") << QString() << true << false << false
                            << head + common +
                                   QStringLiteral("sudo rm /usr/bin/Tandem.sh\nsudo rm \"/L\"/Tandem\n"
                                                  "sudo rm \"/L\"/Tandem.sh\n"
                                                  "sudo rm /usr/share/applications/tandem.desktop\n\nexit 0")
                            << tandemShortcut;
    QTest::newRow("Vizor: no shortcut, made executable")
        << QString() << QStringLiteral("V") << true << true << true
        << head + common +
               QStringLiteral("sudo rm \"/L\"/Vizor\nsudo rm -r \"/L\"/Vizor_Data\n\nsudo rm -r \"/L\"/Manuals\n\n") +
               drivers + QStringLiteral("exit 0")
        << QStringLiteral("sudo find \"/L\"/Vizor -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +\n");
}

void tst_LinuxFiles::conditionalBlocks()
{
    QFETCH(QString, tandem);
    QFETCH(QString, vizor);
    QFETCH(bool, anyApp);
    QFETCH(bool, manuals);
    QFETCH(bool, drivers);
    QFETCH(QString, cleanup);
    QFETCH(QString, postinstallShortcuts);

    LinuxInstallValues v;
    v.installDir = QStringLiteral("/L");
    v.tempDir = QStringLiteral("/T");
    v.brandName = QStringLiteral("Oem");
    v.brandCfgFile = QStringLiteral("oem.cfg");
    v.setupExeName = QStringLiteral("setup_win_oem");
    v.choices.tandemName = tandem;
    v.choices.vizorName = vizor;
    v.choices.anyApp = anyApp;
    v.choices.withManuals = manuals;
    v.choices.withDrivers = drivers;
    QCOMPARE(CleanupScriptText(v), cleanup);

    const QString post = PostInstallScriptText(v);
    const QString shortcuts = QStringLiteral("# Shortcuts\n");
    const int from = post.indexOf(shortcuts) + shortcuts.size();
    const int to = post.indexOf(QStringLiteral("sudo find \"/L\"/Setup "));
    QVERIFY(from > shortcuts.size() && to >= from);
    QCOMPARE(post.mid(from, to - from), postinstallShortcuts);
}

static QStringList Empty6()
{
    return QStringList{QString(), QString(), QString(), QString(), QString(), QString()};
}

void tst_LinuxFiles::packagePlan_data()
{
    QTest::addColumn<QStringList>("names"); // tandem, ardent, ardent2, mosaiq, aerolink, vizor
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing") << Empty6() << false << false << QStringList();
    QTest::newRow("drivers only") << Empty6() << false << true << QStringList{"Lin/Drivers.zip|"};
    QTest::newRow("RigKit only: Qt and the setup program")
        << Empty6() << true << false << QStringList{"Lin/Qt.zip|", "Lin/Setup.zip|"};
    QTest::newRow("everything") << QStringList{"t", "a", "a2", "m", "al", "v"} << true << true
                                << QStringList{"Lin/Qt.zip|",
                                               "Lin/Tandem.zip|Tandem",
                                               "OEM/lumivane/Tandem.ico|Tandem",
                                               "Lin/Ardent.zip|Ardent",
                                               "OEM/lumivane/Ardent.ico|Ardent",
                                               "Lin/Ardent2.zip|Ardent2",
                                               "OEM/lumivane/Ardent2.ico|Ardent2",
                                               "Lin/MOSAIQ.zip|Mosaiq",
                                               "OEM/lumivane/Mosaiq.ico|Mosaiq",
                                               "Lin/AeroLink.zip|Aerolink",
                                               "OEM/lumivane/AeroLink.ico|Aerolink",
                                               "Lin/Vizor.zip|Vizor",
                                               "Lin/Vizor_Data.zip|Vizor",
                                               "Lin/Setup.zip|",
                                               "Lin/Drivers.zip|"};
    QTest::newRow("names without anyApp plan no application")
        << QStringList{"t", "", "", "", "", "v"} << false << false << QStringList();
}

void tst_LinuxFiles::packagePlan()
{
    QFETCH(QStringList, names);
    QFETCH(bool, anyApp);
    QFETCH(bool, drivers);
    QFETCH(QStringList, expected);

    SetupChoicesRecord c = ChoicesNamed(names);
    c.anyApp = anyApp;
    c.withDrivers = drivers;
    QStringList plan;
    for (const LinuxPackage &p : LinuxPackages(c, QStringLiteral("lumivane")))
        plan << p.path + QLatin1Char('|') + p.appKey;
    QCOMPARE(plan, expected);
}

void tst_LinuxFiles::shellQuoting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("word");

    QTest::newRow("ordinary path") << "/usr/local/bin/Lumivane"
                                   << "\"/usr/local/bin/Lumivane\""
                                   << "/usr/local/bin/Lumivane";
    QTest::newRow("space") << "/opt/My Apps"
                           << "\"/opt/My Apps\""
                           << "\"/opt/My Apps\"";
    QTest::newRow("double quote and dollar") << "/a\"b$HOME"
                                             << "\"/a\\\"b\\$HOME\""
                                             << "\"/a\\\"b\\$HOME\"";
    QTest::newRow("backquote and backslash") << "/a`id`\\n"
                                             << "\"/a\\`id\\`\\\\n\""
                                             << "\"/a\\`id\\`\\\\n\"";
    QTest::newRow("single quote and semicolon") << "/a';b"
                                                << "\"/a';b\""
                                                << "\"/a';b\"";
    QTest::newRow("newline stays inside the quotes") << "/a\nb"
                                                     << "\"/a\nb\""
                                                     << "\"/a\nb\"";
    QTest::newRow("glob characters") << "/a*?[x]"
                                     << "\"/a*?[x]\""
                                     << "\"/a*?[x]\"";
    QTest::newRow("tilde at the start") << "~root"
                                        << "\"~root\""
                                        << "\"~root\"";
    QTest::newRow("empty") << ""
                           << "\"\""
                           << "\"\"";
    QTest::newRow("letters beyond ASCII are safe bare") << "/home/jérôme/Lumière"
                                                        << "\"/home/jérôme/Lumière\""
                                                        << "/home/jérôme/Lumière";
}

void tst_LinuxFiles::shellQuoting()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QFETCH(QString, word);
    QCOMPARE(ShellQuote(value), quoted);
    QCOMPARE(ShellWord(value), word);

    // What sh makes of either form is the value itself.
    for (const QString &form : {quoted, word}) {
        QProcess sh;
        sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + form});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value);
    }
}

void tst_LinuxFiles::desktopValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("exec");

    QTest::newRow("ordinary") << "/usr/local/bin/Lumivane/Tandem.sh"
                              << "/usr/local/bin/Lumivane/Tandem.sh"
                              << "/usr/local/bin/Lumivane/Tandem.sh";
    QTest::newRow("space") << "/opt/My Apps/T.sh"
                           << "/opt/My Apps/T.sh"
                           << "\"/opt/My Apps/T.sh\"";
    QTest::newRow("quote, dollar, backquote") << "/o/a\"$`x"
                                              << "/o/a\"$`x"
                                              << "\"/o/a\\\\\"\\\\$\\\\`x\"";
    QTest::newRow("backslash") << "/o/a\\b"
                               << "/o/a\\\\b"
                               << "\"/o/a\\\\\\\\b\"";
    QTest::newRow("newline") << "/o/a\nb"
                             << "/o/a\\nb"
                             << "\"/o/a\\nb\"";
    QTest::newRow("percent is not a field code") << "/o/100%"
                                                 << "/o/100%"
                                                 << "/o/100%%";
    QTest::newRow("semicolon") << "/o/a;b"
                               << "/o/a;b"
                               << "\"/o/a;b\"";
    QTest::newRow("leading space") << " x"
                                   << "\\sx"
                                   << "\" x\"";
}

void tst_LinuxFiles::desktopValues()
{
    QFETCH(QString, value);
    QFETCH(QString, string);
    QFETCH(QString, exec);
    QCOMPARE(DesktopString(value), string);
    QCOMPARE(DesktopExecArgument(value), exec);
}

// A display name or an install directory with line breaks cannot add keys or lines.
void tst_LinuxFiles::oddValuesStayOnTheirLines()
{
    const QString dir = QStringLiteral("/opt/x\nExec=evil");
    const QString entry = DesktopEntryText(LinuxApps[0], QStringLiteral("\"; touch x; \"\nExec=evil $(touch x)"), dir);
    QCOMPARE(entry.count(QLatin1Char('\n')), 9);
    QVERIFY(!entry.contains(QStringLiteral("\nExec=evil")));
    QVERIFY(entry.contains(QStringLiteral("\nName=\"; touch x; \"\\nExec=evil $(touch x)\n")));

    LinuxInstallValues v = Rich();
    v.installDir = dir;
    v.tempDir = QStringLiteral("/tmp/a$(b)");
    for (const QString &script : {CleanupScriptText(v), PostInstallScriptText(v), DriversScriptText(v)}) {
        // Every "$" of a value is escaped.
        QCOMPARE(script.count(QStringLiteral("$(b)")), script.count(QStringLiteral("\\$(b)")));
        QVERIFY(script.endsWith(QStringLiteral("\nexit 0")));
    }
}

QTEST_GUILESS_MAIN(tst_LinuxFiles)
#include "tst_linuxfiles.moc"
