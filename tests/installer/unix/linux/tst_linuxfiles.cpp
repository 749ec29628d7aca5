/*
 * Compares the scripts, desktop entries, launchers, udev rules and package plan made for Linux
 * with texts written out in full, so that a changed byte or a changed order shows up. Many tests
 * fill a LinuxInstallValues, the full set from Rich or a small one, and pass it to the function
 * that builds the text. Two tests also run a real sh, to see that quoted values come back
 * unchanged and that missing folders get the right owner and mode. The scripts keep the name of
 * their current step and print it on failure, and FailedStep reads that line back.
 */
#include "installer/unix/ShellQuote.h"
#include "installer/unix/linux/LinuxFiles.h"
#include "support/ChoicesNamed.h"

#include <QtTest>

#include <unistd.h>

// The files the Linux installer generates, byte for byte, and the quoting that keeps every
// value literal.
class tst_LinuxFiles : public QObject
{
    Q_OBJECT

private:
    // Names every application, so that all the blocks tied to a name appear. The fields not set
    // here keep their defaults, and the expected scripts depend on that: they hold the blocks for
    // manuals and drivers, accept the owner 0|0 and compare the entered folder with installDir
    // itself. A changed default therefore shows up in the tests that use Rich.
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
        // Has no line in the expected scripts: no program file or shortcut there belongs to
        // RigKit.
        v.choices.rigkitName = QStringLiteral("RigKit");
        return v;
    }

private slots:
    void cleanupScriptRich();
    void postInstallScriptRich();
    void driversScript();
    void systemFoldersMadeWhenMissing();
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
    void folderCheckedAsItWasFound();
    void failedStepFromOutput_data();
    void failedStepFromOutput();
};

void tst_LinuxFiles::cleanupScriptRich()
{
    // set -e stops the script at the first failing command, and the EXIT trap then prints the step
    // that was running. As root, sudo becomes a function that just runs its arguments, so the
    // program need not be installed. Before any removal the script enters the folder, compares pwd
    // -P with the expected path and checks the owner; the names after that start with ./ and so
    // refer to the folder that passed. Without an install folder the whole block is skipped.
    const QString expected = QStringLiteral(R"sh(#!/bin/sh

set -e
step=start
trap '[ $? -eq 0 ] || echo "FAILED: $step"' EXIT
if [ "$(id -u)" -eq 0 ]; then sudo() { "$@"; }; fi

# The install folder
if [ -e "/usr/local/bin/Lumivane" ]; then
    step='install folder'
    cd -- "/usr/local/bin/Lumivane"
    [ "$(pwd -P)" = "/usr/local/bin/Lumivane" ] || exit 1
    case "$(stat -c %u .)" in 0|0) ;; *) exit 1 ;; esac
    step='remove the earlier files'
    sudo rm -f ./*.aeb
    sudo rm -f ./*.ini
    sudo rm -f ./*.txt
    sudo rm -f ./*.eff
    sudo rm -f ./*.cfg
    sudo rm -rf ./System ./Tools
    sudo rm -f ./Tandem ./Tandem.sh
    sudo rm -f ./Ardent ./Ardent.sh
    sudo rm -f ./Ardent2 ./Ardent2.sh
    sudo rm -f ./MOSAIQ ./Mosaiq.sh
    sudo rm -f ./AeroLink ./AeroLink.sh
    sudo rm -rf ./Vizor ./Vizor_Data
    sudo rm -rf ./Manuals
    cd /
fi

# Qt and the shortcuts
step='remove the earlier Qt and shortcuts'
sudo rm -rf /usr/local/lib/Qt
sudo rm -f /usr/bin/Tandem.sh
sudo rm -f /usr/share/applications/tandem.desktop
sudo rm -f /usr/bin/Ardent.sh
sudo rm -f /usr/share/applications/ardent.desktop
sudo rm -f /usr/bin/Ardent2.sh
sudo rm -f /usr/share/applications/ardent2.desktop
sudo rm -f /usr/bin/Mosaiq.sh
sudo rm -f /usr/share/applications/mosaiq.desktop
sudo rm -f /usr/bin/AeroLink.sh
sudo rm -f /usr/share/applications/aerolink.desktop

# FTDI drivers
step='remove the earlier drivers'
sudo rm -f /usr/local/lib/libftd2xx.*

# Lib USB drivers
sudo rm -f /usr/local/lib/libusb-0.1.*

exit 0)sh");
    QCOMPARE(CleanupScriptText(Rich()), expected);

    // An update sets aside exactly what the script removes, in its order: "-rf NAME" for a
    // whole folder, "-f NAME" for a file or a pattern, the install folder's entries as "./NAME".
    QStringList removed;
    // LinuxCleanupItems holds the same removals as data. Each is written the way rm gets it, so
    // neither the list nor the script can change alone.
    for (const LinuxCleanupItem &item : LinuxCleanupItems(Rich())) {
        // The script works inside the install folder, so its entries read ./NAME; other folders
        // keep their full path, as in -rf /usr/local/lib/Qt.
        const QString folder = item.folder == Rich().installDir ? QStringLiteral(".") : item.folder;
        removed << (item.tree ? QStringLiteral("-rf ") : QStringLiteral("-f ")) + folder + QLatin1Char('/') +
                       item.pattern;
    }
    QStringList scripted;
    // Group 1 is the option, -f or -rf, and group 2 the rest of the line, which can hold several
    // names.
    const QRegularExpression rm(QStringLiteral("^\\s*sudo rm (-r?f) (.*)$"));
    for (const QString &line : expected.split(QLatin1Char('\n'))) {
        // A line without rm gives no match, and its empty group 2 splits into no words, so the
        // line adds nothing.
        const QRegularExpressionMatch match = rm.match(line);
        // sudo rm -rf ./System ./Tools gives two entries, -rf ./System and -rf ./Tools. Splitting
        // at spaces works because no name in this script contains one.
        for (const QString &word : match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            scripted << match.captured(1) + QLatin1Char(' ') + word;
    }
    QCOMPARE(removed, scripted);
}

// The order matters: system folders come before the files and links put into them, and the path
// and owner check comes before the first ./ name. The general permissions are set before the
// shortcuts, setup program and brand file, which get modes of their own. Files that may be absent
// are guarded with [ ! -e ... ] ||, because a failing command would end the script under set -e.
void tst_LinuxFiles::postInstallScriptRich()
{
    // No step follows a link it did not make or depends on the umask: files are put in place
    // with install (which replaces what lies at the target), links with ln -sfT (a rerun
    // replaces its own link), programs made runnable through find (which looks at the entry
    // itself), and permissions opened only on what the install's list names.
    const QString expected = QStringLiteral(R"sh(#!/bin/sh

set -e
step=start
trap '[ $? -eq 0 ] || echo "FAILED: $step"' EXIT
if [ "$(id -u)" -eq 0 ]; then sudo() { "$@"; }; fi

step='system folders'
[ -d /usr/local/lib ] || sudo install -d -o root -g root -m 0755 /usr/local/lib
[ -d /usr/share/doc ] || sudo install -d -o root -g root -m 0755 /usr/share/doc
[ -d /usr/share/applications ] || sudo install -d -o root -g root -m 0755 /usr/share/applications
[ -d /usr/bin ] || sudo install -d -o root -g root -m 0755 /usr/bin

step='Qt libraries'
if [ -d "/tmp/LmSetupTemp"/Qt ]; then
sudo rm -rf /usr/local/lib/Qt
sudo cp -RP "/tmp/LmSetupTemp"/Qt /usr/local/lib/Qt
sudo chmod -R u=rwX,go=rX /usr/local/lib/Qt
fi

# Doc
step='manuals link'
sudo install -d -m 0755 /usr/share/doc/"Lumivane"
sudo ln -sfT "/usr/local/bin/Lumivane"/Manuals /usr/share/doc/"Lumivane"/Manuals

step='install folder'
cd -- "/usr/local/bin/Lumivane"
[ "$(pwd -P)" = "/usr/local/bin/Lumivane" ] || exit 1
case "$(stat -c %u .)" in 0|0) ;; *) exit 1 ;; esac

# Permissions
step='permissions'
sudo find . -mindepth 1 \( -type d \( ! -user 0 -o -perm -0002 ! -perm -1000 \) -prune \) -o -type d -user 0 -print0 | grep -zxF -f "/tmp/LmSetupTemp"/installed.list | sudo xargs -0r chmod 0755 --
sudo find . -mindepth 1 \( -type d \( ! -user 0 -o -perm -0002 ! -perm -1000 \) -prune \) -o -type f \( -perm /111 -o -name "*.so" -o -name "*.so.*" \) -user 0 -print0 | grep -zxF -f "/tmp/LmSetupTemp"/installed.list | sudo xargs -0r chmod u=rwX,go=rX --
sudo find . -mindepth 1 \( -type d \( ! -user 0 -o -perm -0002 ! -perm -1000 \) -prune \) -o -type f ! -perm /111 ! -name "*.so" ! -name "*.so.*" -user 0 -print0 | grep -zxF -f "/tmp/LmSetupTemp"/installed.list | sudo xargs -0r chmod 0666 --

# Shortcuts
step='shortcuts'
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/tandem.desktop /usr/share/applications/tandem.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Tandem.sh ./Tandem.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Tandem.ico ./Tandem.ico

[ ! -e ./Tandem ] || sudo find ./Tandem -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Tandem.sh /usr/bin/Tandem.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/ardent.desktop /usr/share/applications/ardent.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Ardent.sh ./Ardent.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Ardent.ico ./Ardent.ico

[ ! -e ./Ardent ] || sudo find ./Ardent -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Ardent.sh /usr/bin/Ardent.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/ardent2.desktop /usr/share/applications/ardent2.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Ardent2.sh ./Ardent2.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Ardent2.ico ./Ardent2.ico

[ ! -e ./Ardent2 ] || sudo find ./Ardent2 -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Ardent2.sh /usr/bin/Ardent2.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/mosaiq.desktop /usr/share/applications/mosaiq.desktop
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/Mosaiq.sh ./Mosaiq.sh
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Mosaiq.ico ./Mosaiq.ico

[ ! -e ./MOSAIQ ] || sudo find ./MOSAIQ -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/Mosaiq.sh /usr/bin/Mosaiq.sh

sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/aerolink.desktop /usr/share/applications/aerolink.desktop
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/AeroLink.ico ./AeroLink.ico
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/AeroLink.sh ./AeroLink.sh

[ ! -e ./AeroLink ] || sudo find ./AeroLink -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
sudo ln -sfT "/usr/local/bin/Lumivane"/AeroLink.sh /usr/bin/AeroLink.sh

[ ! -e ./Vizor ] || sudo find ./Vizor -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +
step='setup program'
sudo find . -maxdepth 1 -name Setup -type f -user 0 -exec mv -fT {} ./"setup_win_lumivane" \;
sudo install -o root -g root -m 0755 "/tmp/LmSetupTemp"/"setup_win_lumivane.sh" ./"setup_win_lumivane.sh"

[ ! -e ./"setup_win_lumivane" ] || sudo find ./"setup_win_lumivane" -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +

step='brand file and firmware list'
[ ! -e "/tmp/LmSetupTemp"/lumivane.cfg ] || sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/lumivane.cfg ./lumivane.cfg
[ ! -e "/tmp/LmSetupTemp"/Firmwares.ini ] || sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/Firmwares.ini ./Firmwares.ini

exit 0)sh");
    // In the permissions step each find skips folders that belong to another user or that others
    // may write to without the sticky bit. grep -zxF then keeps only names equal to a whole line
    // of installed.list, so this step leaves files that are not listed alone. If none is left,
    // xargs -r runs nothing, and as a pipeline has the status of its last command, set -e does not
    // stop the script. The capital X in chmod gives the execute bit only to folders and to files
    // that already have one.
    QCOMPARE(PostInstallScriptText(Rich()), expected);

    // The folder itself is opened only when this run made it.
    LinuxInstallValues made = Rich();
    made.openInstallDir = true;
    // Matching from the heading to the first find pins the place of the added line: after the
    // check of path and owner, and before the folder's contents are handled.
    QVERIFY(PostInstallScriptText(made).contains(
        QStringLiteral("\n# Permissions\nstep='permissions'\nsudo chmod 0755 .\nsudo find . ")));
    QVERIFY(!expected.contains(QStringLiteral("sudo chmod 0755 .")));
}

void tst_LinuxFiles::driversScript()
{
    // Parents come before children in the folder lines: /etc/udev, then /etc/udev/rules.d. Each
    // library is copied under its full version and gets a link with a shorter name, as
    // libusb-0.1.so.4 for libusb-0.1.so.4.4.4. The udevadm calls end in || true, so their failure,
    // for instance without a running udev, does not end the script.
    const QString expected = QStringLiteral(R"sh(#!/bin/sh

set -e
step=start
trap '[ $? -eq 0 ] || echo "FAILED: $step"' EXIT
if [ "$(id -u)" -eq 0 ]; then sudo() { "$@"; }; fi

step='system folders'
[ -d /etc/udev ] || sudo install -d -o root -g root -m 0755 /etc/udev
[ -d /etc/udev/rules.d ] || sudo install -d -o root -g root -m 0755 /etc/udev/rules.d
[ -d /usr/local/lib ] || sudo install -d -o root -g root -m 0755 /usr/local/lib

step='device rules'
sudo install -o root -g root -m 0644 /tmp/LmSetupTemp/99-usb.rules /etc/udev/rules.d/99-usb.rules
step='drivers'
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so.1.3.6
sudo install -o root -g root -m 0644 "/tmp/LmSetupTemp"/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4.4.4

# FTDI
sudo ln -sfT /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so

# USB
sudo ln -sfT /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4

sudo udevadm control --reload-rules || true
sudo udevadm trigger || true

exit 0)sh");
    QCOMPARE(DriversScriptText(Rich()), expected);
}

// A minimal system lacks folders a desktop has: they are made as a distribution makes them,
// whatever the umask, and what is already there is left as it is.
void tst_LinuxFiles::systemFoldersMadeWhenMissing()
{
    if (geteuid() != 0)
        QSKIP("makes folders owned by root: run as root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString d = dir.path();
    QVERIFY(QDir(d).mkdir(QStringLiteral("kept")));
    // Mode 0700 differs from the 0755 of newly made folders, so a change to this one would be seen
    // below.
    QVERIFY(QFile::setPermissions(d + QStringLiteral("/kept"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A link to a folder counts as present too, since [ -d ] follows links.
    QVERIFY(QFile::link(d + QStringLiteral("/kept"), d + QStringLiteral("/linked")));
    // Runs the lines in a real shell and returns its exit code, with normal and error output
    // merged into *output. The full scripts set up set -e, sudo and the trap at their start; here
    // the prefix supplies them. Under umask 077 a plain mkdir would give mode 0700, so the 0755
    // checked below can only come from an explicit mode.
    const auto run = [](const QStringList &folders, QByteArray *output) {
        QProcess sh;
        sh.setProcessChannelMode(QProcess::MergedChannels);
        sh.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("umask 077\nset -e\nsudo() { \"$@\"; }\n"
                                                       "trap '[ $? -eq 0 ] || echo \"FAILED: $step\"' EXIT\n") +
                                            SystemFolderLines(folders).join(QLatin1Char('\n'))});
        sh.waitForFinished();
        *output = sh.readAll();
        return sh.exitCode();
    };
    QByteArray output;
    // new/sub lies in a folder that the same run makes, so its parent stands before it in the
    // list.
    QCOMPARE(run({d + QStringLiteral("/new"), d + QStringLiteral("/new/sub"), d + QStringLiteral("/kept"),
                  d + QStringLiteral("/linked")},
                 &output),
             0);
    for (const QString name : {QStringLiteral("/new"), QStringLiteral("/new/sub")}) {
        const QFileInfo made(d + name);
        QVERIFY2(made.isDir() && !made.isSymLink(), qPrintable(name));
        QCOMPARE(made.ownerId(), 0u);
        QCOMPARE(made.groupId(), 0u);
        // In QFile::Permissions each hex digit holds one set of rwx bits: owner, current user,
        // group, others. 0x7755 is therefore mode 0755, with the owner's 7 repeated because the
        // current user is root.
        QCOMPARE(made.permissions() & 0x7777, QFile::Permissions(0x7755));
    }
    // 0x7700 is the mode 0700 set above: a folder already there is not brought to 0755.
    QCOMPARE(QFileInfo(d + QStringLiteral("/kept")).permissions() & 0x7777, QFile::Permissions(0x7700));
    QVERIFY(QFileInfo(d + QStringLiteral("/linked")).isSymLink());

    // A file where a folder belongs is not replaced: the step fails and says so.
    QFile file(d + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // [ -d ] is false for a file, so install -d is tried, fails on the existing name, and set -e
    // ends the shell with an error.
    QVERIFY(run({d + QStringLiteral("/file")}, &output) != 0);
    // The prefix in run sets no step, so this name must come from SystemFolderLines itself.
    QCOMPARE(FailedStep(output), QStringLiteral("system folders"));
    QVERIFY(QFileInfo(d + QStringLiteral("/file")).isFile());
}

void tst_LinuxFiles::desktopEntryAndLauncher()
{
    // LinuxApps[0] is Tandem and LinuxApps[3] is Mosaiq; an entry put in before them would shift
    // these indexes.
    QCOMPARE(
        DesktopEntryText(LinuxApps[0], QStringLiteral("Lumivane Tandem"), QStringLiteral("/usr/local/bin/Lumivane")),
        QStringLiteral("[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Lumivane Tandem\n"
                       "Exec=/usr/local/bin/Lumivane/Tandem.sh\nIcon=/usr/local/bin/Lumivane/Tandem.ico\n"
                       "Categories=GNOME;Application;Graphics;Other;\nStartupNotify=true\n"));
    // Only the Name line follows the display name. The files keep the fixed name from LinuxApps,
    // so Mosaïq still starts Mosaiq.sh.
    QCOMPARE(DesktopEntryText(LinuxApps[3], QStringLiteral("Mosaïq"), QStringLiteral("/opt/Lm")),
             QStringLiteral("[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Mosaïq\n"
                            "Exec=/opt/Lm/Mosaiq.sh\nIcon=/opt/Lm/Mosaiq.ico\n"
                            "Categories=GNOME;Application;Graphics;Other;\nStartupNotify=true\n"));
    // The library path is set for this one command only. The Qt folder stands before
    // /usr/local/lib, so its libraries are found first.
    QCOMPARE(LauncherText(QStringLiteral("/usr/local/bin/Lumivane"), QStringLiteral("Tandem")),
             QStringLiteral("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib "
                            "/usr/local/bin/Lumivane/Tandem\n"));
    // The space makes the quotes necessary; without them sh would try to run /opt/My.
    QCOMPARE(LauncherText(QStringLiteral("/opt/My Apps"), QStringLiteral("setup_win_lumivane")),
             QStringLiteral("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib "
                            "\"/opt/My Apps/setup_win_lumivane\"\n"));
}

void tst_LinuxFiles::udevRules()
{
    // Each rule matches a USB device by vendor and product id and ends with a newline of its own.
    // MODE lets programs open the device without being root.
    QCOMPARE(
        UdevRulesText(),
        QStringLiteral("SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"a1df\", MODE=\"0666\"\n"
                       "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"9320\", MODE=\"0666\"\n"
                       "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"9321\", MODE=\"0666\"\n"));
}

// Small configurations, whole scripts: which blocks each flag brings.
void tst_LinuxFiles::conditionalBlocks_data()
{
    // tandem and vizor are display names; an empty one means that the application is not chosen.
    // cleanup is a whole script, while postinstallShortcuts is only the part between the shortcuts
    // heading and the setup program.
    QTest::addColumn<QString>("tandem");
    QTest::addColumn<QString>("vizor");
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<QString>("cleanup");
    QTest::addColumn<QString>("postinstallShortcuts");

    const QString start =
        QStringLiteral("#!/bin/sh\n\nset -e\nstep=start\ntrap '[ $? -eq 0 ] || echo \"FAILED: $step\"' EXIT\n"
                       "if [ \"$(id -u)\" -eq 0 ]; then sudo() { \"$@\"; }; fi\n\n");
    // The removals in the install folder, once the script is in it and has checked it.
    auto folder = [](const QString &lines) -> QString {
        // The lines come in with their four spaces of indentation, since they stand inside the if
        // block.
        return QStringLiteral("# The install folder\nif [ -e \"/L\" ]; then\n    step='install folder'\n"
                              "    cd -- \"/L\"\n    [ \"$(pwd -P)\" = \"/L\" ] || exit 1\n"
                              "    case \"$(stat -c %u .)\" in 0|0) ;; *) exit 1 ;; esac\n"
                              "    step='remove the earlier files'\n") +
               lines + QStringLiteral("    cd /\nfi\n\n");
    };
    // These go as soon as anyApp is set, whichever application it is; in the manuals-only row they
    // stay.
    const QString common = QStringLiteral(
        "    sudo rm -f ./*.aeb\n    sudo rm -f ./*.ini\n    sudo rm -f ./*.txt\n    sudo rm -f ./*.eff\n"
        "    sudo rm -f ./*.cfg\n    sudo rm -rf ./System ./Tools\n");
    // Ends without a blank line, because removals of shortcuts may follow directly; each row adds
    // the break itself.
    const QString qt = QStringLiteral(
        "# Qt and the shortcuts\nstep='remove the earlier Qt and shortcuts'\nsudo rm -rf /usr/local/lib/Qt\n");
    const QString drivers = QStringLiteral("# FTDI drivers\nstep='remove the earlier drivers'\n"
                                           "sudo rm -f /usr/local/lib/libftd2xx.*\n\n"
                                           "# Lib USB drivers\nsudo rm -f /usr/local/lib/libusb-0.1.*\n\n");
    // "/T" and "/L" are the quoted folders that conditionalBlocks sets. The file names are fixed
    // and do not follow the display name.
    const QString tandemShortcut = QStringLiteral(
        "sudo install -o root -g root -m 0644 \"/T\"/tandem.desktop /usr/share/applications/tandem.desktop\n"
        "sudo install -o root -g root -m 0755 \"/T\"/Tandem.sh ./Tandem.sh\n"
        "sudo install -o root -g root -m 0644 \"/T\"/Tandem.ico ./Tandem.ico\n\n"
        "[ ! -e ./Tandem ] || sudo find ./Tandem -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +\n"
        "sudo ln -sfT \"/L\"/Tandem.sh /usr/bin/Tandem.sh\n\n");

    // Without an application no Qt.zip comes, so the libraries the installed ones use stay.
    QTest::newRow("nothing chosen: nothing goes")
        << QString() << QString() << false << false << false << start + QStringLiteral("exit 0") << QString();
    // Only one folder goes, but the script still has to enter and check the install folder first.
    QTest::newRow("manuals only") << QString() << QString() << false << true << false
                                  << start + folder(QStringLiteral("    sudo rm -rf ./Manuals\n")) +
                                         QStringLiteral("exit 0")
                                  << QString();
    // The drivers lie outside the install folder, so the block for that folder does not appear.
    QTest::newRow("drivers only") << QString() << QString() << false << false << true
                                  << start + drivers + QStringLiteral("exit 0") << QString();
    // anyApp alone brings the common files and Qt, while the lines of a single application need
    // its name.
    QTest::newRow("an application without a name of its own (RigKit)")
        << QString() << QString() << true << false << false << start + folder(common) + qt + QStringLiteral("\nexit 0")
        << QString();
    // "T" only has to be non-empty: it switches the Tandem lines on and appears in none of them.
    QTest::newRow("Tandem") << QStringLiteral("T") << QString() << true << false << false
                            << start + folder(common + QStringLiteral("    sudo rm -f ./Tandem ./Tandem.sh\n")) + qt +
                                   QStringLiteral("sudo rm -f /usr/bin/Tandem.sh\n"
                                                  "sudo rm -f /usr/share/applications/tandem.desktop\n\nexit 0")
                            << tandemShortcut;
    // With all three flags on, the row also shows the order: common files, the application's own,
    // manuals, Qt, drivers.
    QTest::newRow("Vizor: no shortcut, made executable")
        << QString() << QStringLiteral("V") << true << true << true
        << start +
               folder(common + QStringLiteral("    sudo rm -rf ./Vizor ./Vizor_Data\n    sudo rm -rf ./Manuals\n")) +
               qt + QStringLiteral("\n") + drivers + QStringLiteral("exit 0")
        << QStringLiteral("[ ! -e ./Vizor ] || sudo find ./Vizor -maxdepth 0 -type f -user 0 -exec chmod 0755 {} +\n");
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

    // Starts from fresh values and sets each flag from the row, so that no default decides which
    // blocks appear.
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
    const QString shortcuts = QStringLiteral("# Shortcuts\nstep='shortcuts'\n");
    const int from = post.indexOf(shortcuts) + shortcuts.size();
    const int to = post.indexOf(QStringLiteral("step='setup program'\n"));
    // indexOf gives -1 for a text it does not find. A missing heading would make from one less
    // than shortcuts.size(), and a missing end marker would make to smaller than from, so both
    // cases fail here and not in a confusing comparison.
    QVERIFY(from > shortcuts.size() && to >= from);
    // Rows without shortcuts expect an empty piece, as both step lines are written even when
    // nothing stands between them.
    QCOMPARE(post.mid(from, to - from), postinstallShortcuts);
}

// One empty name for each of the six positions in the names column, so no application is chosen by
// name.
static QStringList Empty6()
{
    return QStringList{QString(), QString(), QString(), QString(), QString(), QString()};
}

void tst_LinuxFiles::packagePlan_data()
{
    QTest::addColumn<QStringList>("names"); // tandem, ardent, ardent2, mosaiq, aerolink, vizor
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("drivers");
    // Each entry is a package path, a bar and the application's key; nothing after the bar means
    // that the package belongs to no single application.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing") << Empty6() << false << false << QStringList();
    QTest::newRow("drivers only") << Empty6() << false << true << QStringList{"Lin/Drivers.zip|"};
    // Both depend on anyApp and not on a name, so they are planned without any application
    // archive.
    QTest::newRow("RigKit only: Qt and the setup program")
        << Empty6() << true << false << QStringList{"Lin/Qt.zip|", "Lin/Setup.zip|"};
    // Qt comes first, then each application, then the setup program and the drivers. An
    // application's archive is followed by its icon, except that Vizor has two archives and no
    // icon. Path and key can differ in spelling, as in Lin/MOSAIQ.zip|Mosaiq.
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
    // anyApp rules over the names: two are set here and the plan is still empty.
    QTest::newRow("names without anyApp plan no application")
        << QStringList{"t", "", "", "", "", "v"} << false << false << QStringList();
}

void tst_LinuxFiles::packagePlan()
{
    QFETCH(QStringList, names);
    QFETCH(bool, anyApp);
    QFETCH(bool, drivers);
    QFETCH(QStringList, expected);

    // The names count by position, in the order given at the names column.
    SetupChoicesRecord c = ChoicesNamed(names);
    c.anyApp = anyApp;
    c.withDrivers = drivers;
    QStringList plan;
    // The brand key becomes part of the icon paths, as in OEM/lumivane/Tandem.ico.
    for (const LinuxPackage &p : LinuxPackages(c, QStringLiteral("lumivane")))
        plan << p.path + QLatin1Char('|') + p.appKey;
    QCOMPARE(plan, expected);
}

void tst_LinuxFiles::shellQuoting_data()
{
    QTest::addColumn<QString>("value");
    // quoted is the result of ShellQuote, which adds quotes in every row. word is the result of
    // ShellWord, which leaves a value bare where sh reads it unchanged and quotes it otherwise.
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("word");

    QTest::newRow("ordinary path") << "/usr/local/bin/Lumivane"
                                   << "\"/usr/local/bin/Lumivane\""
                                   << "/usr/local/bin/Lumivane";
    QTest::newRow("space") << "/opt/My Apps"
                           << "\"/opt/My Apps\""
                           << "\"/opt/My Apps\"";
    // Inside double quotes sh still acts on the double quote, dollar, backquote and backslash, so
    // each gets a backslash; a plain $HOME would be replaced by the home folder.
    QTest::newRow("double quote and dollar") << "/a\"b$HOME"
                                             << "\"/a\\\"b\\$HOME\""
                                             << "\"/a\\\"b\\$HOME\"";
    QTest::newRow("backquote and backslash") << "/a`id`\\n"
                                             << "\"/a\\`id\\`\\\\n\""
                                             << "\"/a\\`id\\`\\\\n\"";
    // Both characters are plain text between double quotes, so no backslash is added.
    QTest::newRow("single quote and semicolon") << "/a';b"
                                                << "\"/a';b\""
                                                << "\"/a';b\"";
    QTest::newRow("newline stays inside the quotes") << "/a\nb"
                                                     << "\"/a\nb\""
                                                     << "\"/a\nb\"";
    QTest::newRow("glob characters") << "/a*?[x]"
                                     << "\"/a*?[x]\""
                                     << "\"/a*?[x]\"";
    // Left bare, ~root would turn into the home folder of root.
    QTest::newRow("tilde at the start") << "~root"
                                        << "\"~root\""
                                        << "\"~root\"";
    // Without quotes an empty value would vanish, and the command would get one argument fewer.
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
        // printf %s adds no newline, so the output must equal the value exactly. A value that
        // falls apart shows as well: /opt/My Apps without quotes would be two arguments and print
        // /opt/MyApps.
        sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + form});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value);
    }
}

void tst_LinuxFiles::desktopValues_data()
{
    // string is the value as a plain key such as Name takes it; exec is the form for one argument
    // of the Exec key.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("string");
    QTest::addColumn<QString>("exec");

    QTest::newRow("ordinary") << "/usr/local/bin/Lumivane/Tandem.sh"
                              << "/usr/local/bin/Lumivane/Tandem.sh"
                              << "/usr/local/bin/Lumivane/Tandem.sh";
    QTest::newRow("space") << "/opt/My Apps/T.sh"
                           << "/opt/My Apps/T.sh"
                           << "\"/opt/My Apps/T.sh\"";
    // Exec passes through two layers. Quoting puts one backslash before each of the three
    // characters, and the escaping of string values then doubles it, so the file holds two. As a
    // plain string the value needs no change.
    QTest::newRow("quote, dollar, backquote") << "/o/a\"$`x"
                                              << "/o/a\"$`x"
                                              << "\"/o/a\\\\\"\\\\$\\\\`x\"";
    // The same two layers: quoting makes two backslashes of one and the string escape makes four,
    // while the plain string needs two.
    QTest::newRow("backslash") << "/o/a\\b"
                               << "/o/a\\\\b"
                               << "\"/o/a\\\\\\\\b\"";
    // A real line break would end the key, so it is written as a backslash and the letter n. Only
    // the string layer does this, so that backslash is not doubled.
    QTest::newRow("newline") << "/o/a\nb"
                             << "/o/a\\nb"
                             << "\"/o/a\\nb\"";
    // In Exec a single percent sign starts a code such as %f, and a doubled one stands for the
    // character itself.
    QTest::newRow("percent is not a field code") << "/o/100%"
                                                 << "/o/100%"
                                                 << "/o/100%%";
    // Exec reserves the semicolon, so the argument is quoted there; as a plain string it stays.
    QTest::newRow("semicolon") << "/o/a;b"
                               << "/o/a;b"
                               << "\"/o/a;b\"";
    // Spaces after the equals sign are ignored when the file is read, hence \s. In exec the quote
    // comes first, so the space is kept without it.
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
    // One heading and eight keys, the same nine lines as in an ordinary entry, so no line break of
    // the values became a real one.
    QCOMPARE(entry.count(QLatin1Char('\n')), 9);
    // The words Exec=evil may still occur inside a line; what must not occur is a real line break
    // before them.
    QVERIFY(!entry.contains(QStringLiteral("\nExec=evil")));
    QVERIFY(entry.contains(QStringLiteral("\nName=\"; touch x; \"\\nExec=evil $(touch x)\n")));

    LinuxInstallValues v = Rich();
    v.installDir = dir;
    v.tempDir = QStringLiteral("/tmp/a$(b)");
    // Only $(b) is counted, as the scripts have substitutions of their own, such as $(id -u).
    // Equal counts with and without the backslash mean that no $(b) is left for sh to run; a
    // script that does not use tempDir gives 0 for both.
    for (const QString &script : {CleanupScriptText(v), PostInstallScriptText(v), DriversScriptText(v)}) {
        // Every "$" of a value is escaped.
        QCOMPARE(script.count(QStringLiteral("$(b)")), script.count(QStringLiteral("\\$(b)")));
        QVERIFY(script.endsWith(QStringLiteral("\nexit 0")));
    }
}

// Where a link led when the install folder was checked, and the user who may own it: the
// scripts compare the folder they entered with that, not with the name.
void tst_LinuxFiles::folderCheckedAsItWasFound()
{
    LinuxInstallValues v = Rich();
    // The script enters installDir but must find itself in checkedDir. The space and the dollar
    // sign show that both paths are quoted.
    v.installDir = QStringLiteral("/opt/linked/Lumi $x");
    v.checkedDir = QStringLiteral("/data/opt/Lumi $x");
    // Root and this user are both accepted as owner, which makes the pattern 0|1000.
    v.userId = 1000;
    v.choices.withManuals = true;
    const QString check = QStringLiteral("    cd -- \"/opt/linked/Lumi \\$x\"\n"
                                         "    [ \"$(pwd -P)\" = \"/data/opt/Lumi \\$x\" ] || exit 1\n"
                                         "    case \"$(stat -c %u .)\" in 0|1000) ;; *) exit 1 ;; esac\n");
    QVERIFY2(CleanupScriptText(v).contains(check), qPrintable(CleanupScriptText(v)));
    // The post-install script makes the same check outside any if block, so the same lines are
    // expected without indentation.
    QString unindented = check;
    unindented.replace(QStringLiteral("    "), QString());
    QVERIFY2(PostInstallScriptText(v).contains(QStringLiteral("step='install folder'\n") + unindented),
             qPrintable(PostInstallScriptText(v)));
    // Once the script is in the folder, its full path is only written into the links to it.
    const QString post = PostInstallScriptText(v);
    // The manuals link, written before this step, also names the folder and would raise the count.
    const QString inFolder = post.mid(post.indexOf(QStringLiteral("step='install folder'")));
    // One link for each entry of LinuxApps, such as the one to Tandem.sh. The slash after the
    // closing quote leaves out the cd line, where the path ends with the quote.
    QCOMPARE(inFolder.count(QStringLiteral("\"/opt/linked/Lumi \\$x\"/")), LinuxApps.size());
}

void tst_LinuxFiles::failedStepFromOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("step");
    // The command's own message comes first and the line from the EXIT trap last, as in a real run
    // with merged output.
    QTest::newRow("named step") << QByteArray("cp: cannot create: No space\nFAILED: Qt libraries\n")
                                << QStringLiteral("Qt libraries");
    // The trap prints at the very end, so a FAILED line with more text after it does not count and
    // the step is empty.
    QTest::newRow("only the last line counts") << QByteArray("FAILED: shortcuts\nmore\n") << QString();
    QTest::newRow("nothing failed") << QByteArray() << QString();
}

void tst_LinuxFiles::failedStepFromOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, step);
    QCOMPARE(FailedStep(output), step);
}

// The tests run with a QCoreApplication, so no display is needed. The moc output is included
// because the class is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_LinuxFiles)
#include "tst_linuxfiles.moc"
