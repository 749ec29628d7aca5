#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"
#include "i18n/Language.h"
#include "installer/unix/InstallLock.h"
#include "installer/unix/macos/MacSetupManager.h"

#include "SampleServer.h"
#include "support/FailedUpdate.h"
#include "support/KilledRun.h"
#include "support/Sandbox.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// Real macOS installs on Linux, in the sandbox: a home folder with Documents and Desktop, the
// sample server's Mac/ packages over loopback, and an osascript on the search path that
// records the script it is given instead of asking the Finder.
namespace {

const QString Scratch = QStringLiteral("/tmp/lmsetup-mac");
const QString Home = QStringLiteral("/home/Lumi Mac");
const QString Documents = Home + QStringLiteral("/Documents");
const QString Lumivane = Documents + QStringLiteral("/Lumivane");
const char UserName[] = "lmmacuser";

// Not empty in the process that runs as the ordinary user. The slots meant for root skip
// themselves on it, and userInstallAndRemoval skips itself without it.
QString UserSide()
{
    return qEnvironmentVariable("LMSETUP_TEST_USER_SIDE");
}

// The names start with a dot, so without QDir::Hidden the list would be empty and the checks for
// leftover folders would pass for nothing.
QStringList RollbackFolders()
{
    return QDir(Documents).entryList({QStringLiteral(".lmsetup-rollback-*")}, QDir::Dirs | QDir::Hidden);
}

// Where the osascript stand-in puts the scripts it receives.
QString RecordedDir()
{
    return QDir::homePath() + QStringLiteral("/.osascript");
}

struct stat StatOf(const QString &path)
{
    // Zeroed first, so a path that can't be read gives mode 0 rather than chance values. lstat
    // describes a link itself, not what it points to.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

mode_t ModeOf(const QString &path)
{
    // Keeps the permission bits together with set-user, set-group and sticky, and drops the file
    // type. A sticky folder open to everyone is 041777 in st_mode and 01777 here.
    return StatOf(path).st_mode & 07777;
}

// The scripts osascript received, in order.
QStringList RecordedScripts()
{
    QStringList scripts;
    QDir dir(RecordedDir());
    QStringList names = dir.entryList(QDir::Files);
    // The files are named by number, and as text 10 would sort before 2. Comparing the numbers
    // keeps the order in which the scripts arrived.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (const QString &name : names)
        scripts << QString::fromUtf8(TestEnvironment::ReadFile(dir.filePath(name)));
    return scripts;
}

QString AliasScript(const QString &target, const QString &name)
{
    return QStringLiteral("tell application \"Finder\"\n    set targetFile to POSIX file \"%1\"\n"
                          "    set desktopFolder to path to desktop\n"
                          "    make new alias file to targetFile at desktopFolder with properties {name:\"%2\"}\n"
                          "end tell\n")
        .arg(target, name);
}

// The value of an AppleScript string literal that follows `before` in `script`.
QString AppleScriptValue(const QString &script, const QString &before)
{
    int at = script.indexOf(before);
    // The error comes back as text, so the comparison in the caller fails and shows what was
    // looked for.
    if (at < 0 || script.mid(at + before.size(), 1) != QLatin1String("\""))
        return QStringLiteral("<no string after %1>").arg(before);
    QString value;
    // Starts behind the opening quote and stops at the first quote that has no backslash before
    // it.
    for (at += before.size() + 1; at < script.size() && script[at] != QLatin1Char('"'); ++at) {
        // Undoes the escaping: a backslash with n or r becomes that line break, and before any
        // other character it just falls away. The six characters a \" b \n (written without the
        // spaces) thus give a, a quote, b and a line feed.
        if (script[at] == QLatin1Char('\\') && at + 1 < script.size()) {
            const QChar next = script[++at];
            value += next == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                     : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                                                : next;
        } else {
            value += script[at];
        }
    }
    return value;
}

// What Python's plistlib reads from a property list.
QJsonObject ParsedPlist(const QString &path)
{
    const Sandbox::Result r = Sandbox::Run(
        QStringLiteral("python3"), {QStringLiteral("-c"),
                                    QStringLiteral("import json, plistlib, sys\nwith open(sys.argv[1], 'rb') as f:\n"
                                                   "    sys.stdout.write(json.dumps(plistlib.load(f)))\n"),
                                    path});
    // If python3 fails or the file is not a property list, the result is an empty object, and the
    // caller's comparison with a real value then fails.
    return QJsonDocument::fromJson(r.out).object();
}

void Choose(const QString &tandem, const QString &ardent2, const QString &aerolink = QString())
{
    // The global record is replaced as a whole, so no choice from an earlier slot stays. An empty
    // name leaves that application out, and RigKit is chosen every time.
    SetupChoices = SetupChoicesRecord();
    SetupChoices.tandemName = tandem;
    SetupChoices.ardent2Name = ardent2;
    SetupChoices.aerolinkName = aerolink;
    SetupChoices.rigkitName = QStringLiteral("RigKit");
}

} // namespace

class tst_MacInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unattendedInstallOfTwoApplications();
    void secondRunUpdatesInPlace();
    void uninstallRemovesWhatInstallMade();
    void unattendedUninstallTakesTheRecord();
    void oddNamesRunNothing();
    void installAsUserWithoutAdministratorRights();
    void failedUpdateKeepsEarlierVersion_data();
    void failedUpdateKeepsEarlierVersion();

    // Run by installAsUserWithoutAdministratorRights as the sandbox user.
    void userInstallAndRemoval();
    // Run by failedUpdateKeepsEarlierVersion in a process of its own, which it kills.
    void killedRun();

private:
    // Runs an unattended install into `dir`; false when it did not end well.
    bool InstallInto(const QString &dir, CMacSetupManager &m);

    QString serverUrl;
    // Lives as long as the test object, so the packages stay available to each slot and to the
    // user's process, which gets the address through its environment.
    Sandbox::StaticServer server;
};

void tst_MacInstall::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    SetBrand(1, 0);
    DeriveBrandStrings();
    // Without the sandbox nothing is created or changed, neither the scratch folder nor HOME.
    if (!Sandbox::Missing().isEmpty())
        return;
    // A second process of this program arrives here too. It has to leave before the lines below,
    // which would delete the server's tree while the first process is still serving from it. The
    // address comes from the environment because the server belongs to that other process.
    if (!UserSide().isEmpty() || KilledRun::Side()) {
        serverUrl = qEnvironmentVariable("LMSETUP_SERVER_URL");
        // The run to be killed works in the home folder it inherited, which is already complete,
        // so it needs just the versions.
        if (KilledRun::Side()) {
            ReadVersionsFile(Scratch + QStringLiteral("/srv/Setup_install/Versions.ini"), ServerVersions);
            return;
        }
        ReadVersionsFile(Scratch + QStringLiteral("/srv/Setup_install/Versions.ini"), ServerVersions);
        // The ordinary user has a home folder of their own, which starts without the two folders
        // that a Mac user would have.
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents")));
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop")));
        QDir::setCurrent(QDir::homePath());
        return;
    }

    QDir(Scratch).removeRecursively();
    QVERIFY(QDir().mkpath(Scratch + QStringLiteral("/bin")));
    // The user's home, where Documents is found.
    QVERIFY(QDir().mkpath(Documents));
    QVERIFY(QDir().mkpath(Home + QStringLiteral("/Desktop")));
    // HOME must be set before the manager is asked for Documents. XDG_CONFIG_HOME is cleared so
    // that no inherited setting points elsewhere, and the comparison stops the run before an
    // install could go to a real folder.
    qputenv("HOME", QFile::encodeName(Home));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(CMacSetupManager::DocumentsDir(), Documents);

    const QString osascript = Scratch + QStringLiteral("/bin/osascript");
    // Each script goes to the next numbered file in the user's home.
    QVERIFY(TestEnvironment::WriteFile(osascript, "#!/bin/sh\nd=\"$HOME/.osascript\"\nmkdir -p \"$d\"\n"
                                                  "n=$(ls \"$d\" | wc -l)\ncat >\"$d/$((n + 1))\"\n"));
    // Qt writes permissions as hexadecimal digits for owner, current user, group and others, so
    // 0x7755 corresponds to mode 0755.
    QVERIFY(QFile::setPermissions(osascript, QFileDevice::Permissions(0x7755)));
    qputenv("PATH", QFile::encodeName(Scratch + QStringLiteral("/bin:")) + qgetenv("PATH"));

    QString error;
    QVERIFY2(WriteSampleServer(Scratch + QStringLiteral("/srv"), SampleServerOptions(), &error), qPrintable(error));
    QVERIFY2(server.Start(Scratch + QStringLiteral("/srv"), &error), qPrintable(error));
    serverUrl = server.Url() + QStringLiteral("Setup_install/");
    // As the start-up fetch leaves it.
    ReadVersionsFile(Scratch + QStringLiteral("/srv/Setup_install/Versions.ini"), ServerVersions);
    QDir::setCurrent(Scratch);
}

bool tst_MacInstall::InstallInto(const QString &dir, CMacSetupManager &m)
{
    // Old recordings go first, so RecordedScripts() afterwards holds the scripts of this run
    // alone.
    QDir(RecordedDir()).removeRecursively();
    PackageBaseUrl = serverUrl;
    m.installDir = dir;
    // The spy is connected before the install starts, since the signal may come while Install() is
    // still running. In that case waiting for another would use up the four minutes and then fail,
    // so the count is looked at first.
    QSignalSpy done(&m, &CSetupManager::done);
    m.Install(true);
    if (done.count() == 0 && !done.wait(240000))
        return false;
    if (!m.missingFiles().isEmpty())
        qWarning() << "missing:" << m.missingFiles();
    // A run can count as successful and still list missing files, as the reports in
    // failedUpdateKeepsEarlierVersion show. A good install therefore needs both conditions, and
    // exactly one done signal.
    return done.count() == 1 && m.lastResultOk && m.missingFiles().isEmpty();
}

// The base case, which also leaves its install in place for the next two slots.
void tst_MacInstall::unattendedInstallOfTwoApplications()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
    CMacSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    // The folder is compared before the install, so this is the manager's own default and not
    // something InstallInto put there.
    QCOMPARE(m.installDir, Lumivane);
    QVERIFY(InstallInto(m.installDir, m));

    const QString q = Lumivane + QLatin1Char('/');
    const QString brand = Scratch + QStringLiteral("/srv/Setup_install/OEM/lumivane/");
    const QByteArray cfg = TestEnvironment::ReadFile(brand + QStringLiteral("lumivane.cfg"));
    QVERIFY(!cfg.isEmpty());

    // Each bundle completed: its Info.plist, the brand file beside the executable, the icon.
    const QList<QPair<const char *, QString>> apps{{"Tandem", QStringLiteral("Tandem")},
                                                   {"Ardent2", QStringLiteral("Ardent 2")}};
    for (const auto &app : apps) {
        const QString title = QLatin1String(app.first);
        const QString contents = q + title + QStringLiteral(".app/Contents/");
        // The result is used without comparing it to the end of the table, so the titles in the
        // list above must exist in MacApps.
        const AppRow &row = *std::find_if(MacApps.begin(), MacApps.end(),
                                          [&](const AppRow &a) { return title == QLatin1String(a.title); });
        QCOMPARE(TestEnvironment::ReadFile(contents + QStringLiteral("Info.plist")),
                 InfoPlistText(row, app.second, QStringLiteral("lumivane")).toUtf8());
        const QJsonObject plist = ParsedPlist(contents + QStringLiteral("Info.plist"));
        QCOMPARE(plist.value(QStringLiteral("CFBundleName")).toString(), app.second);
        // The path is built from the name in the Info.plist, which shows that the file it names is
        // really there and can be run.
        const QString executable = contents + QStringLiteral("MacOS/") + plist.value("CFBundleExecutable").toString();
        QCOMPARE(ModeOf(executable), mode_t(0755));
        QCOMPARE(TestEnvironment::ReadFile(contents + QStringLiteral("MacOS/lumivane.cfg")), cfg);
        const QString icon = title + QStringLiteral(".icns");
        QCOMPARE(TestEnvironment::ReadFile(contents + QStringLiteral("Resources/") + icon),
                 TestEnvironment::ReadFile(brand + icon));
    }
    // The installed program prints its name and version, so this shows that the archive was
    // unpacked whole and kept its execute permission.
    const Sandbox::Result tandem = Sandbox::Run(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem"), {});
    QCOMPARE(tandem.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    // RigKit's bundle is left as its package made it.
    QVERIFY(QFileInfo(q + QStringLiteral("RigKit.app/Contents/MacOS/RigKit")).isFile());
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("RigKit.app/Contents/Info.plist")));
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("RigKit.app/Contents/MacOS/lumivane.cfg")));
    // Ardent was not chosen. Its name is the beginning of Ardent 2's, so this also shows that the
    // two are kept apart.
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("Ardent.app")));

    // The setup program under its brand name, the firmware list, the record, the common files.
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("Setup.app")));
    QVERIFY(QFileInfo(q + QStringLiteral("setup_win_lumivane.app/Contents/MacOS/Setup")).isFile());
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Firmwares.ini")),
             TestEnvironment::ReadFile(Scratch + QStringLiteral("/srv/Setup_install/Firmwares.ini")));
    // The line for Ardent is present but empty, since it was not installed, and the order of the
    // lines is fixed.
    const QMap<QString, QString> offered = SampleVersions();
    QVERIFY(TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini"))
                .startsWith("Tandem=" + offered.value(QStringLiteral("Tandem")).toUtf8() +
                            "\nArdent=\nArdent2=" + offered.value(QStringLiteral("Ardent2")).toUtf8() + "\n"));
    for (const char *path : {"Fixtures.aeb", "System/Shapes.dat", "Tools/fixture-check", "libLumivaneCore.dylib",
                             "Manuals/Tandem.html", "Profiles/Generic/RGB.lmp"})
        QVERIFY2(QFileInfo(q + QLatin1String(path)).isFile(), path);
    // The record is the folder alone, without a line break at the end.
    QCOMPARE(TestEnvironment::ReadFile(Documents + QStringLiteral("/Lumivane.log")), "Path=" + Lumivane.toUtf8());
    QVERIFY(!QFileInfo::exists(m.tempDir));

    // Permissions: data open to everyone, folders sticky; programs, libraries and bundles
    // writable by their owner only; everything in the group staff.
    QCOMPARE(ModeOf(Lumivane), mode_t(01777));
    QCOMPARE(ModeOf(q + QStringLiteral("Fixtures.aeb")), mode_t(0666));
    QCOMPARE(ModeOf(q + QStringLiteral("Firmwares.ini")), mode_t(0666));
    QCOMPARE(ModeOf(q + QStringLiteral("System")), mode_t(01777));
    // Programs and libraries are opened with the rest and then narrowed. The program is found by
    // its execute bits and goes 0755, 0777, 0755; the library has none, is found by its ending and
    // goes 0644, 0666, 0644.
    QCOMPARE(ModeOf(q + QStringLiteral("Tools/fixture-check")), mode_t(0755));
    QCOMPARE(ModeOf(q + QStringLiteral("libLumivaneCore.dylib")), mode_t(0644));
    // Folders inside a bundle were made sticky and then lost writing for group and others, so
    // 01777 becomes 01755.
    for (const char *path : {"Tandem.app", "Tandem.app/Contents", "Tandem.app/Contents/MacOS",
                             "setup_win_lumivane.app/Contents/MacOS", "RigKit.app/Contents/Resources"})
        QCOMPARE(ModeOf(q + QLatin1String(path)), mode_t(01755));
    for (const char *path : {"Tandem.app/Contents/Info.plist", "Tandem.app/Contents/MacOS/lumivane.cfg",
                             "Ardent2.app/Contents/Resources/Ardent2.icns"})
        QCOMPARE(ModeOf(q + QLatin1String(path)), mode_t(0644));
    const struct group *staff = ::getgrnam("staff");
    // getgrnam gives null when the group does not exist, so this comes before the group is read.
    QVERIFY(staff);
    // The empty path stands for the install folder itself, whose group is set by a command of its
    // own.
    for (const char *path : {"", "Fixtures.aeb", "Tandem.app/Contents/MacOS/Tandem", "Manuals"})
        QCOMPARE(StatOf(q + QLatin1String(path)).st_gid, staff->gr_gid);

    // The bundle's framework as packed: its current version named by a link, its library and
    // resources reached through links.
    const QString framework = q + QStringLiteral("Tandem.app/Contents/Frameworks/QtCore.framework/");
    QCOMPARE(TestEnvironment::LinkText(framework + QStringLiteral("Versions/Current")), QByteArray("5"));
    QCOMPARE(TestEnvironment::LinkText(framework + QStringLiteral("QtCore")), QByteArray("Versions/Current/QtCore"));
    // Following the links goes from QtCore through Versions/Current to Versions/5. If unpacking
    // had turned a link into a copy, the two resolved paths would differ even with equal contents.
    QCOMPARE(QFileInfo(framework + QStringLiteral("QtCore")).canonicalFilePath(),
             QFileInfo(framework + QStringLiteral("Versions/5/QtCore")).canonicalFilePath());
    QCOMPARE(TestEnvironment::ReadFile(framework + QStringLiteral("QtCore")),
             QByteArray("Stand-in for the QtCore framework library.\n"));
    QVERIFY(QFileInfo(framework + QStringLiteral("Resources/Info.plist")).isFile());

    // One alias per application, made by the Finder from the recorded script.
    QCOMPARE(RecordedScripts(),
             QStringList({AliasScript(q + QStringLiteral("Tandem.app"), QStringLiteral("Tandem")),
                          AliasScript(q + QStringLiteral("Ardent2.app"), QStringLiteral("Ardent 2"))}));
}

// Repeats the install in the folder that unattendedInstallOfTwoApplications filled.
void tst_MacInstall::secondRunUpdatesInPlace()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString q = Lumivane + QLatin1Char('/');
    // Stops here if the earlier install is missing, since the checks below would then describe a
    // first install and not an update.
    QVERIFY(QFileInfo::exists(q + QStringLiteral("setup_win_lumivane.app")));
    // A file of the user's own, and a program that an update must replace.
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("notes.md"), "mine\n"));
    // Mode 0600 differs from the 0666 that installed data files get, so a permission command that
    // reached this file would show.
    QVERIFY(QFile::setPermissions(q + QStringLiteral("notes.md"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The group is read beforehand because it depends on who runs the check; what counts is that
    // it stays the same.
    const gid_t notesGroup = StatOf(q + QStringLiteral("notes.md")).st_gid;
    // The replaced program prints a different line, so the output after the update tells which of
    // the two is in place.
    QVERIFY(
        TestEnvironment::WriteFile(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem"), "#!/bin/sh\necho old\n"));

    Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
    CMacSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    m.LoadInstallPath();
    // A new manager has to find the earlier folder from what the first install recorded.
    QCOMPARE(m.previousDir, Lumivane);
    QVERIFY(InstallInto(Lumivane, m));

    const Sandbox::Result tandem = Sandbox::Run(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem"), {});
    QCOMPARE(tandem.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    // The new setup program replaced the old one rather than landing inside it.
    QVERIFY(QFileInfo(q + QStringLiteral("setup_win_lumivane.app/Contents/MacOS/Setup")).isFile());
    // Moving a folder onto an existing one puts it inside. Without removing the old setup program
    // first, the new one would end up at this path.
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("setup_win_lumivane.app/Setup.app")));
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("Setup.app")));
    // What the install did not put there keeps its permissions.
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("notes.md")), QByteArray("mine\n"));
    QCOMPARE(ModeOf(q + QStringLiteral("notes.md")), mode_t(0600));
    QCOMPARE(StatOf(q + QStringLiteral("notes.md")).st_gid, notesGroup);
    // One script for each of the two applications, even though their aliases were already
    // requested by the first install.
    QCOMPARE(RecordedScripts().size(), 2);
}

// Removes the install that the two slots above made and updated.
void tst_MacInstall::uninstallRemovesWhatInstallMade()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    Choose(QString(), QString());
    // Both flags are off when the removal starts, yet the bundles and the Manuals folder must go.
    // The removal can't depend on flags left over from the choices.
    SetupChoices.anyApp = false;
    SetupChoices.withManuals = false;
    CMacSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    // A wrong folder is set on purpose; the comparison after the removal shows that the recorded
    // one took its place.
    m.installDir = QStringLiteral("/somewhere/else");
    m.LoadInstallPath();
    QSignalSpy done(&m, &CSetupManager::done);
    QSignalSpy messages(&m, &CSetupManager::message);
    // The removal names the applications the wizard offers.
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.ardent2Name = QStringLiteral("Ardent 2");
    m.Uninstall();
    // The removal ends before Uninstall() returns, so the signal is counted without waiting.
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.last()[0].toString(), Tr(737));
    QCOMPARE(m.installDir, Lumivane);

    const QString q = Lumivane + QLatin1Char('/');
    for (const char *path : {"Tandem.app", "Ardent2.app", "RigKit.app", "System", "Tools", "Manuals", "Fixtures.aeb",
                             "Effects.eff", "Readme.txt", "Firmwares.ini", "Versions.ini", "lumivane.cfg",
                             "libLumivaneCore.dylib", "libLumivaneDmx.dylib"})
        QVERIFY2(!QFileInfo::exists(q + QLatin1String(path)), path);
    // What the removal leaves, as it always has: the folder, the setup program, profiles,
    // firmwares and the icon copies; and the user's own file.
    QVERIFY(QFileInfo::exists(q + QStringLiteral("setup_win_lumivane.app")));
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("notes.md")), QByteArray("mine\n"));
    // The temporary folder of the removal is cleared here, so that it does not stay behind for
    // later runs.
    QDir(m.tempDir).removeRecursively();
}

// --uninstall has no brand settings to name the applications: it removes those the install's
// Versions.ini lists, and once they are gone it finds nothing to remove.
void tst_MacInstall::unattendedUninstallTakesTheRecord()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString q = Lumivane + QLatin1Char('/');
    {
        Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
        CMacSetupManager m;
        m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
        QVERIFY(InstallInto(Lumivane, m));
        QDir(m.tempDir).removeRecursively();
    }
    QVERIFY(QFileInfo(q + QStringLiteral("Tandem.app")).isDir());
    for (bool installed : {true, false}) {
        // The wizard's brand names are unknown without the server.
        SetupChoices = SetupChoicesRecord();
        CMacSetupManager m;
        m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
        m.installDir = QStringLiteral("/somewhere/else");
        m.LoadInstallPath();
        QSignalSpy done(&m, &CSetupManager::done);
        m.UninstallUnattended();
        QCOMPARE(done.count(), 1);
        QCOMPARE(m.lastResultOk, installed);
        QCOMPARE(m.ErrorLine(), installed ? QString() : QStringLiteral("ERROR: no installation of Lumivane found"));
        QDir(m.tempDir).removeRecursively();
    }
    for (const char *path : {"Tandem.app", "Ardent2.app", "Versions.ini", "lumivane.cfg"})
        QVERIFY2(!QFileInfo::exists(q + QLatin1String(path)), path);
}

// Display names and a folder holding quotes, "$(...)", backquotes and a line that would end
// the here-document: every script runs, and none of it runs anything else.
void tst_MacInstall::oddNamesRunNothing()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    // A folder of its own as the working folder: a command with a plain file name, such as touch
    // p1, would leave its file here and nowhere else.
    const QString trap = Scratch + QStringLiteral("/trap");
    QVERIFY(QDir().mkpath(trap));
    // This file's time marks the start. The search at the end looks for files newer than it.
    QVERIFY(TestEnvironment::WriteFile(trap + QStringLiteral("/start"), "x"));
    QDir::setCurrent(trap);
    // Only what a breakout would create in the working folder: a folder name holds no '/'.
    const QString dir = Documents + QStringLiteral("/Lumi \"odd\" $(touch p1) `touch p2`;touch p3 'x' \\");
    // The values carry numbered file names, p1 to p3 in the folder and p4 to p7 in the display
    // names, so a stray file tells which value was run.
    const QString tandem =
        QStringLiteral("Tan \"dem\" $(touch ") + trap + QStringLiteral("/p4) `touch p5` 'x' \\ & <b>");
    const QString ardent2 = QStringLiteral("A2\nEND_SCRIPT\ntouch ") + trap + QStringLiteral("/p6\n");
    const QString aerolink = QStringLiteral("\" & (do shell script \"touch ") + trap + QStringLiteral("/p7\") & \"");
    Choose(tandem, ardent2, aerolink);

    CMacSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    QVERIFY(InstallInto(dir, m));

    const QString q = dir + QLatin1Char('/');
    const QList<QPair<QString, QString>> apps{{QStringLiteral("Tandem.app"), tandem},
                                              {QStringLiteral("Ardent2.app"), ardent2},
                                              {QStringLiteral("AeroLink.app"), aerolink}};
    const QStringList scripts = RecordedScripts();
    // Compared before the loop, which takes scripts[i] and apps[i] as a pair and relies on both
    // having the same length and order.
    QCOMPARE(scripts.size(), apps.size());
    for (int i = 0; i < apps.size(); ++i) {
        const QString bundle = q + apps[i].first;
        QCOMPARE(ParsedPlist(bundle + QStringLiteral("/Contents/Info.plist"))
                     .value(QStringLiteral("CFBundleName"))
                     .toString(),
                 apps[i].second);
        QVERIFY(QFileInfo::exists(bundle + QStringLiteral("/Contents/MacOS/lumivane.cfg")));
        // The Finder would be given the bundle's path and the name exactly.
        QCOMPARE(AppleScriptValue(scripts[i], QStringLiteral("POSIX file ")), bundle);
        // The name is decoded from the recorded script and must equal the original, line breaks
        // and quotes included. This shows that it stayed one string.
        QCOMPARE(AppleScriptValue(scripts[i], QStringLiteral("{name:")), apps[i].second);
        // Ardent 2's name holds the line that ends a here-document. Had it done so, this script
        // would have been cut short and would lack its own last line.
        QVERIFY(scripts[i].endsWith(QStringLiteral("\nend tell\n")));
    }
    QVERIFY(QFileInfo(q + QStringLiteral("setup_win_lumivane.app")).isDir());
    QCOMPARE(ModeOf(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem")), mode_t(0755));

    // The removal with the same values.
    SetupChoices.rigkitName = QStringLiteral("RigKit");
    // The names and folder now go into the clean-up script, so the same values are tested there.
    m.Uninstall();
    for (const QPair<QString, QString> &app : apps)
        QVERIFY(!QFileInfo::exists(q + app.first));
    QVERIFY(!QFileInfo::exists(q + QStringLiteral("System")));
    QDir(m.tempDir).removeRecursively();

    // Nothing named like what the values would have created, anywhere a script could reach.
    const QString find =
        QStringLiteral("{ find / -maxdepth 1 -newer \"%1/start\"; find /tmp /usr /etc /var /opt /home /root "
                       "-xdev -newer \"%1/start\"; } 2>/dev/null | grep -E '/(p[1-7])$'")
            .arg(trap);
    // The output is judged and not the exit code, because grep ends with 1 when it finds nothing,
    // which is the good case here.
    const QByteArray stray = Sandbox::Run(QStringLiteral("sh"), {QStringLiteral("-c"), find}, 120000).out;
    QVERIFY2(stray.isEmpty(), stray.constData());
    QDir::setCurrent(Scratch);
}

// On a Mac the installer runs as the user, who owns Documents: a user whose sudo wants a
// password the installer never gives installs and removes completely.
void tst_MacInstall::installAsUserWithoutAdministratorRights()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty())
        QSKIP("root side");
    const QString user = QString::fromLatin1(UserName);
    QString error;
    // The account has sudo but needs a password, so an install that tried to use it could not go
    // on. The user's own process confirms this before it installs.
    QVERIFY2(Sandbox::AddSudoUser(user, QStringLiteral("never given"), &error), qPrintable(error));
    // Every Mac user is in the group staff.
    QCOMPARE(Sandbox::Run(QStringLiteral("usermod"), {QStringLiteral("-aG"), QStringLiteral("staff"), user}).exitCode,
             0);

    // The server runs in this process, so its address is handed over. USER is set as well because
    // the clean-up script builds the Desktop path from it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("USER"), user);
    // Starts this same program as the other user with one slot to run, and allows it five minutes.
    const Sandbox::Result r =
        Sandbox::RunSelfAsUser(user, {QStringLiteral("userInstallAndRemoval")}, 300000, QByteArray(), env);
    const QByteArray log = r.out + r.err;
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 0);
    // A skipped slot also ends with exit code 0. Looking for the skip and for the pass line makes
    // sure that the work was really done.
    QVERIFY(!log.contains("SKIP"));
    QVERIFY(log.contains("PASS   : tst_MacInstall::userInstallAndRemoval()"));
}

void tst_MacInstall::userInstallAndRemoval()
{
    if (UserSide().isEmpty())
        QSKIP("run as the sandbox user by installAsUserWithoutAdministratorRights");
    // Guards the meaning of the slot: as root, the checks of ownership and rights would prove
    // nothing.
    QVERIFY(::geteuid() != 0);
    // sudo would want the password.
    QVERIFY(Sandbox::Run(QStringLiteral("sudo"), {QStringLiteral("-n"), QStringLiteral("true")}).exitCode != 0);

    // The display name differs from the bundle's title, so the alias must carry Lumivane Tandem
    // while its target remains Tandem.app.
    Choose(QStringLiteral("Lumivane Tandem"), QString());
    CMacSetupManager m;
    m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    const QString dir = QDir::homePath() + QStringLiteral("/Documents/Lumivane");
    QCOMPARE(m.installDir, dir);
    QVERIFY(InstallInto(dir, m));

    const QString q = dir + QLatin1Char('/');
    for (const char *path :
         {"Tandem.app/Contents/MacOS/Tandem", "Tandem.app/Contents/Info.plist",
          "Tandem.app/Contents/MacOS/lumivane.cfg", "Tandem.app/Contents/Resources/Tandem.icns",
          "setup_win_lumivane.app/Contents/MacOS/Setup", "Firmwares.ini", "Versions.ini", "Fixtures.aeb"}) {
        QVERIFY2(QFileInfo(q + QLatin1String(path)).isFile(), path);
        // Files owned by the user show that no step ran under another account.
        QVERIFY2(StatOf(q + QLatin1String(path)).st_uid == ::geteuid(), path);
    }
    QCOMPARE(ModeOf(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem")), mode_t(0755));
    QCOMPARE(ModeOf(q + QStringLiteral("Fixtures.aeb")), mode_t(0666));
    // An owner may give a file to a group just when belonging to it, which is why the account was
    // added to staff beforehand.
    QCOMPARE(StatOf(q + QStringLiteral("Fixtures.aeb")).st_gid, ::getgrnam("staff")->gr_gid);
    QCOMPARE(TestEnvironment::ReadFile(QDir::homePath() + QStringLiteral("/Documents/Lumivane.log")),
             "Path=" + dir.toUtf8());
    QCOMPARE(RecordedScripts(),
             QStringList{AliasScript(q + QStringLiteral("Tandem.app"), QStringLiteral("Lumivane Tandem"))});
    QVERIFY(!QFileInfo::exists(m.tempDir));

    // A second manager stands for a later start of the program: it knows nothing of the first and
    // must find the folder from the record.
    CMacSetupManager removal;
    removal.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    removal.LoadInstallPath();
    QCOMPARE(removal.previousDir, dir);
    QSignalSpy done(&removal, &CSetupManager::done);
    removal.Uninstall();
    QCOMPARE(done.count(), 1);
    for (const char *path : {"Tandem.app", "Fixtures.aeb", "Firmwares.ini", "System", "Tools", "Manuals"})
        QVERIFY2(!QFileInfo::exists(q + QLatin1String(path)), path);
    QDir(removal.tempDir).removeRecursively();
}

// An update of Tandem and Ardent 2 whose Tandem does not arrive, or that is cancelled or
// killed: afterwards the earlier Tandem is whole in its place, and the next good update
// leaves no rollback folder behind.
void tst_MacInstall::failedUpdateKeepsEarlierVersion_data()
{
    // The rows supply the failure column. The values acted on below are 404, damaged, space,
    // cancel, kill download and kill placing.
    FailedUpdate::AddRows();
}

void tst_MacInstall::failedUpdateKeepsEarlierVersion()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (!UserSide().isEmpty() || KilledRun::Side())
        QSKIP("root side");
    QFETCH(QString, failure);
    const QString q = Lumivane + QLatin1Char('/');
    const QString marker = q + QStringLiteral("Tandem.app/Contents/Resources/earlier.txt");
    const QString ardentMarker = q + QStringLiteral("Ardent2.app/Contents/Resources/earlier.txt");
    const QString tandemZip = QStringLiteral("Mac/Tandem.zip");

    // The earlier install, each bundle marked.
    Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
    {
        CMacSetupManager earlier;
        earlier.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
        QVERIFY(InstallInto(Lumivane, earlier));
    }
    QVERIFY(TestEnvironment::WriteFile(marker, "earlier"));
    QVERIFY(TestEnvironment::WriteFile(ardentMarker, "earlier"));
    const QByteArray plist = TestEnvironment::ReadFile(q + QStringLiteral("Tandem.app/Contents/Info.plist"));
    QVERIFY(!plist.isEmpty());
    InstalledVersions = ServerVersions;
    InstalledVersions.tandemVersion = QStringLiteral("0.9");
    QVERIFY(TestEnvironment::WriteFile(q + QStringLiteral("Versions.ini"),
                                       "Tandem=0.9\nArdent2=" + ServerVersions.ardent2Version.toUtf8()));

    // A server that fails as the row says: the sample tree without its checksum list, so a
    // damaged archive reaches the extraction.
    const QString failing = Scratch + QStringLiteral("/srv-failing");
    QDir(failing).removeRecursively();
    QCOMPARE(
        Sandbox::Run(QStringLiteral("cp"), {QStringLiteral("-a"), Scratch + QStringLiteral("/srv"), failing}).exitCode,
        0);
    QVERIFY(QFile::remove(failing + QStringLiteral("/Setup_install/SHA256SUMS")));
    const QString zipOnDisk = failing + QStringLiteral("/Setup_install/") + tandemZip;
    TestHttpServer http;
    http.setRoot(failing);
    const QString tandemPath = QStringLiteral("/Setup_install/") + tandemZip;
    if (failure == QLatin1String("404")) {
        http.setStatus(tandemPath, 404);
    } else if (failure == QLatin1String("damaged")) {
        QVERIFY(TestEnvironment::WriteFile(zipOnDisk, TestEnvironment::ReadFile(zipOnDisk).left(200)));
    } else if (failure == QLatin1String("space")) {
        const QByteArray zip = FailedUpdate::OversizedArchive(QStringLiteral("Tandem.app/"));
        QVERIFY(!zip.isEmpty());
        QVERIFY(TestEnvironment::WriteFile(zipOnDisk, zip));
    } else if (failure == QLatin1String("kill download")) {
        http.setStall(tandemPath);
    }
    const QString failingUrl = http.url(QStringLiteral("Setup_install/"));
    const QByteArray mainBefore = qgetenv("LMSETUP_SERVER_URL");
    const QByteArray mirrorBefore = qgetenv("LMSETUP_MIRROR_URL");
    // A package tried on the other server stays on loopback.
    qputenv("LMSETUP_SERVER_URL", failingUrl.toUtf8());
    qputenv("LMSETUP_MIRROR_URL", failingUrl.toUtf8());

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
                   failure == QLatin1String("kill placing") ? extractor : QStringLiteral(LMSETUP_SETUP_PROGRAM));
        KilledRun run;
        QVERIFY(run.Start(QStringLiteral("killedRun"), env));
        if (failure == QLatin1String("kill download"))
            QTRY_VERIFY_WITH_TIMEOUT(http.requestCount(tandemPath) > 0, 240000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(flag), 240000);
        {
            // Meanwhile another run of the user's finds the install lock taken and ends before
            // it changes anything.
            CInstallLock probe(CMacSetupManager::LockPath());
            QVERIFY(!probe.TryLock() && probe.Busy());
            CMacSetupManager refused;
            refused.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
            QVERIFY(!InstallInto(Lumivane, refused));
            QCOMPARE(refused.failureReason,
                     QStringLiteral("Another installation is running on this computer. Wait until "
                                    "it has ended, then start this one again."));
            QVERIFY(refused.packages().isEmpty());
            QCOMPARE(RollbackFolders().size(), 1);
        }
        QVERIFY(run.Kill());
        if (failure == QLatin1String("kill placing")) {
            QVERIFY(KilledRun::KillStalledStep(flag));
            // The killed run had placed the new Tandem.
            QVERIFY(!QFileInfo::exists(marker));
        }
        // The earlier install lies in the killed run's rollback folder.
        QCOMPARE(RollbackFolders().size(), 1);
        http.closeConnections();

        // The next run of the brand puts it back before it does anything else: here an
        // update of Ardent 2 alone, which leaves Tandem as the earlier run found it.
        Choose(QString(), QStringLiteral("Ardent 2"));
        // As a program of its own reads it: the record was aside with the rest.
        InstalledVersions = VersionSet();
        CMacSetupManager next;
        next.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
        http.clearRules();
        QVERIFY(InstallInto(Lumivane, next));
        QVERIFY(!QFileInfo::exists(ardentMarker));
        QVERIFY(TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini")).startsWith("Tandem=0.9\n"));
    } else {
        Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
        CMacSetupManager m;
        m.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
        PackageBaseUrl = failingUrl;
        m.installDir = Lumivane;
        QString third;
        if (failure == QLatin1String("cancel")) {
            third = QUrl(m.PlanPackages().value(2).url).path();
            http.setStall(third);
        }
        QDir(RecordedDir()).removeRecursively();
        QSignalSpy done(&m, &CSetupManager::done);
        QSignalSpy messages(&m, &CSetupManager::message);
        m.Install(false);
        if (!third.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(http.requestCount(third) > 0, 240000);
            m.downloader.downloadCanceled();
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 240000);
        const QString report = messages.last().at(0).toString();
        if (failure == QLatin1String("cancel")) {
            QCOMPARE(report, QStringLiteral("Failed\n\nEarlier version kept: Tandem\nEarlier version kept: Ardent 2"));
            QCOMPARE(TestEnvironment::ReadFile(ardentMarker), QByteArray("earlier"));
        } else {
            QCOMPARE(report, QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nTandem.zip\n\n"
                                            "Earlier version kept: Tandem")
                                 .arg(Lumivane));
            // Ardent 2 arrived and is the new one.
            QVERIFY(!QFileInfo::exists(ardentMarker));
            QVERIFY(RecordedScripts().size() == 1);
            QVERIFY(RecordedScripts().value(0).contains(QStringLiteral("Ardent2.app")));
        }
        QVERIFY(TestEnvironment::ReadFile(q + QStringLiteral("Versions.ini")).startsWith("Tandem=0.9\n"));
    }
    qputenv("LMSETUP_SERVER_URL", mainBefore);
    qputenv("LMSETUP_MIRROR_URL", mirrorBefore);

    // The earlier Tandem, whole: its own files, its Info.plist, its program runs.
    QCOMPARE(TestEnvironment::ReadFile(marker), QByteArray("earlier"));
    QCOMPARE(TestEnvironment::ReadFile(q + QStringLiteral("Tandem.app/Contents/Info.plist")), plist);
    QVERIFY(QFileInfo(q + QStringLiteral("Tandem.app/Contents/MacOS/lumivane.cfg")).isFile());
    QVERIFY(QFileInfo(q + QStringLiteral("Tandem.app/Contents/Resources/Tandem.icns")).isFile());
    const Sandbox::Result tandem = Sandbox::Run(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem"), {});
    QCOMPARE(tandem.out, QByteArray("Tandem ") + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n');
    QVERIFY(QFileInfo(q + QStringLiteral("libLumivaneCore.dylib")).isFile());
    QCOMPARE(RollbackFolders(), QStringList());

    // A good update afterwards replaces it and leaves nothing aside.
    Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
    CMacSetupManager good;
    good.extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    QVERIFY(InstallInto(Lumivane, good));
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(QFileInfo(q + QStringLiteral("Tandem.app/Contents/MacOS/Tandem")).isFile());
    QCOMPARE(RollbackFolders(), QStringList());
    InstalledVersions = VersionSet();
}

void tst_MacInstall::killedRun()
{
    if (!KilledRun::Side())
        QSKIP("run by failedUpdateKeepsEarlierVersion, which kills it");
    Choose(QStringLiteral("Tandem"), QStringLiteral("Ardent 2"));
    CMacSetupManager m;
    // The extraction program comes from the environment: the real one, or the one that stops after
    // placing Tandem.
    m.extractorProgram = qEnvironmentVariable("LMSETUP_TEST_EXTRACTOR");
    // The result is of no interest, because the process should be killed while this call is
    // running. Reaching the next line means that the kill came too late or not at all.
    InstallInto(Lumivane, m);
    QFAIL("the run should have been killed");
}

int main(int argc, char **argv)
{
    // The sandbox is entered before the application object exists, so Qt starts inside it. The
    // separate processes begin here as well.
    Sandbox::Enter(argc, argv);
    QApplication app(argc, argv);
    tst_MacInstall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_macinstall.moc"
