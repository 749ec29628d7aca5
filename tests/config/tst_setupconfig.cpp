/*
 * Drives the start-up fetch of CSetupConfig against a local HTTP server and checks which files it
 * asks for, in what order, and what it leaves in globals such as BrandSettings, ServerVersions and
 * LogoPath. A test starts from the empty working directory, fresh server and cleared globals of
 * init(), puts its files in place, calls MakeConfig() and Start(), and runs the event loop until
 * ready is set. After that, connected tells a complete fetch from one that ended offline. Server
 * addresses travel through environment variables, so a test that changes them does so before
 * Start().
 */
#include "app/PlatformSetupManager.h"
#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/SetupConfig.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/SetupManager.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include "ServerSigning.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Stands in for the platform installer: the earlier install's directory is whatever the test
// says, where the real installers read the registry or an install-path file.
class FakeInstaller : public CSetupManager
{
public:
    // Handed on as previousDir when the fetch asks for the path; empty means that there is no
    // earlier install.
    QString recordedDir;
    // Lets a test check that one fetch asks for the earlier path exactly once.
    int loadCalls = 0;
    void LoadInstallPath() override
    {
        ++loadCalls;
        previousDir = recordedDir;
    }
};

// The Logo value decides which file the last step asks for, and BaseColor is expected back as
// QColor(1, 2, 3).
const QByteArray SettingsFile = "Tandem=Tandem Live\nArdent=Ardent\nLogo=logo.png\nBaseColor=1,2,3\n";
const QByteArray VersionsFile = "Tandem=2.4.1\nArdent=3.0\n";
// The content only has to arrive byte for byte: a fetch ends connected with it although it is no
// real picture.
const QByteArray LogoBytes = "\x89PNG\r\n\x1a\nnot really a picture";

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each test function, so
// rows share nothing but what initTestCase() set up.
class TestSetupConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void allFilesLocalMakeNoRequest();
    void filesFetchedFromServerInOrder();
    void failedStepEndsOffline_data();
    void failedStepEndsOffline();
    void startUpFileFromTheMirror_data();
    void startUpFileFromTheMirror();
    void settingsWithoutLogoRequestFolder_data();
    void settingsWithoutLogoRequestFolder();
    void logoNamingALocalPathIsNotRead_data();
    void logoNamingALocalPathIsNotRead();
    void cancelEndsOffline();
    void earlierInstallRecordRead_data();
    void earlierInstallRecordRead();
    void languagePicksServerAfterStartUp_data();
    void languagePicksServerAfterStartUp();
    void targetDirectoryFromTempDir_data();
    void targetDirectoryFromTempDir();
    void platformInstallerKeepsFetchPrivate();
    void signedList_data();
    void signedList();
    void refusedCertificate_data();
    void refusedCertificate();

private:
    // Builds the configuration with the fake installer in place of the platform one.
    void MakeConfig(const QString &tempDir = QString(), const QString &recordedDir = QString());
    void ServeBrandFiles(const QByteArray &settings = SettingsFile);
    // The folder must stay the same as the one init() puts in LMSETUP_SERVER_URL, or the served
    // bodies and the counted requests no longer match what the fetch asks for.
    QString Path(const QString &name) const { return QStringLiteral("/Setup_install/") + name; }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<CSetupConfig> config;
    // Owned by the test and deleted in cleanup(); config only gets the pointer. It stays null in a
    // test that does not call MakeConfig().
    FakeInstaller *installer = nullptr;
    QString originalDir;
};

void TestSetupConfig::initTestCase()
{
    // Taken before the first init() changes the working directory, so that cleanup() has a place
    // to go back to.
    originalDir = QDir::currentPath();
    SetBrand(1, 6);
    // Loaded once for the whole run, because signedList() compares messages with Tr(), which has
    // no texts to give before loading.
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
}

void TestSetupConfig::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // The fetch looks in the working directory first, so a stray file there would replace a
    // request.
    QDir::setCurrent(dir->path()); // an empty working directory: no local files
    server.reset(new TestHttpServer);
    QVERIFY(server->isListening());
    qputenv("LMSETUP_SERVER_URL", server->url(QStringLiteral("Setup_install/")).toUtf8());
    // Nothing normally listens on port 9 of the local host, so falling back to the mirror fails
    // unless a test sets an address of its own.
    qputenv("LMSETUP_MIRROR_URL", "http://127.0.0.1:9/mirror/Setup_install/");
    SetLanguage(0);
    // MainServerUrl() follows the environment variable, so this has to come after the variable is
    // set.
    PackageBaseUrl = MainServerUrl();
    // The fetch writes to these globals; values left from the previous test could make a check
    // pass without any download.
    BrandSettings = BrandSettingsRecord();
    ServerVersions = VersionSet();
    InstalledVersions = VersionSet();
    LogoPath.clear();
}

void TestSetupConfig::cleanup()
{
    // The configuration goes first, while the installer it points to and the server it may still
    // be talking to exist.
    config.reset();
    delete installer;
    installer = nullptr;
    server.reset();
    // Leave the temporary directory before it is removed, as some systems refuse to delete the
    // current directory of a process.
    QDir::setCurrent(originalDir);
    dir.reset();
    qunsetenv("LMSETUP_SERVER_URL");
    qunsetenv("LMSETUP_MIRROR_URL");
}

// An empty tempDir becomes LmSetupTemp inside the test's own directory, and an empty recordedDir
// means no earlier install. Call it once per test at most, since cleanup() deletes just the
// installer stored last.
void TestSetupConfig::MakeConfig(const QString &tempDir, const QString &recordedDir)
{
    config.reset(new CSetupConfig);
    installer = new FakeInstaller;
    installer->tempDir = tempDir.isEmpty() ? dir->filePath(QStringLiteral("LmSetupTemp")) : tempDir;
    installer->recordedDir = recordedDir;
    config->installer = installer;
}

// The logo is served as logo.png whatever the settings say, so a test with other settings can
// check that this name is not asked for by default.
void TestSetupConfig::ServeBrandFiles(const QByteArray &settings)
{
    server->setBody(Path(QStringLiteral("OEM/lumivane/lumivane.ini")), settings);
    server->setBody(Path(QStringLiteral("Versions.ini")), VersionsFile);
    server->setBody(Path(QStringLiteral("OEM/lumivane/logo.png")), LogoBytes);
}

void TestSetupConfig::allFilesLocalMakeNoRequest()
{
    // Local files are found by their bare names, without the OEM/lumivane folder they have on the
    // server.
    QVERIFY(TestEnvironment::WriteFile(dir->filePath(QStringLiteral("lumivane.ini")), SettingsFile));
    QVERIFY(TestEnvironment::WriteFile(dir->filePath(QStringLiteral("Versions.ini")), VersionsFile));
    QVERIFY(TestEnvironment::WriteFile(dir->filePath(QStringLiteral("logo.png")), LogoBytes));
    MakeConfig();

    config->Start();
    // The whole fetch ran inside Start(), without the event loop.
    QVERIFY(config->ready);
    QVERIFY(config->connected);
    QCOMPARE(config->step, 4);
    // The test server runs on this same event loop, so a request sent by mistake would only be
    // counted once events are processed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(server->totalRequests(), 0);
    QCOMPARE(server->connectionCount(), 0);
    // A local logo is used where it lies: the path stays relative to the working directory and
    // does not point into the temporary directory.
    QCOMPARE(LogoPath, QStringLiteral("logo.png"));
    QCOMPARE(BrandSettings.tandemLabel, QStringLiteral("Tandem Live"));
    QCOMPARE(BrandSettings.baseColor, QColor(1, 2, 3));
    QCOMPARE(ServerVersions.tandemVersion, QStringLiteral("2.4.1"));
}

void TestSetupConfig::filesFetchedFromServerInOrder()
{
    ServeBrandFiles();
    MakeConfig();

    config->Start();
    // With downloads to wait for, Start() returns before the fetch is complete, unlike in
    // allFilesLocalMakeNoRequest().
    QVERIFY(!config->ready);
    QTRY_VERIFY(config->ready);
    QVERIFY(config->connected);
    // The settings file has to come first because it names the logo. The exact list also shows
    // that nothing else is requested, such as a signed list.
    QCOMPARE(server->requestedPaths(),
             (QStringList{Path(QStringLiteral("OEM/lumivane/lumivane.ini")), Path(QStringLiteral("Versions.ini")),
                          Path(QStringLiteral("OEM/lumivane/logo.png"))}));
    QCOMPARE(BrandSettings.offeredApps, (QStringList{QStringLiteral("Tandem Live"), QStringLiteral("Ardent")}));
    QCOMPARE(ServerVersions.ardentVersion, QStringLiteral("3.0"));
    // The folder that holds the logo must be the temporary directory itself; both sides are made
    // absolute so that the way they are written does not matter.
    QCOMPARE(QFileInfo(LogoPath).absolutePath(), QFileInfo(installer->tempDir).absoluteFilePath());
    QCOMPARE(TestEnvironment::ReadFile(LogoPath), LogoBytes);
    QCOMPARE(installer->loadCalls, 1);
}

void TestSetupConfig::failedStepEndsOffline_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("status");
    // Requests that reach the main server, the failing one included: a 404 for the settings file
    // gives 1, a 500 for Versions.ini gives 2, a missing logo gives 3. The fetch stops at the
    // first step that fails.
    QTest::addColumn<int>("requests");
    QTest::newRow("brand without settings file") << QStringLiteral("OEM/lumivane/lumivane.ini") << 404 << 1;
    QTest::newRow("versions list with HTTP error") << QStringLiteral("Versions.ini") << 500 << 2;
    QTest::newRow("logo missing") << QStringLiteral("OEM/lumivane/logo.png") << 404 << 3;
}

void TestSetupConfig::failedStepEndsOffline()
{
    QFETCH(QString, failing);
    QFETCH(int, status);
    QFETCH(int, requests);
    ServeBrandFiles();
    server->setStatus(Path(failing), status);
    // A marker in place of the empty value from init(), to tell a record left alone from one that
    // was cleared or overwritten.
    ServerVersions.tandemVersion = QStringLiteral("unchanged");
    MakeConfig();

    config->Start();
    QTRY_VERIFY(config->ready);
    QVERIFY(!config->connected);
    QCOMPARE(server->totalRequests(), requests);
    QCOMPARE(LogoPath, QString());
    // In the third row Versions.ini arrived before the logo failed, so the marker is not expected
    // to survive there.
    if (requests <= 2)
        QCOMPARE(ServerVersions.tandemVersion, QStringLiteral("unchanged"));
}

void TestSetupConfig::startUpFileFromTheMirror_data()
{
    QTest::addColumn<QString>("main"); // "lacks settings", "dead"
    // False leaves just the settings file out of the mirror; the other two files are there in
    // every row.
    QTest::addColumn<bool>("mirrorHasAll");
    QTest::addColumn<bool>("connected");
    // The files expected from the mirror when the fetch succeeds. The row that fails leaves it
    // empty, although the mirror is asked there too.
    QTest::addColumn<QStringList>("fromMirror");

    const QString settings = QStringLiteral("OEM/lumivane/lumivane.ini");
    QTest::newRow("settings file missing on the main server")
        << "lacks settings" << true << true << QStringList{settings};
    QTest::newRow("main server down") << "dead" << true << true
                                      << QStringList{settings, "Versions.ini", "OEM/lumivane/logo.png"};
    QTest::newRow("missing on both") << "lacks settings" << false << false << QStringList();
}

// One test server plays both roles: the mirror's files lie under the extra prefix /Mirror, so the
// request counts show which of the two was asked for a file.
void TestSetupConfig::startUpFileFromTheMirror()
{
    QFETCH(QString, main);
    QFETCH(bool, mirrorHasAll);
    QFETCH(bool, connected);
    QFETCH(QStringList, fromMirror);
    // Started before the fetch, as the lines that name the delivering server are read back from
    // this capture.
    LogCapture log("lm.config", QtDebugMsg);
    ServeBrandFiles();
    const QString settings = QStringLiteral("OEM/lumivane/lumivane.ini");
    for (const QString &name : {settings, QStringLiteral("Versions.ini"), QStringLiteral("OEM/lumivane/logo.png")}) {
        if (mirrorHasAll || name != settings)
            server->setBody(QStringLiteral("/Mirror") + Path(name), name == settings         ? SettingsFile
                                                                    : name == "Versions.ini" ? VersionsFile
                                                                                             : LogoBytes);
    }
    qputenv("LMSETUP_MIRROR_URL", server->url(QStringLiteral("Mirror/Setup_install/")).toUtf8());
    QTcpServer closed;
    // Listening on a free port and closing it again gives an address where connections are
    // refused, so the main server fails quickly instead of timing out.
    if (main == QLatin1String("dead")) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("LMSETUP_SERVER_URL", QStringLiteral("http://127.0.0.1:%1/Setup_install/").arg(port).toUtf8());
        // init() filled this from the former address, so it has to be read again.
        PackageBaseUrl = MainServerUrl();
    } else {
        server->setStatus(Path(settings), 404);
    }
    MakeConfig();

    config->Start();
    QTRY_VERIFY(config->ready);
    QCOMPARE(config->connected, connected);
    for (const QString &name : {settings, QStringLiteral("Versions.ini"), QStringLiteral("OEM/lumivane/logo.png")}) {
        // When both servers lack the settings file, the mirror is still asked for it once. The
        // fetch then ends, so Versions.ini and the logo count 0 there.
        const bool mirrored = fromMirror.contains(name) || (!connected && name == settings);
        QCOMPARE(server->requestCount(QStringLiteral("/Mirror") + Path(name)), mirrored ? 1 : 0);
        // Each file is tried on the main server first, even after the mirror had to deliver an
        // earlier one. In the row with the dead server the main address is the closed port, so
        // there is nothing to count here.
        if (connected && main != QLatin1String("dead"))
            QCOMPARE(server->requestCount(Path(name)), 1);
        if (connected) {
            // The log names the file without its folder, for example "lumivane.ini delivered by
            // the mirror server".
            const QString line = QFileInfo(name).fileName() + QStringLiteral(" delivered by the ") +
                                 (mirrored ? QStringLiteral("mirror server") : QStringLiteral("main server"));
            QVERIFY2(!log.Lines().filter(line).isEmpty(), qPrintable(log.Lines().join('\n')));
        }
    }
    if (connected) {
        QCOMPARE(BrandSettings.tandemLabel, QStringLiteral("Tandem Live"));
        QCOMPARE(TestEnvironment::ReadFile(LogoPath), LogoBytes);
    }
    // Start-up files never leave a part file behind.
    const QStringList left = QDir(installer->tempDir).entryList(QDir::Files);
    QVERIFY2(left.filter(QStringLiteral(".part")).isEmpty(), qPrintable(left.join(' ')));
}

void TestSetupConfig::settingsWithoutLogoRequestFolder_data()
{
    QTest::addColumn<bool>("folderAnswers");
    QTest::newRow("folder answered with a file") << true;
    QTest::newRow("folder not found") << false;
}

// Without a Logo entry the name is empty, so the third request goes to the brand's folder itself.
// Whether that request succeeds decides whether the fetch ends connected.
void TestSetupConfig::settingsWithoutLogoRequestFolder()
{
    QFETCH(bool, folderAnswers);
    ServeBrandFiles("Tandem=Tandem\n");
    if (folderAnswers)
        server->setBody(Path(QStringLiteral("OEM/lumivane/")), "<html>index</html>");
    MakeConfig();

    config->Start();
    QTRY_VERIFY(config->ready);
    QCOMPARE(config->connected, folderAnswers);
    QCOMPARE(server->requestCount(Path(QStringLiteral("OEM/lumivane/"))), 1);
    // The logo is on the server, but no default name may be tried.
    QCOMPARE(server->requestCount(Path(QStringLiteral("OEM/lumivane/logo.png"))), 0);
}

void TestSetupConfig::logoNamingALocalPathIsNotRead_data()
{
    QTest::addColumn<QString>("logo"); // "%1" stands for the test's folder
    QTest::newRow("absolute path") << QStringLiteral("%1/secret.txt");
    QTest::newRow("relative path") << QStringLiteral("sub/../secret.txt");
}

void TestSetupConfig::logoNamingALocalPathIsNotRead()
{
    // A server-given name is a file of the brand's folder: the logo counts as absent, and
    // the fetch asks for the folder as it does without a Logo entry.
    QFETCH(QString, logo);
    // A file that really exists and could be read, so that the check on the content at the end
    // means something.
    QVERIFY(TestEnvironment::WriteFile(dir->filePath(QStringLiteral("secret.txt")), "secret"));
    // Without this folder, sub/../secret.txt would not resolve on every system, and that row would
    // pass for the wrong reason.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("sub")));
    // The row with the relative path has no "%1"; Qt then returns the text unchanged and merely
    // prints a warning.
    ServeBrandFiles("Tandem=Tandem\nLogo=" + logo.arg(dir->path()).toUtf8() + "\n");
    // Answering for the folder lets the last step succeed, so LogoPath is set and its content can
    // be compared.
    server->setBody(Path(QStringLiteral("OEM/lumivane/")), "<html>index</html>");
    MakeConfig();

    config->Start();
    QTRY_VERIFY(config->ready);
    QVERIFY(BrandSettings.logoFile.isEmpty());
    QVERIFY(!LogoPath.isEmpty());
    QVERIFY(TestEnvironment::ReadFile(LogoPath) != QByteArray("secret"));
    QCOMPARE(server->requestCount(Path(QStringLiteral("OEM/lumivane/"))), 1);
}

void TestSetupConfig::cancelEndsOffline()
{
    // The request is left without an answer, which keeps the fetch in its first step until it is
    // cancelled.
    server->setStall(Path(QStringLiteral("OEM/lumivane/lumivane.ini")));
    MakeConfig();
    // Made before Start(), so that the signal cannot be missed.
    QSignalSpy received(server.get(), &TestHttpServer::requestReceived);

    config->Start();
    QVERIFY(received.wait());
    QVERIFY(!config->ready);
    config->downloader.downloadCanceled();
    // Checked without running the event loop: cancelling ends the fetch within the call.
    QVERIFY(config->ready);
    QVERIFY(!config->connected);
}

void TestSetupConfig::earlierInstallRecordRead_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("recordFile");
    QTest::newRow("recorded directory with its record") << true << true;
    QTest::newRow("recorded directory without a record") << true << false;
    QTest::newRow("no earlier install") << false << false;
}

void TestSetupConfig::earlierInstallRecordRead()
{
    QFETCH(bool, recorded);
    QFETCH(bool, recordFile);
    // The directory exists in every row, but the installer hears of it only when recorded is true.
    const QString earlier = dir->filePath(QStringLiteral("Earlier Install"));
    QVERIFY(QDir().mkpath(earlier));
    if (recordFile)
        QVERIFY(TestEnvironment::WriteFile(earlier + QStringLiteral("/Versions.ini"),
                                           "Tandem=1.0\nArdent=2.1\nArdent2=\nMosaiq=\nAerolink=\nVizor="));
    ServeBrandFiles();
    MakeConfig(QString(), recorded ? earlier : QString());
    // Set after MakeConfig(), which creates the installer. This default has to survive when there
    // is no earlier install.
    installer->installDir = QStringLiteral("/default/dir");

    config->Start();
    // Read before the first download returns.
    QCOMPARE(installer->installDir, recorded ? earlier : QStringLiteral("/default/dir"));
    // A recorded directory without Versions.ini is no error: the versions stay empty and the fetch
    // goes on.
    QCOMPARE(InstalledVersions.tandemVersion, recordFile ? QStringLiteral("1.0") : QString());
    QCOMPARE(InstalledVersions.ardentVersion, recordFile ? QStringLiteral("2.1") : QString());
    QTRY_VERIFY(config->ready);
    QVERIFY(config->connected);
    QCOMPARE(installer->installDir, recorded ? earlier : QStringLiteral("/default/dir"));
    // The two records stay apart: the server's 2.4.1 goes to ServerVersions, while 1.0 was read
    // into InstalledVersions.
    QCOMPARE(ServerVersions.tandemVersion, QStringLiteral("2.4.1"));
}

void TestSetupConfig::languagePicksServerAfterStartUp_data()
{
    QTest::addColumn<int>("language");
    // Whether SelectServer() is expected to choose the mirror. Of the indexes tried, 11 and 12 do,
    // 13 and 1 do not.
    QTest::addColumn<bool>("mirror");
    QTest::newRow("simplified Chinese") << 11 << true;
    QTest::newRow("traditional Chinese") << 12 << true;
    QTest::newRow("Korean") << 13 << false;
    QTest::newRow("French") << 1 << false;
}

void TestSetupConfig::languagePicksServerAfterStartUp()
{
    QFETCH(int, language);
    QFETCH(bool, mirror);
    // A server of its own rather than a prefix on the main one, so a total of 0 proves that the
    // start-up fetch left the mirror alone.
    TestHttpServer mirrorServer;
    const QString mirrorUrl = mirrorServer.url(QStringLiteral("Setup_install/"));
    qputenv("LMSETUP_MIRROR_URL", mirrorUrl.toUtf8());
    ServeBrandFiles();
    MakeConfig();

    // The language is known before the fetch, yet the start-up files come from the main server.
    SetLanguage(language);
    config->Start();
    QTRY_VERIFY(config->ready);
    QVERIFY(config->connected);
    QCOMPARE(server->totalRequests(), 3);
    QCOMPARE(mirrorServer.totalRequests(), 0);

    // The language takes effect on the address only at this call.
    SelectServer();
    QCOMPARE(PackageBaseUrl, mirror ? mirrorUrl : MainServerUrl());
    // Later package addresses follow the chosen server.
    const QString package = PackageBaseUrl + QStringLiteral("Lin/Tandem.zip");
    QVERIFY(package.startsWith(mirror ? mirrorUrl : server->url(QStringLiteral("Setup_install/"))));

    // The choice is made afresh on each call, so going back to language 0 also goes back to the
    // main server.
    SetLanguage(0);
    SelectServer();
    QCOMPARE(PackageBaseUrl, MainServerUrl());
}

void TestSetupConfig::targetDirectoryFromTempDir_data()
{
    QTest::addColumn<QString>("tempName");
    QTest::addColumn<QString>("targetName");
    QTest::newRow("temp dir ending with /") << QStringLiteral("dl/") << QStringLiteral("dl/");
    QTest::newRow("temp dir without /") << QStringLiteral("dl") << QStringLiteral("dl/");
}

// Both spellings must give a target ending in exactly one slash, since file names are appended to
// it: dl and dl/ both lead to dl/logo.png.
void TestSetupConfig::targetDirectoryFromTempDir()
{
    QFETCH(QString, tempName);
    QFETCH(QString, targetName);
    ServeBrandFiles();
    MakeConfig(dir->filePath(tempName));

    config->Start();
    // Start() has already created the directory, before the first download has come back.
    QVERIFY(QFileInfo(dir->filePath(QStringLiteral("dl"))).isDir());
    QCOMPARE(config->downloader.targetDir, dir->filePath(targetName));
    QTRY_VERIFY(config->ready);
    QVERIFY(config->connected);
    QCOMPARE(LogoPath, dir->filePath(QStringLiteral("dl/logo.png")));
}

void TestSetupConfig::platformInstallerKeepsFetchPrivate()
{
    // The fixed temporary name is taken by a link to someone else's directory: the start-up
    // files must land in a directory of our own, never behind the link.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString taken = dir->filePath(QStringLiteral("LmSetupTemp"));
    QVERIFY(QFile::link(elsewhere.path(), taken));
    ServeBrandFiles();

    // Built by hand because MakeConfig() would put in the fake installer; the member installer
    // stays null, so cleanup() has nothing to delete.
    config.reset(new CSetupConfig);
    std::unique_ptr<CSetupManager> platform(CreatePlatformSetupManager());
    QVERIFY(platform);
    config->installer = platform.get();
    platform->tempDir = taken;
    config->Start();
    // Allows 10 seconds, where QTRY_VERIFY gives up after 5.
    QTRY_VERIFY_WITH_TIMEOUT(config->ready, 10000);
    QVERIFY(config->connected);

    // The fetch replaces tempDir when the wanted name is taken, so the directory in use has to be
    // read back from the installer.
    const QString used = platform->tempDir;
    QVERIFY2(used != taken && used.startsWith(taken), qPrintable(used));
    QVERIFY(QFileInfo(used).isDir() && !QFileInfo(used).isSymLink());
    // Masks out the owner's bits; what remains must be empty, so neither the group nor others can
    // read, write or enter the directory.
    QCOMPARE(QFileInfo(used).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                              QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(LogoPath.startsWith(used + QLatin1Char('/')));
    QVERIFY(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QDir(used).removeRecursively();
}

namespace {

// Builds the text of a list: the end of validity in UTC, then extraLine, then a SHA-256 in hex,
// two spaces and the name for each file. QMap goes through the names in sorted order, so the same
// files give the same lines. A negative validDays gives a list that has already expired.
QByteArray SignedListOf(const QMap<QString, QByteArray> &files, int validDays, const QByteArray &extraLine = {})
{
    QByteArray list = "# valid-until: " +
                      QDateTime::currentDateTimeUtc()
                          .addDays(validDays)
                          .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                          .toLatin1() +
                      "\n" + extraLine;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        list +=
            QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex() + "  " + it.key().toUtf8() + "\n";
    return list;
}

// Signs with the test key file of that name and returns the signature as a line of Base64, or an
// empty array if signing fails. The error text is dropped, so the caller has to check for empty.
QByteArray SignatureOf(const QByteArray &list, const char *key = "signing")
{
    QString error;
    const QByteArray signature =
        CServerSigning::Sign(QStringLiteral(LMSETUP_TEST_KEY_DIR "/%1.pem").arg(QLatin1String(key)), list, &error);
    return signature.isEmpty() ? QByteArray() : signature.toBase64() + "\n";
}

} // namespace

void TestSetupConfig::signedList_data()
{
    QTest::addColumn<QString>("tamper"); // what the main server changed
    QTest::addColumn<bool>("mirror");    // the mirror serves the maker's files
    QTest::addColumn<bool>("connected");
    // A row of the translation tables: 972 for a list that could not be fetched, 973 for a bad
    // signature, 974 for an expired list, 975 for one that does not parse, 976 for a file that
    // does not match.
    QTest::addColumn<int>("reasonRow");  // of the user's message; 0: none
    QTest::addColumn<QString>("reason"); // in the error line; "%1" stands for the list's date

    const QString bad = QStringLiteral("the signature of its list of files is missing or not valid");
    const QString missing = QStringLiteral("its signed list of files could not be fetched");
    QTest::newRow("as signed") << "none" << false << true << 0 << "";
    QTest::newRow("a file changed and the list recomputed, not signed") << "unsigned" << false << false << 973 << bad;
    QTest::newRow("a valid signature over another list") << "replayed" << false << false << 973 << bad;
    QTest::newRow("signed by a key the program does not trust") << "other key" << false << false << 973 << bad;
    QTest::newRow("truncated signature") << "truncated" << false << false << 973 << bad;
    QTest::newRow("no signature") << "no signature" << false << false << 972 << missing;
    QTest::newRow("no list") << "no list" << false << false << 972 << missing;
    QTest::newRow("past its date") << "expired" << false << false << 974 << "its list of files expired on %1";
    QTest::newRow("signed, but a line does not parse")
        << "malformed" << false << false << 975 << "its signed list of files cannot be read";
    QTest::newRow("an older Versions.ini than the list names")
        << "older versions" << false << false << 976 << "Versions.ini does not match its signed list of files";
    // The same faults as above, but with a mirror that serves the maker's files: the fetch must
    // recover and leave no message.
    QTest::newRow("past its date, the mirror's as signed") << "expired" << true << true << 0 << "";
    QTest::newRow("an older Versions.ini, the mirror's as signed") << "older versions" << true << true << 0 << "";
}

// Nothing a server sends is used unless its maker signed it, and a list that fails says why.
void TestSetupConfig::signedList()
{
    QFETCH(QString, tamper);
    QFETCH(bool, mirror);
    QFETCH(bool, connected);
    QFETCH(int, reasonRow);
    QFETCH(QString, reason);
    // With no trusted key the fetch asks for no list at all, as the three requests in
    // filesFetchedFromServerInOrder() show; setting one turns the check on.
    CSignedList::trustedKeys = {QByteArray::fromHex(LMSETUP_TEST_SIGNING_KEY_HEX)};
    const QMap<QString, QByteArray> files = {{QStringLiteral("OEM/lumivane/lumivane.ini"), SettingsFile},
                                             {QStringLiteral("Versions.ini"), VersionsFile},
                                             {QStringLiteral("OEM/lumivane/logo.png"), LogoBytes}};
    const QByteArray list = SignedListOf(files, 30);
    const QByteArray signature = SignatureOf(list);
    QVERIFY(!signature.isEmpty());

    // Starts as an exact copy of the maker's set; each case below changes only what its row is
    // about.
    QMap<QString, QByteArray> served = files;
    QByteArray servedList = list;
    QByteArray servedSignature = signature;
    const QByteArray older = "Tandem=1.0\nArdent=1.0\n";
    if (tamper == QLatin1String("unsigned")) {
        served.insert(QStringLiteral("Versions.ini"), older);
        // The list matches the changed file again, but the signature served is still the one for
        // the first list.
        servedList = SignedListOf(served, 30);
    } else if (tamper == QLatin1String("replayed")) {
        // Made with the right key, but over a list dated 31 days ahead instead of 30, so the two
        // differ in the date alone.
        servedSignature = SignatureOf(SignedListOf(files, 31));
    } else if (tamper == QLatin1String("other key")) {
        servedSignature = SignatureOf(list, "other");
    } else if (tamper == QLatin1String("truncated")) {
        // 40 Base64 characters still decode, to 30 bytes, so it is the length of the signature
        // that is wrong and not its encoding.
        servedSignature = signature.left(40) + "\n";
    } else if (tamper == QLatin1String("expired")) {
        servedList = SignedListOf(files, -1);
        // Signed again after the change, so the signature holds and the date alone is the reason
        // to refuse the list.
        servedSignature = SignatureOf(servedList);
    } else if (tamper == QLatin1String("malformed")) {
        servedList = SignedListOf(files, 30, "SHA256 (Versions.ini) = 00\n");
        servedSignature = SignatureOf(servedList);
    } else if (tamper == QLatin1String("older versions")) {
        // The list and signature stay as signed, so the mismatch can only show once the file
        // itself is checked.
        served.insert(QStringLiteral("Versions.ini"), older);
    }
    for (auto it = served.cbegin(); it != served.cend(); ++it)
        server->setBody(Path(it.key()), it.value());
    if (tamper != QLatin1String("no list"))
        server->setBody(Path(QStringLiteral("SHA256SUMS")), servedList);
    if (tamper != QLatin1String("no signature"))
        server->setBody(Path(QStringLiteral("SHA256SUMS.sig")), servedSignature);
    if (mirror) {
        qputenv("LMSETUP_MIRROR_URL", server->url(QStringLiteral("Mirror/Setup_install/")).toUtf8());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            server->setBody(QStringLiteral("/Mirror/Setup_install/") + it.key(), it.value());
        server->setBody(QStringLiteral("/Mirror/Setup_install/SHA256SUMS"), list);
        server->setBody(QStringLiteral("/Mirror/Setup_install/SHA256SUMS.sig"), signature);
    }
    MakeConfig();

    config->Start();
    QTRY_VERIFY(config->ready);
    // Cleared before the checks below, because a failing check leaves the function at once and
    // other tests count on no list being asked for.
    CSignedList::trustedKeys.clear();
    QCOMPARE(config->connected, connected);
    // The list and its signature come before anything else.
    QCOMPARE(server->requestedPaths().value(0), Path(QStringLiteral("SHA256SUMS")));
    // value(1) gives an empty string if there was no second request, so the comparison fails in an
    // orderly way.
    if (tamper != QLatin1String("no list"))
        QCOMPARE(server->requestedPaths().value(1), Path(QStringLiteral("SHA256SUMS.sig")));
    if (connected) {
        QCOMPARE(ServerVersions.tandemVersion, QStringLiteral("2.4.1"));
        QCOMPARE(TestEnvironment::ReadFile(LogoPath), LogoBytes);
        QVERIFY(config->VerificationFailure(Reader::Person).isEmpty());
        QVERIFY(config->VerificationFailure(Reader::Script).isEmpty());
    } else {
        // Also holds for the older Versions.ini: it was downloaded, but nothing of it may reach
        // ServerVersions.
        QVERIFY(ServerVersions.tandemVersion.isEmpty());
        // A German user reads the box in German; a script on the same machine its English line.
        SetLanguage(2);
        const QString shown = config->VerificationFailure(Reader::Person);
        const QString line = config->VerificationFailure(Reader::Script);
        // Has to be looked up while German is still set, since it forms part of the expected
        // German message.
        QString shownReason = Tr(reasonRow);
        // Row 976 names the file that does not match; the other reason with a placeholder takes
        // the list's date from listDetail.
        if (shownReason.contains(QLatin1String("%1")))
            shownReason = shownReason.arg(reasonRow == 976 ? QStringLiteral("Versions.ini") : config->listDetail);
        SetLanguage(0);
        QVERIFY2(shown == QStringLiteral("Die Dateien des Download-Servers konnten nicht überprüft werden: %1. Es "
                                         "wurde nichts installiert.")
                              .arg(shownReason),
                 qPrintable(shown));
        const QString englishReason = reason.contains(QLatin1String("%1")) ? reason.arg(config->listDetail) : reason;
        QCOMPARE(line, QStringLiteral("The files of the download server could not be verified: %1. Nothing was "
                                      "installed.")
                           .arg(englishReason));
    }
    // A list that failed is not followed by the start-up files of its server (with a good list
    // from the mirror, the files are taken where they match it).
    const bool listFailed = tamper != QLatin1String("none") && tamper != QLatin1String("older versions");
    // With a list that failed and no good one from the mirror there is nothing to check files
    // against, so Versions.ini must not even be requested.
    if (listFailed && !mirror)
        QCOMPARE(server->requestCount(Path(QStringLiteral("Versions.ini"))), 0);
    // The list and what did not match it do not stay behind.
    const QStringList left = QDir(installer->tempDir).entryList(QDir::Files);
    QVERIFY2(!left.contains(QStringLiteral("SHA256SUMS")) && !left.contains(QStringLiteral("SHA256SUMS.sig")),
             qPrintable(left.join(' ')));
    // Left out when the mirror helps, because its good Versions.ini then stays under the same
    // name.
    if (tamper == QLatin1String("older versions") && !mirror)
        QVERIFY2(!left.contains(QStringLiteral("Versions.ini")), qPrintable(left.join(' ')));
}

void TestSetupConfig::refusedCertificate_data()
{
    QTest::addColumn<QString>("name");   // of the server's certificate and key in the test keys
    QTest::addColumn<bool>("trusted");   // the certificate is one the program trusts
    QTest::addColumn<QString>("reason"); // as Qt gives it
    QTest::addColumn<QString>("shownReason");
    QTest::newRow("self-signed") << "tls" << false << "The certificate is self-signed, and untrusted"
                                 << "Das Zertifikat ist selbstsigniert und nicht vertrauenswürdig";
    // The certificate is trusted here, so the name is the only fault: the server is addressed as
    // 127.0.0.1.
    QTest::newRow("for another name")
        << "tls-localhost" << true << "The host name did not match any of the valid hosts for this certificate"
        << "Der Hostname stimmt mit keinem der für dieses Zertifikat gültigen Hosts überein";
}

// A server whose certificate is refused: a German user reads why in German; a script on the
// same machine reads the English line.
void TestSetupConfig::refusedCertificate()
{
    QFETCH(QString, name);
    QFETCH(bool, trusted);
    QFETCH(QString, reason);
    QFETCH(QString, shownReason);
    const QString keys = QStringLiteral(LMSETUP_TEST_KEY_DIR "/");
    const QSslCertificate certificate = QSslCertificate::fromPath(keys + name + QStringLiteral(".crt")).value(0);
    const QSslKey key(TestEnvironment::ReadFile(keys + name + QStringLiteral(".key")), QSsl::Ec);
    QVERIFY(server->enableTls(certificate, key));
    // The address from init() dates from before TLS was switched on, so the variable and
    // PackageBaseUrl are both set again.
    qputenv("LMSETUP_SERVER_URL", server->url(QStringLiteral("Setup_install/")).toUtf8());
    PackageBaseUrl = MainServerUrl();
    ServeBrandFiles();
    // The default configuration applies to the whole process, so it is kept here and put back
    // before the checks.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    if (trusted) {
        QSslConfiguration trusting = saved;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    MakeConfig();

    config->Start();
    // QTRY_VERIFY would leave the function on a timeout and skip putting the configuration back;
    // this way the result is checked afterwards.
    const bool ready = QTest::qWaitFor([this] { return config->ready; });
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY(ready);
    QVERIFY(!config->connected);
    // Set only after the failure: the messages are put together when asked for, in the language of
    // that moment.
    SetLanguage(2);
    const QString shown = config->CertificateFailure(Reader::Person);
    const QString line = config->CertificateFailure(Reader::Script);
    SetLanguage(0);
    QCOMPARE(shown, QStringLiteral("Das Zertifikat des Download-Servers 127.0.0.1 ist nicht vertrauenswürdig: ") +
                        shownReason);
    QCOMPARE(line, QStringLiteral("The certificate of the download server 127.0.0.1 is not trusted: ") + reason);
    // A refused certificate is reported apart from a failed list, so one fault does not produce
    // two messages.
    QVERIFY(config->VerificationFailure(Reader::Script).isEmpty());
}

// Provides the event loop that downloads and test server need, without a GUI. The moc file is
// included because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSetupConfig)
#include "tst_setupconfig.moc"
