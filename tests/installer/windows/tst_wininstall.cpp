#include "app/PlatformSetupManager.h"
#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/SetupConfig.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/InstallJob.h"
#include "installer/core/extract/RunMark.h"
#include "installer/windows/RegistryAccess.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"
#include "installer/windows/WinInstallLock.h"
#include "installer/windows/WinSetupManager.h"
#include "ui/ExitStatus.h"
#include "ui/Setup.h"

#include "SampleServer.h"
#include "support/FailedUpdate.h"
#include "support/KilledRun.h"
#include "support/LogCapture.h"
#include "support/RegistryDump.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <unistd.h>

using RegistryDump::Values;
using TestEnvironment::ReadFile;
using TestEnvironment::WriteFile;

// Whole Windows installs, driven as a user drives them: the start-up fetch from the sample
// server on loopback, then the wizard or an unattended run, with the Windows installer over the
// simulated layer, drive C: in a temporary folder and the working directory above it (where the
// installer's "C:/..." paths also lie for code that does not know about the drive folder).
namespace {

const QString Uninstall =
    QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivane|");
const QStringList InstallPath = {QStringLiteral("SOFTWARE\\Classes\\Lumivane||C:/Lumivane")};
const QStringList UninstallEntry = {
    Uninstall + QStringLiteral("DisplayIcon|\"C:\\Lumivane\\setup_win_lumivane.exe\",0"),
    Uninstall + QStringLiteral("DisplayName|Lumivane"),
    Uninstall + QStringLiteral("DisplayVersion|v1.1.1"),
    Uninstall + QStringLiteral("InstallDir|C:\\Lumivane"),
    Uninstall + QStringLiteral("Publisher|Lumivane"),
    Uninstall + QStringLiteral("UninstallDirectory|C:\\Lumivane"),
    Uninstall + QStringLiteral("UninstallString|\"C:\\Lumivane\\setup_win_lumivane.exe\""),
    Uninstall + QStringLiteral("QuietUninstallString|\"C:\\Lumivane\\setup_win_lumivane.exe\" --uninstall"),
};
const QString GpuPreference =
    QStringLiteral("SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences|C:\\Lumivane\\MOSAIQ.exe|GpuPreference=2;");
const QString Drivers = QStringLiteral("C:/Lumivane/Drivers/usb dmx drivers.exe");
const QString PublicDesktop = QStringLiteral("C:/Users/Public/Desktop");
const QString LoopMidi = QStringLiteral("C:/Lumivane/loopMIDISetup.exe");

QStringList Association(const QString &ext, const QString &exe, const QString &progId, const QString &description)
{
    const QString path = QStringLiteral("C:\\Lumivane\\") + exe;
    return {
        QStringLiteral("SOFTWARE\\Classes\\%1\\OpenWithProgIds|%2|").arg(ext, progId),
        QStringLiteral("SOFTWARE\\Classes\\Applications\\%1\\SupportedTypes|%2|").arg(exe, ext),
        QStringLiteral("SOFTWARE\\Classes\\%1||%2").arg(progId, description),
        QStringLiteral("SOFTWARE\\Classes\\%1\\Defaulticon||%2,11").arg(progId, path),
        QStringLiteral("SOFTWARE\\Classes\\%1\\shell\\open\\command||\"%2\" \"%3\"").arg(progId, path, "%1"),
    };
}

// Registry lines of an install into another folder than C:\Lumivane.
QStringList Moved(QStringList lines, const QString &windowsDir)
{
    QString slashes = windowsDir;
    slashes.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (QString &line : lines)
        line.replace(QStringLiteral("C:\\Lumivane"), windowsDir).replace(QStringLiteral("C:/Lumivane"), slashes);
    return lines;
}

QStringList Sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

// Every file and folder below `folder` with what a file holds, to show that nothing changed.
QStringList Snapshot(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QByteArray hash = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly)
                                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                    : QByteArray("-");
        lines << path.mid(folder.size()) + QLatin1Char(' ') + QString::fromLatin1(hash);
    }
    return Sorted(lines);
}

// A killed run works in the folders of the test that started it, named by this variable.
const char KilledRunRoot[] = "LMSETUP_TEST_WIN_ROOT";
// Set for a killed run that is to stall once Tandem's archive is placed; names the flag file.
const char KilledRunPlacedFlag[] = "LMSETUP_TEST_WIN_PLACED_FLAG";

// Places Tandem's archive, then tells the test through a flag file and waits to be killed.
class CStallAfterTandem : public CWinSetupManager
{
public:
    void ExtractPackage(const QString &zipPath) override
    {
        CWinSetupManager::ExtractPackage(zipPath);
        if (!zipPath.endsWith(QLatin1String("/Tandem.zip")))
            return;
        const QString flag = qEnvironmentVariable(KilledRunPlacedFlag);
        if (WriteFile(flag + QStringLiteral(".new"), QByteArray::number(QCoreApplication::applicationPid())))
            QFile::rename(flag + QStringLiteral(".new"), flag);
        for (;;)
            ::pause();
    }
};

} // namespace

class TestWinInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unattendedTandemAlone();
    void mosaiqGetsGpuPreference();
    void wizardWithVirtualMidi();
    void wizardRigKitOnly();
    void cancelledInstallRegistersOnlyThePath();
    void unsignedDriverInstallerIsSkipped();
    void uninstallRemovesWhatInstallRegistered();
    void oddDisplayNamesFromTheServer();
    void installFolders_data();
    void installFolders();
    void recordedSystemFoldersAreNeitherInstalledNorCleaned_data();
    void recordedSystemFoldersAreNeitherInstalledNorCleaned();
    void updateAndUninstallTakeOnlyWhatTheRecordLists();
    void folderBeyondAscii();
    void failedUpdateKeepsEarlierVersion_data();
    void failedUpdateKeepsEarlierVersion();
    void uninstallAfterKilledUpdate();
    void killedExtractionsLeaveNothing();
    void registersOnlyWhatIsThere_data();
    void registersOnlyWhatIsThere();
    void refusedRegistryWriteFailsTheInstall_data();
    void refusedRegistryWriteFailsTheInstall();
    // Run in a process of its own by the tests above, which kill it.
    void killedRun();

private:
    QString C(const QString &windowsPath) const { return drive + windowsPath.mid(2); }
    QString LocalPathOf(const QString &windowsPath) const { return C(windowsPath); }
    // The start-up fetch and the wizard around the installer it creates, as the program builds them.
    void OpenWizard();
    // Runs the wizard's unattended path to its end; returns what it wrote to standard output.
    QByteArray RunUnattended(const QStringList &appKeys, int *exitCode);
    void ClickNext() { QTest::mouseClick(wizard->nextButton, Qt::LeftButton); }
    // A custom choice with exactly these boxes ticked.
    void ChooseCustom(const QList<QCheckBox *> &boxes);
    bool WaitForDone();
    void ServeBrandSettings(const QByteArray &extraLines);
    // Records this brand's install path in the registry, as an earlier run would have.
    void RecordInstallPath(const QString &dir);
    void TrustInstallers();
    // Rollback folders in the install folder and the user's folder.
    QStringList RollbackFolders() const;

    QTemporaryDir serverRoot;
    std::unique_ptr<QTemporaryDir> tmp;
    // The folder below which drive C:, the home and the temporary folder lie.
    QString root;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<Setup> wizard;
    CSetupManager *installer = nullptr;
    QString drive;
    QString desktop; // the public desktop
    QString userDesktop;
    QString tempDir;
    QString previousCwd;
    // What happened, in order: the installer's hide/show/done, programs started, the report.
    QStringList timeline;
    // The shortcut scripts as the script host found them.
    QList<QByteArray> scripts;
    std::unique_ptr<LogCapture> registryLog;
    std::unique_ptr<LogCapture> windowsWarnings;
};

void TestWinInstall::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    QVERIFY(serverRoot.isValid());
    // A killed run is served by the test that started it.
    QString error;
    if (!KilledRun::Side())
        QVERIFY2(WriteSampleServer(serverRoot.path(), SampleServerOptions(), &error), qPrintable(error));
    previousCwd = QDir::currentPath();
    registryLog = std::make_unique<LogCapture>("lm.registry", QtDebugMsg);
    windowsWarnings = std::make_unique<LogCapture>("lm.windows", QtWarningMsg);
    // The other subsystems' routine steps would only fill the test's output.
    QLoggingCategory::setFilterRules(QStringLiteral("lm.*.debug=false\nlm.registry.debug=true"));
}

void TestWinInstall::init()
{
    if (KilledRun::Side()) {
        root = qEnvironmentVariable(KilledRunRoot);
    } else {
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        root = tmp->path();
    }
    drive = root + QStringLiteral("/C:");
    QVERIFY(QDir().mkpath(drive));
    QVERIFY(QDir::setCurrent(root));
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/home/.config")));
    // The shortcuts of the per-machine install go to the desktop every user sees; the user's
    // own holds those older versions made.
    desktop = C(PublicDesktop);
    QVERIFY(QDir().mkpath(desktop));
    userDesktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(userDesktop));
    // A user name with a space.
    tempDir = root + QStringLiteral("/Users/Ann Lee/Temp/LmSetupTemp");
    QVERIFY(QDir().mkpath(QFileInfo(tempDir).path()));

    if (KilledRun::Side()) {
        PackageBaseUrl = qEnvironmentVariable("LMSETUP_SERVER_URL");
    } else {
        server.reset(new TestHttpServer);
        QVERIFY(server->isListening());
        server->setRoot(serverRoot.path());
        qputenv("LMSETUP_SERVER_URL", (server->baseUrl() + QStringLiteral("Setup_install/")).toUtf8());
        qputenv("LMSETUP_MIRROR_URL", (server->baseUrl() + QStringLiteral("Setup_install/")).toUtf8());
        PackageBaseUrl = server->baseUrl() + QStringLiteral("Setup_install/");
    }

    SetBrand(1, 0);
    DeriveBrandStrings();
    SetLanguage(0);
    BrandSettings = BrandSettingsRecord();
    InstalledVersions = VersionSet();
    ServerVersions = VersionSet();
    SetupChoices = SetupChoicesRecord();
    registryLog->Clear();
    windowsWarnings->Clear();
    timeline.clear();
    scripts.clear();

    Win32Sim::Reset();
    Win32Sim::SetDriveFolder(drive.toStdString());
    // A killed run and this test contend for the same named objects, as two processes do.
    Win32Sim::SetObjectFolder(root.toStdString());
    // The script host and the outside installers, as far as the install can see them.
    Win32Sim::SetProcessHandler([this](const Win32Sim::Event &e) -> std::uint32_t {
        if (e.kind == Win32Sim::Event::ShellExecute) {
            timeline << QStringLiteral("run ") + QString::fromStdString(e.file) +
                            (wizard && wizard->isVisible() ? QStringLiteral(" over the wizard") : QString());
            return 0;
        }
        const QString command = QString::fromStdString(e.commandLine);
        const QByteArray script = ReadFile(command.section(QLatin1Char('"'), 1, 1));
        scripts << script;
        // The shortcut a correct script saves: its sLinkFile literal, quotes undoubled.
        for (const QByteArray &line : script.split('\n')) {
            if (!line.startsWith("sLinkFile = \"") || line.contains("ChrW("))
                continue;
            const QString lnk =
                QString::fromUtf8(line.mid(13, line.size() - 14)).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            WriteFile(lnk, script);
            timeline << QStringLiteral("shortcut ") + QFileInfo(lnk).fileName();
        }
        return 0;
    });

    SetPlatformSetupManagerFactory([this] {
        auto *m = qEnvironmentVariableIsSet(KilledRunPlacedFlag) ? new CStallAfterTandem : new CWinSetupManager;
        m->tempDir = tempDir;
        return m;
    });
}

void TestWinInstall::cleanup()
{
    wizard.reset();
    installer = nullptr;
    SetPlatformSetupManagerFactory({});
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    QCOMPARE(Win32Sim::OpenKeyCount(), 0);
    Win32Sim::Reset();
    server.reset();
    QDir::setCurrent(previousCwd);
    tmp.reset();
}

void TestWinInstall::OpenWizard()
{
    CSetupConfig config;
    installer = CreatePlatformSetupManager();
    config.installer = installer;
    config.Start();
    QTRY_VERIFY_WITH_TIMEOUT(config.ready, 30000);
    QVERIFY(config.connected);
    QVERIFY(qobject_cast<CWinSetupManager *>(installer));
    wizard.reset(new Setup(installer, nullptr));
    wizard->show();
    connect(installer, &CSetupManager::hide, this, [this] { timeline << QStringLiteral("hide"); });
    connect(installer, &CSetupManager::show, this, [this] {
        if (SetupChoices.withMidi)
            timeline << (QFileInfo::exists(C(LoopMidi)) ? QStringLiteral("loopMIDI installer kept")
                                                        : QStringLiteral("loopMIDI installer deleted"));
        timeline << QStringLiteral("show");
    });
    connect(installer, &CSetupManager::message, this, [this](const QString &text) {
        if (text.startsWith(Tr(737)) || text.startsWith(Tr(738)))
            timeline << QStringLiteral("report ") + text;
    });
    connect(installer, &CSetupManager::done, this, [this] { timeline << QStringLiteral("done"); });
}

QByteArray TestWinInstall::RunUnattended(const QStringList &appKeys, int *exitCode)
{
    wizard->hide();
    StdoutCapture capture;
    wizard->StartUnattended(appKeys);
    // The run ends the event loop itself, as in the program.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(120000);
    *exitCode = QApplication::exec();
    guard.stop();
    return capture.Stop();
}

void TestWinInstall::ChooseCustom(const QList<QCheckBox *> &boxes)
{
    QTest::mouseClick(wizard->optionsPage->customRadio, Qt::LeftButton);
    for (QCheckBox *box : wizard->findChildren<QCheckBox *>())
        box->setChecked(boxes.contains(box));
}

bool TestWinInstall::WaitForDone()
{
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    if (wizard->page != 1)
        return false;
    ClickNext();
    return done.count() == 1 || (done.wait(120000) && done.count() == 1);
}

void TestWinInstall::ServeBrandSettings(const QByteArray &extraLines)
{
    const QString path = QStringLiteral("/Setup_install/OEM/lumivane/lumivane.ini");
    server->setBody(path, ReadFile(serverRoot.path() + path) + extraLines);
}

void TestWinInstall::RecordInstallPath(const QString &dir)
{
    Win32::Key key = 0;
    QCOMPARE(Win32::RegCreateKeyExW(Win32::HKeyLocalMachine, u"SOFTWARE\\Classes\\Lumivane", &key, nullptr),
             Win32::ErrorSuccess);
    QCOMPARE(Win32::RegSetValueExW(key, nullptr, Win32::RegSz, dir.utf16(), std::uint32_t(dir.size() + 1) * 2),
             Win32::ErrorSuccess);
    Win32::RegCloseKey(key);
}

void TestWinInstall::TrustInstallers()
{
    Win32Sim::SetTrust(Drivers.toStdString(), 0);
    Win32Sim::SetTrust(LoopMidi.toStdString(), 0);
}

void TestWinInstall::unattendedTandemAlone()
{
    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    const QByteArray out = RunUnattended({QStringLiteral("Tandem")}, &exitCode);
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( C:/Lumivane )."));
    QCOMPARE(exitCode, ExitSucceeded);

    // The registry as the tables give it: association with the brand's icon, no GPU preference.
    QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)),
             Sorted(InstallPath + UninstallEntry +
                    Association(QStringLiteral(".lm2"), QStringLiteral("Tandem.exe"), QStringLiteral("tandem.lm2"),
                                QStringLiteral("Tandem files"))));
    QCOMPARE(Values(Win32::HKeyCurrentUser), QStringList());

    // The tree: executables, the renamed setup program, the record; no archive left.
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    for (const char *file : {"Tandem.exe", "RigKit.exe", "setup_win_lumivane.exe", "Versions.ini", "Firmwares.ini",
                             "lumivane.cfg", "Qt/Qt5Core.dll", "msvcp140.dll", "Drivers/usb dmx drivers.exe"})
        QVERIFY2(QFileInfo(dir + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
    QVERIFY(QFileInfo(dir + QStringLiteral("/Manuals")).isDir());
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Setup.exe")));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Ardent.exe")));
    QVERIFY(QDir(dir).entryList({QStringLiteral("*.zip")}).isEmpty());
    QVERIFY(ReadFile(dir + QStringLiteral("/Versions.ini"))
                .startsWith("Tandem=" + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + "\nArdent=\n"));
    QVERIFY(!QFileInfo::exists(tempDir));
    // The unattended run leaves the virtual MIDI driver off.
    QCOMPARE(server->requestCount(QStringLiteral("/Setup_install/Win/loopMIDISetup.zip")), 0);

    // One shortcut, made by the script host from the script; the icon path keeps '/'.
    QCOMPARE(scripts.size(), 1);
    QCOMPARE(scripts[0], "Set oWS = CreateObject(\"Wscript.Shell\")\n"
                         "sLinkFile = \"" +
                             PublicDesktop.toUtf8() +
                             "/Tandem.lnk\"\n"
                             "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                             "oLink.TargetPath = \"C:/Lumivane/Tandem.exe\"\n"
                             "oLink.IconLocation = \"C:/Lumivane/Tandem.exe, 11\"\n"
                             "oLink.Save\n");
    QVERIFY(QFileInfo::exists(desktop + QStringLiteral("/Tandem.lnk")));

    QStringList journal;
    for (const Win32Sim::Event &e : Win32Sim::Journal())
        journal << QString::number(e.kind) + QLatin1Char(' ') +
                       QString::fromStdString(e.kind == Win32Sim::Event::CreateProcess ? e.commandLine : e.file) +
                       QLatin1Char(' ') + QString::number(e.result);
    QCOMPARE(journal, (QStringList{
                          QStringLiteral("3  0"),
                          QStringLiteral("1 cscript /nologo \"%1/CreateShortcut.vbs\" 100 200 0").arg(tempDir),
                          QStringLiteral("2 %1 0").arg(Drivers),
                          QStringLiteral("0 %1 0").arg(Drivers),
                      }));
    QVERIFY(Win32Sim::Journal().back().elevated);
    QCOMPARE(timeline, (QStringList{"shortcut Tandem.lnk", "hide", "run " + Drivers, "show", "done"}));
}

void TestWinInstall::mosaiqGetsGpuPreference()
{
    OpenWizard();
    int exitCode = -1;
    RunUnattended({QStringLiteral("Mosaiq"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)),
             Sorted(InstallPath + UninstallEntry +
                    Association(QStringLiteral(".lm3"), QStringLiteral("Ardent.exe"), QStringLiteral("ardent.lm3"),
                                QStringLiteral("Ardent files")) +
                    Association(QStringLiteral(".lm4"), QStringLiteral("MOSAIQ.exe"), QStringLiteral("mosaiq.lm4"),
                                QStringLiteral("Mosaiq files"))));
    QCOMPARE(Values(Win32::HKeyCurrentUser), QStringList{GpuPreference});
    // Written right after Mosaiq's association, before the uninstall entry.
    const QStringList log = registryLog->Lines();
    const int gpu = log.indexOf(
        QStringLiteral("RegSet( SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences ): set to \"GpuPreference=2;\""));
    QVERIFY(gpu > 0);
    QCOMPARE(log[gpu - 1],
             QStringLiteral("RegSet( SOFTWARE\\Classes\\Applications\\MOSAIQ.exe\\SupportedTypes ): set to \"\""));
    QVERIFY(log[gpu + 1].startsWith(QStringLiteral("RegSet( ") + Uninstall.chopped(1)));
    // Ardent's shortcut first, then Mosaiq's.
    QCOMPARE(timeline.filter(QStringLiteral("shortcut")), (QStringList{"shortcut Ardent.lnk", "shortcut Mosaiq.lnk"}));
}

void TestWinInstall::wizardWithVirtualMidi()
{
    TrustInstallers();
    OpenWizard();
    ChooseCustom({wizard->optionsPage->tandemBox, wizard->optionsPage->driversBox, wizard->optionsPage->midiBox});
    QVERIFY(WaitForDone());
    QVERIFY(SetupChoices.withMidi);
    QCOMPARE(timeline, (QStringList{"shortcut Tandem.lnk", "hide", "run " + Drivers, "run " + LoopMidi,
                                    "loopMIDI installer deleted", "show",
                                    "report " + Tr(737) + QStringLiteral(" ( C:/Lumivane )."), "done"}));
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->messageLabel->text(), Tr(737) + QStringLiteral(" ( C:/Lumivane )."));
    QVERIFY(!QFileInfo::exists(C(LoopMidi)));
    QVERIFY(QFileInfo::exists(C(Drivers)));
    // The plan measured before the install is the one it fetched, every length known.
    QStringList planned;
    for (const CSetupManager::PlannedPackage &package : installer->PlanPackages())
        planned.append(package.url);
    QCOMPARE(installer->PackageUrls(), planned);
    QCOMPARE(installer->jobProgress.Count(), planned.size());
    QVERIFY(installer->jobProgress.Total() > 0);
}

void TestWinInstall::wizardRigKitOnly()
{
    TrustInstallers();
    OpenWizard();
    ChooseCustom({wizard->optionsPage->rigkitBox});
    QVERIFY(WaitForDone());
    QVERIFY(SetupChoices.rigKitOnly);
    QCOMPARE(Values(Win32::HKeyLocalMachine), InstallPath);
    QCOMPARE(Values(Win32::HKeyCurrentUser), QStringList());
    QCOMPARE(timeline, (QStringList{"hide", "run " + Drivers, "show",
                                    "report " + Tr(737) + QStringLiteral(" ( C:/Lumivane )."), "done"}));
    QVERIFY(scripts.isEmpty());
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/RigKit.exe")));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Versions.ini")));
    for (const char *package : {"Common.zip", "Win/Qt.zip", "Win/Misc.zip", "Win/Setup.zip"})
        QCOMPARE(server->requestCount(QStringLiteral("/Setup_install/") + QLatin1String(package)), 0);
}

void TestWinInstall::cancelledInstallRegistersOnlyThePath()
{
    TrustInstallers();
    OpenWizard();
    const QString cancelAt = QStringLiteral("/Setup_install/Win/Tandem.zip");
    server->setStall(cancelAt);
    // The stalled package's length is not waited for long; the cancel comes during its download.
    wizard->installJob->sizes.timeoutMs = 200;
    connect(server.get(), &TestHttpServer::requestReceived, this, [this, cancelAt](const QString &path) {
        if (path == cancelAt && server->lastMethod(path) == "GET")
            QTimer::singleShot(0, wizard->previousButton, [this] { wizard->Previous(); });
    });
    ChooseCustom({wizard->optionsPage->tandemBox, wizard->optionsPage->mosaiqBox, wizard->optionsPage->driversBox,
                  wizard->optionsPage->midiBox});
    QVERIFY(WaitForDone());
    QCOMPARE(timeline, (QStringList{"report " + Tr(738), "done"}));
    // Only what was recorded before the first download.
    QCOMPARE(Values(Win32::HKeyLocalMachine), InstallPath);
    QCOMPARE(Values(Win32::HKeyCurrentUser), QStringList());
    QVERIFY(Win32Sim::Journal().empty());
    QVERIFY(QDir(desktop).isEmpty());
    // Measured before the install, never fetched.
    QCOMPARE(server->requestCount(QStringLiteral("/Setup_install/Win/MOSAIQ.zip")), 1);
    QCOMPARE(server->lastMethod(QStringLiteral("/Setup_install/Win/MOSAIQ.zip")), QByteArray("HEAD"));
}

void TestWinInstall::unsignedDriverInstallerIsSkipped()
{
    OpenWizard();
    int exitCode = -1;
    const QByteArray out = RunUnattended({QStringLiteral("Tandem")}, &exitCode);
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( C:/Lumivane )."));
    QCOMPARE(exitCode, ExitSucceeded);
    QCOMPARE(timeline, (QStringList{"shortcut Tandem.lnk", "hide", "show", "done"}));
    QCOMPARE(Win32Sim::Journal().size(), size_t(3));
    const Win32Sim::Event &check = Win32Sim::Journal()[2];
    QCOMPARE(check.kind, Win32Sim::Event::VerifyTrust);
    QCOMPARE(QString::fromStdString(check.file), Drivers);
    QCOMPARE(check.result, Win32::TrustENoSignature);
    QCOMPARE(windowsWarnings->Lines(),
             QStringList{QStringLiteral("Not started: \"%1\" failed the signature check (0x800b0100)").arg(Drivers)});
    // Everything else of the install is in place.
    QCOMPARE(Values(Win32::HKeyLocalMachine).size(), InstallPath.size() + UninstallEntry.size() + 5);
}

void TestWinInstall::uninstallRemovesWhatInstallRegistered()
{
    TrustInstallers();
    OpenWizard();
    ChooseCustom({wizard->optionsPage->tandemBox, wizard->optionsPage->ardent2Box, wizard->optionsPage->mosaiqBox,
                  wizard->optionsPage->aerolinkBox, wizard->optionsPage->vizorBox, wizard->optionsPage->manualsBox});
    QVERIFY(WaitForDone());
    QCOMPARE(Values(Win32::HKeyLocalMachine).size(), InstallPath.size() + UninstallEntry.size() + 3 * 5);
    QCOMPARE(Values(Win32::HKeyCurrentUser), QStringList{GpuPreference});
    QCOMPARE(Sorted(QDir(desktop).entryList(QDir::Files)),
             (QStringList{"AeroLink.lnk", "Ardent 2.lnk", "Mosaiq.lnk", "Tandem.lnk"}));
    QVERIFY(QFileInfo::exists(C(QStringLiteral("C:/Lumivane/Vizor_Data/scenes.dat"))));

    // Shortcuts an older version made on the user's own desktop go as well; others stay.
    for (const char *link : {"Tandem.lnk", "Mosaiq.lnk", "Other.lnk"})
        QVERIFY(WriteFile(userDesktop + QLatin1Char('/') + QLatin1String(link), "older"));

    // The next run finds the install through the registry and removes it.
    wizard.reset();
    Win32Sim::ClearJournal();
    registryLog->Clear();
    timeline.clear();
    OpenWizard();
    QCOMPARE(installer->previousDir, QStringLiteral("C:/Lumivane"));
    QSignalSpy done(installer, &CSetupManager::done);
    QTest::mouseClick(wizard->optionsPage->uninstallRadio, Qt::LeftButton);
    ClickNext();
    QVERIFY(done.count() == 1 || done.wait(30000));
    QCOMPARE(timeline, (QStringList{"report " + Tr(737), "done"}));

    QCOMPARE(Values(Win32::HKeyLocalMachine), InstallPath);
    QCOMPARE(Values(Win32::HKeyCurrentUser), QStringList{GpuPreference});
    QVERIFY(QDir(desktop).isEmpty());
    QCOMPARE(QDir(userDesktop).entryList(QDir::Files), QStringList{"Other.lnk"});
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    for (const char *gone :
         {"Tandem.exe", "MOSAIQ.exe", "AeroLink.exe", "Vizor.exe", "Vizor_Data", "Qt", "Drivers", "Manuals",
          "Versions.ini", "Firmwares.ini", "lumivane.cfg", "setup_win_lumivane.exe", "msvcp140.dll"})
        QVERIFY2(!QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(gone)), gone);
    QVERIFY(QFileInfo(dir).isDir());
    // Associations of every offered application are deleted, also those never installed.
    QVERIFY(registryLog->Lines().contains(QStringLiteral("RegDeleteTree( .lm3 ): ") +
                                          QString::fromStdString(Win32::ErrorText(Win32::ErrorFileNotFound))));
    QCOMPARE(Win32Sim::Journal().back().kind, Win32Sim::Event::ChangeNotify);
}

void TestWinInstall::oddDisplayNamesFromTheServer()
{
    // A server that names the applications in ways that would break a script or a file name.
    ServeBrandSettings("Tandem=Tandem \"Pro\": <1>\nArdent=\" : CreateObject(\"WScript.Shell\").Run \"calc\" : \"\n");
    OpenWizard();
    QCOMPARE(BrandSettings.tandemLabel, QStringLiteral("Tandem \"Pro\": <1>"));
    int exitCode = -1;
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    const QString ardentLink = QStringLiteral("_ _ CreateObject(_WScript.Shell_).Run _calc_ _ _.lnk");
    QCOMPARE(timeline.filter(QStringLiteral("shortcut")),
             (QStringList{"shortcut Tandem _Pro__ _1_.lnk", "shortcut " + ardentLink}));
    QCOMPARE(scripts.size(), 2);
    QVERIFY(scripts[1].contains("\nsLinkFile = \"" + PublicDesktop.toUtf8() + '/' + ardentLink.toUtf8() + "\"\n"));
    QVERIFY(scripts[0].contains("\nsLinkFile = \"" + PublicDesktop.toUtf8() + "/Tandem _Pro__ _1_.lnk\"\n"));

    // The next install removes the shortcuts under the same names before making them again.
    const QStringList first = QDir(desktop).entryList(QDir::Files);
    QCOMPARE(first.size(), 2);
    for (const QString &name : first)
        QVERIFY(WriteFile(desktop + QLatin1Char('/') + name, "stale"));
    wizard.reset();
    timeline.clear();
    OpenWizard();
    Win32Sim::SetProcessHandler([](const Win32Sim::Event &) { return 0u; });
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QVERIFY(QDir(desktop).isEmpty());
}

void TestWinInstall::installFolders_data()
{
    QTest::addColumn<QString>("parent"); // the folder page's two fields
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("recorded");    // this brand's install path in the registry beforehand
    QTest::addColumn<QStringList>("before");  // files below C: beforehand
    QTest::addColumn<QStringList>("removed"); // of those, the ones the install removes
    QTest::addColumn<QString>("refusal");     // the folder page's line; empty: the install runs
    const QString refused =
        QStringLiteral("The installation directory cannot be %1 ( %2 ): choose a folder of its own.");
    QTest::newRow("drive root") << "C:\\"
                                << "\\" << QString()
                                << QStringList{"boot.ini",      "notes.txt",    "app.dll",     "Qt/q.dll",
                                               "Drivers/d.sys", "System/s.dll", "lumivane.cfg"}
                                << QStringList() << refused.arg("a drive's root", "C:\\");
    QTest::newRow("Windows folder") << "C:/"
                                    << "Windows" << QString() << QStringList{"Windows/win.ini", "Windows/System/s.dll"}
                                    << QStringList() << refused.arg("the Windows folder", "C:\\Windows");
    QTest::newRow("Program Files itself")
        << "C:/"
        << "Program Files" << QString() << QStringList{"Program Files/desktop.ini", "Program Files/Qt/q.dll"}
        << QStringList() << refused.arg("a Program Files folder itself", "C:\\Program Files");
    QTest::newRow("another user's profile, other case")
        << "c:\\users"
        << "ann lee." << QString() << QStringList{"Users/Ann Lee/ntuser.ini"} << QStringList()
        << refused.arg("a user's profile folder", "c:\\users\\ann lee");
    QTest::newRow("a user's Documents")
        << "C:/Users/User"
        << "Documents"
        << "C:/Lumivane"
        << QStringList{"Users/User/Documents/notes.txt", "Users/User/Documents/show.ini",
                       "Users/User/Documents/Qt/mine.dll", "Users/User/Documents/Drivers/mine.sys"}
        << QStringList()
        << refused.arg("a user's Documents, Desktop, Downloads, Pictures, Music, Videos or AppData folder itself",
                       "C:\\Users\\User\\Documents");
    QTest::newRow("System32") << "C:/Windows"
                              << "System32" << QString() << QStringList{"Windows/System32/kernel32.dll"}
                              << QStringList()
                              << refused.arg("a folder in the Windows folder", "C:\\Windows\\System32");
    QTest::newRow("a folder in Documents, with the user's files beside the install's")
        << "C:/Users/User/Documents"
        << "Lumivane" << QString()
        << QStringList{"Users/User/Documents/Lumivane/notes.txt", "Users/User/Documents/Lumivane/show.ini",
                       "Users/User/Documents/Lumivane/Qt/mine.dll", "Users/User/Documents/notes.txt"}
        << QStringList() << QString();
    QTest::newRow("earlier install, recorded in other case and separators")
        << "C:/"
        << "Lumivane"
        << "c:\\LUMIVANE\\" << QStringList{"Lumivane/old.ini",
                                           "Lumivane/notes.txt",
                                           "Lumivane/Qt/old.dll",
                                           "Lumivane/System/s.dll",
                                           "Lumivane/Tandem.exe",
                                           "Lumivane/Keep/k.txt",
                                           "keep.txt",
                                           "Lumivane/Versions.ini",
                                           "Lumivane/lumivane.cfg"}
        << QStringList{"Lumivane/old.ini", "Lumivane/notes.txt", "Lumivane/Qt/old.dll", "Lumivane/System/s.dll"}
        << QString();
    QTest::newRow("earlier install found by its Versions.ini and brand file")
        << "C:/Tools"
        << "Lumivane"
        << "C:/Lumivane"
        << QStringList{"Tools/Lumivane/Versions.ini", "Tools/Lumivane/lumivane.cfg", "Tools/Lumivane/old.txt",
                       "Tools/keep.txt", "Lumivane/old.txt"}
        << QStringList{"Tools/Lumivane/old.txt"} << QString();
    // The registry's word and a Versions.ini are not enough: anyone's folder may hold one.
    QTest::newRow("recorded folder with a Versions.ini only")
        << "C:/"
        << "Lumivane"
        << "C:/Lumivane" << QStringList{"Lumivane/Versions.ini", "Lumivane/notes.txt", "Lumivane/Qt/mine.dll"}
        << QStringList() << QString();
    QTest::newRow("fresh brand folder") << "C:/"
                                        << "Lumivane" << QString() << QStringList{"keep.txt", "Other/notes.txt"}
                                        << QStringList() << QString();
}

// Where the wizard installs: a folder that can never be an install folder is refused on the
// folder page before anything changes; elsewhere the install runs, and the clean-up of an
// earlier install removes files only in this brand's earlier install.
void TestWinInstall::installFolders()
{
    QFETCH(QString, parent);
    QFETCH(QString, folder);
    QFETCH(QString, recorded);
    QFETCH(QStringList, before);
    QFETCH(QStringList, removed);
    QFETCH(QString, refusal);
    for (const QString &file : before)
        QVERIFY(WriteFile(drive + QLatin1Char('/') + file, "mine"));
    if (!recorded.isEmpty())
        RecordInstallPath(recorded);
    const QStringList registryBefore = Values(Win32::HKeyLocalMachine);

    TrustInstallers();
    OpenWizard();
    ChooseCustom({wizard->optionsPage->tandemBox});
    ClickNext();
    QCOMPARE(wizard->page, 1);
    wizard->parentDirEdit->setText(parent);
    wizard->folderNameEdit->setText(folder);
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    if (!refusal.isEmpty()) {
        QCOMPARE(wizard->page, 1);
        QVERIFY(wizard->directoryPage->isVisible());
        QVERIFY(wizard->directoryHintLabel->isVisible());
        QCOMPARE(wizard->directoryHintLabel->text(), refusal);
        QCOMPARE(done.count(), 0);
        QCOMPARE(installer->State(), InstallState::Idle);
        QCOMPARE(server->requestCount(QStringLiteral("/Setup_install/Win/Tandem.zip")), 0);
        // Another folder clears the line.
        wizard->folderNameEdit->setText(QStringLiteral("Lumivane"));
        QVERIFY(!wizard->directoryHintLabel->isVisible());
    } else {
        QVERIFY(done.count() == 1 || done.wait(120000));
        QCOMPARE(timeline.filter(QStringLiteral("report")),
                 QStringList{"report " + Tr(737) + QStringLiteral(" ( %1 ).").arg(installer->installDir)});
        QVERIFY(QFileInfo(LocalPathOf(installer->installDir + QStringLiteral("/Tandem.exe"))).isFile());
    }
    for (const QString &file : before) {
        const QString path = drive + QLatin1Char('/') + file;
        if (removed.contains(file)) {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(file));
            continue;
        }
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(file));
        // An install may only rewrite its own record and its executables.
        if (!file.endsWith(QLatin1String("Versions.ini")) && !file.endsWith(QLatin1String("Tandem.exe")) &&
            !file.endsWith(QLatin1String("lumivane.cfg")))
            QVERIFY2(ReadFile(path) == "mine", qPrintable(file));
    }
    if (!refusal.isEmpty()) {
        QCOMPARE(Values(Win32::HKeyLocalMachine), registryBefore);
        QVERIFY(Win32Sim::Journal().empty());
    }
}

void TestWinInstall::recordedSystemFoldersAreNeitherInstalledNorCleaned_data()
{
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Windows folder") << "C:/Windows"
                                    << "the Windows folder"
                                    << "C:\\Windows";
    // An older version's update there deleted most of the system's DLLs.
    QTest::newRow("System32") << "C:/Windows/System32"
                              << "a folder in the Windows folder"
                              << "C:\\Windows\\System32";
    // The older wizard accepted it; its update took the user's own files.
    QTest::newRow("Documents, with an older install's files")
        << "C:/Users/User/Documents"
        << "a user's Documents, Desktop, Downloads, Pictures, Music, Videos or AppData folder itself"
        << "C:\\Users\\User\\Documents";
}

// An earlier run recorded a system or user folder as the install folder: the unattended install
// there ends with status 1 and one error line before anything changes. An uninstall of an install
// recorded there or in the drive's root takes no file, even beside an older install's
// Versions.ini and brand file.
void TestWinInstall::recordedSystemFoldersAreNeitherInstalledNorCleaned()
{
    QFETCH(QString, recorded);
    QFETCH(QString, refusal);
    QFETCH(QString, shown);
    const QString folder = recorded.mid(3);
    QStringList files = {"boot.ini", "notes.txt", "setup_win_lumivane.exe", "Qt/q.dll", "Manuals/m.pdf"};
    for (const char *file : {"Versions.ini", "lumivane.cfg", "win.ini", "notes.txt", "kernel32.dll", "Qt/q.dll",
                             "System/s.dll", "Tandem.exe"})
        files << folder + QLatin1Char('/') + QLatin1String(file);
    for (const QString &file : files)
        QVERIFY(WriteFile(drive + QLatin1Char('/') + file, "mine"));
    RecordInstallPath(recorded);
    OpenWizard();
    int exitCode = -1;
    const QByteArray out = RunUnattended({QStringLiteral("Tandem")}, &exitCode);
    QCOMPARE(installer->installDir, recorded);
    QCOMPARE(exitCode, ExitFailed);
    QCOMPARE(QString::fromUtf8(out),
             QStringLiteral("Installation...") + Tr(738) +
                 QStringLiteral("\n\nThe installation directory cannot be %1 ( %2 ): choose a folder of its own.")
                     .arg(refusal, shown));
    QCOMPARE(installer->ErrorLine(),
             QStringLiteral("ERROR: the installation directory cannot be %1: %2").arg(refusal, shown));
    QCOMPARE(Values(Win32::HKeyLocalMachine), QStringList{"SOFTWARE\\Classes\\Lumivane||" + recorded});
    // Measured only.
    QCOMPARE(server->requestCount(QStringLiteral("/Setup_install/Win/Tandem.zip")), 1);
    QCOMPARE(server->lastMethod(QStringLiteral("/Setup_install/Win/Tandem.zip")), QByteArray("HEAD"));
    QVERIFY(Win32Sim::Journal().empty());

    for (const QString &uninstalled : {recorded, QStringLiteral("C:/")}) {
        RecordInstallPath(uninstalled);
        wizard.reset();
        OpenWizard();
        QCOMPARE(installer->previousDir, uninstalled);
        QSignalSpy done(installer, &CSetupManager::done);
        QTest::mouseClick(wizard->optionsPage->uninstallRadio, Qt::LeftButton);
        ClickNext();
        QVERIFY(done.count() == 1 || done.wait(30000));
        for (const QString &file : files)
            QVERIFY2(ReadFile(drive + QLatin1Char('/') + file) == "mine",
                     qPrintable(uninstalled + QLatin1Char(' ') + file));
    }
}

// An install in a folder of the user's keeps a record of what its packages placed; the next
// update and the uninstall take only that, never the user's own files beside it, and nothing
// through a link that someone put in place of a folder of the install.
void TestWinInstall::updateAndUninstallTakeOnlyWhatTheRecordLists()
{
    const QString windowsDir = QStringLiteral("C:/Users/User/Documents/Lumivane");
    const QString dir = C(windowsDir);
    RecordInstallPath(windowsDir);
    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    const QByteArray record = ReadFile(dir + QStringLiteral("/InstallRecord.lst"));
    for (const char *line : {"F Tandem.exe\n", "D Qt\n", "F Qt/Qt5Core.dll\n", "F Versions.ini\n", "F lumivane.cfg\n",
                             "F setup_win_lumivane.exe\n", "P Tandem.zip\n"})
        QVERIFY2(record.contains(line), record.constData());

    const QStringList own = {"notes.txt",   "show.ini",         "own.dll",   "mine.cfg",
                             "Qt/mine.dll", "Manuals/mine.pdf", "Keep/k.txt"};
    for (const QString &file : own)
        QVERIFY(WriteFile(dir + QLatin1Char('/') + file, "mine"));
    // Drivers is a link to a folder elsewhere now, holding a file of the name the install placed.
    const QString elsewhere = C(QStringLiteral("C:/Elsewhere"));
    QVERIFY(WriteFile(elsewhere + QStringLiteral("/usb dmx drivers.exe"), "elsewhere"));
    QVERIFY(QDir(dir + QStringLiteral("/Drivers")).removeRecursively());
    QVERIFY(QFile::link(elsewhere, dir + QStringLiteral("/Drivers")));
    auto untouched = [&](const QString &when) {
        for (const QString &file : own)
            QVERIFY2(ReadFile(dir + QLatin1Char('/') + file) == "mine", qPrintable(when + QLatin1Char(' ') + file));
        QVERIFY2(ReadFile(elsewhere + QStringLiteral("/usb dmx drivers.exe")) == "elsewhere", qPrintable(when));
    };

    wizard.reset();
    OpenWizard();
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    // Nothing is written through the link either.
    QCOMPARE(installer->missingFiles(), QStringList{"Drivers.zip"});
    QCOMPARE(exitCode, ExitMissingFiles);
    untouched(QStringLiteral("update"));
    for (const char *file : {"Tandem.exe", "Ardent.exe", "Qt/Qt5Core.dll", "msvcp140.dll", "Versions.ini"})
        QVERIFY2(QFileInfo(dir + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
    QCOMPARE(RollbackFolders(), QStringList());

    wizard.reset();
    OpenWizard();
    QSignalSpy done(installer, &CSetupManager::done);
    QTest::mouseClick(wizard->optionsPage->uninstallRadio, Qt::LeftButton);
    ClickNext();
    QVERIFY(done.count() == 1 || done.wait(30000));
    untouched(QStringLiteral("uninstall"));
    for (const char *gone : {"Tandem.exe", "Ardent.exe", "Qt/Qt5Core.dll", "msvcp140.dll", "Versions.ini",
                             "Firmwares.ini", "lumivane.cfg", "setup_win_lumivane.exe"})
        QVERIFY2(!QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(gone)), gone);
    QVERIFY(QFileInfo(dir + QStringLiteral("/Qt")).isDir());
}

// A folder whose name is not ASCII: the registry holds its name as it is, in the install path,
// the associations, the GPU preference and the uninstall entry, and the uninstall finds the
// install by it and removes it.
void TestWinInstall::folderBeyondAscii()
{
    const QString dir = QStringLiteral("C:/Programme/B\u00fchne \u2603");
    const QString windowsDir = QStringLiteral("C:\\Programme\\B\u00fchne \u2603");
    TrustInstallers();
    OpenWizard();
    ChooseCustom({wizard->optionsPage->tandemBox, wizard->optionsPage->mosaiqBox});
    ClickNext();
    wizard->parentDirEdit->setText(QStringLiteral("C:\\Programme"));
    wizard->folderNameEdit->setText(QStringLiteral("B\u00fchne \u2603"));
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    QVERIFY(done.count() == 1 || done.wait(120000));
    QCOMPARE(installer->installDir, dir);
    QCOMPARE(timeline.filter(QStringLiteral("report")),
             QStringList{"report " + Tr(737) + QStringLiteral(" ( %1 ).").arg(dir)});
    QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)),
             Sorted(Moved(InstallPath + UninstallEntry +
                              Association(QStringLiteral(".lm2"), QStringLiteral("Tandem.exe"),
                                          QStringLiteral("tandem.lm2"), QStringLiteral("Tandem files")) +
                              Association(QStringLiteral(".lm4"), QStringLiteral("MOSAIQ.exe"),
                                          QStringLiteral("mosaiq.lm4"), QStringLiteral("Mosaiq files")),
                          windowsDir)));
    QCOMPARE(Values(Win32::HKeyCurrentUser), Moved({GpuPreference}, windowsDir));
    // The open command, read back as the shell reads it.
    QString command;
    QVERIFY(RegReadDefault(Win32::HKeyClassesRoot, QStringLiteral("tandem.lm2\\shell\\open\\command"), command));
    QCOMPARE(command, QLatin1Char('"') + windowsDir + QStringLiteral("\\Tandem.exe\" \"%1\""));
    const QString local = drive + QStringLiteral("/Programme/B\u00fchne \u2603");
    QVERIFY(QFileInfo(local + QStringLiteral("/MOSAIQ.exe")).isFile());

    wizard.reset();
    timeline.clear();
    OpenWizard();
    QCOMPARE(installer->previousDir, dir);
    QSignalSpy removed(installer, &CSetupManager::done);
    QTest::mouseClick(wizard->optionsPage->uninstallRadio, Qt::LeftButton);
    ClickNext();
    QVERIFY(removed.count() == 1 || removed.wait(30000));
    QCOMPARE(Values(Win32::HKeyLocalMachine), Moved(InstallPath, windowsDir));
    for (const char *gone : {"Tandem.exe", "MOSAIQ.exe", "Qt", "Versions.ini", "setup_win_lumivane.exe"})
        QVERIFY2(!QFileInfo::exists(local + QLatin1Char('/') + QLatin1String(gone)), gone);
}

QStringList TestWinInstall::RollbackFolders() const
{
    QStringList found;
    for (const QString &home : {C(QStringLiteral("C:/Lumivane")), QFileInfo(desktop).path()})
        found += QDir(home).entryList({QStringLiteral(".lmsetup-rollback-*")}, QDir::Dirs | QDir::Hidden);
    return found;
}

void TestWinInstall::failedUpdateKeepsEarlierVersion_data()
{
    FailedUpdate::AddRows();
}

// An update of Tandem and Ardent whose Tandem does not arrive, or that is cancelled or killed:
// afterwards Tandem's earlier files, shortcut, registry entries and version are in place, and
// the next good update leaves no rollback folder behind.
void TestWinInstall::failedUpdateKeepsEarlierVersion()
{
    if (KilledRun::Side())
        QSKIP("the killed run's side");
    QFETCH(QString, failure);
    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    QVERIFY(WriteFile(dir + QStringLiteral("/Tandem.exe"), "earlier"));
    QVERIFY(WriteFile(dir + QStringLiteral("/Ardent.exe"), "earlier Ardent"));
    QVERIFY(WriteFile(desktop + QStringLiteral("/Tandem.lnk"), "earlier shortcut"));
    const QStringList registry = Sorted(Values(Win32::HKeyLocalMachine));
    QByteArray record = ReadFile(dir + QStringLiteral("/Versions.ini"));
    const QByteArray offered = "Tandem=" + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n';
    QVERIFY(record.startsWith(offered));
    record.replace(offered, "Tandem=0.9\n");
    QVERIFY(WriteFile(dir + QStringLiteral("/Versions.ini"), record));
    // A folder of the earlier install that no clean-up takes, which the new Tandem adds to.
    QVERIFY(WriteFile(dir + QStringLiteral("/Extras/old.bin"), "earlier"));
    const QStringList earlierNames = TestEnvironment::Tree(dir);

    // No checksum list, so a damaged archive reaches the extraction.
    server->setStatus(QStringLiteral("/Setup_install/SHA256SUMS"), 404);
    const QString tandem = QStringLiteral("/Setup_install/Win/Tandem.zip");
    if (failure == QLatin1String("404")) {
        server->setStatus(tandem, 404);
    } else if (failure == QLatin1String("damaged")) {
        QByteArray damaged = ReadFile(serverRoot.path() + tandem);
        damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x01);
        server->setBody(tandem, damaged);
    } else if (failure == QLatin1String("space")) {
        const QByteArray zip = FailedUpdate::OversizedArchive(QString());
        QVERIFY(!zip.isEmpty());
        server->setBody(tandem, zip);
    } else if (failure == QLatin1String("kill download")) {
        // Lengths are answered; the download itself stops after its first bytes.
        server->setStall(tandem, 10);
    } else if (failure == QLatin1String("kill placing")) {
        // What the new Tandem brings that the earlier one did not have: a whole folder, a file
        // in a folder that stays and one beside the program.
        const QByteArray zip = FailedUpdate::Archive({{QStringLiteral("Tandem.exe"), "new Tandem"},
                                                      {QStringLiteral("TandemSkins/dark/skin.bin"), "new"},
                                                      {QStringLiteral("Extras/tandem-new.bin"), "new"},
                                                      {QStringLiteral("TandemNew.bin"), "new"}});
        QVERIFY(!zip.isEmpty());
        server->setBody(tandem, zip);
    }
    // Requests of the update alone.
    server->resetCounts();

    if (failure.startsWith(QLatin1String("kill"))) {
        // The update in a process of its own, in this test's folders and from its server; its
        // registry is its own, with the earlier install's path recorded.
        const QString flag = root + QStringLiteral("/placed");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(KilledRunRoot), root);
        if (failure == QLatin1String("kill placing"))
            env.insert(QString::fromLatin1(KilledRunPlacedFlag), flag);
        KilledRun run;
        QVERIFY(run.Start(QStringLiteral("killedRun"), env));
        if (failure == QLatin1String("kill download"))
            QTRY_VERIFY_WITH_TIMEOUT(server->lastMethod(tandem) == "GET", 240000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(flag), 240000);

        // Meanwhile another run finds the install lock taken and ends before it changes
        // anything: its start-up's files stayed out of the running one's temporary folder.
        {
            CWinInstallLock probe;
            QVERIFY(!probe.TryLock() && probe.Busy());
        }
        const QStringList before = Snapshot(root);
        const QStringList registryBefore = Sorted(Values(Win32::HKeyLocalMachine));
        wizard.reset();
        OpenWizard();
        QByteArray refused = RunUnattended({QStringLiteral("Ardent")}, &exitCode);
        QCOMPARE(exitCode, ExitFailed);
        QCOMPARE(QString::fromUtf8(refused),
                 QStringLiteral("Installation...Another installation is running on this computer. Wait until it has "
                                "ended, then start this one again."));
        QCOMPARE(Snapshot(root), before);
        QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)), registryBefore);

        QVERIFY(run.Kill());
        if (failure == QLatin1String("kill placing"))
            QVERIFY(ReadFile(dir + QStringLiteral("/Tandem.exe")) == "new Tandem" &&
                    QFileInfo(dir + QStringLiteral("/TandemSkins/dark/skin.bin")).isFile());
        else
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Tandem.exe")));
        // The earlier install lies in the killed run's rollback folders.
        QCOMPARE(RollbackFolders().size(), 2);
        QVERIFY(!QFileInfo::exists(desktop + QStringLiteral("/Tandem.lnk")));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Versions.ini")));
        server->closeConnections();
        server->clearRules();

        // The next run of the brand puts it back before it does anything else: here an update
        // of Ardent alone, which leaves Tandem as the killed run found it. A program of its own,
        // which finds the record of versions aside.
        wizard.reset();
        SetupChoices = SetupChoicesRecord();
        InstalledVersions = VersionSet();
        OpenWizard();
        const QByteArray out = RunUnattended({QStringLiteral("Ardent")}, &exitCode);
        QCOMPARE(exitCode, ExitSucceeded);
        QCOMPARE(QString::fromUtf8(out),
                 QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( C:/Lumivane )."));
    } else {
        wizard.reset();
        OpenWizard();
        if (failure == QLatin1String("cancel")) {
            // The third package of the plan is held back, and the cancel comes while it downloads.
            connect(server.get(), &TestHttpServer::requestReceived, installer, [this](const QString &path) {
                const QStringList urls = installer->PackageUrls();
                if (server->lastMethod(path) != "GET" || urls.size() < 3 || QUrl(urls[2]).path() != path)
                    return;
                // Read once this signal returns: the request is never answered.
                server->setStall(path);
                QTimer::singleShot(0, installer, [this] { installer->downloader.downloadCanceled(); });
            });
        }
        const QByteArray out = RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
        if (failure == QLatin1String("cancel")) {
            QCOMPARE(exitCode, ExitFailed);
            QCOMPARE(QString::fromUtf8(out), QStringLiteral("Installation...") + Tr(738) +
                                                 QStringLiteral("\n\nEarlier version kept: Tandem\n"
                                                                "Earlier version kept: Ardent"));
            QCOMPARE(ReadFile(dir + QStringLiteral("/Versions.ini")), record);
        } else {
            QCOMPARE(exitCode, ExitMissingFiles);
            QCOMPARE(QString::fromUtf8(out), QStringLiteral("Installation...") + Tr(737) +
                                                 QStringLiteral(" ( C:/Lumivane ).\n\nWARNING - Missing files :\n\n"
                                                                "Tandem.zip\n\nEarlier version kept: Tandem"));
        }
    }
    QCOMPARE(ReadFile(dir + QStringLiteral("/Tandem.exe")), QByteArray("earlier"));
    QCOMPARE(ReadFile(desktop + QStringLiteral("/Tandem.lnk")), QByteArray("earlier shortcut"));
    QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)), registry);
    // Tandem's version as recorded before.
    QCOMPARE(ReadFile(dir + QStringLiteral("/Versions.ini")).split('\n').value(0), QByteArray("Tandem=0.9"));
    // Ardent arrived, except where the whole update went back.
    QCOMPARE(ReadFile(dir + QStringLiteral("/Ardent.exe")) == "earlier Ardent", failure == QLatin1String("cancel"));
    QVERIFY(QFileInfo(dir + QStringLiteral("/Qt/Qt5Core.dll")).isFile());
    QCOMPARE(RollbackFolders(), QStringList());
    // The earlier install's names exactly: what the new packages added is gone, nothing else.
    QCOMPARE(TestEnvironment::Tree(dir), earlierNames);
    QCOMPARE(ReadFile(dir + QStringLiteral("/Extras/old.bin")), QByteArray("earlier"));

    // A good update afterwards replaces it and leaves nothing aside.
    server->clearRules();
    wizard.reset();
    OpenWizard();
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    QVERIFY(ReadFile(dir + QStringLiteral("/Tandem.exe")) != "earlier");
    QVERIFY(ReadFile(desktop + QStringLiteral("/Tandem.lnk")) != "earlier shortcut");
    QCOMPARE(RollbackFolders(), QStringList());
    // Nor does a killed run's temporary folder stay.
    QCOMPARE(
        QDir(QFileInfo(tempDir).path()).entryList({QStringLiteral("LmSetupTemp*")}, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

// An uninstall after a killed update puts the earlier install back first, so that the removal
// finds it: nothing of it stays behind in a rollback folder.
// Runs killed while they extracted left their unfinished files in the install tree (Windows
// deletes them with the run, Wine not always). The next install removes those of runs its
// marks show gone, and nothing else: no file of a live run's, of another name or behind a link.
void TestWinInstall::killedExtractionsLeaveNothing()
{
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    const QString outside = C(QStringLiteral("C:/Elsewhere"));
    // A gone run's mark: a mark file nobody holds.
    QVERIFY(WriteFile(dir + QStringLiteral("/.lmsetup-extract-4242/") + CRunMark::FileName(), QByteArray()));
    const QStringList gone = {".lmsetup-4242-7", "Qt/.lmsetup-4242-12", "data/f6/.lmsetup-4242-2051"};
    const QStringList kept = {".lmsetup-4243-1", ".lmsetup-4242-x", "Qt/.lmsetup-42421-3", "data/.lmsetup-4244-1",
                              "notes.lmsetup-4242-1"};
    for (const QString &file : gone + kept)
        QVERIFY(WriteFile(dir + QLatin1Char('/') + file, "x"));
    QVERIFY(WriteFile(outside + QStringLiteral("/.lmsetup-4242-9"), "theirs"));
    QVERIFY(QFile::link(outside, dir + QStringLiteral("/Link")));
    // A live run's: its mark held.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/.lmsetup-extract-4244")));
    CRunMark live;
    QVERIFY(live.Hold(dir + QStringLiteral("/.lmsetup-extract-4244")));

    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    RunUnattended({QStringLiteral("Tandem")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    for (const QString &file : gone)
        QVERIFY2(!QFileInfo::exists(dir + QLatin1Char('/') + file), qPrintable(file));
    for (const QString &file : kept)
        QVERIFY2(QFileInfo(dir + QLatin1Char('/') + file).isFile(), qPrintable(file));
    QCOMPARE(ReadFile(outside + QStringLiteral("/.lmsetup-4242-9")), QByteArray("theirs"));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/.lmsetup-extract-4242")));
    QVERIFY(QFileInfo(dir + QStringLiteral("/.lmsetup-extract-4244")).isDir());
    // This run's own mark went with it.
    QCOMPARE(QDir(dir).entryList({QStringLiteral(".lmsetup-extract-*")}, QDir::Dirs | QDir::Hidden),
             QStringList{".lmsetup-extract-4244"});
}

void TestWinInstall::registersOnlyWhatIsThere_data()
{
    QTest::addColumn<QString>("missing"); // the package the server lost
    QTest::addColumn<QStringList>("registry");
    QTest::addColumn<QStringList>("shortcuts");
    const QStringList tandem = Association(QStringLiteral(".lm2"), QStringLiteral("Tandem.exe"),
                                           QStringLiteral("tandem.lm2"), QStringLiteral("Tandem files"));
    const QStringList ardent = Association(QStringLiteral(".lm3"), QStringLiteral("Ardent.exe"),
                                           QStringLiteral("ardent.lm3"), QStringLiteral("Ardent files"));
    QTest::newRow("an application's package")
        << "Ardent.zip" << Sorted(InstallPath + UninstallEntry + tandem) << QStringList{"Tandem.lnk"};
    QTest::newRow("the setup program's package")
        << "Setup.zip" << Sorted(InstallPath + tandem + ardent) << QStringList{"Ardent.lnk", "Tandem.lnk"};
}

// A fresh install whose package did not arrive: no shortcut or association points at a program
// that is not there, and no uninstall entry at a missing uninstaller.
void TestWinInstall::registersOnlyWhatIsThere()
{
    QFETCH(QString, missing);
    QFETCH(QStringList, registry);
    QFETCH(QStringList, shortcuts);
    server->setStatus(QStringLiteral("/Setup_install/Win/") + missing, 404);
    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    const QByteArray out = RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitMissingFiles);
    QVERIFY2(out.endsWith("\n\nWARNING - Missing files :\n\n" + missing.toUtf8()), out.constData());
    QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)), registry);
    QCOMPARE(Sorted(QDir(desktop).entryList(QDir::Files)), shortcuts);
}

void TestWinInstall::refusedRegistryWriteFailsTheInstall_data()
{
    QTest::addColumn<bool>("earlier");      // an earlier install of Tandem is there
    QTest::addColumn<bool>("standardUser"); // every write below HKLM refused
    QTest::addColumn<QString>("key");       // the key the error line names
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("fetched");     // the packages were downloaded before the refusal
    QTest::addColumn<int>("language");     // of the wizard, and so of the report
    QTest::addColumn<QString>("shownWhy"); // the reason in the report
    const QString denied = QString::fromStdString(Win32::ErrorText(Win32::ErrorAccessDenied));
    // Refused at the first write, before anything is fetched.
    QTest::newRow("a standard user's first install")
        << false << true << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Lumivane" << denied << false << 0 << denied;
    // The install path is recorded already: the first write is Tandem's association.
    QTest::newRow("a standard user's update")
        << true << true << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.lm2\\OpenWithProgIds" << denied << true << 0
        << denied;
    // Mosaiq's association fails after Tandem's was written.
    QTest::newRow("an association at the end") << true << false << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\mosaiq.lm4"
                                               << "its value cannot be read" << true << 0 << "its value cannot be read";
    // The report in the wizard's language; the error line, which scripts match, in English.
    QTest::newRow("an association at the end, in German")
        << true << false << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\mosaiq.lm4"
        << "its value cannot be read" << true << 2 << "sein Wert kann nicht gelesen werden";
}

// Windows refuses a write of the install (no administrator rights, a key that cannot be
// written): the install ends as failed, says which key, and puts back the registry and the
// earlier install as it found them.
void TestWinInstall::refusedRegistryWriteFailsTheInstall()
{
    QFETCH(bool, earlier);
    QFETCH(bool, standardUser);
    QFETCH(QString, key);
    QFETCH(QString, why);
    QFETCH(bool, fetched);
    QFETCH(int, language);
    QFETCH(QString, shownWhy);
    TrustInstallers();
    int exitCode = -1;
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    if (earlier) {
        OpenWizard();
        RunUnattended({QStringLiteral("Tandem")}, &exitCode);
        QCOMPARE(exitCode, ExitSucceeded);
        QVERIFY(WriteFile(dir + QStringLiteral("/Tandem.exe"), "earlier Tandem"));
        QVERIFY(WriteFile(desktop + QStringLiteral("/Tandem.lnk"), "earlier shortcut"));
        wizard.reset();
    }
    if (standardUser) {
        Win32Sim::SetMachineWritesRefused(true);
    } else {
        Win32::Key k = 0;
        QCOMPARE(Win32::RegCreateKeyExW(Win32::HKeyLocalMachine, u"SOFTWARE\\Classes\\mosaiq.lm4", &k, nullptr),
                 Win32::ErrorSuccess);
        const std::uint32_t dword = 1;
        QCOMPARE(Win32::RegSetValueExW(k, nullptr, Win32::RegDword, &dword, sizeof dword), Win32::ErrorSuccess);
        Win32::RegCloseKey(k);
    }
    const QStringList machine = Sorted(Values(Win32::HKeyLocalMachine));
    const QStringList user = Values(Win32::HKeyCurrentUser);
    const QStringList tree = Snapshot(dir);
    server->resetCounts();
    Win32Sim::ClearJournal();
    timeline.clear();

    OpenWizard();
    wizard->OnLanguageChanged(language);
    const QByteArray out = RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Mosaiq")}, &exitCode);
    QCOMPARE(exitCode, ExitFailed);
    QCOMPARE(installer->ErrorLine(),
             QStringLiteral("ERROR: the registry refused a write of the installation: %1 (%2)").arg(key, why));
    const QString report = Tr(738) + QStringLiteral("\n\n") + Tr(962).arg(key, shownWhy) +
                           (earlier ? QStringLiteral("\n\n") + Tr(941).arg(QStringLiteral("Tandem")) : QString());
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("Installation...") + report);
    QCOMPARE(server->lastMethod(QStringLiteral("/Setup_install/Win/Tandem.zip")), QByteArray(fetched ? "GET" : "HEAD"));

    // The registry and the earlier install as they were; no shortcut, driver or rename.
    QCOMPARE(Sorted(Values(Win32::HKeyLocalMachine)), machine);
    QCOMPARE(Values(Win32::HKeyCurrentUser), user);
    if (earlier) {
        QCOMPARE(ReadFile(dir + QStringLiteral("/Tandem.exe")), QByteArray("earlier Tandem"));
        QCOMPARE(ReadFile(desktop + QStringLiteral("/Tandem.lnk")), QByteArray("earlier shortcut"));
    }
    QVERIFY(!QFileInfo::exists(desktop + QStringLiteral("/Mosaiq.lnk")));
    QCOMPARE(timeline, QStringList{"done"});
    QCOMPARE(RollbackFolders(), QStringList());
    if (!fetched)
        QCOMPARE(Snapshot(dir), tree);
}

void TestWinInstall::uninstallAfterKilledUpdate()
{
    if (KilledRun::Side())
        QSKIP("the killed run's side");
    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QCOMPARE(exitCode, ExitSucceeded);
    const QString flag = root + QStringLiteral("/placed");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(KilledRunRoot), root);
    env.insert(QString::fromLatin1(KilledRunPlacedFlag), flag);
    KilledRun run;
    QVERIFY(run.Start(QStringLiteral("killedRun"), env));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(flag), 240000);
    QVERIFY(run.Kill());
    QCOMPARE(RollbackFolders().size(), 2);

    wizard.reset();
    SetupChoices = SetupChoicesRecord();
    OpenWizard();
    QSignalSpy done(installer, &CSetupManager::done);
    QTest::mouseClick(wizard->optionsPage->uninstallRadio, Qt::LeftButton);
    ClickNext();
    QVERIFY(done.count() == 1 || done.wait(30000));
    QCOMPARE(RollbackFolders(), QStringList());
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    for (const char *gone : {"Tandem.exe", "Ardent.exe", "Qt", "Drivers", "Versions.ini", "setup_win_lumivane.exe"})
        QVERIFY2(!QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(gone)), gone);
    QVERIFY(QDir(desktop).isEmpty());
}

// The update that failedUpdateKeepsEarlierVersion and uninstallAfterKilledUpdate kill: Tandem and Ardent, unattended,
// over an install the registry records.
void TestWinInstall::killedRun()
{
    if (!KilledRun::Side())
        QSKIP("run by the update tests, which kill it");
    RecordInstallPath(QStringLiteral("C:/Lumivane"));
    TrustInstallers();
    OpenWizard();
    int exitCode = -1;
    RunUnattended({QStringLiteral("Tandem"), QStringLiteral("Ardent")}, &exitCode);
    QFAIL("the run should have been killed");
}

QTEST_MAIN(TestWinInstall)
#include "tst_wininstall.moc"
