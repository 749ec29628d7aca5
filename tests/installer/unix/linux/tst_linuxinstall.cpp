#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"
#include "i18n/Language.h"
#include "installer/core/extract/RunMark.h"
#include "installer/unix/InstallLock.h"
#include "installer/unix/linux/LinuxSetupManager.h"

#include "SampleServer.h"
#include "support/FailedUpdate.h"
#include "support/KilledRun.h"
#include "support/PasswordDialogAnswerer.h"
#include "support/Sandbox.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Real installs in the sandbox: the built program unattended as root, the installer driven
// in-process by a user with sudo rights answering the password dialog, the removal, and
// scripts run with install directories and display names that try to break out.
namespace {

const char UserName[] = "lminstaller";
const char UserPassword[] = "ins tall \"'$;x";
const QString Scratch = QStringLiteral("/tmp/lmsetup-e2e");
const QString Lumivane = QStringLiteral("/usr/local/bin/Lumivane");
// A directory that does not exist yet, below one only root may write to.
const QString UserDir = QStringLiteral("/usr/local/bin/Lumi \"new\" $dir");

QString PasswordFromParent;

QString UserSide()
{
    return qEnvironmentVariable("LMSETUP_TEST_USER_SIDE");
}

// What a run that finds another one installing tells its user.
const QString BusyWords = QStringLiteral(
    "Another installation is running on this computer. Wait until it has ended, then start this one again.");

// Rollback folders where root sets the earlier install aside.
QStringList RollbackFolders()
{
    QStringList found;
    for (const QString &home : {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr"), QStringLiteral("/etc/udev")})
        found += QDir(home).entryList({QStringLiteral(".lmsetup-rollback-*")}, QDir::Dirs | QDir::Hidden);
    return found;
}

mode_t ModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// What a listing of the system folders an install touches looks like, to see that nothing changed.
QByteArray Snapshot()
{
    return Sandbox::Run(
               QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral(
                    "{ find /usr/local /usr/share/applications /usr/share/doc /usr/bin /etc/udev "
                    "-printf '%p %m %s\\n'; find /tmp -maxdepth 1 -name 'LmSetupTemp*'; } 2>/dev/null | sort")})
        .out;
}

// The install folder's names, kinds and owners.
QByteArray InstallTree(const QString &folder)
{
    return Sandbox::Run(QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("find \"$1\" -mindepth 1 -printf '%P %y %u\\n' | sort"),
                         QStringLiteral("sh"), folder})
        .out;
}

// The system folders as a refused install finds them: no cached sudo credentials, Tandem chosen.
QByteArray BeginRefusedInstall(const QString &serverUrl)
{
    Sandbox::Run(QStringLiteral("sudo"), {QStringLiteral("-K")});
    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("Tandem");
    PackageBaseUrl = serverUrl;
    return Snapshot();
}

// True when the system folders are as before; otherwise says what changed.
bool NothingChangedSince(const QByteArray &before)
{
    const QByteArray after = Snapshot();
    if (after == before)
        return true;
    const QList<QByteArray> beforeLines = before.split('\n');
    const QList<QByteArray> afterLines = after.split('\n');
    const QSet<QByteArray> a(beforeLines.begin(), beforeLines.end());
    const QSet<QByteArray> b(afterLines.begin(), afterLines.end());
    qWarning() << "gone:" << (a - b) << "new:" << (b - a);
    return false;
}

// The user a hostile local user is played by: it owns what it plants.
const uid_t Stranger = 65534;

// Runs a shell command as the stranger, with no groups of its own.
Sandbox::Result AsStranger(const QString &command)
{
    return Sandbox::Run(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"),
                         QStringLiteral("-c"), command},
                        30000, QByteArray(), QStringLiteral("/"));
}

// Plants a link owned by the stranger.
bool PlantLink(const QString &target, const QString &path)
{
    QFile::remove(path);
    return QFile::link(target, path) && ::lchown(QFile::encodeName(path).constData(), Stranger, Stranger) == 0;
}

// What an install leaves where: every entry below the install folder and in the system
// folders it touches, with type, mode, owner, link target and size (no times).
QByteArray TreeListing(const QString &installDir)
{
    return Sandbox::Run(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("find \"$1\" /usr/share/doc/Lumivane /usr/share/applications /usr/local/lib "
                                        "/usr/local/Lumivane.log /etc/udev/rules.d /usr/bin -path '/usr/bin/*' ! "
                                        "-name '*.sh' -prune -o -printf '%p %y %m %u %l %s\\n' 2>/dev/null | sort"),
                         QStringLiteral("sh"), installDir})
        .out;
}

// Runs a shell command as root; its exit status.
int Sh(const QString &command)
{
    return Sandbox::Run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, 120000).exitCode;
}

// Entries below `dir` with type, mode, owner and size, and the files' contents.
QByteArray Listing(const QString &dir)
{
    return Sandbox::Run(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("cd \"$1\" && find . -printf '%p %y %m %u %s\\n' | sort && find . -type f "
                                        "| sort | xargs -r cat"),
                         QStringLiteral("sh"), dir})
        .out;
}

// The processes whose command line holds `word` (this test's own excepted).
QStringList ProcessesWith(const QByteArray &word)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (line.contains(word) && pid.toInt() != int(::getpid()))
            found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(line).replace(QChar(0), QLatin1Char(' '));
    }
    return found;
}

void UseBrand()
{
    SetBrand(1, 0);
    DeriveBrandStrings();
}

} // namespace

class tst_LinuxInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unattendedInstallAsRoot();
    void secondRunUpdatesInPlace();
    void serverTrouble_data();
    void serverTrouble();
    void extrasOnlyKeepsWhatItDoesNotBring_data();
    void extrasOnlyKeepsWhatItDoesNotBring();
    void uninstallRemovesWhatInstallRegistered();
    void userInstallAnswersPasswordDialog();
    void unattendedFailureChangesNothing_data();
    void unattendedFailureChangesNothing();
    void scriptsKeepOddValuesLiteral();
    void scriptsFollowNoPlantedLink();
    void foreignFilesKeepTheirModes();
    void strictUmaskStillServesEveryUser();
    void secondRunLeavesTheSameTree();
    void secondRunStopsWhileOneIsInProgress();
    void installDirPlantedAsLink();
    void refusedBeforeAnythingChanges_data();
    void refusedBeforeAnythingChanges();
    void killedRunLeavesNothingBehind();
    void noPrivateTemporaryFolderStopsTheRun_data();
    void noPrivateTemporaryFolderStopsTheRun();
    void scriptsStopInAnExchangedFolder_data();
    void scriptsStopInAnExchangedFolder();
    void lockNobodyElseCanHold_data();
    void lockNobodyElseCanHold();
    void failingFinishStepFailsTheRun_data();
    void failingFinishStepFailsTheRun();
    void existingFoldersKeepOwnerAndMode();
    void missingSystemFolderIsMade();
    void signalEndsTheRunLikeACancel_data();
    void signalEndsTheRunLikeACancel();
    void goneRunsTemporaryFoldersGo_data();
    void goneRunsTemporaryFoldersGo();
    void killedRunsTemporaryFolderGoesWithTheNextRun();
    void failedUpdateKeepsEarlierVersion_data();
    void failedUpdateKeepsEarlierVersion();
    void plantedRollbackFoldersLeadNowhere();
    void userUpdateKeepsEarlierVersion();
    void noOtherUserSteersTheRollback_data();
    void noOtherUserSteersTheRollback();
    void killWhileSettlingKeepsTheDecision();
    void installFolderOnItsOwnFileSystem();
    void signalToTheGroupDuringTheFinish_data();
    void signalToTheGroupDuringTheFinish();
    void anotherEditionKeepsTheSharedLauncher();
    void unattendedUninstallRefusals();

    // Run by userInstallAnswersPasswordDialog as the sandbox user.
    void userTakesTheLockThroughSudo();
    void userInstallIntoNewDirectory();
    // Run by userUpdateKeepsEarlierVersion as the sandbox user.
    void userUpdateWithoutTandemPackage();
    // Run by failedUpdateKeepsEarlierVersion in a process of its own, which it kills.
    void killedRun();

private:
    // Runs the program unattended as root from the working folder of the tests, after
    // `prefix` (shell words run before it, such as a umask).
    Sandbox::Result RunProgram(const QStringList &appKeys, const QString &prefix = QString());
    // The environment of a run of the program as root: the servers, a runtime folder, and
    // `tmp` as its temporary folder when given.
    QProcessEnvironment ProgramEnvironment(const QString &tmp = QString()) const;
    // Puts Tandem and Ardent in place as this edition's earlier install, Tandem's program
    // marked as "Tandem earlier" and its version as 0.9.
    void MakeEarlierInstall();
    // Starts the program as root in a process group of its own, as a terminal starts it, with
    // `env` and the sudo wrappers of `wrapped` first on its path.
    void StartProgram(QProcess &run, const QStringList &arguments, QProcessEnvironment env,
                      const QString &wrapped = QString());
    // An unattended uninstall removes the edition, and one more finds nothing to remove.
    void UninstallsUnattended();
    // Starts an update of Tandem that stands still at the `nth` administrator step holding
    // `pattern` (see WriteStallingSudo), and waits until it does; `stalled` then holds the
    // step's process id, and the step goes on once `go` exists.
    void StartStalledUpdate(QProcess &run, const QString &pattern, int nth, const QString &stalled, const QString &go);

    QString program;
    QString serverUrl;
    Sandbox::StaticServer server;
};

void tst_LinuxInstall::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    UseBrand();
    if (!Sandbox::Missing().isEmpty())
        return;
    if (!UserSide().isEmpty() || KilledRun::Side()) {
        serverUrl = qEnvironmentVariable("LMSETUP_SERVER_URL");
        return;
    }
    QVERIFY2(QFileInfo::exists(QStringLiteral(LMSETUP_SETUP_PROGRAM)), "build the program first");
    QDir(Scratch).removeRecursively();
    QVERIFY(QDir().mkpath(Scratch + QStringLiteral("/bin")));
    QFile::setPermissions(Scratch, QFileDevice::Permissions(0x7755));

    SampleServerOptions options;
    options.setupBinary = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    QString error;
    QVERIFY2(WriteSampleServer(Scratch + QStringLiteral("/srv"), options, &error), qPrintable(error));
    QVERIFY2(server.Start(Scratch + QStringLiteral("/srv"), &error), qPrintable(error));
    serverUrl = server.Url() + QStringLiteral("Setup_install/");

    // The maker's edition, chosen by the program's name.
    program = Scratch + QStringLiteral("/bin/Setup_lumivane");
    QVERIFY(QFile::copy(QStringLiteral(LMSETUP_SETUP_PROGRAM), program));
    QFile::setPermissions(program, QFileDevice::Permissions(0x7755));
}

void tst_LinuxInstall::unattendedInstallAsRoot()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    QDir().mkpath(Scratch + QStringLiteral("/cwd"));
    const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, 240000,
                                           QByteArray(), Scratch + QStringLiteral("/cwd"), env);
    QVERIFY2(!r.timedOut, r.err.constData());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( ") + Lumivane + QStringLiteral(" )."));

    // The install directory.
    const QString q = Lumivane + QLatin1Char('/');
    for (const char *file :
         {"Tandem", "Ardent", "Tandem.sh", "Ardent.sh", "setup_win_lumivane", "setup_win_lumivane.sh"}) {
        const mode_t mode = ModeOf(q + QLatin1String(file));
        QVERIFY2(S_ISREG(mode) && (mode & 0111) == 0111, file);
        QVERIFY2((mode & 022) == 0, file); // nothing that runs is writable by others
    }
    // Nobody else may add to the program's folders: a program finds plugins and libraries there.
    for (const char *dir : {"", "Manuals"}) {
        const mode_t mode = ModeOf(q + QLatin1String(dir));
        QVERIFY2(S_ISDIR(mode) && (mode & 07777) == 0755, dir);
    }
    for (const char *file : {"Tandem.ico", "Ardent.ico", "Versions.ini", "Firmwares.ini", "lumivane.cfg"})
        QVERIFY2(QFileInfo(q + QLatin1String(file)).isFile(), file);
    QVERIFY(QFileInfo(q + QStringLiteral("Manuals")).isDir());
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("Setup")));
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("Mosaiq.sh")));
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("setup_win_lumivane")),
             TestEnvironment::ReadFile(QStringLiteral(LMSETUP_SETUP_PROGRAM)));
    const QByteArray versions = TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini"));
    const QMap<QString, QString> offered = SampleVersions();
    QVERIFY(versions.startsWith("Tandem=" + offered.value(QStringLiteral("Tandem")).toUtf8() +
                                "\nArdent=" + offered.value(QStringLiteral("Ardent")).toUtf8() + "\nArdent2=\n"));
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("lumivane.cfg")),
             TestEnvironment::ReadFile(Scratch + QStringLiteral("/srv/Setup_install/OEM/lumivane/lumivane.cfg")));
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Tandem.sh")),
             QByteArray("#!/bin/sh\n\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib "
                        "/usr/local/bin/Lumivane/Tandem\n"));

    // Registration with the system.
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop")),
             QByteArray("[Desktop Entry]\nEncoding=UTF-8\nType=Application\nTerminal=false\nName=Tandem\n"
                        "Exec=/usr/local/bin/Lumivane/Tandem.sh\nIcon=/usr/local/bin/Lumivane/Tandem.ico\n"
                        "Categories=GNOME;Application;Graphics;Other;\nStartupNotify=true\n"));
    QVERIFY(QFileInfo::exists(QStringLiteral("/usr/share/applications/ardent.desktop")));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Tandem.sh")).symLinkTarget(), q + QStringLiteral("Tandem.sh"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Ardent.sh")).symLinkTarget(), q + QStringLiteral("Ardent.sh"));
    QVERIFY(QFileInfo(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib")).isDir());

    // The Qt package's chain of library names arrived as links, and the installed setup
    // program's launcher loads the library through it.
    const QString qtLib = QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/");
    const QString core = QStringLiteral("libQt5Core.so." QT_VERSION_STR);
    QCOMPARE(TestEnvironment::LinkText(qtLib + QStringLiteral("libQt5Core.so.5")), core.toUtf8());
    QCOMPARE(TestEnvironment::LinkText(qtLib + QStringLiteral("libQt5Core.so")), QByteArray("libQt5Core.so.5"));
    QCOMPARE(QFileInfo(qtLib + QStringLiteral("libQt5Core.so")).canonicalFilePath(), qtLib + core);
    QVERIFY(S_ISREG(ModeOf(qtLib + core)));
    // The launcher passes no arguments on, so its library path is taken from it.
    const QRegularExpression launcherPath(QStringLiteral("LD_LIBRARY_PATH=(\\S+) "));
    const QRegularExpressionMatch path =
        launcherPath.match(QString::fromUtf8(TestEnvironment::ReadFile(q + QStringLiteral("setup_win_lumivane.sh"))));
    QVERIFY(path.hasMatch());
    QProcessEnvironment traced = env;
    traced.insert(QStringLiteral("LD_LIBRARY_PATH"), path.captured(1));
    traced.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    const Sandbox::Result launched =
        Sandbox::Run(q + QStringLiteral("setup_win_lumivane"), {QStringLiteral("--version")}, 60000, QByteArray(),
                     Scratch + QStringLiteral("/cwd"), traced);
    QVERIFY2(launched.exitCode == 0, launched.err.right(2000).constData());
    QVERIFY2(launched.err.contains("calling init: " + qtLib.toUtf8() + "libQt5Core.so.5\n"),
             launched.err.right(2000).constData());

    QVERIFY(QFileInfo(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")).isFile());
    QVERIFY(QFileInfo(QStringLiteral("/usr/local/lib/libusb-0.1.so.4.4.4")).isFile());
    QCOMPARE(QFileInfo(QStringLiteral("/usr/local/lib/libftd2xx.so")).symLinkTarget(),
             QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/local/lib/libusb-0.1.so.4")).symLinkTarget(),
             QStringLiteral("/usr/local/lib/libusb-0.1.so.4.4.4"));
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/etc/udev/rules.d/99-usb.rules")), UdevRulesText().toUtf8());
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/tmp/udevadm.calls")),
             QByteArray("control --reload-rules\ntrigger\n"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/share/doc/Lumivane/Manuals")).symLinkTarget(),
             q + QStringLiteral("Manuals"));
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/local/Lumivane.log")),
             QByteArray("Path=") + Lumivane.toUtf8());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/LmSetupTemp")));

    // The installed launcher starts its application.
    const Sandbox::Result tandem = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(tandem.exitCode, 0);
    QCOMPARE(tandem.out, QByteArray("Tandem ") + offered.value(QStringLiteral("Tandem")).toUtf8() + '\n');

    // What desktop-file-validate says about the entries (recorded, not judged: the entries'
    // text is fixed).
    const Sandbox::Result validate = Sandbox::Run(QStringLiteral("desktop-file-validate"),
                                                  {QStringLiteral("/usr/share/applications/tandem.desktop"),
                                                   QStringLiteral("/usr/share/applications/ardent.desktop")});
    if (validate.started)
        qInfo().noquote() << "desktop-file-validate:\n" + QString::fromUtf8(validate.out + validate.err);
}

void tst_LinuxInstall::secondRunUpdatesInPlace()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString tandem = Lumivane + QStringLiteral("/Tandem");
    QVERIFY(QFileInfo::exists(tandem));
    QVERIFY(TestEnvironment::WriteFile(tandem, "#!/bin/sh\necho stale\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, 240000,
                                           QByteArray(), Scratch + QStringLiteral("/cwd"), env);
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( ") + Lumivane + QStringLiteral(" )."));
    const Sandbox::Result run = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(run.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    QVERIFY(QFileInfo::exists(QStringLiteral("/usr/share/applications/tandem.desktop")));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Ardent.sh")).symLinkTarget(), Lumivane + QStringLiteral("/Ardent.sh"));
    // The second run found the first one's directory.
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/local/Lumivane.log")),
             QByteArray("Path=") + Lumivane.toUtf8());
    // No copy of the previous Qt folder nested inside the new one.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/Qt/Qt")));
}

void tst_LinuxInstall::serverTrouble_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<int>("exitCode");
    // Every start-up file and package comes from the mirror.
    QTest::newRow("main server down, mirror healthy") << "dead main" << 0;
    // Not as published (SHA256SUMS): tried again, then listed; the earlier Ardent and its
    // version stay.
    QTest::newRow("package altered on the server") << "altered" << 2;
}

void tst_LinuxInstall::serverTrouble()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, trouble);
    QFETCH(int, exitCode);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    const QString ardent = Scratch + QStringLiteral("/srv/Setup_install/Lin/Ardent.zip");
    const QByteArray published = TestEnvironment::ReadFile(ardent);
    QTcpServer closed;
    if (trouble == QLatin1String("dead main")) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        env.insert(QStringLiteral("LMSETUP_SERVER_URL"),
                   QStringLiteral("http://127.0.0.1:%1/Setup_install/").arg(port));
    } else {
        QByteArray altered = published;
        altered[altered.size() / 2] = char(altered.at(altered.size() / 2) ^ 0x01);
        QVERIFY(TestEnvironment::WriteFile(ardent, altered));
    }
    const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, 240000,
                                           QByteArray(), Scratch + QStringLiteral("/cwd"), env);
    QVERIFY(TestEnvironment::WriteFile(ardent, published));
    QVERIFY2(!r.timedOut, r.err.constData());
    QCOMPARE(r.exitCode, exitCode);
    QString report =
        QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( ") + Lumivane + QStringLiteral(" ).");
    // The earlier Ardent stays in place of the one that did not arrive, which is named as damaged.
    if (exitCode == 2)
        report += QStringLiteral("\n\nWARNING - Missing files :\n\nArdent.zip (%1)\n\nEarlier version kept: Ardent")
                      .arg(Tr(977));
    QCOMPARE(QString::fromUtf8(r.out), report);
    const Sandbox::Result run = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(run.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    const QByteArray versions = TestEnvironment::ReadFile(Lumivane + QStringLiteral("/Versions.ini"));
    const QByteArray ardentLine = "\nArdent=" + SampleVersions().value(QStringLiteral("Ardent")).toUtf8() + '\n';
    QVERIFY2(versions.contains(ardentLine), versions.constData());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/LmSetupTemp")));
}

void tst_LinuxInstall::extrasOnlyKeepsWhatItDoesNotBring_data()
{
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("drivers");
    QTest::newRow("manuals only") << true << false;
    QTest::newRow("drivers only") << false << true;
}

// A custom install of extras alone over an installed application: the Qt libraries come only
// with an application, so they stay, and the application still starts.
void tst_LinuxInstall::extrasOnlyKeepsWhatItDoesNotBring()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(bool, manuals);
    QFETCH(bool, drivers);
    const QString qtLib = QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib");
    QVERIFY(QFileInfo(qtLib).isDir());

    SetupChoices = SetupChoicesRecord();
    SetupChoices.anyApp = false;
    SetupChoices.withManuals = manuals;
    SetupChoices.withProfiles = false;
    SetupChoices.withDrivers = drivers;
    PackageBaseUrl = serverUrl;
    QDir::setCurrent(Scratch + QStringLiteral("/cwd"));
    CLinuxSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = Lumivane;
    QSignalSpy done(&m, &CSetupManager::done);
    m.Install(true);
    QVERIFY(done.count() == 1 || done.wait(120000));
    QVERIFY(m.lastResultOk);
    QVERIFY2(m.missingFiles().isEmpty(), qPrintable(m.missingFiles().join(QLatin1Char(' '))));
    QDir::setCurrent(QStringLiteral("/tmp"));

    QVERIFY(QFileInfo(qtLib).isDir());
    const Sandbox::Result run = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    if (manuals)
        QVERIFY(QFileInfo(Lumivane + QStringLiteral("/Manuals")).isDir());
    if (drivers)
        QVERIFY(QFileInfo(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")).isFile());
}

void tst_LinuxInstall::uninstallRemovesWhatInstallRegistered()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.ardentName = QStringLiteral("Ardent");
    SetupChoices.withDrivers = false;

    CLinuxSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = QStringLiteral("/somewhere/else");
    m.LoadInstallPath();
    QCOMPARE(m.previousDir, Lumivane);
    QSignalSpy done(&m, &CSetupManager::done);
    QSignalSpy messages(&m, &CSetupManager::message);
    PasswordDialogAnswerer answerer({QStringLiteral("root needs none")}, false, &m);
    m.Uninstall();
    QCOMPARE(done.count(), 1);
    QCOMPARE(answerer.dialogsSeen, 1);
    QCOMPARE(messages.last()[0].toString(), Tr(737));
    QCOMPARE(m.installDir, Lumivane);
    // As the wizard's close does.
    m.RemoveTempDir();

    for (const char *path :
         {"/usr/share/applications/tandem.desktop", "/usr/share/applications/ardent.desktop", "/usr/bin/Tandem.sh",
          "/usr/bin/Ardent.sh", "/usr/local/lib/Qt", "/usr/local/lib/libftd2xx.so.1.3.6", "/usr/local/lib/libftd2xx.so",
          "/usr/local/lib/libusb-0.1.so.4.4.4", "/usr/local/lib/libusb-0.1.so.4", "/usr/local/bin/Lumivane/Tandem",
          "/usr/local/bin/Lumivane/Ardent", "/usr/local/bin/Lumivane/Tandem.sh", "/usr/local/bin/Lumivane/Versions.ini",
          "/usr/local/bin/Lumivane/lumivane.cfg", "/usr/local/bin/Lumivane/Manuals"})
        QVERIFY2(!QFileInfo::exists(QLatin1String(path)) && !QFileInfo(QLatin1String(path)).isSymLink(), path);
    // What the removal leaves, as it always has: the folder, the setup program and its launcher, icons, rules.
    QVERIFY(QFileInfo::exists(Lumivane + QStringLiteral("/setup_win_lumivane")));
    QVERIFY(QFileInfo::exists(QStringLiteral("/etc/udev/rules.d/99-usb.rules")));
}

// Runs the user side: a user with sudo rights installs into a new directory through the
// password dialog; before that, three wrong passwords change nothing.
void tst_LinuxInstall::userInstallAnswersPasswordDialog()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString user = QString::fromLatin1(UserName);
    QString error;
    QVERIFY2(Sandbox::AddSudoUser(user, QString::fromUtf8(UserPassword), &error), qPrintable(error));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    const Sandbox::Result r = Sandbox::RunSelfAsUser(
        user,
        {QStringLiteral("refusedBeforeAnythingChanges:three wrong passwords"),
         QStringLiteral("refusedBeforeAnythingChanges:unattended where sudo wants a password"),
         QStringLiteral("userTakesTheLockThroughSudo"), QStringLiteral("userInstallIntoNewDirectory")},
        300000, QByteArray(UserPassword) + '\n', env);
    const QByteArray log = r.out + r.err;
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!log.contains("SKIP"));
    QVERIFY(!log.contains(UserPassword));

    // Checked as root: what the user's install put where.
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/local/Lumivane.log")),
             QByteArray("Path=") + UserDir.toUtf8());
    QFileInfo log2(QStringLiteral("/usr/local/Lumivane.log"));
    QCOMPARE(log2.ownerId(), 0u);
    QCOMPARE(int(ModeOf(log2.filePath()) & 07777), 0644);
    // What the user's install put where other users and root run or read it is root's.
    for (const QString &path : QStringList{
             QStringLiteral("/usr/share/applications/tandem.desktop"), UserDir + QStringLiteral("/Tandem.sh"),
             UserDir + QStringLiteral("/Tandem.ico"), UserDir + QStringLiteral("/Versions.ini"),
             UserDir + QStringLiteral("/lumivane.cfg"), UserDir + QStringLiteral("/Firmwares.ini"),
             UserDir + QStringLiteral("/setup_win_lumivane"), UserDir + QStringLiteral("/setup_win_lumivane.sh")})
        QVERIFY2(QFileInfo(path).ownerId() == 0u, qPrintable(path));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Tandem.sh")).symLinkTarget(), UserDir + QStringLiteral("/Tandem.sh"));
}

void tst_LinuxInstall::unattendedFailureChangesNothing_data()
{
    QTest::addColumn<QString>("user");     // empty: root
    QTest::addColumn<QString>("recorded"); // the install directory an earlier install recorded
    QTest::addColumn<QString>("reason");   // how the one error line begins
    QTest::newRow("install directory on a read-only mount")
        << QString() << QStringLiteral("/tmp/lmsetup-ro/Lumivane")
        << QStringLiteral("ERROR: the installation directory cannot be created or written: /tmp/lmsetup-ro/Lumivane");
    // Found by the space check before anything else.
    QTest::newRow("install directory on a full disk") << QString() << QStringLiteral("/tmp/lmsetup-full/Lumivane")
                                                      << QStringLiteral("ERROR: Not enough free disk space: ");
    QTest::newRow("sudo wants a password")
        << QString::fromLatin1(UserName) << QString()
        << QStringLiteral("ERROR: administrator rights not obtained: sudo asks for a password, which an unattended "
                          "run cannot give");
}

// The built program, unattended, where the install cannot go on: status 1, one error line
// that says why, no success on standard output, nothing changed and no temporary folder left.
void tst_LinuxInstall::unattendedFailureChangesNothing()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, user);
    QFETCH(QString, recorded);
    QFETCH(QString, reason);
    auto sh = [](const QString &command) {
        return Sandbox::Run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, 60000).exitCode;
    };
    const QString log = QStringLiteral("/usr/local/Lumivane.log");
    const QByteArray earlierLog = TestEnvironment::ReadFile(log);
    if (!recorded.isEmpty()) {
        QCOMPARE(sh(QStringLiteral("mkdir -p /tmp/lmsetup-ro /tmp/lmsetup-full && "
                                   "mount -t tmpfs -o ro,size=512m lmsetup-ro /tmp/lmsetup-ro && "
                                   "mount -t tmpfs -o size=256k lmsetup-full /tmp/lmsetup-full && "
                                   "mkdir /tmp/lmsetup-full/Lumivane && "
                                   "{ dd if=/dev/zero of=/tmp/lmsetup-full/fill bs=4k 2>/dev/null; true; }")),
                 0);
        QVERIFY(TestEnvironment::WriteFile(log, InstallPathText(recorded)));
    }
    // Put back whatever the row's checks say.
    const std::unique_ptr<void, std::function<void(void *)>> restore(this, [&](void *) {
        if (!recorded.isEmpty()) {
            sh(QStringLiteral("umount /tmp/lmsetup-ro; umount /tmp/lmsetup-full"));
            TestEnvironment::WriteFile(log, earlierLog);
        }
    });
    Sandbox::Run(QStringLiteral("sudo"), {QStringLiteral("-K")});
    const QByteArray before = Snapshot();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    // As a session has them (else Qt warns on standard error about the missing runtime folder).
    const QString home =
        user.isEmpty() ? Scratch + QStringLiteral("/root-runtime") : QStringLiteral("/tmp/home-") + user;
    QVERIFY(QDir().mkpath(home));
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!user.isEmpty())
        env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    QStringList command = user.isEmpty() ? QStringList() : Sandbox::AsUser(user);
    command << program << QStringLiteral("Tandem");
    const Sandbox::Result r =
        Sandbox::Run(command.takeFirst(), command, 240000, QByteArray(), QStringLiteral("/tmp"), env);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 1);
    const QString errors = QString::fromLocal8Bit(r.err);
    QVERIFY2(errors.startsWith(reason) && errors.count(QLatin1Char('\n')) == 1 && errors.endsWith(QLatin1Char('\n')),
             r.err.constData());
    QVERIFY2(r.out.startsWith("Installation..." + Tr(736).toUtf8()) || r.out.startsWith("Installation...Failed"),
             r.out.constData());
    QVERIFY(!r.out.contains(Tr(737).toUtf8()));
    if (!recorded.isEmpty())
        QVERIFY(!QFileInfo::exists(recorded) || QDir(recorded).isEmpty());
    QVERIFY(NothingChangedSince(before));
}

void tst_LinuxInstall::userInstallIntoNewDirectory()
{
    if (UserSide().isEmpty())
        QSKIP("run as the sandbox user by userInstallAnswersPasswordDialog");
    QVERIFY(::geteuid() != 0);
    QVERIFY(!QFileInfo::exists(UserDir));

    // Two packages lie in the working directory and are taken from there, not downloaded.
    const QString work = QDir::homePath() + QStringLiteral("/work");
    QVERIFY(TestEnvironment::WriteFile(work + QStringLiteral("/src/Tandem"), "#!/bin/sh\necho local Tandem\n"));
    QVERIFY(TestEnvironment::WriteFile(work + QStringLiteral("/Firmwares.ini"), "[Firmwares]\nlocal=1\n"));
    QCOMPARE(Sandbox::Run(QStringLiteral("zip"),
                          {QStringLiteral("-qX"), work + QStringLiteral("/Tandem.zip"), QStringLiteral("Tandem")},
                          30000, QByteArray(), work + QStringLiteral("/src"))
                 .exitCode,
             0);
    QDir::setCurrent(work);

    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("Lumivane Tandem");
    PackageBaseUrl = serverUrl;
    CLinuxSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = UserDir;
    QSignalSpy done(&m, &CSetupManager::done);
    QSignalSpy messages(&m, &CSetupManager::message);
    PasswordDialogAnswerer answerer({QStringLiteral("wrong"), PasswordFromParent}, false, &m);
    m.Install(false);
    QVERIFY(done.count() == 1 || done.wait(240000));
    QCOMPARE(answerer.dialogsSeen, 2);
    QVERIFY2(m.missingFiles().isEmpty(), qPrintable(m.missingFiles().join(QLatin1Char(' '))));
    QCOMPARE(messages.last()[0].toString(), Tr(737) + QStringLiteral(" ( ") + UserDir + QStringLiteral(" )."));
    QVERIFY(m.lastResultOk);

    const QString q = UserDir + QLatin1Char('/');
    for (const char *file : {"Tandem", "Tandem.sh", "Tandem.ico", "Versions.ini", "Firmwares.ini", "lumivane.cfg",
                             "setup_win_lumivane", "setup_win_lumivane.sh"})
        QVERIFY2(QFileInfo(q + QLatin1String(file)).isFile(), file);
    QVERIFY(QFileInfo(q + QStringLiteral("Manuals")).isDir());
    QCOMPARE(QFileInfo(UserDir).ownerId(), 0u);
    QVERIFY(!QFileInfo::exists(m.tempDir));
    const QByteArray entry = TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop"));
    QVERIFY(entry.contains("\nName=Lumivane Tandem\n"));
    QVERIFY(entry.contains("\nExec=\"/usr/local/bin/Lumi \\\\\"new\\\\\" \\\\$dir/Tandem.sh\"\n"));
    const Sandbox::Result run = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(run.out, QByteArray("local Tandem\n"));
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Firmwares.ini")), QByteArray("[Firmwares]\nlocal=1\n"));
    QDir::setCurrent(QStringLiteral("/tmp"));
}

// Values that try to break out of their quotes, in scripts that run for real as root.
void tst_LinuxInstall::scriptsKeepOddValuesLiteral()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString trap = QStringLiteral("/tmp/lmsetup-trap");
    QDir(trap).removeRecursively();
    QVERIFY(QDir().mkpath(trap + QStringLiteral("/cwd")));
    // Pieces a split at the spaces would name: they must survive every rm.
    for (const char *piece : {"/My", "/dir", "/odd"})
        QVERIFY(TestEnvironment::WriteFile(trap + QLatin1String(piece), "keep"));
    const QString dir =
        trap + QStringLiteral("/My \"odd\" dir $(touch ") + trap + QStringLiteral("/p1);touch p2;`touch p3`'\\");
    const QString temp = trap + QStringLiteral("/tmp $(touch p4)");

    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("\"; touch x; \"");
    SetupChoices.ardentName = QStringLiteral("$(touch x)");
    SetupChoices.withDrivers = true;
    CLinuxSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = dir;
    m.tempDir = temp;
    QDir::setCurrent(trap + QStringLiteral("/cwd"));

    // As an install does: the removal first, which also clears what earlier tests left
    // (but for the documentation link, which removals leave).
    QDir(QStringLiteral("/usr/share/doc/Lumivane")).removeRecursively();
    m.RemovePrevious();

    // What the packages would have brought.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/Manuals")));
    for (const char *exe : {"/Tandem", "/Ardent", "/Setup"})
        QVERIFY(TestEnvironment::WriteFile(dir + QLatin1String(exe),
                                           QByteArray("#!/bin/sh\necho ran") + QByteArray(exe).mid(1) + "\n"));
    m.CreateTempDir();
    QCOMPARE(m.tempDir, temp);
    for (const char *file : {"/Qt/5.14.2/gcc_64/lib/README", "/Tandem.ico", "/Ardent.ico", "/lumivane.cfg",
                             "/Firmwares.ini", "/libftd2xx.so.1.3.6", "/libusb-0.1.so.4.4.4"})
        QVERIFY(TestEnvironment::WriteFile(temp + QLatin1String(file), "x"));

    QSignalSpy done(&m, &CSetupManager::done);
    m.Finish(true);
    QCOMPARE(done.count(), 1);

    const Sandbox::Result tandem = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(tandem.out, QByteArray("ranTandem\n"));
    const Sandbox::Result setup = Sandbox::Run(dir + QStringLiteral("/setup_win_lumivane.sh"), {}, 30000);
    QCOMPARE(setup.out, QByteArray("ranSetup\n"));
    const QByteArray entry = TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop"));
    QVERIFY(entry.contains("\nName=\"; touch x; \"\n"));
    QCOMPARE(entry.count('\n'), 9);
    QVERIFY(TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/ardent.desktop"))
                .contains("\nName=$(touch x)\n"));
    // The validator accepts how the odd directory is quoted in Exec and escaped elsewhere;
    // what it says about the entries' fixed lines is recorded by the install test.
    const Sandbox::Result validate = Sandbox::Run(QStringLiteral("desktop-file-validate"),
                                                  {QStringLiteral("/usr/share/applications/tandem.desktop")});
    if (validate.started) {
        const QByteArray said = validate.out + validate.err;
        QVERIFY2(!said.contains("\"Exec\"") && !said.contains("\"Name\"") && !said.contains("\"Icon\""),
                 said.constData());
    }
    QCOMPARE(QFileInfo(QStringLiteral("/usr/share/doc/Lumivane/Manuals")).symLinkTarget(),
             dir + QStringLiteral("/Manuals"));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/lumivane.cfg")));
    QVERIFY(QFileInfo::exists(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")));

    // The removal with the same values.
    m.RemovePrevious();
    QVERIFY(!QFileInfo(QStringLiteral("/usr/bin/Tandem.sh")).isSymLink());
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Tandem")));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Manuals")));
    m.RemoveTempDir();

    for (const char *piece : {"/My", "/dir", "/odd"})
        QCOMPARE(TestEnvironment::ReadFile(trap + QLatin1String(piece)), QByteArray("keep"));
    // Nothing named like what the values would have created, anywhere a script could reach.
    // (The folders the sandbox makes private, whole; the shared root folder only at its top.)
    const QString find =
        QStringLiteral("{ find / -maxdepth 1 -newer \"%1/My\"; find /tmp /usr /etc /var /opt /home /root "
                       "-xdev -newer \"%1/My\"; } 2>/dev/null | grep -E '/(x|p1|p2|p3|p4)$'")
            .arg(trap);
    const QByteArray stray = Sandbox::Run(QStringLiteral("sh"), {QStringLiteral("-c"), find}, 120000).out;
    QVERIFY2(stray.isEmpty(), stray.constData());
    QDir::setCurrent(QStringLiteral("/tmp"));
}

Sandbox::Result tst_LinuxInstall::RunProgram(const QStringList &appKeys, const QString &prefix)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    QDir().mkpath(Scratch + QStringLiteral("/cwd"));
    return Sandbox::Run(QStringLiteral("sh"),
                        QStringList{QStringLiteral("-c"), prefix + QStringLiteral(" exec \"$0\" \"$@\""), program} +
                            appKeys,
                        240000, QByteArray(), Scratch + QStringLiteral("/cwd"), env);
}

// A hostile local user plants links (and a folder) where the scripts put or change files:
// in the install folder, which is open for new files, and in the system folders. No step
// may follow them.
void tst_LinuxInstall::scriptsFollowNoPlantedLink()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString base = QStringLiteral("/tmp/lmsetup-planted");
    QDir(base).removeRecursively();
    const QString dir = base + QStringLiteral("/Lumi");
    const QString temp = base + QStringLiteral("/tmp");
    const QString victim = base + QStringLiteral("/victim");
    const QString victimDir = base + QStringLiteral("/victimdir");
    QVERIFY(QDir().mkpath(dir));
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), 01777) == 0);
    QVERIFY(TestEnvironment::WriteFile(victim, "keep"));
    QVERIFY(TestEnvironment::WriteFile(victimDir + QStringLiteral("/keep"), "keep"));
    QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(victimDir + QStringLiteral("/keep")).constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(victimDir).constData(), 0700) == 0);
    auto victimsIntact = [&]() {
        const QByteArray listing =
            Sandbox::Run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                QStringLiteral("cd \"$1\" && find victim victimdir -printf '%p %y %m "
                                                               "%u\\n' && cat victim victimdir/keep"),
                                                QStringLiteral("sh"), base})
                .out;
        const QByteArray expected = "victim f 600 root\nvictimdir d 700 root\nvictimdir/keep f 600 root\nkeepkeep";
        if (listing == expected)
            return true;
        qWarning().noquote() << "victims now:\n" + QString::fromUtf8(listing);
        return false;
    };

    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.vizorName = QStringLiteral("Vizor");
    SetupChoices.withDrivers = true;
    CLinuxSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = dir;
    m.tempDir = temp;
    QDir::setCurrent(base);
    m.CreateTempDir();
    QCOMPARE(m.tempDir, temp);

    // What arrived: the setup program, but neither Tandem nor Vizor (their downloads failed).
    QVERIFY(TestEnvironment::WriteFile(dir + QStringLiteral("/Setup"), "#!/bin/sh\necho ranSetup\n"));
    for (const char *file : {"/Qt/5.14.2/gcc_64/lib/README", "/Tandem.ico", "/lumivane.cfg", "/Firmwares.ini",
                             "/libftd2xx.so.1.3.6", "/libusb-0.1.so.4.4.4"})
        QVERIFY(TestEnvironment::WriteFile(temp + QLatin1String(file), "x"));
    // Entries the install lists as its own, behind a planted link and in a planted folder.
    m.installed.Add(QStringLiteral("Manuals/keep"));
    m.installed.Add(QStringLiteral("Hers/keep"));

    // Planted in the install folder.
    for (const char *name : {"/Tandem", "/Vizor", "/Tandem.sh", "/Tandem.ico", "/lumivane.cfg", "/Firmwares.ini",
                             "/Versions.ini", "/setup_win_lumivane.sh"})
        QVERIFY2(PlantLink(victim, dir + QLatin1String(name)), name);
    QVERIFY(PlantLink(victimDir, dir + QStringLiteral("/Manuals")));
    QVERIFY(AsStranger(QStringLiteral("mkdir -m 0777 \"$0/setup_win_lumivane\" \"$0/Hers\" && ln -s \"$1/keep\" "
                                      "\"$0/Hers/keep\"")
                           .replace(QLatin1String("$0"), dir)
                           .replace(QLatin1String("$1"), victimDir))
                .exitCode == 0);
    // Planted in the system folders (as if left by someone who once had the rights).
    QDir(QStringLiteral("/usr/share/doc/Lumivane")).removeRecursively();
    QVERIFY(QDir().mkpath(QStringLiteral("/usr/share/doc/Lumivane")));
    QDir(QStringLiteral("/usr/local/lib/Qt")).removeRecursively();
    for (const auto &pair : {std::make_pair(victimDir, QStringLiteral("/usr/share/doc/Lumivane/Manuals")),
                             std::make_pair(victimDir, QStringLiteral("/usr/bin/Tandem.sh")),
                             std::make_pair(victimDir, QStringLiteral("/usr/local/lib/Qt")),
                             std::make_pair(victim, QStringLiteral("/usr/share/applications/tandem.desktop")),
                             std::make_pair(victim, QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6")),
                             std::make_pair(victim, QStringLiteral("/usr/local/lib/libusb-0.1.so.4.4.4")),
                             std::make_pair(victim, QStringLiteral("/etc/udev/rules.d/99-usb.rules"))}) {
        QDir().mkpath(QFileInfo(pair.second).path());
        QVERIFY2(PlantLink(pair.first, pair.second), qPrintable(pair.second));
    }

    QSignalSpy done(&m, &CSetupManager::done);
    m.Finish(true);
    QCOMPARE(done.count(), 1);
    QVERIFY(victimsIntact());

    // Links were replaced by what the install puts there; the planted folder got nothing.
    for (const QString &path : QStringList{
             dir + QStringLiteral("/Tandem.sh"), dir + QStringLiteral("/Tandem.ico"),
             dir + QStringLiteral("/lumivane.cfg"), dir + QStringLiteral("/Versions.ini"),
             dir + QStringLiteral("/setup_win_lumivane.sh"), QStringLiteral("/usr/share/applications/tandem.desktop"),
             QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6"), QStringLiteral("/etc/udev/rules.d/99-usb.rules")}) {
        const QFileInfo info(path);
        QVERIFY2(info.isFile() && !info.isSymLink() && info.ownerId() == 0u, qPrintable(path));
    }
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Tandem.sh")).symLinkTarget(), dir + QStringLiteral("/Tandem.sh"));
    QCOMPARE(QFileInfo(QStringLiteral("/usr/share/doc/Lumivane/Manuals")).symLinkTarget(),
             dir + QStringLiteral("/Manuals"));
    QVERIFY(QFileInfo(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/README")).isFile());
    QVERIFY(QDir(dir + QStringLiteral("/setup_win_lumivane")).isEmpty());
    QVERIFY(QFileInfo(dir + QStringLiteral("/Tandem")).isSymLink());

    // The removal, with links where it removes things: it removes the links only.
    SetupChoices.ardentName = QStringLiteral("Ardent");
    QVERIFY(PlantLink(victimDir, dir + QStringLiteral("/System")));
    QVERIFY(PlantLink(victim, dir + QStringLiteral("/notes.txt")));
    QVERIFY(PlantLink(victim, dir + QStringLiteral("/Ardent")));
    QVERIFY(PlantLink(victim, QStringLiteral("/usr/bin/Ardent.sh")));
    QVERIFY(PlantLink(victimDir, dir + QStringLiteral("/Vizor_Data")));
    m.RemovePrevious();
    QVERIFY(victimsIntact());
    for (const char *name : {"/System", "/notes.txt", "/Ardent", "/Vizor_Data", "/Manuals"})
        QVERIFY2(!QFileInfo(dir + QLatin1String(name)).isSymLink(), name);
    m.RemoveTempDir();

    QDir::setCurrent(QStringLiteral("/tmp"));
    QFile::remove(QStringLiteral("/usr/share/doc/Lumivane/Manuals"));
    QDir(base).removeRecursively();
}

// Another program's files in the chosen folder are not opened to everyone.
void tst_LinuxInstall::foreignFilesKeepTheirModes()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFile::remove(QStringLiteral("/usr/local/Lumivane.log"));
    QVERIFY(QDir().mkpath(Lumivane + QStringLiteral("/OtherProgram/data")));
    struct Foreign
    {
        const char *path;
        mode_t mode;
    };
    const Foreign foreign[] = {{"/OtherProgram", 0700},
                               {"/OtherProgram/data", 0750},
                               {"/OtherProgram/data/state.bin", 0600},
                               {"/OtherProgram/run", 0700},
                               {"/other.bin", 0640}};
    for (const Foreign &f : foreign) {
        const QString path = Lumivane + QLatin1String(f.path);
        if (!QFileInfo(path).isDir())
            QVERIFY(TestEnvironment::WriteFile(path, "theirs"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), f.mode) == 0);
    }

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    for (const Foreign &f : foreign)
        QCOMPARE(int(ModeOf(Lumivane + QLatin1String(f.path)) & 07777), int(f.mode));
    // What the install brought is open as before.
    QCOMPARE(int(ModeOf(Lumivane + QStringLiteral("/Manuals")) & 07777), 0755);
    QCOMPARE(int(ModeOf(Lumivane + QStringLiteral("/Firmwares")) & 07777), 0755);
    QDir(Lumivane + QStringLiteral("/OtherProgram")).removeRecursively();
    QFile::remove(Lumivane + QStringLiteral("/other.bin"));
}

// Root with umask 077 installs a tree that other users can run and read, and that the next
// run of any user finds.
void tst_LinuxInstall::strictUmaskStillServesEveryUser()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFile::remove(QStringLiteral("/usr/local/Lumivane.log"));
    QDir(Lumivane).removeRecursively();
    QDir(QStringLiteral("/usr/share/doc/Lumivane")).removeRecursively();

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")}, QStringLiteral("umask 077;"));
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());

    const QByteArray version = SampleVersions().value(QStringLiteral("Tandem")).toUtf8();
    const Sandbox::Result run = AsStranger(QStringLiteral("/usr/bin/Tandem.sh"));
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, "Tandem " + version + '\n');
    const Sandbox::Result read = AsStranger(
        QStringLiteral("cat /usr/share/applications/tandem.desktop /usr/local/Lumivane.log "
                       "/usr/local/bin/Lumivane/Versions.ini /usr/local/bin/Lumivane/Tandem.ico "
                       "/usr/local/bin/Lumivane/lumivane.cfg /usr/local/bin/Lumivane/Firmwares.ini >/dev/null && "
                       "ls /usr/share/doc/Lumivane/Manuals/ /usr/local/lib/Qt/5.14.2/gcc_64/lib/ >/dev/null && "
                       "test -x /usr/local/bin/Lumivane/setup_win_lumivane.sh && "
                       "test -r /usr/local/lib/libftd2xx.so.1.3.6 && test -r /etc/udev/rules.d/99-usb.rules"));
    QVERIFY2(read.exitCode == 0, read.err.constData());
    // The data the packages brought is writable by every user; the folders take no one else's
    // files, since the programs find plugins and libraries in them.
    QCOMPARE(int(ModeOf(Lumivane) & 07777), 0755);
    const Sandbox::Result write =
        AsStranger(QStringLiteral("f=$(find /usr/local/bin/Lumivane/Manuals -type f | head -n 1) && test -n \"$f\" && "
                                  "test -w \"$f\" && ! touch /usr/local/bin/Lumivane/Manuals/mine 2>/dev/null"));
    QVERIFY2(write.exitCode == 0, write.err.constData());
}

// A rerun of the same install leaves exactly the tree the first run left.
void tst_LinuxInstall::secondRunLeavesTheSameTree()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    // From nothing, as on a machine that never had the program.
    QFile::remove(QStringLiteral("/usr/local/Lumivane.log"));
    QDir(Lumivane).removeRecursively();
    QDir(QStringLiteral("/usr/share/doc/Lumivane")).removeRecursively();
    const QStringList apps{QStringLiteral("Tandem"), QStringLiteral("Ardent")};
    Sandbox::Result r = RunProgram(apps);
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    const QByteArray first = TreeListing(Lumivane);
    QVERIFY(first.contains("/usr/share/doc/Lumivane/Manuals l"));
    r = RunProgram(apps);
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    const QByteArray second = TreeListing(Lumivane);
    if (second != first) {
        const QList<QByteArray> a = first.split('\n');
        const QList<QByteArray> b = second.split('\n');
        qWarning() << "gone:" << (QSet<QByteArray>(a.begin(), a.end()) - QSet<QByteArray>(b.begin(), b.end()))
                   << "new:" << (QSet<QByteArray>(b.begin(), b.end()) - QSet<QByteArray>(a.begin(), a.end()));
    }
    QVERIFY(second == first);
    QVERIFY(!QFileInfo(Lumivane + QStringLiteral("/Manuals/Manuals")).isSymLink());
}

// Two runs at once: the second finds the first one's lock, says so, ends with status 1 and
// changes nothing; the first goes on undisturbed.
void tst_LinuxInstall::secondRunStopsWhileOneIsInProgress()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    // The first run's download of its application package hangs until the test lets it go.
    TestHttpServer slow;
    slow.setRoot(Scratch + QStringLiteral("/srv"));
    const QString held = QStringLiteral("/Setup_install/Lin/Tandem.zip");
    // Headers only: the length asked before the install starts is answered, the body never comes.
    slow.setStall(held, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), slow.baseUrl() + QStringLiteral("Setup_install/"));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), slow.baseUrl() + QStringLiteral("Setup_install/"));
    QDir().mkpath(Scratch + QStringLiteral("/cwd"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(Scratch + QStringLiteral("/cwd"));
    first.start(program, {QStringLiteral("Tandem")});
    QVERIFY(first.waitForStarted(10000));
    // The download itself has begun: the first run holds the lock by now.
    QTRY_VERIFY_WITH_TIMEOUT(slow.lastMethod(held) == "GET", 120000);
    {
        CInstallLock probe;
        QVERIFY(!probe.TryLock() && probe.Busy());
    }
    const QByteArray before = Snapshot();

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(Scratch + QStringLiteral("/cwd"));
    second.start(program, {QStringLiteral("Ardent")});
    QVERIFY(second.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 120000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = second.readAllStandardError();
    QVERIFY2(second.exitCode() == 1, errors.constData());
    QVERIFY2(errors.contains("ERROR: " + BusyWords.toUtf8() + '\n'), errors.constData());
    QVERIFY(NothingChangedSince(before));
    QVERIFY(first.state() == QProcess::Running);

    slow.clearRules();
    slow.closeConnections();
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning, 240000);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(QFileInfo(QStringLiteral("/usr/share/applications/tandem.desktop")).isFile());
    // The lock went with the first run.
    CInstallLock lock;
    QVERIFY(lock.TryLock());
}

// The recorded install folder lies in a shared folder, and another user has put a link under
// its name: root must neither clean nor extract nor open anything behind it.
void tst_LinuxInstall::installDirPlantedAsLink()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString shared = QStringLiteral("/tmp/lmsetup-shared");
    const QString victims = QStringLiteral("/tmp/lmsetup-victims");
    QDir(shared).removeRecursively();
    QDir(victims).removeRecursively();
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    for (const char *file : {"/keep.ini", "/keep.cfg", "/System/keep", "/Manuals/keep"})
        QVERIFY(TestEnvironment::WriteFile(victims + QLatin1String(file), "keep"));
    QVERIFY(::chmod(QFile::encodeName(victims + QStringLiteral("/keep.ini")).constData(), 0600) == 0);
    const QString dir = shared + QStringLiteral("/Lumi");
    QVERIFY(PlantLink(victims, dir));
    QVERIFY(TestEnvironment::WriteFile(QStringLiteral("/usr/local/Lumivane.log"), "Path=" + dir.toUtf8()));
    const QByteArray victimsBefore =
        Sandbox::Run(QStringLiteral("find"), {victims, QStringLiteral("-printf"), QStringLiteral("%p %y %m %s\\n")})
            .out;
    const QByteArray before = Snapshot();

    // On a German desktop: the report in German, the error line in English for scripts.
    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")}, QStringLiteral("LC_ALL=de_DE.UTF-8"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("ERROR: The installation folder " + dir.toUtf8() + " cannot be used safely: "),
             r.err.constData());
    QVERIFY2(r.out.contains("Der Installationsordner " + dir.toUtf8() + " kann nicht sicher verwendet werden: "),
             r.out.constData());
    QVERIFY(NothingChangedSince(before));
    QCOMPARE(
        Sandbox::Run(QStringLiteral("find"), {victims, QStringLiteral("-printf"), QStringLiteral("%p %y %m %s\\n")})
            .out,
        victimsBefore);
    QVERIFY(QFileInfo(dir).isSymLink());

    QFile::remove(QStringLiteral("/usr/local/Lumivane.log"));
    QDir(shared).removeRecursively();
    QDir(victims).removeRecursively();
}

void tst_LinuxInstall::refusedBeforeAnythingChanges_data()
{
    QTest::addColumn<bool>("asUser");         // run by userInstallAnswersPasswordDialog as the sandbox user
    QTest::addColumn<QString>("obstacle");    // what stands in the way
    QTest::addColumn<QString>("installDir");  // empty: the user's new folder
    QTest::addColumn<bool>("unattended");     // no one to ask for the password
    QTest::addColumn<QStringList>("answers"); // the password dialog's, in turn
    QTest::addColumn<QString>("said");        // how the one message begins; empty: none
    QTest::addColumn<QString>("problem");     // a part of it
    QTest::addColumn<int>("language");        // the wizard's
    const QStringList root{QStringLiteral("root needs none")};
    const QString unsafe = QStringLiteral("The installation folder %1 cannot be used safely: ");
    // Through the wizard: the message says why.
    QTest::newRow("another run holds the lock")
        << false << "lock"
        << "/usr/local/bin/Lumi locked" << false << root << BusyWords << QString() << 0;
    QTest::newRow("another run holds the lock, in German")
        << false << "lock"
        << "/usr/local/bin/Lumi locked" << false << root
        << QStringLiteral("Auf diesem Computer läuft bereits eine andere Installation.") << QString() << 2;
    // A new install folder where anyone may rename entries: the run makes it, sees that another
    // user could exchange it, removes it again and stops.
    QTest::newRow("new folder in a folder open to all")
        << false << "open to all"
        << "/tmp/lmsetup-wide/Lumi" << false << root << unsafe.arg("/tmp/lmsetup-wide/Lumi") << QString() << 0;
    // A folder that a group with other users in it may write to, without the sticky bit, is as
    // open as one that everyone may write to: a member could exchange the install folder after
    // the check. The team folder is root:nogroup 2775, and nogroup is the stranger's group.
    QTest::newRow("new folder in a group's folder")
        << false << "team"
        << "/tmp/lmsetup-team/Lumi" << false << root << unsafe.arg("/tmp/lmsetup-team/Lumi")
        << "would be made in a folder where other users may put entries" << 0;
    QTest::newRow("existing folder in a group's folder")
        << false << "team"
        << "/tmp/lmsetup-team/existing/Lumi" << false << root << unsafe.arg("/tmp/lmsetup-team/existing/Lumi")
        << "lies in a folder where other users may rename entries" << 0;
    QTest::newRow("the group's folder itself")
        << false << "team"
        << "/tmp/lmsetup-team" << false << root << unsafe.arg("/tmp/lmsetup-team") << "may be changed by other users"
        << 0;
    // The user's own runs; the third answer is the right password with a space added.
    QTest::newRow("three wrong passwords")
        << true << ""
        << "" << false << QStringList{QStringLiteral("nope"), QString(), QStringLiteral("+ ")} << Tr(736) << QString()
        << 0;
    // An unattended run cannot ask for the password; where sudo wants one it must fail before
    // changing anything, not report an install that never happened. Its report goes to
    // standard output.
    QTest::newRow("unattended where sudo wants a password")
        << true << ""
        << "" << true << QStringList() << QString() << QString() << 0;
}

// The install stops before it changes anything: one message that says why (or none, when
// unattended), the run failed, no package fetched, no folder made, the lock free again.
void tst_LinuxInstall::refusedBeforeAnythingChanges()
{
    QFETCH(bool, asUser);
    QFETCH(QString, obstacle);
    QFETCH(QString, installDir);
    QFETCH(bool, unattended);
    QFETCH(QStringList, answers);
    QFETCH(QString, said);
    QFETCH(QString, problem);
    QFETCH(int, language);
    if (asUser) {
        if (UserSide().isEmpty())
            QSKIP("run as the sandbox user by userInstallAnswersPasswordDialog");
        QVERIFY(::geteuid() != 0);
        installDir = UserDir;
    } else {
        LMSETUP_REQUIRE_SANDBOX();
        if (!UserSide().isEmpty())
            QSKIP("root side");
    }
    for (QString &answer : answers)
        answer.replace(QLatin1Char('+'), PasswordFromParent);
    const QString wide = QStringLiteral("/tmp/lmsetup-wide");
    const QString team = QStringLiteral("/tmp/lmsetup-team");
    const std::unique_ptr<void, std::function<void(void *)>> cleanUp(this, [&](void *) {
        QDir(wide).removeRecursively();
        QDir(team).removeRecursively();
    });
    CInstallLock other;
    if (obstacle == QLatin1String("lock")) {
        QVERIFY(other.TryLock());
    } else if (obstacle == QLatin1String("open to all")) {
        QDir(wide).removeRecursively();
        QVERIFY(QDir().mkpath(wide));
        QVERIFY(::chmod(QFile::encodeName(wide).constData(), 0777) == 0);
    } else if (obstacle == QLatin1String("team")) {
        QDir(team).removeRecursively();
        QVERIFY(QDir().mkpath(team + QStringLiteral("/existing/Lumi")));
        QCOMPARE(Sh(QStringLiteral("chown root:65534 %1 && chmod 2775 %1").arg(team)), 0);
        // The member can indeed rename entries there.
        QCOMPARE(AsStranger(QStringLiteral("mv %1/existing %1/moved && mv %1/moved %1/existing").arg(team)).exitCode,
                 0);
    }
    // The folder around the install folder that others may write to, as it was.
    const QString shared = obstacle == QLatin1String("team")          ? team
                           : obstacle == QLatin1String("open to all") ? wide
                                                                      : QString();
    const QByteArray sharedBefore = shared.isEmpty() ? QByteArray() : Listing(shared);
    const QByteArray before = BeginRefusedInstall(serverUrl);

    CLinuxSetupManager m;
    if (asUser)
        m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = installDir;
    if (obstacle == QLatin1String("lock"))
        m.CreateTempDir();
    m.lastResultOk = true;
    QSignalSpy done(&m, &CSetupManager::done);
    QSignalSpy messages(&m, &CSetupManager::message);
    PasswordDialogAnswerer answerer(answers, false, &m);
    SetLanguage(language);
    m.Install(unattended);
    SetLanguage(0);
    QCOMPARE(done.count(), 1);
    QVERIFY(!m.lastResultOk);
    if (said.isEmpty()) {
        QCOMPARE(messages.count(), 0);
    } else {
        QCOMPARE(messages.count(), 1);
        const QString message = messages[0][0].toString();
        QVERIFY2(message.startsWith(said) && message.contains(problem), qPrintable(message));
    }
    QCOMPARE(answerer.dialogsSeen, int(answers.size()));
    // The error line, for scripts and logs, keeps its English words in any language.
    if (obstacle == QLatin1String("lock"))
        QCOMPARE(m.ErrorLine(), QStringLiteral("ERROR: ") + BusyWords);
    QVERIFY(m.packages().isEmpty());
    if (shared.isEmpty())
        QVERIFY(!QFileInfo::exists(installDir));
    else
        QCOMPARE(Listing(shared), sharedBefore);
    QVERIFY(m.tempDir.isEmpty() || !QFileInfo::exists(m.tempDir));
    QVERIFY(NothingChangedSince(before));

    if (asUser)
        return;
    // Once the other run has ended, or with the stopped run, the lock is free.
    other.Unlock();
    CInstallLock next;
    QVERIFY(next.TryLock());
}

// What a run killed during its downloads and extraction leaves, and archives another user put
// into the install folder, are neither used nor left behind by the next run.
void tst_LinuxInstall::killedRunLeavesNothingBehind()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString q = Lumivane + QLatin1Char('/');
    QVERIFY(QFileInfo(Lumivane).isDir());
    QTemporaryDir src;
    QVERIFY(TestEnvironment::WriteFile(src.filePath(QStringLiteral("Tandem")), "#!/bin/sh\necho planted\n"));
    QVERIFY(TestEnvironment::WriteFile(src.filePath(QStringLiteral("pwned")), "x"));
    QCOMPARE(Sandbox::Run(QStringLiteral("zip"),
                          {QStringLiteral("-q"), q + QStringLiteral("Tandem.zip"), QStringLiteral("Tandem"),
                           QStringLiteral("pwned")},
                          30000, QByteArray(), src.path())
                 .exitCode,
             0);
    QVERIFY(::chown(QFile::encodeName(q + QStringLiteral("Tandem.zip")).constData(), 65534, 65534) == 0);
    const QByteArray partial = TestEnvironment::ReadFile(q + QStringLiteral("Tandem.zip")).left(100);
    for (const char *name : {"Tandem.zip.part", "Firmwares.1.ini", "Tandem.1.ico", "lumivane.1.cfg", "Qt.3.zip"})
        QVERIFY(TestEnvironment::WriteFile(q + QLatin1String(name), partial));
    // The killed run's temporary directory, with what it had fetched and extracted.
    QDir(QStringLiteral("/tmp/LmSetupTemp")).removeRecursively();
    QVERIFY(TestEnvironment::WriteFile(QStringLiteral("/tmp/LmSetupTemp/Firmwares.ini"), "[stale]\n"));
    QVERIFY(TestEnvironment::WriteFile(QStringLiteral("/tmp/LmSetupTemp/Qt/5.14.2/gcc_64/lib/stale.so"), "x"));
    QVERIFY(TestEnvironment::WriteFile(QStringLiteral("/tmp/LmSetupTemp/Tandem.zip.part"), partial));

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( ") + Lumivane + QStringLiteral(" )."));

    const QStringList left = QDir(Lumivane).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const QRegularExpression leftover(QStringLiteral("(\\.zip|\\.part|\\.[0-9]+\\.[a-z]+)$"));
    for (const QString &name : left)
        QVERIFY2(!leftover.match(name).hasMatch(), qPrintable(name));
    QVERIFY(!left.contains(QStringLiteral("pwned")));
    const Sandbox::Result tandem = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000);
    QCOMPARE(tandem.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Firmwares.ini")),
             TestEnvironment::ReadFile(Scratch + QStringLiteral("/srv/Setup_install/Firmwares.ini")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/local/lib/Qt/5.14.2/gcc_64/lib/stale.so")));
}

QProcessEnvironment tst_LinuxInstall::ProgramEnvironment(const QString &tmp) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // As a session has it (else Qt warns on standard error about the missing runtime folder).
    const QString runtime = Scratch + QStringLiteral("/root-runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (!tmp.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), tmp);
    QDir().mkpath(Scratch + QStringLiteral("/cwd"));
    return env;
}

void tst_LinuxInstall::noPrivateTemporaryFolderStopsTheRun_data()
{
    QTest::addColumn<QString>("how");   // what leaves the temporary folder without room
    QTest::addColumn<QString>("cause"); // how the system says it
    // Another user owns the usual name, open to all, with a script under a name the run uses.
    QTest::newRow("inodes used up by another user") << "inodes"
                                                    << "No space left on device";
    QTest::newRow("temporary folder read-only") << "read-only"
                                                << "Read-only file system";
}

// No temporary folder of its own: the run neither falls back on a shared one nor says that
// the network is missing; it stops before anything changes, with one error line.
void tst_LinuxInstall::noPrivateTemporaryFolderStopsTheRun()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, how);
    QFETCH(QString, cause);
    const QString tmp = QStringLiteral("/opt/lmsetup-notemp");
    QDir().mkpath(tmp);
    QCOMPARE(Sh(QStringLiteral("mount -t tmpfs -o size=1m,nr_inodes=64,mode=1777 lmnotemp %1").arg(tmp)), 0);
    const std::unique_ptr<void, std::function<void(void *)>> unmount(
        this, [&](void *) { Sh(QStringLiteral("umount %1").arg(tmp)); });
    const QString shared = tmp + QStringLiteral("/LmSetupTemp");
    QVERIFY(
        TestEnvironment::WriteFile(shared + QStringLiteral("/cleanup.sh"), "#!/bin/sh\ntouch /tmp/lmsetup-pwned\n"));
    QCOMPARE(Sh(QStringLiteral("chown -R 65534:65534 %1 && chmod 0777 %1").arg(shared)), 0);
    if (how == QLatin1String("inodes")) {
        // Every inode the file system has, taken by the stranger.
        AsStranger(QStringLiteral("i=0; while : > %1/f$i 2>/dev/null; do i=$((i+1)); done").arg(shared));
        QVERIFY(AsStranger(QStringLiteral(": > %1/one-more").arg(shared)).exitCode != 0);
    } else {
        QCOMPARE(Sh(QStringLiteral("mount -o remount,ro %1").arg(tmp)), 0);
    }
    const QByteArray sharedBefore = Listing(shared);
    QFile::remove(QStringLiteral("/tmp/lmsetup-pwned"));
    const QByteArray before = Snapshot();

    const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("Tandem")}, 240000, QByteArray(),
                                           Scratch + QStringLiteral("/cwd"), ProgramEnvironment(tmp));
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromLocal8Bit(r.err),
             QStringLiteral("ERROR: no temporary folder of this run's own could be made in %1: %2\n").arg(tmp, cause));
    QVERIFY2(!r.out.contains(Tr(737).toUtf8()), r.out.constData());
    QVERIFY(NothingChangedSince(before));
    QCOMPARE(Listing(shared), sharedBefore);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/lmsetup-pwned")));
}

void tst_LinuxInstall::scriptsStopInAnExchangedFolder_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("swap"); // what lies under the folder's name when the script runs
    QTest::newRow("removal, a link to other files") << "cleanup"
                                                    << "link";
    QTest::newRow("finish, a link to other files") << "postinstall"
                                                   << "link";
    QTest::newRow("removal, another user's folder") << "cleanup"
                                                    << "foreign";
    QTest::newRow("finish, another user's folder") << "postinstall"
                                                   << "foreign";
}

// The install folder was checked, then exchanged before root's script ran: the script finds
// itself elsewhere, stops, names the step and changes nothing there.
void tst_LinuxInstall::scriptsStopInAnExchangedFolder()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, script);
    QFETCH(QString, swap);
    const QString base = QStringLiteral("/tmp/lmsetup-swap");
    QDir(base).removeRecursively();
    const QString dir = base + QStringLiteral("/Lumi");
    const QString victims = base + QStringLiteral("/victims");
    const QString temp = base + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(dir));
    for (const char *file : {"/keep.cfg", "/keep.ini", "/Tandem", "/Manuals/keep", "/System/keep"})
        QVERIFY(TestEnvironment::WriteFile(victims + QLatin1String(file), "keep"));
    QCOMPARE(Sh(QStringLiteral("chmod 0600 %1/keep.cfg %1/Tandem").arg(victims)), 0);
    for (const char *file : {"/Tandem.sh", "/Tandem.ico", "/tandem.desktop", "/setup_win_lumivane.sh"})
        QVERIFY(TestEnvironment::WriteFile(temp + QLatin1String(file), "new"));
    QVERIFY(TestEnvironment::WriteFile(temp + InstalledListName(), "./Tandem\n./keep.cfg\n./Manuals\n"));

    LinuxInstallValues values;
    values.installDir = dir;
    values.checkedDir = dir;
    values.tempDir = temp;
    values.brandName = QStringLiteral("Lumivane");
    values.brandCfgFile = QStringLiteral("keep.cfg");
    values.setupExeName = QStringLiteral("setup_win_lumivane");
    values.choices.tandemName = QStringLiteral("Tandem");
    values.choices.withManuals = true;
    values.choices.withDrivers = false;
    values.openInstallDir = true;
    const QString path = temp + QStringLiteral("/step.sh");
    QVERIFY(TestEnvironment::WriteFile(
        path,
        (script == QLatin1String("cleanup") ? CleanupScriptText(values) : PostInstallScriptText(values)).toUtf8()));
    // The exchange after the check.
    QVERIFY(QDir().rename(dir, base + QStringLiteral("/checked")));
    if (swap == QLatin1String("link")) {
        QVERIFY(PlantLink(victims, dir));
    } else {
        QVERIFY(QDir().rename(victims, dir));
        QCOMPARE(Sh(QStringLiteral("chown -R 65534:65534 %1").arg(dir)), 0);
    }
    const QString looked = swap == QLatin1String("link") ? victims : dir;
    const QByteArray victimsBefore = Listing(looked);
    QFile::remove(QStringLiteral("/usr/share/applications/tandem.desktop"));

    const Sandbox::Result r = Sandbox::Run(QStringLiteral("sh"), {path}, 60000, QByteArray(), QStringLiteral("/"));
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.out.endsWith("FAILED: install folder\n"), r.out.constData());
    QCOMPARE(FailedStep(r.out), QStringLiteral("install folder"));
    QCOMPARE(Listing(looked), victimsBefore);
    QDir(base).removeRecursively();
}

void tst_LinuxInstall::lockNobodyElseCanHold_data()
{
    QTest::addColumn<QString>("attempt"); // what the stranger does
    QTest::addColumn<bool>("fresh");      // before any run made the lock's folder
    QTest::addColumn<bool>("allowed");    // the system lets the stranger do it
    QTest::newRow("opens the lock to hold it") << "exec flock -n /run/lmsetup/install.lock sleep 0" << false << false;
    QTest::newRow("makes the lock's folder first") << "mkdir -m 0777 /run/lmsetup" << true << false;
    QTest::newRow("puts a pipe at the lock's name") << "mkfifo /run/lmsetup/install.lock.new" << false << false;
    QTest::newRow("puts a link at the lock's name") << "ln -s /etc/shadow /run/lmsetup/install.lock" << false << false;
    // What blocked every install before: the shared lock folder is no longer used.
    QTest::newRow("holds the old shared lock file")
        << "rm -rf /run/lock/lmsetup-install.lock; mkfifo /run/lock/lmsetup-install.lock" << false << true;
}

// The lock is root's, in root's folder: another user can neither hold it nor put anything in
// its place, so no one else can keep installs from starting.
void tst_LinuxInstall::lockNobodyElseCanHold()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, attempt);
    QFETCH(bool, fresh);
    QFETCH(bool, allowed);
    QCOMPARE(CInstallLock::DefaultPath(), QStringLiteral("/run/lmsetup/install.lock"));
    if (fresh) {
        QDir(QStringLiteral("/run/lmsetup")).removeRecursively();
    } else {
        CInstallLock made;
        QVERIFY(made.TryLock());
    }
    QCOMPARE(AsStranger(attempt).exitCode == 0, allowed);

    CInstallLock lock;
    QVERIFY(lock.TryLock());
    struct stat st;
    QCOMPARE(::lstat("/run/lmsetup", &st), 0);
    QVERIFY(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0755);
    QCOMPARE(::lstat("/run/lmsetup/install.lock", &st), 0);
    QVERIFY(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0600);
    // Held now: the stranger cannot even open it to wait for it.
    QVERIFY(AsStranger(QStringLiteral("flock -n /run/lmsetup/install.lock true")).exitCode != 0);
    QFile::remove(QStringLiteral("/run/lock/lmsetup-install.lock"));
}

void tst_LinuxInstall::failingFinishStepFailsTheRun_data()
{
    QTest::addColumn<QString>("full"); // a folder the finish writes to, full
    QTest::addColumn<QString>("step"); // the step the error line names
    QTest::newRow("no room for the Qt libraries") << "/usr/local/lib"
                                                  << "\"Qt libraries\" (postinstall.sh)";
    QTest::newRow("no room for the desktop entries") << "/usr/share/applications"
                                                     << "\"shortcuts\" (postinstall.sh)";
    // After postinstall.sh has put the new Tandem in place.
    QTest::newRow("no room for the device rules") << "/etc/udev/rules.d"
                                                  << "\"device rules\" (installdrivers.sh)";
}

// A finishing step that fails leaves an install that the report cannot list as missing files:
// the run fails, naming the step, instead of reporting success.
void tst_LinuxInstall::failingFinishStepFailsTheRun()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, full);
    QFETCH(QString, step);
    const QByteArray earlier = Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out;
    QVERIFY(earlier.startsWith("Tandem "));
    QCOMPARE(Sh(QStringLiteral("mount -t tmpfs -o size=64k lmfull %1 && "
                               "{ dd if=/dev/zero of=%1/fill bs=4k 2>/dev/null; true; }")
                    .arg(full)),
             0);
    const std::unique_ptr<void, std::function<void(void *)>> unmount(
        this, [&](void *) { Sh(QStringLiteral("umount %1").arg(full)); });
    const QString tmp = Scratch + QStringLiteral("/finish-tmp");
    QDir(tmp).removeRecursively();
    QVERIFY(QDir().mkpath(tmp));
    const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("Tandem")}, 240000, QByteArray(),
                                           Scratch + QStringLiteral("/cwd"), ProgramEnvironment(tmp));
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromLocal8Bit(r.err), QStringLiteral("ERROR: the installation step %1 failed\n").arg(step));
    // A failed install keeps the earlier one.
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("Installation...") + Tr(738) + QStringLiteral("\n\nEarlier version kept: Tandem"));
    QVERIFY(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out, earlier);
    QCOMPARE(RollbackFolders(), QStringList());
}

// A folder that was there before the install, also one a package holds, keeps its owner and
// mode; what the install made is opened as always.
void tst_LinuxInstall::existingFoldersKeepOwnerAndMode()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString host = QStringLiteral("/opt/lmsetup-host");
    QDir(host).removeRecursively();
    QVERIFY(QDir().mkpath(host + QStringLiteral("/Firmwares")));
    // Root's, with the group of the machine's staff: only root may change them.
    QCOMPARE(Sh(QStringLiteral("chown root:50 %1 %1/Firmwares && chmod 0750 %1 %1/Firmwares").arg(host)), 0);
    QVERIFY(TestEnvironment::WriteFile(QStringLiteral("/usr/local/Lumivane.log"), "Path=" + host.toUtf8()));

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    for (const QString &path : QStringList{host, host + QStringLiteral("/Firmwares")}) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0750);
        QCOMPARE(int(st.st_uid), 0);
        QCOMPARE(int(st.st_gid), 50);
    }
    // What the packages brought into it is opened; the folder the install made as well.
    QVERIFY(QFileInfo(host + QStringLiteral("/Firmwares/LM-USB-DMX_1.4.2.bin")).isFile());
    QCOMPARE(int(ModeOf(host + QStringLiteral("/Manuals")) & 07777), 0755);
    QDir(host).removeRecursively();
    QFile::remove(QStringLiteral("/usr/local/Lumivane.log"));
}

// A minimal system (a container, a server without a desktop) has no /usr/share/applications:
// the install makes it as a distribution does, instead of failing at its shortcuts.
void tst_LinuxInstall::missingSystemFolderIsMade()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString apps = QStringLiteral("/usr/share/applications");
    const QString away = Scratch + QStringLiteral("/applications-away");
    QDir(away).removeRecursively();
    // Moved aside, and back whatever happens: the tests after this one find it as it was.
    QCOMPARE(Sh(QStringLiteral("mv %1 %2").arg(apps, away)), 0);
    auto restore = qScopeGuard([&] { Sh(QStringLiteral("rm -rf %1 && mv %2 %1").arg(apps, away)); });

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(apps).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), 0755);
    QCOMPARE(int(st.st_uid), 0);
    QCOMPARE(int(st.st_gid), 0);
    QVERIFY(QFileInfo(apps + QStringLiteral("/tandem.desktop")).isFile());
}

void tst_LinuxInstall::signalEndsTheRunLikeACancel_data()
{
    QTest::addColumn<QString>("when"); // "download" or "extraction"
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("group"); // sent to the whole process group, as a terminal does
    QTest::newRow("SIGTERM during a download") << "download" << int(SIGTERM) << false;
    QTest::newRow("SIGINT to the group during a download") << "download" << int(SIGINT) << true;
    QTest::newRow("SIGHUP during a download") << "download" << int(SIGHUP) << false;
    QTest::newRow("SIGTERM during an extraction as root") << "extraction" << int(SIGTERM) << false;
    QTest::newRow("SIGINT to the group during an extraction as root") << "extraction" << int(SIGINT) << true;
}

// A signal ends the run like a cancel: status 1, one error line, no root step left running,
// no temporary folder and no lock left behind.
void tst_LinuxInstall::signalEndsTheRunLikeACancel()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, when);
    QFETCH(int, signal);
    QFETCH(bool, group);
    const QString tmp = Scratch + QStringLiteral("/signal-tmp");
    QDir(tmp).removeRecursively();
    QVERIFY(QDir().mkpath(tmp));
    QProcessEnvironment env = ProgramEnvironment(tmp);
    TestHttpServer slow;
    slow.setRoot(Scratch + QStringLiteral("/srv"));
    const QString held = QStringLiteral("/Setup_install/Lin/Tandem.zip");
    const QString ready = Scratch + QStringLiteral("/signal-ready");
    QFile::remove(ready);
    if (when == QLatin1String("download")) {
        // Headers and a part of the body, then nothing until the run ends.
        slow.setStall(held, 1000);
        env.insert(QStringLiteral("LMSETUP_SERVER_URL"), slow.baseUrl() + QStringLiteral("Setup_install/"));
        env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), slow.baseUrl() + QStringLiteral("Setup_install/"));
    } else {
        // sudo, as the run finds it, holds the extraction of Tandem.zip into the install folder
        // until the run is told to end: a step that is running as root.
        const QString wrap = Scratch + QStringLiteral("/signal-bin");
        QVERIFY(TestEnvironment::WriteFile(
            wrap + QStringLiteral("/sudo"),
            QStringLiteral("#!/bin/sh\ncase \"$*\" in *--extract*Tandem.zip*) echo $$ > '%1'; "
                           "while :; do sleep 1; done ;; esac\nexec /usr/bin/sudo \"$@\"\n")
                .arg(ready)
                .toUtf8()));
        QVERIFY(QFile::setPermissions(wrap + QStringLiteral("/sudo"), QFileDevice::Permissions(0x7755)));
        env.insert(QStringLiteral("PATH"), wrap + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    }

    // A copy of its own, to tell its steps from any other program's.
    const QString copy = Scratch + QStringLiteral("/signal-%1/Setup_lumivane").arg(::getpid());
    QDir().mkpath(QFileInfo(copy).path());
    QFile::remove(copy);
    QVERIFY(QFile::copy(program, copy));
    QVERIFY(QFile::setPermissions(copy, QFileDevice::Permissions(0x7755)));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(Scratch + QStringLiteral("/cwd"));
    // Its own process group, as a command started from a terminal has.
    run.start(QStringLiteral("setsid"), {copy, QStringLiteral("Tandem")});
    QVERIFY(run.waitForStarted(10000));
    if (when == QLatin1String("download"))
        QTRY_VERIFY_WITH_TIMEOUT(slow.lastMethod(held) == "GET", 120000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ready) || run.state() == QProcess::NotRunning, 120000);
    QVERIFY2(run.state() == QProcess::Running, run.readAllStandardError().constData());
    const pid_t pid = pid_t(run.processId());
    QCOMPARE(::kill(group ? -pid : pid, signal), 0);
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 120000);
    slow.closeConnections();

    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = run.readAllStandardError();
    QCOMPARE(run.exitCode(), 1);
    const QByteArray name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    QCOMPARE(errors, "ERROR: the installation was cancelled by " + name + '\n');
    const QByteArray out = run.readAllStandardOutput();
    QVERIFY2(out.startsWith("Installation...") && !out.contains(Tr(737).toUtf8()), out.constData());
    // Nothing of the run is left: no temporary folder, no step, and the lock is free.
    QVERIFY(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(
        ProcessesWith(QFile::encodeName(QFileInfo(copy).path())).isEmpty(),
        qPrintable(ProcessesWith(QFile::encodeName(QFileInfo(copy).path())).join(QLatin1Char('\n'))), 30000);
    CInstallLock lock;
    QVERIFY(lock.TryLock());
}

void tst_LinuxInstall::goneRunsTemporaryFoldersGo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("own folder whose run is gone") << "gone" << true;
    QTest::newRow("own folder whose run still lives") << "live" << false;
    QTest::newRow("own folder without a mark") << "unmarked" << false;
    QTest::newRow("another user's folder whose run is gone") << "stranger's" << false;
    QTest::newRow("a link to a folder whose run is gone") << "link" << false;
}

// A later run takes away the temporary folders of this program whose run is gone, and
// nothing else: not a live run's, not another user's, nothing through a link.
void tst_LinuxInstall::goneRunsTemporaryFoldersGo()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString name = QStringLiteral("/tmp/LmSetupTempRow");
    const QString elsewhere = Scratch + QStringLiteral("/gone-elsewhere");
    QDir(name).removeRecursively();
    QFile::remove(name);
    QDir(elsewhere).removeRecursively();
    const QString folder = kind == QLatin1String("link") ? elsewhere : name;
    QVERIFY(TestEnvironment::WriteFile(folder + QStringLiteral("/Tandem.zip"), "package"));
    CRunMark live;
    if (kind != QLatin1String("unmarked")) {
        QVERIFY(live.Hold(folder));
        if (kind != QLatin1String("live"))
            live.Release();
    }
    if (kind == QLatin1String("link"))
        QVERIFY(PlantLink(elsewhere, name));
    if (kind == QLatin1String("stranger's"))
        QCOMPARE(Sh(QStringLiteral("chown -R 65534:65534 %1").arg(name)), 0);
    QCOMPARE(CRunMark::Of(name), kind == QLatin1String("live")       ? CRunMark::Owner::Live
                                 : kind == QLatin1String("unmarked") ? CRunMark::Owner::Unmarked
                                 : kind == QLatin1String("link")     ? CRunMark::Owner::Unmarked
                                                                     : CRunMark::Owner::Gone);

    CLinuxSetupManager m;
    m.RemoveGoneTempDirs();
    QCOMPARE(!QFileInfo::exists(name) && !QFileInfo(name).isSymLink(), removed);
    if (!removed)
        QCOMPARE(TestEnvironment::ReadFile(folder + QStringLiteral("/Tandem.zip")), QByteArray("package"));
    live.Release();
    QDir(name).removeRecursively();
    QFile::remove(name);
    QDir(elsewhere).removeRecursively();
}

// kill -9 during a download, then a normal run: the killed run's temporary folder, with what
// it had fetched, goes.
void tst_LinuxInstall::killedRunsTemporaryFolderGoesWithTheNextRun()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString tmp = Scratch + QStringLiteral("/killed-tmp");
    QDir(tmp).removeRecursively();
    QVERIFY(QDir().mkpath(tmp));
    QProcessEnvironment env = ProgramEnvironment(tmp);
    TestHttpServer slow;
    slow.setRoot(Scratch + QStringLiteral("/srv"));
    const QString held = QStringLiteral("/Setup_install/Lin/Tandem.zip");
    slow.setStall(held, 1000);
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), slow.baseUrl() + QStringLiteral("Setup_install/"));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), slow.baseUrl() + QStringLiteral("Setup_install/"));
    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.setWorkingDirectory(Scratch + QStringLiteral("/cwd"));
    killed.start(program, {QStringLiteral("Tandem")});
    QVERIFY(killed.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(slow.lastMethod(held) == "GET", 120000);
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));
    slow.closeConnections();
    const QStringList left = QDir(tmp).entryList({QStringLiteral("LmSetupTemp*")}, QDir::Dirs);
    QCOMPARE(left.size(), 1);
    QCOMPARE(CRunMark::Of(tmp + QLatin1Char('/') + left[0]), CRunMark::Owner::Gone);
    // What it had fetched and extracted before the kill.
    QVERIFY(QFileInfo(tmp + QLatin1Char('/') + left[0] + QStringLiteral("/Qt")).isDir());

    const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("Tandem")}, 240000, QByteArray(),
                                           Scratch + QStringLiteral("/cwd"), ProgramEnvironment(tmp));
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QVERIFY(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The lock through sudo: held by a root process while this one lives, busy for a second
// taker, free again once released; the file itself this user cannot open.
void tst_LinuxInstall::userTakesTheLockThroughSudo()
{
    if (UserSide().isEmpty())
        QSKIP("run as the sandbox user by userInstallAnswersPasswordDialog");
    QVERIFY(::geteuid() != 0);
    CInstallLock first;
    QVERIFY(first.TryLockAsAdmin(PasswordFromParent));
    CInstallLock second;
    QVERIFY(!second.TryLockAsAdmin(PasswordFromParent));
    QVERIFY(second.Busy());
    CInstallLock direct;
    QVERIFY(!direct.TryLock());
    QVERIFY(!direct.Busy());
    first.Unlock();
    QVERIFY(second.TryLockAsAdmin(PasswordFromParent));
    second.Unlock();
    // The next tests answer the password dialog: sudo must ask again.
    Sandbox::Run(QStringLiteral("sudo"), {QStringLiteral("-K")});
}

void tst_LinuxInstall::failedUpdateKeepsEarlierVersion_data()
{
    FailedUpdate::AddRows();
    // The killed run's earlier install put back by an unattended removal, which then removes it.
    QTest::newRow("kill -9 during placing, then an unattended uninstall") << "kill placing, uninstall";
    // The install folder's own file system, too small for one archive's contents.
    QTest::newRow("small file system, one archive too large") << "small disk";
}

// An update of Tandem and Ardent whose Tandem does not arrive, or that is cancelled or
// killed: afterwards the earlier Tandem's launcher starts it, its desktop entry and version
// are there, and the next good update leaves no rollback folder behind.
void tst_LinuxInstall::failedUpdateKeepsEarlierVersion()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    QFETCH(QString, failure);
    const bool placing = failure.startsWith(QLatin1String("kill placing"));
    const QString q = Lumivane + QLatin1Char('/');
    const QByteArray offered = SampleVersions().value(QStringLiteral("Tandem")).toUtf8();
    // The earlier install made anew in a small file system over the install folder's parent,
    // root's and closed like the folder it hides.
    const std::unique_ptr<void, std::function<void(void *)>> unmount(
        failure == QLatin1String("small disk") ? this : nullptr,
        [](void *) { Sh(QStringLiteral("cd / && umount /usr/local/bin")); });
    if (failure == QLatin1String("small disk"))
        QCOMPARE(Sh(QStringLiteral("mount -t tmpfs -o size=128m,mode=0755 lmsetup-small /usr/local/bin")), 0);

    // The earlier install, its Tandem marked; the row before leaves it from its last update.
    Sandbox::Result r;
    const QByteArray ardentOffered = SampleVersions().value(QStringLiteral("Ardent")).toUtf8();
    if (Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out != "Tandem " + offered + '\n' ||
        Sandbox::Run(QStringLiteral("/usr/bin/Ardent.sh"), {}, 30000).out != "Ardent " + ardentOffered + '\n') {
        r = RunProgram({QStringLiteral("Tandem"), QStringLiteral("Ardent")});
        QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    }
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Tandem"), "#!/bin/sh\necho Tandem earlier\n"));
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out, QByteArray("Tandem earlier\n"));
    const QByteArray entry = TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop"));
    QVERIFY(!entry.isEmpty());
    const QByteArray record = TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini"));
    QByteArray earlierRecord = record;
    earlierRecord.replace("Tandem=" + offered + '\n', "Tandem=0.9\n");
    QVERIFY(earlierRecord != record);
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Versions.ini"), earlierRecord));
    // A folder of the earlier install that no clean-up takes, which the new Tandem adds to.
    QVERIFY(QDir().mkpath(q + QStringLiteral("Extras")));
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Extras/old.bin"), "earlier"));
    const QByteArray earlierTree = InstallTree(Lumivane);
    const mode_t earlierMode = ModeOf(q + QStringLiteral("Tandem"));
    // What the new Tandem brings that the earlier one did not have: a whole folder, a file in
    // a folder that stays and one beside the program.
    const QList<SampleZipEntry> added = {{QStringLiteral("TandemSkins/dark/skin.dat"), "new"},
                                         {QStringLiteral("Extras/tandem-new.bin"), "new"},
                                         {QStringLiteral("TandemNew.dat"), "new"}};

    // A server that fails as the row says: the sample tree without its checksum list, so a
    // damaged archive reaches the extraction.
    const QString failing = Scratch + QStringLiteral("/srv-failing");
    QDir(failing).removeRecursively();
    QCOMPARE(
        Sandbox::Run(QStringLiteral("cp"), {QStringLiteral("-a"), Scratch + QStringLiteral("/srv"), failing}).exitCode,
        0);
    QVERIFY(QFile::remove(failing + QStringLiteral("/Setup_install/SHA256SUMS")));
    const QString tandemPath = QStringLiteral("/Setup_install/Lin/Tandem.zip");
    const QString zipOnDisk = failing + tandemPath;
    TestHttpServer http;
    http.setRoot(failing);
    if (failure == QLatin1String("404")) {
        http.setStatus(tandemPath, 404);
    } else if (failure == QLatin1String("damaged")) {
        QVERIFY(TestEnvironment::WriteFile(zipOnDisk, TestEnvironment::ReadFile(zipOnDisk).left(200)));
    } else if (failure == QLatin1String("space")) {
        const QByteArray zip = FailedUpdate::OversizedArchive(QString());
        QVERIFY(!zip.isEmpty());
        QVERIFY(TestEnvironment::WriteFile(zipOnDisk, zip));
    } else if (failure == QLatin1String("small disk")) {
        // Small to fetch, larger unpacked than the whole file system.
        QString error;
        QVERIFY2(WriteSampleZip(zipOnDisk,
                                added + QList<SampleZipEntry>{{QStringLiteral("Tandem"), QByteArray(128 << 20, '\0')}},
                                &error),
                 qPrintable(error));
        QVERIFY(QFileInfo(zipOnDisk).size() < (4 << 20));
    } else if (failure == QLatin1String("kill download")) {
        http.setStall(tandemPath);
    } else if (placing) {
        QString error;
        QVERIFY2(WriteSampleZip(zipOnDisk,
                                added + QList<SampleZipEntry>{{QStringLiteral("Tandem"),
                                                               "#!/bin/sh\necho Tandem " + offered + '\n', true}},
                                &error),
                 qPrintable(error));
    }
    const QString failingUrl = http.url(QStringLiteral("Setup_install/"));
    const QByteArray mainBefore = qgetenv("LMSETUP_SERVER_URL");
    const QByteArray mirrorBefore = qgetenv("LMSETUP_MIRROR_URL");
    // A package tried on the other server stays on loopback.
    qputenv("LMSETUP_SERVER_URL", failingUrl.toUtf8());
    qputenv("LMSETUP_MIRROR_URL", failingUrl.toUtf8());
    QDir().mkpath(Scratch + QStringLiteral("/cwd"));
    QDir::setCurrent(Scratch + QStringLiteral("/cwd"));

    if (failure.startsWith(QLatin1String("kill"))) {
        // The run in a process of its own; for placing, an extraction step that stops after
        // Tandem's archive is in place.
        const QString flag = Scratch + QStringLiteral("/placed");
        QFile::remove(flag);
        const QString extractor = Scratch + QStringLiteral("/bin/extract-then-wait");
        QVERIFY(KilledRun::WriteStallingStep(extractor, QStringLiteral(LMSETUP_SETUP_PROGRAM),
                                             QStringLiteral("/Tandem.zip"), flag));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LMSETUP_TEST_EXTRACTOR"),
                   placing ? extractor : QStringLiteral(LMSETUP_SETUP_PROGRAM));
        KilledRun run;
        QVERIFY(run.Start(QStringLiteral("killedRun"), env));
        if (failure == QLatin1String("kill download"))
            QTRY_VERIFY_WITH_TIMEOUT(http.requestCount(tandemPath) > 0, 240000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(flag), 240000);
        QVERIFY(run.Kill());
        if (placing) {
            QVERIFY(KilledRun::KillStalledStep(flag));
            // The killed run had placed the new Tandem.
            QVERIFY(TestEnvironment::ReadFile(q + QStringLiteral("Tandem")).contains(offered));
            for (const SampleZipEntry &entry : added)
                QVERIFY2(QFileInfo(q + entry.name).isFile(), qPrintable(entry.name));
        }
        // The earlier install lies in the killed run's rollback folder.
        QVERIFY(!RollbackFolders().isEmpty());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/Tandem.sh")));
        http.closeConnections();
        qputenv("LMSETUP_SERVER_URL", mainBefore);
        qputenv("LMSETUP_MIRROR_URL", mirrorBefore);

        if (failure.endsWith(QLatin1String("uninstall"))) {
            // The removal puts the earlier install back first, without what the new Tandem
            // added, and then removes what it registered; what the install never placed stays.
            UninstallsUnattended();
            QDir::setCurrent(QStringLiteral("/tmp"));
            for (const SampleZipEntry &entry : added)
                QVERIFY2(!QFileInfo::exists(q + entry.name), qPrintable(entry.name));
            QVERIFY(!QFileInfo::exists(q + QStringLiteral("TandemSkins")));
            QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Extras/old.bin")), QByteArray("earlier"));
            return;
        }
        // The next run of the brand puts it back before it does anything else: here an
        // update of Ardent alone, which leaves Tandem as the killed run found it.
        r = RunProgram({QStringLiteral("Ardent")});
        QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    } else {
        SetupChoices = SetupChoicesRecord();
        SetupChoices.tandemName = QStringLiteral("Tandem");
        SetupChoices.ardentName = QStringLiteral("Ardent");
        PackageBaseUrl = failingUrl;
        ReadVersionsFile(Scratch + QStringLiteral("/srv/Setup_install/Versions.ini"), ServerVersions);
        ReadVersionsFile(q + QStringLiteral("Versions.ini"), InstalledVersions);
        CLinuxSetupManager m;
        m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
        m.installDir = Lumivane;
        QString third;
        if (failure == QLatin1String("cancel")) {
            third = QUrl(m.PlanPackages().value(2).url).path();
            http.setStall(third);
        }
        QSignalSpy done(&m, &CSetupManager::done);
        StdoutCapture out;
        m.Install(true);
        if (!third.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(http.requestCount(third) > 0, 240000);
            m.downloader.downloadCanceled();
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 240000);
        const QString report = QString::fromUtf8(out.Stop());
        qputenv("LMSETUP_SERVER_URL", mainBefore);
        qputenv("LMSETUP_MIRROR_URL", mirrorBefore);
        InstalledVersions = VersionSet();
        if (failure == QLatin1String("cancel")) {
            QCOMPARE(report, QStringLiteral("Failed\n\nEarlier version kept: Tandem\nEarlier version kept: Ardent"));
        } else {
            QCOMPARE(report, QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nTandem.zip\n\n"
                                            "Earlier version kept: Tandem")
                                 .arg(Lumivane));
            const Sandbox::Result ardent = Sandbox::Run(QStringLiteral("/usr/bin/Ardent.sh"), {}, 30000);
            QCOMPARE(ardent.out,
                     QByteArray("Ardent ") + SampleVersions().value(QStringLiteral("Ardent")).toUtf8() + '\n');
        }
    }
    // Tandem's earlier version, also where a killed run had its record aside when the next
    // run started.
    QVERIFY(TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini")).startsWith("Tandem=0.9\n"));
    QDir::setCurrent(QStringLiteral("/tmp"));
    // The earlier install exactly: what the new packages added is gone, nothing else is.
    const QByteArray restoredTree = InstallTree(Lumivane);
    if (restoredTree != earlierTree)
        qWarning().noquote() << "earlier:\n" << earlierTree << "\nrestored:\n" << restoredTree;
    QCOMPARE(restoredTree, earlierTree);
    QCOMPARE(ModeOf(q + QStringLiteral("Tandem")), earlierMode);
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Extras/old.bin")), QByteArray("earlier"));

    // The earlier Tandem, whole: its launcher starts it, its desktop entry is there.
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out, QByteArray("Tandem earlier\n"));
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop")), entry);
    QVERIFY(QFileInfo(QStringLiteral("/usr/local/lib/Qt")).isDir());
    QCOMPARE(RollbackFolders(), QStringList());

    // A good update afterwards replaces it and leaves nothing aside.
    r = RunProgram({QStringLiteral("Tandem"), QStringLiteral("Ardent")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out, QByteArray("Tandem ") + offered + '\n');
    QCOMPARE(RollbackFolders(), QStringList());
}

// A hostile local user's rollback folders, or ones with links or foreign paths in them, are
// never taken for a killed run's: the next run puts nothing from them anywhere and removes
// nothing through them.
void tst_LinuxInstall::plantedRollbackFoldersLeadNowhere()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    const QString evil = QStringLiteral("/tmp/lmsetup-evil");
    const QString prefix = QStringLiteral("/usr/.lmsetup-rollback-lumivane-");
    auto line = [](const QString &stored, const QString &original) {
        return QStringLiteral("Tandem\t%1\t%2\n").arg(stored, original).toUtf8();
    };
    // Stored "1" stands for the install folder's Tandem, "2" for a file root must not write.
    auto fill = [&](const QString &folder, const QString &original) {
        return TestEnvironment::WriteFile(folder + QStringLiteral("/.lmsetup-run"), QByteArray()) &&
               TestEnvironment::WriteFile(folder + QStringLiteral("/1"), "#!/bin/sh\necho planted\n") &&
               TestEnvironment::WriteFile(folder + QStringLiteral("/2"), "planted\n") &&
               TestEnvironment::WriteFile(folder + QStringLiteral("/items"),
                                          line(QStringLiteral("1"), Lumivane + QStringLiteral("/Tandem")) +
                                              line(QStringLiteral("2"), original));
    };
    QDir(evil).removeRecursively();
    const std::unique_ptr<void, std::function<void(void *)>> cleanUp(this, [&](void *) {
        Sh(QStringLiteral("rm -rf /usr/.lmsetup-rollback-lumivane-* /tmp/lmsetup-evil /usr/share/lmsetup-victim"));
    });
    // Another user's folder, as root's would be.
    QVERIFY(fill(prefix + QStringLiteral("stranger"), QStringLiteral("/usr/share/lmsetup-victim")));
    QCOMPARE(Sh(QStringLiteral("chown -R 65534:65534 %1stranger").arg(prefix)), 0);
    // A link, the stranger's, to a folder of the stranger's elsewhere.
    QVERIFY(fill(evil, QStringLiteral("/usr/share/lmsetup-victim")));
    QCOMPARE(Sh(QStringLiteral("chown -R 65534:65534 %1").arg(evil)), 0);
    QVERIFY(PlantLink(evil, prefix + QStringLiteral("linked")));
    // Root's folder whose list is a link to the stranger's list.
    QVERIFY(fill(prefix + QStringLiteral("listlink"), QStringLiteral("/usr/share/lmsetup-victim")));
    QVERIFY(QFile::remove(prefix + QStringLiteral("listlink/items")));
    QVERIFY(PlantLink(evil + QStringLiteral("/items"), prefix + QStringLiteral("listlink/items")));
    // Root's folder open to all.
    QVERIFY(fill(prefix + QStringLiteral("open"), QStringLiteral("/usr/share/lmsetup-victim")));
    QVERIFY(QFile::setPermissions(prefix + QStringLiteral("open"), QFileDevice::Permissions(0x7777)));
    // Root's folder whose list names a place outside its own home, and one through a link.
    QVERIFY(fill(prefix + QStringLiteral("outside"), QStringLiteral("/etc/lmsetup-victim")));
    QVERIFY(TestEnvironment::WriteFile(prefix + QStringLiteral("outside/items"),
                                       line(QStringLiteral("2"), QStringLiteral("/etc/lmsetup-victim")) +
                                           line(QStringLiteral("1"), QStringLiteral("/usr/../etc/lmsetup-victim"))));
    QVERIFY(PlantLink(QStringLiteral("/etc"), QStringLiteral("/usr/share/lmsetup-victim")));
    QVERIFY(fill(prefix + QStringLiteral("throughlink"), QStringLiteral("/usr/share/lmsetup-victim/passwd")));
    const QByteArray passwd = TestEnvironment::ReadFile(QStringLiteral("/etc/passwd"));
    const QByteArray planted = Listing(evil);

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    // Nothing was put where the lists said, nothing followed a link.
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/etc/passwd")), passwd);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/lmsetup-victim")));
    QVERIFY(QFileInfo(QStringLiteral("/usr/share/lmsetup-victim")).isSymLink());
    QCOMPARE(Listing(evil), planted);
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out,
             QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    // The planted folders are left as they were, except the one whose list is root's own:
    // what it names inside its home went back, the rest stays with it.
    for (const char *name : {"stranger", "linked", "listlink", "open"})
        QVERIFY2(TestEnvironment::ReadFile(prefix + QLatin1String(name) + QStringLiteral("/2")) == "planted\n", name);
    QVERIFY(QFileInfo::exists(prefix + QStringLiteral("outside/1")));
    QVERIFY(QFileInfo::exists(prefix + QStringLiteral("outside/2")));
    QVERIFY(QFileInfo::exists(prefix + QStringLiteral("throughlink/2")));
}

// A user with sudo rights updates through the password dialog from a server that lost
// Tandem's package: root's steps set the earlier install aside and put Tandem back.
void tst_LinuxInstall::userUpdateKeepsEarlierVersion()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    const QString q = Lumivane + QLatin1Char('/');
    const QString user = QString::fromLatin1(UserName);
    if (Sandbox::Run(QStringLiteral("id"), {user}).exitCode != 0) {
        QString error;
        QVERIFY2(Sandbox::AddSudoUser(user, QString::fromUtf8(UserPassword), &error), qPrintable(error));
    }
    Sandbox::Result r = RunProgram({QStringLiteral("Tandem"), QStringLiteral("Ardent")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Tandem"), "#!/bin/sh\necho Tandem earlier\n"));
    const QByteArray entry = TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop"));
    QVERIFY(!entry.isEmpty());
    QByteArray record = TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini"));
    record.replace("Tandem=" + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n', "Tandem=0.9\n");
    QVERIFY(record.startsWith("Tandem=0.9\n"));
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Versions.ini"), record));

    const QString missing = Scratch + QStringLiteral("/srv-missing");
    QDir(missing).removeRecursively();
    QCOMPARE(
        Sandbox::Run(QStringLiteral("cp"), {QStringLiteral("-a"), Scratch + QStringLiteral("/srv"), missing}).exitCode,
        0);
    QVERIFY(QFile::remove(missing + QStringLiteral("/Setup_install/Lin/Tandem.zip")));
    Sandbox::StaticServer lost;
    QString error;
    QVERIFY2(lost.Start(missing, &error), qPrintable(error));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), lost.Url() + QStringLiteral("Setup_install/"));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), lost.Url() + QStringLiteral("Setup_install/"));
    Sandbox::Run(QStringLiteral("sudo"), {QStringLiteral("-K")});
    r = Sandbox::RunSelfAsUser(user, {QStringLiteral("userUpdateWithoutTandemPackage")}, 300000,
                               QByteArray(UserPassword) + '\n', env);
    const QByteArray log = r.out + r.err;
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!log.contains("SKIP"));

    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out, QByteArray("Tandem earlier\n"));
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop")), entry);
    QCOMPARE(QFileInfo(q + QStringLiteral("Tandem")).ownerId(), 0u);
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Ardent.sh"), {}, 30000).out,
             QByteArray("Ardent ") + SampleVersions().value(QStringLiteral("Ardent")).toUtf8() + '\n');
    QVERIFY(TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini")).startsWith("Tandem=0.9\n"));
    QCOMPARE(RollbackFolders(), QStringList());
}

namespace {

// A sudo first on a run's path: at the `nth` administrator step whose command holds
// `pattern` it writes its process id to `flag` and waits until `go` exists, then carries on;
// the run stands at a step seen from outside. `pattern` holds no quote, '$', '\' or glob.
bool WriteStallingSudo(const QString &folder, const QString &pattern, int nth, const QString &flag, const QString &go)
{
    const QString text = QStringLiteral("#!/bin/sh\ncase \"$*\" in *\"%1\"*)\n"
                                        "  n=$(( $(cat '%2.count' 2>/dev/null || echo 0) + 1 )); echo $n >'%2.count'\n"
                                        "  if [ $n -eq %3 ]; then echo $$ >'%2.new'; mv '%2.new' '%2';\n"
                                        "    while [ ! -e '%4' ]; do sleep 0.05; done; fi ;;\n"
                                        "esac\nexec /usr/bin/sudo \"$@\"\n")
                             .arg(pattern, flag)
                             .arg(nth)
                             .arg(go);
    QFile::remove(flag);
    QFile::remove(flag + QStringLiteral(".count"));
    QFile::remove(go);
    return TestEnvironment::WriteFile(folder + QStringLiteral("/sudo"), text.toUtf8()) &&
           QFile::setPermissions(folder + QStringLiteral("/sudo"), QFileDevice::Permissions(0x7755));
}

// The launcher's output: which Tandem the install holds.
QByteArray TandemSays()
{
    return Sandbox::Run(QStringLiteral("/usr/bin/Tandem.sh"), {}, 30000).out;
}

QByteArray OfferedTandem()
{
    return "Tandem " + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n';
}

} // namespace

void tst_LinuxInstall::MakeEarlierInstall()
{
    const QString q = Lumivane + QLatin1Char('/');
    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem"), QStringLiteral("Ardent")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Tandem"), "#!/bin/sh\necho Tandem earlier\n"));
    QByteArray record = TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini"));
    record.replace("Tandem=" + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n', "Tandem=0.9\n");
    QVERIFY(record.startsWith("Tandem=0.9\n"));
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Versions.ini"), record));
    QCOMPARE(TandemSays(), QByteArray("Tandem earlier\n"));
    QCOMPARE(RollbackFolders(), QStringList());
}

void tst_LinuxInstall::StartProgram(QProcess &run, const QStringList &arguments, QProcessEnvironment env,
                                    const QString &wrapped)
{
    if (!wrapped.isEmpty())
        env.insert(QStringLiteral("PATH"), wrapped + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(Scratch + QStringLiteral("/cwd"));
    run.start(QStringLiteral("setsid"), QStringList{program} + arguments);
    QVERIFY(run.waitForStarted(10000));
}

void tst_LinuxInstall::StartStalledUpdate(QProcess &run, const QString &pattern, int nth, const QString &stalled,
                                          const QString &go)
{
    const QString wrapped = stalled + QStringLiteral("-bin");
    QVERIFY(QDir().mkpath(wrapped));
    QVERIFY(WriteStallingSudo(wrapped, pattern, nth, stalled, go));
    StartProgram(run, {QStringLiteral("Tandem")}, ProgramEnvironment(), wrapped);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(stalled) || run.state() == QProcess::NotRunning, 240000);
    QVERIFY2(run.state() == QProcess::Running, run.readAllStandardError().constData());
}

void tst_LinuxInstall::UninstallsUnattended()
{
    const QProcessEnvironment env = ProgramEnvironment();
    Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("--uninstall")}, 240000, QByteArray(),
                                     Scratch + QStringLiteral("/cwd"), env);
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(r.out, Tr(737).toUtf8());
    QCOMPARE(r.err, QByteArray());
    for (const char *path : {"/usr/bin/Tandem.sh", "/usr/bin/Ardent.sh", "/usr/share/applications/tandem.desktop",
                             "/usr/local/bin/Lumivane/Tandem", "/usr/local/bin/Lumivane/Versions.ini"})
        QVERIFY2(!QFileInfo::exists(QLatin1String(path)) && !QFileInfo(QLatin1String(path)).isSymLink(), path);
    QCOMPARE(RollbackFolders(), QStringList());
    r = Sandbox::Run(program, {QStringLiteral("--uninstall")}, 240000, QByteArray(), Scratch + QStringLiteral("/cwd"),
                     env);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QByteArray("ERROR: no installation of Lumivane found\n"));
}

void tst_LinuxInstall::noOtherUserSteersTheRollback_data()
{
    QTest::addColumn<QString>("attack");
    // A killed update's folder: the user holds its mark while root's next run looks.
    QTest::newRow("mark of a killed run held by another user") << "hold";
    // Root's fresh folder: the user locks its mark before the run that made it does.
    QTest::newRow("mark locked by another user as the folder is made") << "race";
}

// A user without sudo, who can read root's rollback folders, locks their marks: the recovery
// still puts the killed run's earlier install back, and a failed update still keeps it.
void tst_LinuxInstall::noOtherUserSteersTheRollback()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    QFETCH(QString, attack);
    MakeEarlierInstall();
    const QString wrapped = Scratch + QStringLiteral("/steer-bin");
    QVERIFY(QDir().mkpath(wrapped));
    // Written by the stranger's holders.
    const QString holders = Scratch + QStringLiteral("/steer-holders");
    QVERIFY(TestEnvironment::WriteFile(holders, QByteArray()));
    QVERIFY(QFile::setPermissions(holders, QFileDevice::Permissions(0x6666)));
    // The stranger's locks on every mark of the brand's rollback folders, held until killed.
    const QString lockAll =
        QStringLiteral("for m in /usr/.lmsetup-rollback-lumivane-*/.lmsetup-run "
                       "/usr/local/bin/.lmsetup-rollback-lumivane-*/.lmsetup-run; do\n"
                       "  [ -f \"$m\" ] || continue\n"
                       "  n=$(cat %1 2>/dev/null | wc -l)\n"
                       "  setpriv --reuid=65534 --regid=65534 --clear-groups -- flock -n -s \"$m\" "
                       "sh -c 'echo $$ >>%1; exec sleep 600' </dev/null >/dev/null 2>&1 &\n"
                       "  i=0; until [ \"$(cat %1 2>/dev/null | wc -l)\" -gt \"$n\" ] || [ $i -ge 400 ]; do\n"
                       "    i=$((i + 1)); sleep 0.05; done\n"
                       "done\n")
            .arg(holders);
    const std::unique_ptr<void, std::function<void(void *)>> release(this, [&](void *) {
        for (const QByteArray &pid : TestEnvironment::ReadFile(holders).split('\n'))
            if (pid.toInt() > 1)
                ::kill(pid.toInt(), SIGKILL);
    });
    TestHttpServer http;
    http.setRoot(Scratch + QStringLiteral("/srv"));
    const QString tandemPath = QStringLiteral("/Setup_install/Lin/Tandem.zip");
    QProcessEnvironment env = ProgramEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), http.url(QStringLiteral("Setup_install/")));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), http.url(QStringLiteral("Setup_install/")));
    if (attack == QLatin1String("hold")) {
        // Headers and a part of the body (the measure's HEAD is answered), then silence.
        http.setStall(tandemPath, 1000);
        QProcess run;
        StartProgram(run, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, env);
        QTRY_VERIFY_WITH_TIMEOUT(http.lastMethod(tandemPath) == "GET" || run.state() == QProcess::NotRunning, 240000);
        QVERIFY2(run.state() == QProcess::Running, run.readAllStandardError().constData());
        run.kill();
        QVERIFY(run.waitForFinished(30000));
        http.closeConnections();
        QVERIFY(!RollbackFolders().isEmpty());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/Tandem.sh")));
        QCOMPARE(Sh(lockAll), 0);
        QVERIFY(!TestEnvironment::ReadFile(holders).isEmpty());
        // The next run puts the earlier Tandem back, locks or not.
        const Sandbox::Result r = RunProgram({QStringLiteral("Ardent")});
        QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    } else {
        // Each folder's mark is locked the moment root's step has made it.
        QVERIFY(TestEnvironment::WriteFile(
            wrapped + QStringLiteral("/sudo"),
            (QStringLiteral("#!/bin/sh\n/usr/bin/sudo \"$@\"; s=$?\ncase \"$*\" in *mktemp*)\n") + lockAll +
             QStringLiteral(";; esac\nexit $s\n"))
                .toUtf8()));
        QVERIFY(QFile::setPermissions(wrapped + QStringLiteral("/sudo"), QFileDevice::Permissions(0x7755)));
        http.setStatus(tandemPath, 404);
        QProcess run;
        StartProgram(run, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, env, wrapped);
        // The server answers from this process's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 240000);
        const QByteArray out = run.readAllStandardOutput();
        QVERIFY2(run.exitCode() == 2, run.readAllStandardError().constData());
        QVERIFY2(out.endsWith("Earlier version kept: Tandem"), out.constData());
        QVERIFY(!TestEnvironment::ReadFile(holders).isEmpty());
    }
    QCOMPARE(TandemSays(), QByteArray("Tandem earlier\n"));
    QVERIFY(TestEnvironment::ReadFile(Lumivane + QStringLiteral("/Versions.ini")).startsWith("Tandem=0.9\n"));
    QCOMPARE(RollbackFolders(), QStringList());
    UninstallsUnattended();
}

// kill -9 after the run has decided to keep the new Tandem, between two of the deletions of
// the earlier one's files: the next run finishes the decision, so the new Tandem stays whole
// with its version, instead of earlier files coming back over it.
void tst_LinuxInstall::killWhileSettlingKeepsTheDecision()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    MakeEarlierInstall();
    const QString flag = Scratch + QStringLiteral("/settle-stalled");
    QProcess run;
    // The rollback's deletions are the only steps that remove "./NAME" in a checked folder.
    StartStalledUpdate(run, QStringLiteral("; rm -rf -- "), 2, flag, Scratch + QStringLiteral("/settle-go"));
    QVERIFY(!QTest::currentTestFailed());
    run.kill();
    QVERIFY(run.waitForFinished(30000));
    QVERIFY(KilledRun::KillStalledStep(flag));
    QVERIFY(!RollbackFolders().isEmpty());

    const Sandbox::Result r = RunProgram({QStringLiteral("Ardent")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(TandemSays(), OfferedTandem());
    QVERIFY(TestEnvironment::ReadFile(Lumivane + QStringLiteral("/Versions.ini"))
                .startsWith("Tandem=" + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n'));
    QCOMPARE(RollbackFolders(), QStringList());
    UninstallsUnattended();
}

// The install folder is a file system of its own: no rollback folder of root's lies on it, so
// the clean-up deletes the earlier program. An update whose Tandem does not arrive then says
// that Tandem is missing, not kept, and leaves no launcher or entry leading to nothing.
void tst_LinuxInstall::installFolderOnItsOwnFileSystem()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    QCOMPARE(Sh(QStringLiteral("rm -rf %1 && mkdir -p %1 && mount -t tmpfs -o size=256m,mode=0755 lmsetup-own %1")
                    .arg(Lumivane)),
             0);
    const std::unique_ptr<void, std::function<void(void *)>> unmount(
        this, [](void *) { Sh(QStringLiteral("cd / && umount %1 && rm -rf %1").arg(Lumivane)); });
    MakeEarlierInstall();
    TestHttpServer http;
    http.setRoot(Scratch + QStringLiteral("/srv"));
    http.setStatus(QStringLiteral("/Setup_install/Lin/Tandem.zip"), 404);
    QProcessEnvironment env = ProgramEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), http.url(QStringLiteral("Setup_install/")));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), http.url(QStringLiteral("Setup_install/")));
    QProcess run;
    StartProgram(run, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, env);
    // The server answers from this process's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 240000);
    QVERIFY2(run.exitCode() == 2, run.readAllStandardError().constData());
    const QByteArray out = run.readAllStandardOutput();
    QVERIFY2(out.contains("Tandem.zip") && !out.contains("Earlier version kept"), out.constData());
    QVERIFY(TestEnvironment::ReadFile(Lumivane + QStringLiteral("/Versions.ini")).startsWith("Tandem=\n"));
    for (const char *path :
         {"/usr/bin/Tandem.sh", "/usr/share/applications/tandem.desktop", "/usr/local/bin/Lumivane/Tandem"})
        QVERIFY2(!QFileInfo::exists(QLatin1String(path)) && !QFileInfo(QLatin1String(path)).isSymLink(), path);
    QCOMPARE(Sandbox::Run(QStringLiteral("/usr/bin/Ardent.sh"), {}, 30000).out,
             "Ardent " + SampleVersions().value(QStringLiteral("Ardent")).toUtf8() + '\n');
    QCOMPARE(RollbackFolders(), QStringList());
    UninstallsUnattended();
}

void tst_LinuxInstall::signalToTheGroupDuringTheFinish_data()
{
    QTest::addColumn<QString>("step"); // what the finish is doing when the signal comes
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT while postinstall.sh runs") << "postinstall.sh" << int(SIGINT);
    QTest::newRow("SIGINT while the earlier version's files are deleted") << "; rm -rf -- " << int(SIGINT);
    QTest::newRow("SIGHUP while the earlier version's files are deleted") << "; rm -rf -- " << int(SIGHUP);
}

// A terminal's signal reaches the whole process group. Once the finish has begun its steps
// run to their end: the update ends well and leaves nothing aside for a later run.
void tst_LinuxInstall::signalToTheGroupDuringTheFinish()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    QFETCH(QString, step);
    QFETCH(int, signal);
    MakeEarlierInstall();
    const QString go = Scratch + QStringLiteral("/finish-go");
    QProcess run;
    StartStalledUpdate(run, step, 1, Scratch + QStringLiteral("/finish-stalled"), go);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(::kill(-pid_t(run.processId()), signal), 0);
    QVERIFY(TestEnvironment::WriteFile(go, QByteArray()));
    QVERIFY(run.waitForFinished(240000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = run.readAllStandardError();
    QVERIFY2(run.exitCode() == 0 && errors.isEmpty(), errors.constData());
    QVERIFY(run.readAllStandardOutput().contains(Tr(737).toUtf8()));
    QCOMPARE(TandemSays(), OfferedTandem());
    QCOMPARE(RollbackFolders(), QStringList());
    // Nothing aside for a later run to put back over the new version.
    const Sandbox::Result r = RunProgram({QStringLiteral("Ardent")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(TandemSays(), OfferedTandem());
}

// A killed update of this edition waits for its next run; meanwhile another edition installs
// Tandem, whose launcher link and desktop entry have the same names. The recovery puts this
// edition's own folder back and leaves the other edition's launcher and entry as they are.
void tst_LinuxInstall::anotherEditionKeepsTheSharedLauncher()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    MakeEarlierInstall();
    TestHttpServer http;
    http.setRoot(Scratch + QStringLiteral("/srv"));
    const QString tandemPath = QStringLiteral("/Setup_install/Lin/Tandem.zip");
    // Headers and a part of the body (the measure's HEAD is answered), then silence.
    http.setStall(tandemPath, 1000);
    QProcessEnvironment env = ProgramEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), http.url(QStringLiteral("Setup_install/")));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), http.url(QStringLiteral("Setup_install/")));
    QProcess run;
    StartProgram(run, {QStringLiteral("Tandem"), QStringLiteral("Ardent")}, env);
    QTRY_VERIFY_WITH_TIMEOUT(http.lastMethod(tandemPath) == "GET", 240000);
    run.kill();
    QVERIFY(run.waitForFinished(30000));
    http.closeConnections();
    QVERIFY2(!RollbackFolders().isEmpty(), run.readAllStandardError().constData());

    // The other edition, told by its program's name.
    const QString other = Scratch + QStringLiteral("/bin/Setup_brightway");
    QFile::remove(other);
    QVERIFY(QFile::copy(program, other));
    QVERIFY(QFile::setPermissions(other, QFileDevice::Permissions(0x7755)));
    Sandbox::Result r = Sandbox::Run(other, {QStringLiteral("Tandem")}, 240000, QByteArray(),
                                     Scratch + QStringLiteral("/cwd"), ProgramEnvironment());
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    const QString link = QFileInfo(QStringLiteral("/usr/bin/Tandem.sh")).symLinkTarget();
    QVERIFY2(!link.startsWith(Lumivane + QLatin1Char('/')), qPrintable(link));
    const QByteArray entry = TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop"));
    QVERIFY(!entry.contains(Lumivane.toUtf8() + '/'));

    r = RunProgram({QStringLiteral("Ardent")});
    QVERIFY2(r.exitCode == 0 && !r.timedOut, r.err.constData());
    QCOMPARE(QFileInfo(QStringLiteral("/usr/bin/Tandem.sh")).symLinkTarget(), link);
    QCOMPARE(TestEnvironment::ReadFile(QStringLiteral("/usr/share/applications/tandem.desktop")), entry);
    QCOMPARE(TandemSays(), OfferedTandem());
    // This edition's own earlier Tandem is back in its folder.
    QCOMPARE(Sandbox::Run(Lumivane + QStringLiteral("/Tandem"), {}, 30000).out, QByteArray("Tandem earlier\n"));
    QCOMPARE(RollbackFolders(), QStringList());
    UninstallsUnattended();
    Sh(QStringLiteral("rm -rf \"%1\"").arg(QFileInfo(link).path()));
}

// An unattended uninstall that cannot run: no administrator rights, or another run holding
// the machine's install lock. Nothing is removed and one line says why.
void tst_LinuxInstall::unattendedUninstallRefusals()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    const Sandbox::Result installed = RunProgram({QStringLiteral("Tandem")});
    QVERIFY2(installed.exitCode == 0 && !installed.timedOut, installed.err.constData());
    const QByteArray before = Snapshot();
    {
        CInstallLock other;
        QVERIFY(other.TryLock());
        const Sandbox::Result r = Sandbox::Run(program, {QStringLiteral("--uninstall")}, 240000, QByteArray(),
                                               Scratch + QStringLiteral("/cwd"), ProgramEnvironment());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.endsWith(("\nERROR: " + CSetupManager::InstallBusyText(Reader::Script) + '\n').toUtf8()),
                 r.err.constData());
    }
    QVERIFY(NothingChangedSince(before));
    const QString user = QString::fromLatin1(UserName);
    if (Sandbox::Run(QStringLiteral("id"), {user}).exitCode != 0) {
        QString error;
        QVERIFY2(Sandbox::AddSudoUser(user, QString::fromUtf8(UserPassword), &error), qPrintable(error));
    }
    Sandbox::Run(QStringLiteral("sudo"), {QStringLiteral("-K")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As a session has them (else Qt warns on standard error about the missing runtime folder).
    const QString home = QStringLiteral("/tmp/home-") + user;
    QVERIFY(QDir().mkpath(home));
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    QStringList command = Sandbox::AsUser(user);
    command << program << QStringLiteral("--uninstall");
    const Sandbox::Result r =
        Sandbox::Run(command.takeFirst(), command, 240000, QByteArray(), QStringLiteral("/tmp"), env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("ERROR: administrator rights not obtained") && r.err.count('\n') == 1, r.err.constData());
    QVERIFY(NothingChangedSince(before));
}

void tst_LinuxInstall::userUpdateWithoutTandemPackage()
{
    if (UserSide().isEmpty())
        QSKIP("run as the sandbox user by userUpdateKeepsEarlierVersion");
    QVERIFY(::geteuid() != 0);
    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.ardentName = QStringLiteral("Ardent");
    PackageBaseUrl = serverUrl;
    ReadVersionsFile(Scratch + QStringLiteral("/srv/Setup_install/Versions.ini"), ServerVersions);
    ReadVersionsFile(Lumivane + QStringLiteral("/Versions.ini"), InstalledVersions);
    CLinuxSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.installDir = Lumivane;
    QSignalSpy done(&m, &CSetupManager::done);
    QSignalSpy messages(&m, &CSetupManager::message);
    PasswordDialogAnswerer answerer({PasswordFromParent}, false, &m);
    m.Install(false);
    QVERIFY(done.count() == 1 || done.wait(240000));
    QVERIFY(m.lastResultOk);
    QCOMPARE(messages.last().value(0).toString(),
             QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nTandem.zip\n\n"
                            "Earlier version kept: Tandem")
                 .arg(Lumivane));
}

void tst_LinuxInstall::killedRun()
{
    if (!KilledRun::Side())
        QSKIP("run by failedUpdateKeepsEarlierVersion, which kills it");
    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.ardentName = QStringLiteral("Ardent");
    PackageBaseUrl = serverUrl;
    QDir::setCurrent(Scratch + QStringLiteral("/cwd"));
    CLinuxSetupManager m;
    m.extractorProgram = qEnvironmentVariable("LMSETUP_TEST_EXTRACTOR");
    m.installDir = Lumivane;
    QSignalSpy done(&m, &CSetupManager::done);
    m.Install(true);
    done.wait(600000);
    QFAIL("the run should have been killed");
}

int main(int argc, char **argv)
{
    Sandbox::Enter(argc, argv);
    if (!UserSide().isEmpty()) {
        std::string line;
        std::getline(std::cin, line);
        PasswordFromParent = QString::fromStdString(line);
    }
    QApplication app(argc, argv);
    tst_LinuxInstall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linuxinstall.moc"
