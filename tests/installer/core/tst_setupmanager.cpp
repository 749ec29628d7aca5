/*
 * Runs the installer core against a local HTTP server in throwaway folders and checks what lands
 * in the install directory, what the user is told and which requests went out. init() builds a new
 * folder tree and server for each test and points the process-wide settings (server addresses,
 * choices, versions, working directory) at them; cleanup() takes them down. A typical test serves
 * packages, hands a TestInstaller a plan, lets RunInstall() turn the event loop until done()
 * arrives, then compares files, messages and request counts. Language and signing keys are
 * process-wide too but are not reset by init(), so a test that changes them has to put them back
 * itself.
 */
#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/SetupManager.h"
#include "installer/windows/WinSetupManager.h"
#include "support/LogCapture.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include "ServerSigning.h"
#include "net/SignedList.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

using TestEnvironment::ReadFile;
using TestEnvironment::WriteFile;

namespace {

// The Windows extraction over the real queue, with a plan of the test's choosing after the
// common packages, and the Windows way of placing a file. The rest of the Windows flow
// (its own plan, registration, drivers) is left out: install, finish and uninstall are the core's.
// The core alone, with the queue's record of each package open to the test.
class RecordingInstaller : public CSetupManager
{
public:
    using CSetupManager::SetOutcome;
};

// Swaps the overridable steps for ones driven by plain lists: plan says what to fetch, previous
// says what the clean-up takes away. Install(), Finish() and Uninstall() name CSetupManager
// directly and so step over the versions in CWinSetupManager. The lists have to be filled before
// Install() is called.
class TestInstaller : public CWinSetupManager
{
public:
    using CSetupManager::SetOutcome;
    // The base call comes first because it fills the queue with the common packages; the test's
    // own plan is queued behind them and the downloads start last. The lines after the base call
    // run even when that call has already ended the install, and
    // installDirThatCannotBeMadeStopsAtOnce expects one done() and no request in that case.
    void Install(bool unattended) override
    {
        // Named with its class so that the plan CWinSetupManager would add stays out and the queue
        // holds nothing a test did not ask for.
        CSetupManager::Install(unattended);
        for (const auto &p : qAsConst(plan))
            AddPackage(PackageBaseUrl + p.first, p.second);
        // Must follow the last AddPackage(): with nothing queued the install finishes inside this
        // function, as emptyPlanFinishesAtOnce relies on.
        StartDownloads();
    }
    // QFile::copy() does not overwrite: with a file of that name still in place it copies nothing,
    // so the name has to be cleared beforehand. The source stays where it was, which is what keeps
    // a local package in the working directory.
    void PlaceFile(const QString &from, const QString &to) override { QFile::copy(from, to); }
    // Stands in for the clean-up of an earlier install. The counter lets a test prove whether the
    // clean-up ran at all, even when previous is empty. The second value given to SetAside() ties
    // the item to an application; an empty one marks something shared by several.
    void RemovePrevious() override
    {
        ++removePreviousCalls;
        for (const auto &item : qAsConst(previous))
            SetAside(installDir + QLatin1Char('/') + item.first, item.second);
    }
    // The platform finish steps announce themselves before the base finishes.
    void Finish(bool ok) override
    {
        // Emitted before the base finishes, so a slot that cancels from inside this message meets
        // an install whose packages are all in. Tr(731) is the "Finalize installation" text in
        // cancelWhileAMessageIsShown; after a cancelled run it is not sent.
        if (ok && finalizeMessage)
            emit message(Tr(731));
        CSetupManager::Finish(ok);
    }
    void Uninstall() override { CSetupManager::Uninstall(); }

    // An empty application key means the package belongs to no single application. Its failure is
    // then listed as missing but takes no application's version out of the record.
    QList<QPair<QString, QString>> plan; // path below PackageBaseUrl, application key
    int removePreviousCalls = 0;
    // What the clean-up removes: path below installDir, application key.
    QList<QPair<QString, QString>> previous;
    // Off by default, because the extra message would upset the tests that compare the whole list
    // of messages.
    bool finalizeMessage = false;
};

// Builds the archive as a real file in a temporary folder and returns its bytes; the folder goes
// when the function returns. The result is empty when the archive or an entry cannot be opened. A
// name ending in a slash, such as "Local/", with an empty body makes a folder entry, and an empty
// list makes a valid archive with nothing in it.
QByteArray MakeZip(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/a.zip");
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const auto &e : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(e.first))))
            return {};
        file.write(e.second);
        file.close();
    }
    // Closing writes the archive's directory at its end, so reading the file before this call
    // would return an archive that cannot be opened.
    zip.close();
    return ReadFile(path);
}

// An archive whose directory claims far more than any disk holds: many entries of nearly 4 GiB.
QByteArray OversizedZip()
{
    QList<QPair<QByteArray, QByteArray>> entries;
    for (int i = 0; i < 4096; ++i)
        entries.append({"Ardent/f" + QByteArray::number(i), QByteArray()});
    // The entries are really empty, so the archive stays small; the loop below changes just the
    // sizes they claim. 4096 entries of 4294967280 bytes come to 17592185978880 bytes, a little
    // under 16 TiB.
    QByteArray zip = MakeZip(entries);
    // Each directory header of the ZIP format begins with these four bytes and keeps the unpacked
    // size, low byte first, 24 bytes further on. F0 FF FF FF reads as 4294967280, below the
    // all-ones value that would send a reader to the 64-bit fields. Four bytes replace four, so
    // the offsets inside the archive stay right, and the search goes on behind the header just
    // changed.
    for (int at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4))
        zip.replace(at + 24, 4, QByteArray("\xf0\xff\xff\xff", 4));
    return zip;
}

// To be filled by one arg() call with six values, which replaces the places in a single pass.
// Chained calls would look for places again in text already filled in. The text has no line break
// after the last entry, and neither has the record it is compared with.
const QString Record = QStringLiteral("Tandem=%1\nArdent=%2\nArdent2=%3\nMosaiq=%4\nAerolink=%5\nVizor=%6");

} // namespace

// Qt Test finds the tests through the private slots: a slot ending in _data supplies the rows for
// the slot of the same name, and init() and cleanup() surround each row, not just each function. A
// row therefore starts with its own server, folders and request counts. A slot left out of this
// list is never run.
class TestSetupManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installDirParts_data();
    void installDirParts();
    void commonPlan_data();
    void commonPlan();
    void uninstallUsesPreviousDirectory();

    void failingPackageIsRetriedOnceThenListed_data();
    void failingPackageIsRetriedOnceThenListed();
    void localCopyIsTakenWithoutDownload();
    void nonArchivesAreCopiedNotExtracted();
    void archiveThatCannotBeExtractedIsListed();
    void onlyWhatThisRunObtainedIsPlaced_data();
    void onlyWhatThisRunObtainedIsPlaced();
    void foreignLocalCopyIsNotUsed_data();
    void foreignLocalCopyIsNotUsed();
    void emptyPlanFinishesAtOnce();
    void tempFolderThatCannotBeMade();
    void installDirThatCannotBeMadeStopsAtOnce();
    void cancelDuringThirdOfFive();
    void cancelWhileAMessageIsShown_data();
    void cancelWhileAMessageIsShown();
    void brokenTransferIsResumed();
    void failOver_data();
    void failOver();
    void checksums_data();
    void checksums();
    void unreadableChecksumList_data();
    void unreadableChecksumList();
    void listReadOnce_data();
    void listReadOnce();
    void cancelWhileChecksumsAreFetched();
    void signedPackages_data();
    void signedPackages();

    void report_data();
    void report();
    void versionsRecord_data();
    void versionsRecord();
    void recordWrittenByFinish_data();
    void recordWrittenByFinish();
    void recordAfterIncompleteInstall_data();
    void recordAfterIncompleteInstall();
    void earlierVersionKept_data();
    void earlierVersionKept();

private:
    QString Serve(const QString &path, const QByteArray &body);
    // The mirror's setup folder lies on the same test server, below "/Mirror/".
    void ServeOnMirror(const QString &path, const QByteArray &body);
    QString MirrorUrl() const { return server->url(QStringLiteral("Mirror/Setup_install/")); }
    // Main and mirror share one server and differ by path alone: "Win/A.zip" is counted here as
    // "/Mirror/Setup_install/Win/A.zip" and in Requests() as "/Setup_install/Win/A.zip", so the
    // two counts never mix.
    int MirrorRequests(const QString &path) const
    {
        return server->requestCount(QStringLiteral("/Mirror/Setup_install/") + path);
    }
    QStringList NetLog() const { return netLog->Lines(); }
    // Reads PackageBaseUrl at the moment of the call. The address changes with each new server, so
    // a result must not be kept from one test to the next.
    QString Url(const QString &path) const { return PackageBaseUrl + path; }
    int Requests(const QString &path) const { return server->requestCount(QStringLiteral("/Setup_install/") + path); }
    bool RunInstall(TestInstaller &installer);

    // Holds everything a test writes: the server's files, the install folder, the temporary folder
    // and the working directory. It must outlive the server, whose root lies inside it.
    QScopedPointer<QTemporaryDir> tmp;
    QScopedPointer<TestHttpServer> server;
    QString installDir;
    // Just a path after init(), in contrast to installDir, whose folder exists. Making this folder
    // and removing it again is the installer's work, and many tests end by checking that it is
    // gone.
    QString tempDir;
    // The directory the program was started in, kept once for the whole run so that cleanup() can
    // leave the test's folder before it is deleted.
    QString previousCwd;
    // Collects the messages of the "lm.net" category down to debug level. It lives for the whole
    // run and is emptied per test, and it is how tests learn which server delivered a package.
    std::unique_ptr<LogCapture> netLog;
};

// Runs once before the first test. The four texts are checked here because later tests compare
// complete messages word by word; with another language or table loaded, those tests would fail in
// places that say nothing of the cause.
void TestSetupManager::initTestCase()
{
    LoadLanguageTables(QStringLiteral(LMSETUP_SOURCE_DIR "/resources/"));
    SetLanguage(0);
    QCOMPARE(Tr(737), QStringLiteral("Successfull"));
    QCOMPARE(Tr(738), QStringLiteral("Failed"));
    QCOMPARE(Tr(739), QStringLiteral("Downloading"));
    QCOMPARE(Tr(740), QStringLiteral("Uncompress"));
    // This brand is what makes BrandKey "lumivane", and with it the "OEM/lumivane/lumivane.cfg"
    // path that several tests serve and expect.
    BrandIndex = 1;
    previousCwd = QDir::currentPath();
    netLog = std::make_unique<LogCapture>("lm.net", QtDebugMsg);
}

// Order matters here: the folder comes first because the server's root lies in it, and the server
// comes before the addresses because they are taken from it.
void TestSetupManager::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    server.reset(new TestHttpServer);
    QVERIFY(server->isListening());
    server->setRoot(tmp->path() + QStringLiteral("/server"));
    PackageBaseUrl = server->url(QStringLiteral("Setup_install/"));
    installDir = tmp->path() + QStringLiteral("/install");
    tempDir = tmp->path() + QStringLiteral("/temp");
    QVERIFY(QDir().mkpath(installDir));
    // An empty working directory of the test's own. The installer looks there for a copy of a
    // package before it downloads, so a stray A.zip where the tests were started would otherwise
    // be installed instead of the served one.
    QVERIFY(QDir().mkpath(tmp->path() + QStringLiteral("/cwd")));
    QVERIFY(QDir::setCurrent(tmp->path() + QStringLiteral("/cwd")));

    // Nothing of the common plan unless a test asks for it.
    SetupChoices = SetupChoicesRecord();
    // With these four off the core queues nothing by itself, and a test's plan is the whole queue.
    // Tests that set anyApp get the common packages in front of their own.
    SetupChoices.anyApp = false;
    SetupChoices.withManuals = false;
    SetupChoices.withProfiles = false;
    SetupChoices.withDrivers = false;
    // Emptied because these records are process-wide: versions left by an earlier row would show
    // up in the next Versions.ini.
    ServerVersions = VersionSet();
    InstalledVersions = VersionSet();
    // The main server is the test server unless a test says otherwise; the mirror is its
    // "/Mirror/" folder.
    qputenv("LMSETUP_SERVER_URL", PackageBaseUrl.toUtf8());
    qputenv("LMSETUP_MIRROR_URL", MirrorUrl().toUtf8());
    // Without this a log line from an earlier test could satisfy a search made by the current one.
    netLog->Clear();
}

// Runs after each row, also after a failed one. A variable left set would send the next code that
// asks for a server address to a port nobody listens on any more.
void TestSetupManager::cleanup()
{
    qunsetenv("LMSETUP_SERVER_URL");
    qunsetenv("LMSETUP_MIRROR_URL");
    // Has to come before the folder is deleted: the current directory lies inside it, which blocks
    // the removal on some systems and leaves the process without a valid directory on others.
    QDir::setCurrent(previousCwd);
    server.reset();
    tmp.reset();
}

// Puts the body where the main server's address finds it, so "Win/A.zip" answers at
// "/Setup_install/Win/A.zip". A second call for the same path replaces the body; some tests use
// that to damage a package already served.
QString TestSetupManager::Serve(const QString &path, const QByteArray &body)
{
    WriteFile(tmp->path() + QStringLiteral("/server/Setup_install/") + path, body);
    return path;
}

void TestSetupManager::ServeOnMirror(const QString &path, const QByteArray &body)
{
    WriteFile(tmp->path() + QStringLiteral("/server/Mirror/Setup_install/") + path, body);
}

// Runs one install to its end; false when done() does not come.
bool TestSetupManager::RunInstall(TestInstaller &installer)
{
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    // Made before Install() because done() can be emitted inside it, as with an empty plan; a spy
    // made later would miss it.
    QSignalSpy done(&installer, &CSetupManager::done);
    installer.Install(false);
    // Waits just when the signal has not come yet, since waiting for a signal already sent would
    // last the full 30 seconds and fail. The count below also rejects an install that reports its
    // end twice.
    if (done.isEmpty() && !done.wait(30000))
        return false;
    return done.count() == 1;
}

// The directory is split at its last slash: "C:/Lumivane" gives "Lumivane" and "C:", with no slash
// left behind the drive. Without a slash there is nothing to split, and both parts are the whole
// text.
void TestSetupManager::installDirParts_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::newRow("Windows default") << "C:/Lumivane"
                                     << "Lumivane"
                                     << "C:";
    QTest::newRow("nested") << "/home/user/Lumivane Apps"
                            << "Lumivane Apps"
                            << "/home/user";
    QTest::newRow("no slash") << "Lumivane"
                              << "Lumivane"
                              << "Lumivane";
}

void TestSetupManager::installDirParts()
{
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QFETCH(QString, parent);
    CSetupManager installer;
    installer.SetInstallDir(dir);
    QCOMPARE(installer.installDir, dir);
    QCOMPARE(installer.InstallDirName(), name);
    QCOMPARE(installer.InstallDirParent(), parent);
}

// The rules behind the rows: the firmware files and the brand's configuration come with any
// application, while manuals and profiles follow their own choice. Order counts as well as
// content, because the test compares whole lists.
void TestSetupManager::commonPlan_data()
{
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("rigKitOnly");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("profiles");
    QTest::addColumn<QStringList>("expected");
    const QString cfg = QStringLiteral("OEM/lumivane/lumivane.cfg");
    QTest::newRow("applications and extras")
        << true << false << true << true
        << QStringList{"Common.zip", "Firmwares.zip", "Firmwares.ini", cfg, "Manuals.zip", "Profiles.zip"};
    // RigKit alone does without Common.zip, yet it still brings the firmware files and the brand's
    // configuration.
    QTest::newRow("RigKit only") << true << true << false << true
                                 << QStringList{"Firmwares.zip", "Firmwares.ini", cfg, "Profiles.zip"};
    // Extras do not depend on an application: with anyApp off, Manuals.zip is still queued, and it
    // is the whole plan.
    QTest::newRow("manuals without application") << false << false << true << false << QStringList{"Manuals.zip"};
    QTest::newRow("nothing") << false << false << false << false << QStringList{};
}

void TestSetupManager::commonPlan()
{
    QFETCH(bool, anyApp);
    QFETCH(bool, rigKitOnly);
    QFETCH(bool, manuals);
    QFETCH(bool, profiles);
    QFETCH(QStringList, expected);
    SetupChoices.anyApp = anyApp;
    SetupChoices.rigKitOnly = rigKitOnly;
    SetupChoices.withManuals = manuals;
    SetupChoices.withProfiles = profiles;

    // The core's Install() by itself fills the queue and starts no download, so the plan can be
    // read at rest, without serving a file or turning the event loop.
    RecordingInstaller installer;
    QCOMPARE(BrandKey, QStringLiteral("lumivane"));
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    // A leftover from an earlier run, marked as missing. If Install() did not empty the queue
    // first, the name would appear in front of the expected addresses and in missingFiles().
    installer.AddPackage(QStringLiteral("left over"));
    installer.SetOutcome(0, PackageRecord::Outcome::Missing);
    installer.Install(true);
    for (QString &path : expected)
        path.prepend(PackageBaseUrl);
    QCOMPARE(installer.PackageUrls(), expected);
    QVERIFY(installer.missingFiles().isEmpty());
    QCOMPARE(installer.index(), 0);
    QVERIFY(installer.unattended);
    QVERIFY(QFileInfo(tempDir).isDir());
    // The closing slash is part of the value: the downloader's folder is compared here as a prefix
    // to which a file name can be appended directly.
    QCOMPARE(installer.downloader.targetDir, tempDir + QLatin1Char('/'));
}

// Uninstall() works on previousDir when there is one and otherwise leaves installDir as it was. It
// also switches on the applications, manuals, profiles and drivers so that the clean-up covers
// them, but keeps the user's withMidi. The two halves set that flag to true and then to false, so
// a fixed value could not pass both.
void TestSetupManager::uninstallUsesPreviousDirectory()
{
    TestInstaller installer;
    installer.installDir = installDir;
    SetupChoices.withMidi = true;
    installer.Uninstall();
    QCOMPARE(installer.installDir, installDir);
    QVERIFY(SetupChoices.anyApp && SetupChoices.withManuals && SetupChoices.withProfiles && SetupChoices.withDrivers);
    QVERIFY(!SetupChoices.rigKitOnly);
    QVERIFY(SetupChoices.withMidi);
    // The clean-up has to run exactly once per Uninstall(). The counter is not reset between the
    // halves, so the second call brings it to 2.
    QCOMPARE(installer.removePreviousCalls, 1);

    // The same object is used again: the earlier directory now replaces installDir, which still
    // holds the value from the first half.
    installer.previousDir = QStringLiteral("/opt/Lumivane");
    SetupChoices.withMidi = false;
    installer.Uninstall();
    QCOMPARE(installer.installDir, QStringLiteral("/opt/Lumivane"));
    QVERIFY(!SetupChoices.withMidi);
    QCOMPARE(installer.removePreviousCalls, 2);
}

void TestSetupManager::failingPackageIsRetriedOnceThenListed_data()
{
    // Either an HTTP status, turned into a number by the test, or the word "drop" for a transfer
    // that breaks off.
    QTest::addColumn<QString>("failure");
    QTest::newRow("not found") << QStringLiteral("404");
    QTest::newRow("server error") << QStringLiteral("500");
    QTest::newRow("connection dropped") << QStringLiteral("drop");
}

// The failing package sits between two good ones, so the test also shows that the queue goes on
// behind it. The last package is a plain file, to cover both ways of placing.
void TestSetupManager::failingPackageIsRetriedOnceThenListed()
{
    QFETCH(QString, failure);
    Serve(QStringLiteral("Win/A.zip"), MakeZip({{"a.txt", "A"}}));
    Serve(QStringLiteral("Win/Bad.zip"), MakeZip({{"bad.txt", "never"}}));
    Serve(QStringLiteral("Win/C.txt"), "C");
    const QString bad = QStringLiteral("/Setup_install/Win/Bad.zip");
    // A dropped transfer begins like a good answer and ends after 10 bytes, while the other rows
    // fail with their status. The installer has to treat both as a failed try.
    if (failure == QLatin1String("drop"))
        server->setDropAfter(bad, 10);
    else
        server->setStatus(bad, failure.toInt());

    TestInstaller installer;
    installer.plan = {{"Win/A.zip", {}}, {"Win/Bad.zip", {}}, {"Win/C.txt", {}}};
    QSignalSpy messages(&installer, &CSetupManager::message);
    QVERIFY(RunInstall(installer));

    QCOMPARE(Requests(QStringLiteral("Win/A.zip")), 1);
    // The first try and one retry. Requests() counts the main server's path alone, so a request
    // sent to the mirror would not show in this number.
    QCOMPARE(Requests(QStringLiteral("Win/Bad.zip")), 2);
    QCOMPARE(Requests(QStringLiteral("Win/C.txt")), 1);
    // The list shows the bare file name: "Win/Bad.zip" is reported as "Bad.zip".
    QCOMPARE(installer.missingFiles(), QStringList{QStringLiteral("Bad.zip")});
    QCOMPARE(ReadFile(installDir + QStringLiteral("/a.txt")), QByteArray("A"));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/C.txt")), QByteArray("C"));
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/bad.txt")));
    // The archive is a means of transport; after extraction its contents stay and the archive
    // itself must not.
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/A.zip")));
    QVERIFY(!QFileInfo::exists(tempDir));

    // Messages name a package without its folder and ending, so "Win/C.txt" becomes "Downloading
    // C". That file has no "Uncompress" message because it is copied as it is.
    QStringList texts;
    for (const auto &args : qAsConst(messages))
        texts << args.at(0).toString();
    // The retry brings no message of its own.
    QCOMPARE(texts, (QStringList{"Downloading A", "Uncompress A", "Downloading Bad", "Downloading C",
                                 "Successfull ( " + installDir + " ).\n\nWARNING - Missing files :\n\nBad.zip"}));
    // A package that did not arrive is a warning, not a failure: the install still counts as
    // successful.
    QVERIFY(installer.lastResultOk);
}

// The local package stands between two remote ones, so the queue has to move from a download to a
// local copy and back again. The served archive of the same name has different contents, which
// shows which of the two was used.
void TestSetupManager::localCopyIsTakenWithoutDownload()
{
    Serve(QStringLiteral("Remote1.txt"), "R1");
    Serve(QStringLiteral("Win/Local.zip"), MakeZip({{"from server.txt", "no"}}));
    Serve(QStringLiteral("Remote2.txt"), "R2");
    // The first entry is a folder of its own, so the extraction has to cope with a folder entry as
    // well as with the file inside it.
    const QByteArray local = MakeZip({{"Local/", {}}, {"Local/inside.txt", "local copy"}});
    // The copy is found by file name alone: the plan says "Win/Local.zip", yet the file lies
    // directly in the working directory.
    QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/Local.zip"), local));

    TestInstaller installer;
    installer.plan = {{"Remote1.txt", {}}, {"Win/Local.zip", {}}, {"Remote2.txt", {}}};
    QSignalSpy messages(&installer, &CSetupManager::message);
    QVERIFY(RunInstall(installer));

    QCOMPARE(Requests(QStringLiteral("Win/Local.zip")), 0);
    // The two remote packages and, once, the server's checksum list.
    QCOMPARE(server->totalRequests(), 3);
    // The list is fetched for the remote packages; the local one is neither asked for nor compared
    // with the list.
    QCOMPARE(Requests(QStringLiteral("SHA256SUMS")), 1);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Local/inside.txt")), QByteArray("local copy"));
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/from server.txt")));
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/Local.zip")));
    // Copied, not moved: the working directory keeps its file.
    QCOMPARE(ReadFile(QDir::currentPath() + QStringLiteral("/Local.zip")), local);
    // There is no "Downloading Local" among the messages: a local package is announced when it is
    // unpacked.
    QStringList texts;
    for (const auto &args : qAsConst(messages))
        texts << args.at(0).toString();
    QCOMPARE(texts, (QStringList{"Downloading Remote1", "Uncompress Local", "Downloading Remote2",
                                 "Successfull ( " + installDir + " )."}));
}

// What is unpacked is decided by the ending, in lower case: "Upper.ZIP" holds a valid archive and
// is still copied whole. The plan mixes served and local files because both ways have to follow
// the same rule.
void TestSetupManager::nonArchivesAreCopiedNotExtracted()
{
    const QByteArray zip = MakeZip({{"inside.txt", "should stay packed"}});
    Serve(QStringLiteral("Firmwares.ini"), "[Firmwares]\n");
    Serve(QStringLiteral("OEM/lumivane/lumivane.cfg"), "brand");
    Serve(QStringLiteral("Win/Upper.ZIP"), zip);
    // The same kinds of package from the working directory.
    QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/Notes.ini"), "local ini"));
    QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/Local.ZIP"), zip));

    TestInstaller installer;
    installer.plan = {{"Firmwares.ini", {}},
                      {"OEM/lumivane/lumivane.cfg", {}},
                      {"Win/Upper.ZIP", {}},
                      {"Notes.ini", {}},
                      {"Local.ZIP", {}}};
    QSignalSpy messages(&installer, &CSetupManager::message);
    QVERIFY(RunInstall(installer));

    QCOMPARE(ReadFile(installDir + QStringLiteral("/Firmwares.ini")), QByteArray("[Firmwares]\n"));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/lumivane.cfg")), QByteArray("brand"));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Upper.ZIP")), zip);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Notes.ini")), QByteArray("local ini"));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Local.ZIP")), zip);
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/inside.txt")));
    QVERIFY(installer.missingFiles().isEmpty());
    // No message may speak of unpacking. QVERIFY2 prints the offending text, which a plain check
    // would not show.
    for (const auto &args : qAsConst(messages))
        QVERIFY2(!args.at(0).toString().startsWith(QStringLiteral("Uncompress")), qPrintable(args.at(0).toString()));
}

// Four archives with four outcomes: a good one, a web page under an archive's name, a valid
// archive without entries, and a damaged file from the working directory. The empty archive counts
// as installed, since nothing in it failed to be placed.
void TestSetupManager::archiveThatCannotBeExtractedIsListed()
{
    Serve(QStringLiteral("Good.zip"), MakeZip({{"good.txt", "good"}}));
    Serve(QStringLiteral("Corrupt.zip"), "<html>not an archive</html>");
    Serve(QStringLiteral("Empty.zip"), MakeZip({}));
    QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/Broken.zip"), "PK broken"));

    TestInstaller installer;
    installer.plan = {{"Good.zip", {}}, {"Corrupt.zip", {}}, {"Empty.zip", {}}, {"Broken.zip", {}}};
    QSignalSpy messages(&installer, &CSetupManager::message);
    QVERIFY(RunInstall(installer));

    // The names come in queue order, and a damaged local copy is listed like a damaged download.
    QCOMPARE(installer.missingFiles(), (QStringList{"Corrupt.zip", "Broken.zip"}));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/good.txt")), QByteArray("good"));
    // Every archive is removed after its extraction, whatever came of it; the record lists
    // what the good one placed.
    QCOMPARE(QDir(installDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"good.txt", "InstallRecord.lst"}));
    QCOMPARE(messages.last().at(0).toString(),
             "Successfull ( " + installDir + " ).\n\nWARNING - Missing files :\n\nCorrupt.zip\nBroken.zip");
}

void TestSetupManager::onlyWhatThisRunObtainedIsPlaced_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::newRow("planted archive in the install directory") << "planted";
    QTest::newRow("partial archive a killed run left there") << "partial";
    QTest::newRow("stale file in the way of a plain package") << "stale";
    QTest::newRow("link in the way of a plain package") << "link";
    QTest::newRow("link in the way of an archive") << "archive link";
    QTest::newRow("numbered and partial copies") << "numbered";
    QTest::newRow("stale files in the temporary directory") << "temp";
}

// Whatever lies under a package's name before the install is never used, and the install
// leaves no archive and no numbered copy behind.
void TestSetupManager::onlyWhatThisRunObtainedIsPlaced()
{
    QFETCH(QString, occupant);
    // The two archives hold different file names, so a planted.txt in the install folder would
    // give away at once that the wrong one was unpacked.
    const QByteArray real = MakeZip({{"a.txt", "A"}});
    const QByteArray planted = MakeZip({{"planted.txt", "evil"}});
    Serve(QStringLiteral("Win/A.zip"), real);
    Serve(QStringLiteral("Win/C.txt"), "C");
    QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/L.ini"), "local"));
    // Lies outside the install folder and is the target of the links below. It shows whether a
    // package was written through a link instead of replacing it.
    const QString victim = tmp->path() + QStringLiteral("/victim");
    QVERIFY(WriteFile(victim, planted));
    const QString in = installDir + QLatin1Char('/');
    if (occupant == QLatin1String("planted")) {
        QVERIFY(WriteFile(in + QStringLiteral("A.zip"), planted));
    } else if (occupant == QLatin1String("partial")) {
        // The first half of the right archive, as an interrupted run leaves it. It begins
        // correctly but lacks the directory at its end.
        QVERIFY(WriteFile(in + QStringLiteral("A.zip"), real.left(real.size() / 2)));
    } else if (occupant == QLatin1String("stale")) {
        QVERIFY(WriteFile(in + QStringLiteral("C.txt"), "stale"));
        QVERIFY(WriteFile(in + QStringLiteral("L.ini"), "stale"));
    } else if (occupant == QLatin1String("link")) {
        // QFile::link() makes a link with the second name that points to the first. Both a served
        // and a local package get one in their way.
        QVERIFY(QFile::link(victim, in + QStringLiteral("C.txt")));
        QVERIFY(QFile::link(victim, in + QStringLiteral("L.ini")));
    } else if (occupant == QLatin1String("archive link")) {
        QVERIFY(QFile::link(victim, in + QStringLiteral("A.zip")));
    } else if (occupant == QLatin1String("numbered")) {
        // Names with a number or a ".part" ending, like those made when a file name is already
        // taken or a transfer is unfinished. The final listing requires that these are gone too.
        for (const char *name : {"A.1.zip", "C.1.txt", "L.12.ini", "A.zip.part", "A.zip.1.part"})
            QVERIFY(WriteFile(in + QLatin1String(name), planted));
    } else if (occupant == QLatin1String("temp")) {
        // The temporary folder does not exist at this point; writing the file makes it. The
        // install then starts with a folder that already holds files under its packages' names.
        QVERIFY(WriteFile(tempDir + QStringLiteral("/A.zip"), planted));
        QVERIFY(WriteFile(tempDir + QStringLiteral("/C.txt"), "stale"));
        QVERIFY(WriteFile(tempDir + QStringLiteral("/L.ini"), "stale"));
        QVERIFY(WriteFile(tempDir + QStringLiteral("/A.zip.part"), planted));
    }

    TestInstaller installer;
    installer.plan = {{"Win/A.zip", {}}, {"Win/C.txt", {}}, {"L.ini", {}}};
    QVERIFY(RunInstall(installer));
    QVERIFY2(installer.missingFiles().isEmpty(), qPrintable(installer.missingFiles().join(' ')));
    // QDir::System is needed to list links whose target is gone, which would otherwise stay
    // unseen. With QDir::Name and no IgnoreCase the capitals sort first, hence a.txt at the end.
    QCOMPARE(QDir(installDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"C.txt", "InstallRecord.lst", "L.ini", "a.txt"}));
    QCOMPARE(ReadFile(in + QStringLiteral("a.txt")), QByteArray("A"));
    // Checked apart from the contents, because reading through a link would return the right bytes
    // even if they had been written to its target.
    QVERIFY(!QFileInfo(in + QStringLiteral("C.txt")).isSymLink());
    QCOMPARE(ReadFile(in + QStringLiteral("C.txt")), QByteArray("C"));
    QCOMPARE(ReadFile(in + QStringLiteral("L.ini")), QByteArray("local"));
    // Still the original bytes: nothing was written through the links, and removing a link did not
    // remove its target.
    QCOMPARE(ReadFile(victim), planted);
    QCOMPARE(ReadFile(QDir::currentPath() + QStringLiteral("/L.ini")), QByteArray("local"));
}

void TestSetupManager::foreignLocalCopyIsNotUsed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link under the package's name") << "link";
    QTest::newRow("another user's file") << "stranger";
}

// A shared working folder may hold what another user put there: such a copy is passed over
// and the package is downloaded.
void TestSetupManager::foreignLocalCopyIsNotUsed()
{
    QFETCH(QString, kind);
    // Giving a file to another user takes root's rights, so this row is skipped for ordinary users
    // while the link row always runs.
    if (kind == QLatin1String("stranger") && ::geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    const QByteArray planted = MakeZip({{"planted.txt", "evil"}});
    Serve(QStringLiteral("Win/A.zip"), MakeZip({{"a.txt", "A"}}));
    const QString local = QDir::currentPath() + QStringLiteral("/A.zip");
    if (kind == QLatin1String("link")) {
        const QString elsewhere = tmp->path() + QStringLiteral("/elsewhere.zip");
        QVERIFY(WriteFile(elsewhere, planted));
        QVERIFY(QFile::link(elsewhere, local));
    } else {
        QVERIFY(WriteFile(local, planted));
        // encodeName() turns the path into the bytes the file system uses, as the C call needs
        // them. The result is checked because a file that kept its owner would make the row test
        // nothing.
        QCOMPARE(::chown(QFile::encodeName(local).constData(), 65534, 65534), 0);
    }

    TestInstaller installer;
    installer.plan = {{"Win/A.zip", {}}};
    QVERIFY(RunInstall(installer));
    QVERIFY2(installer.missingFiles().isEmpty(), qPrintable(installer.missingFiles().join(' ')));
    // One request shows that the local copy was passed over and the package fetched instead; a
    // local copy in use leads to none, as localCopyIsTakenWithoutDownload shows.
    QCOMPARE(Requests(QStringLiteral("Win/A.zip")), 1);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/a.txt")), QByteArray("A"));
    QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/planted.txt")));
}

// No event loop is turned here: done() and the report have to come before Install() returns. That
// is why RunInstall() looks at its spy before it waits.
void TestSetupManager::emptyPlanFinishesAtOnce()
{
    TestInstaller installer;
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    installer.Install(false);
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), "Successfull ( " + installDir + " ).");
    // Without a package there is nothing to compare, so even the checksum list is not asked for.
    QCOMPARE(server->totalRequests(), 0);
    QVERIFY(!QFileInfo::exists(tempDir));
}

// The start-up's box tells a person in the wizard's language; the error line stays English.
void TestSetupManager::tempFolderThatCannotBeMade()
{
    // A plain file in the parent's place stops a folder from being made for any user. Taking away
    // write permission instead would not stop the tests when they run as root.
    QVERIFY(WriteFile(tmp->path() + QStringLiteral("/blocked"), "a file"));
    TestInstaller installer;
    installer.tempDir = tmp->path() + QStringLiteral("/blocked/LmSetupTemp");
    // An empty result is how MakeRunFolder() reports that it got no folder; the two texts below
    // describe that failure.
    QCOMPARE(installer.MakeRunFolder(), QString());
    // Both texts are fetched while German is set and compared after the language is back. A
    // failing QCOMPARE leaves the function at once, so a comparison in between would hand German
    // to the following tests.
    SetLanguage(2);
    const QString shown = installer.TempDirText();
    const QString reason = installer.TempDirFailure();
    SetLanguage(0);
    // Names the folder in which the temporary one should have been made, written with the
    // platform's own separators because a person reads it. The log's reason below keeps forward
    // slashes.
    QCOMPARE(shown, QStringLiteral("Die Installation kann nicht starten: In %1 kann kein temporärer Ordner angelegt "
                                   "werden. Prüfen Sie, ob dort Speicherplatz frei ist und geschrieben werden darf, "
                                   "und starten Sie dann erneut.")
                        .arg(QDir::toNativeSeparators(tmp->path() + QStringLiteral("/blocked"))));
    QCOMPARE(reason, QStringLiteral("no temporary folder of this run's own could be made in %1/blocked: it cannot be "
                                    "created")
                         .arg(tmp->path()));
}

void TestSetupManager::installDirThatCannotBeMadeStopsAtOnce()
{
    // A file where a parent folder should be: nothing can be created below it.
    QVERIFY(WriteFile(tmp->path() + QStringLiteral("/blocked"), "a file"));
    Serve(QStringLiteral("A.txt"), "A");
    // With an application chosen, the common packages and the version record come into play, so
    // their absence after the stop means something.
    SetupChoices.anyApp = true;
    SetupChoices.tandemName = QStringLiteral("Tandem");
    TestInstaller installer;
    installer.plan = {{"A.txt", "Tandem"}};
    installer.installDir = tmp->path() + QStringLiteral("/blocked/Lumivane");
    installer.tempDir = tempDir;
    installer.CreateTempDir(); // as the start-up fetch leaves it
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    installer.Install(false);

    // The end comes inside Install(), although the TestInstaller still queues its plan and calls
    // StartDownloads() afterwards.
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages[0][0].toString(),
             "Failed\n\nThe installation directory cannot be created or written ( " + installer.installDir + " ).");
    QVERIFY(!installer.lastResultOk);
    QCOMPARE(installer.failureReason,
             "the installation directory cannot be created or written: " + installer.installDir);
    QCOMPARE(installer.State(), InstallState::Done);
    // Nothing removed, nothing fetched, no record, no temporary folder.
    QCOMPARE(installer.removePreviousCalls, 0);
    QCOMPARE(server->totalRequests(), 0);
    QVERIFY(!QFileInfo::exists(tempDir));
    QCOMPARE(ReadFile(tmp->path() + QStringLiteral("/blocked")), QByteArray("a file"));

    // The same installer installs once the folder can be made.
    installer.installDir = installDir + QStringLiteral("/new/Lumivane");
    QVERIFY(RunInstall(installer));
    // The common packages are queued because an application is chosen, but they are not served
    // here. They end as missing, and that does not make the install fail.
    QVERIFY(installer.lastResultOk);
    // The reason belongs to one run: the text set by the failed attempt must not be left after a
    // good one.
    QVERIFY(installer.failureReason.isEmpty());
    QCOMPARE(ReadFile(installer.installDir + QStringLiteral("/A.txt")), QByteArray("A"));
    QCOMPARE(QDir(installer.installDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"A.txt", "InstallRecord.lst", "Versions.ini"}));
}

void TestSetupManager::cancelDuringThirdOfFive()
{
    for (int i = 1; i <= 5; ++i)
        Serve(QStringLiteral("P%1.txt").arg(i), QByteArray::number(i));
    // The server takes the request and holds back the answer, which keeps the third download open
    // for as long as the test needs.
    server->setStall(QStringLiteral("/Setup_install/P3.txt"));

    TestInstaller installer;
    for (int i = 1; i <= 5; ++i)
        installer.plan.append({QStringLiteral("P%1.txt").arg(i), QString()});
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    installer.Install(false);
    // The cancel must meet a running transfer, so the test waits until the request has reached the
    // server. By then the first two packages are in place.
    QTRY_COMPARE_WITH_TIMEOUT(Requests(QStringLiteral("P3.txt")), 1, 20000);
    QVERIFY(done.isEmpty());

    // The call returns with everything settled: done() and the "Failed" message are expected on
    // the next lines, without turning the event loop.
    installer.downloader.downloadCanceled(); // as the wizard does
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Failed"));
    QVERIFY(!installer.lastResultOk);
    // Whatever the event loop still holds must not start another package.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Still the cancelled package: the queue has not moved on to P4, which the two request counts
    // below confirm from the server's side.
    QCOMPARE(installer.downloader.target, Url(QStringLiteral("P3.txt")));
    QCOMPARE(Requests(QStringLiteral("P4.txt")), 0);
    QCOMPARE(Requests(QStringLiteral("P5.txt")), 0);
    QCOMPARE(done.count(), 1);
    // A cancel does not take back what was already placed when there was no earlier version to put
    // back.
    QCOMPARE(ReadFile(installDir + QStringLiteral("/P2.txt")), QByteArray("2"));
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::cancelWhileAMessageIsShown_data()
{
    QTest::addColumn<QString>("cancelAt");     // the message during which the wizard cancels
    QTest::addColumn<QStringList>("messages"); // "%1" stands for the install directory
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<QStringList>("placed"); // the install directory when done() comes

    // The messages of an undisturbed run. A cancelled row takes the beginning of it and adds
    // "Failed": mid(0, 3) ends with "Uncompress L".
    const QStringList all{"Downloading A", "Uncompress A",          "Uncompress L",
                          "Downloading B", "Finalize installation", "Successfull ( %1 )."};
    const QString a = QStringLiteral("/Setup_install/Win/A.zip");
    const QString b = QStringLiteral("/Setup_install/B.txt");
    // The server's checksum list follows the first package it delivered.
    const QString sums = QStringLiteral("/Setup_install/SHA256SUMS");
    // An archive being extracted is completed before the install ends.
    QTest::newRow("downloaded archive extracted") << "Uncompress A" << (QStringList(all.mid(0, 2)) << "Failed")
                                                  << QStringList{a, sums} << QStringList{"InstallRecord.lst", "a.txt"};
    QTest::newRow("local archive extracted")
        << "Uncompress L" << (QStringList(all.mid(0, 3)) << "Failed") << QStringList{a, sums}
        << QStringList{"InstallRecord.lst", "a.txt", "l.txt"};
    // The message comes before the request, so a cancel during it leaves B unasked for: the
    // expected requests end with the checksum list.
    QTest::newRow("download announced") << "Downloading B" << (QStringList(all.mid(0, 4)) << "Failed")
                                        << QStringList{a, sums} << QStringList{"InstallRecord.lst", "a.txt", "l.txt"};
    // All packages are in: the install ends through the finish already running.
    QTest::newRow("install finalized") << "Finalize installation" << all << QStringList{a, sums, b}
                                       << QStringList{"B.txt", "InstallRecord.lst", "a.txt", "l.txt"};
}

void TestSetupManager::cancelWhileAMessageIsShown()
{
    // The wizard processes events while it shows a message, so Previous or Close can cancel
    // while the queue is still inside its own work.
    QFETCH(QString, cancelAt);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, requested);
    QFETCH(QStringList, placed);
    Serve(QStringLiteral("Win/A.zip"), MakeZip({{"a.txt", "A"}}));
    Serve(QStringLiteral("B.txt"), "B");
    QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/L.zip"), MakeZip({{"l.txt", "L"}})));

    TestInstaller installer;
    installer.finalizeMessage = true;
    installer.plan = {{"Win/A.zip", {}}, {"L.zip", {}}, {"B.txt", {}}};
    QStringList texts;
    // The slot runs inside the emit, so the cancel re-enters the installer in the middle of its
    // own work. The text is noted first, which keeps the order right when the cancel itself causes
    // another message.
    connect(&installer, &CSetupManager::message, this, [&](const QString &text) {
        texts << text;
        if (text == cancelAt)
            installer.downloader.downloadCanceled();
    });
    QSignalSpy done(&installer, &CSetupManager::done);
    // The folder's listing is taken at the moment done() is emitted. A look after RunInstall()
    // could not tell whether a file was placed before the announced end or after it.
    QStringList placedAtDone;
    connect(&installer, &CSetupManager::done, this,
            [&] { placedAtDone = QDir(installDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); });
    QVERIFY(RunInstall(installer));
    // Whatever the event loop still holds must not start another package.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    QCOMPARE(done.count(), 1);
    QCOMPARE(placedAtDone, placed);
    QCOMPARE(installer.State(), InstallState::Done);
    // The downloader has to be at rest too, or a later install would start on top of a transfer
    // still open.
    QVERIFY(installer.downloader.idle);
    // replaceInStrings() changes the expected list itself and returns it, putting the real folder
    // in place of "%1".
    QCOMPARE(texts, messages.replaceInStrings(QStringLiteral("%1"), installDir));
    QCOMPARE(server->requestedPaths(), requested);
    // A cancel that comes during the final message no longer fails the install: the result follows
    // the last text, which in that row is the success report.
    QCOMPARE(installer.lastResultOk, texts.last() != QLatin1String("Failed"));
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::brokenTransferIsResumed()
{
    // Repeated bytes pack to very little, so the archive is far smaller than 300000 bytes. That is
    // why the break is placed by share and not at a fixed offset.
    QByteArray body = MakeZip({{"big.bin", QByteArray(300000, 'b')}, {"small.txt", "s"}});
    Serve(QStringLiteral("Win/A.zip"), body);
    const QString a = QStringLiteral("/Setup_install/Win/A.zip");
    // Six tenths of the archive: for a body of 1000 bytes the break comes after 600, the retry
    // asks for "bytes=600-" and 400 bytes remain.
    const qint64 cut = body.size() * 6 / 10;
    // The tag names this state of the file. With it a client can make sure that the rest it asks
    // for belongs to the part it already has.
    server->setHeader(a, "ETag", "\"a1\"");
    server->setDropAfter(a, cut);
    // Just the first request breaks off; the next one is answered normally.
    server->setFaultyRequests(a, 1);

    TestInstaller installer;
    installer.plan = {{"Win/A.zip", {}}};
    QVERIFY(RunInstall(installer));
    QVERIFY(installer.missingFiles().isEmpty());
    // The whole first try and one for the rest. Qt may send the first request once more by
    // itself when the close reaches it before it began to read the answer (and still end that
    // reply as cut short): a copy nobody reads, which may come before or after the retry.
    const QList<TestHttpServer::Exchange> tries = server->exchanges(a);
    QVERIFY(tries.size() == 2 || tries.size() == 3);
    int rest = 0;
    for (const TestHttpServer::Exchange &t : tries) {
        // Requests for the whole file are passed over, whatever their number; what counts is that
        // exactly one asked for the rest.
        if (!t.headers.contains("range"))
            continue;
        ++rest;
        QCOMPARE(t.headers.value("range"), "bytes=" + QByteArray::number(cut) + '-');
        QCOMPARE(t.status, 206);
        // The server sent the remaining bytes and no more, so the first part was kept and not
        // fetched again.
        QCOMPARE(t.bodyBytes, body.size() - cut);
    }
    QCOMPARE(rest, 1);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/big.bin")), QByteArray(300000, 'b'));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/small.txt")), QByteArray("s"));
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::failOver_data()
{
    QTest::addColumn<QString>("main");   // "healthy", "dead", "lacks B"
    QTest::addColumn<QString>("mirror"); // "healthy", "lacks B", "same as main"
    QTest::addColumn<bool>("runOnMirror");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("fromMirror"); // the packages the mirror delivered

    const QStringList all{"Win/A.zip", "B.txt", "C.txt"};
    QTest::newRow("healthy main: nothing from the mirror") << "healthy"
                                                           << "healthy" << false << QStringList() << QStringList();
    QTest::newRow("dead main, healthy mirror") << "dead"
                                               << "healthy" << false << QStringList() << all;
    QTest::newRow("one package missing on the main server")
        << "lacks B"
        << "healthy" << false << QStringList() << QStringList{"B.txt"};
    QTest::newRow("missing on both") << "lacks B"
                                     << "lacks B" << false << QStringList{"B.txt"} << QStringList();
    QTest::newRow("run on the mirror, which lacks one")
        << "healthy"
        << "lacks B" << true << QStringList() << QStringList{"Win/A.zip", "C.txt"};
    QTest::newRow("no other server") << "lacks B"
                                     << "same as main" << false << QStringList{"B.txt"} << QStringList();
}

void TestSetupManager::failOver()
{
    QFETCH(QString, main);
    QFETCH(QString, mirror);
    QFETCH(bool, runOnMirror);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, fromMirror);
    const QStringList paths{"Win/A.zip", "B.txt", "C.txt"};
    const QList<QByteArray> bodies{MakeZip({{"a.txt", "A"}}), "B", "C"};
    // The package B.txt is left out on a server that "lacks B"; the other two are present on both.
    // The bodies are the same on both servers, so the log has to tell which one delivered.
    for (int i = 0; i < paths.size(); ++i) {
        if (main != QLatin1String("lacks B") || paths[i] != QLatin1String("B.txt"))
            Serve(paths[i], bodies[i]);
        if (mirror != QLatin1String("lacks B") || paths[i] != QLatin1String("B.txt"))
            ServeOnMirror(paths[i], bodies[i]);
    }
    // Listening and closing again yields a port of this machine that was free a moment ago.
    // Connections to it are refused at once, so the dead server costs no time-out.
    QTcpServer closed;
    if (main == QLatin1String("dead")) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // refuses connections from now on
        qputenv("LMSETUP_SERVER_URL", QStringLiteral("http://127.0.0.1:%1/Setup_install/").arg(port).toUtf8());
    }
    // With equal addresses there is no second server to turn to, and the package has to be listed
    // as missing after the main server's tries.
    if (mirror == QLatin1String("same as main"))
        qputenv("LMSETUP_MIRROR_URL", MainServerUrl().toUtf8());
    // Read after the variables are set, since both functions have to return the addresses of this
    // row. This choice decides which server the run begins with.
    PackageBaseUrl = runOnMirror ? MirrorServerUrl() : MainServerUrl();

    TestInstaller installer;
    for (const QString &path : paths)
        installer.plan.append({path, QString()});
    QVERIFY(RunInstall(installer));

    QCOMPARE(installer.missingFiles(), missing);
    // Holds in each row, also where B is missing from both servers: a missing package alone does
    // not fail the install.
    QCOMPARE(installer.lastResultOk, true);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/a.txt")), QByteArray("A"));
    QCOMPARE(ReadFile(installDir + QStringLiteral("/C.txt")), QByteArray("C"));
    QCOMPARE(QFileInfo::exists(installDir + QStringLiteral("/B.txt")), missing.isEmpty());
    const QStringList log = NetLog();
    for (const QString &path : paths) {
        if (missing.contains(path))
            continue;
        // Which server delivered it, in the words of the debug log.
        const bool mirrorDelivered =
            fromMirror.contains(path) || (runOnMirror && !fromMirror.contains(path) && path != QLatin1String("B.txt"));
        // Takes in all packages that arrived. In the row that runs on the mirror, A and C are
        // expected from the mirror and B from the main server.
        const QString line = path + QStringLiteral(" delivered by the ") +
                             (mirrorDelivered ? QStringLiteral("mirror server") : QStringLiteral("main server"));
        QVERIFY2(!log.filter(line).isEmpty(), qPrintable(line + QStringLiteral(" not in\n") + log.join('\n')));
    }
    if (runOnMirror) {
        // The mirror is the run's server; the main server stands in for B only.
        QCOMPARE(MirrorRequests(QStringLiteral("B.txt")), 2);
        QCOMPARE(Requests(QStringLiteral("B.txt")), 1);
        QCOMPARE(Requests(QStringLiteral("Win/A.zip")), 0);
        return;
    }
    for (const QString &path : paths) {
        // A server without the package is asked twice, the other one once. For "missing on both"
        // that is two requests on the main server and one on the mirror; with a healthy mirror it
        // is the same two and one, but the last one delivers.
        const bool lacking = path == QLatin1String("B.txt") && main == QLatin1String("lacks B");
        if (main != QLatin1String("dead"))
            QCOMPARE(Requests(path), lacking ? 2 : 1);
        // True and false serve as 1 and 0 here. With the mirror the same as the main server the
        // value is 0, since nothing may be asked under the mirror's path.
        const int expectedOnMirror = fromMirror.contains(path) || (lacking && mirror == QLatin1String("lacks B"));
        QCOMPARE(MirrorRequests(path), expectedOnMirror);
    }
}

void TestSetupManager::checksums_data()
{
    QTest::addColumn<QString>("list");         // the main server's SHA256SUMS: "right", "none", "unparsable", "other"
    QTest::addColumn<QString>("tandem");       // main's Tandem.zip: "right", "wrong"; "local": a local copy
    QTest::addColumn<QString>("mirrorTandem"); // "right", "wrong"
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("mainRequests");
    QTest::addColumn<int>("mirrorRequests");
    QTest::addColumn<QString>("logged");

    QTest::newRow("listed and matching") << "right"
                                         << "right"
                                         << "right" << true << 1 << 0 << "checked against";
    // Three deliveries fail the comparison: two from the main server and one from the mirror. Then
    // the package is given up and nothing of it is placed.
    QTest::newRow("bytes differ on both servers")
        << "right"
        << "wrong"
        << "wrong" << false << 2 << 1 << "Win/Tandem.zip from the main server does not match";
    QTest::newRow("bytes differ on the main server only")
        << "right"
        << "wrong"
        << "right" << true << 2 << 1 << "Win/Tandem.zip from the main server does not match";
    // Here the altered archive is installed on purpose: with no list there is nothing to compare
    // with, and these builds carry no keys that would demand one.
    QTest::newRow("no list on the server") << "none"
                                           << "wrong"
                                           << "wrong" << true << 1 << 0 << "no SHA256SUMS";
    // A list that does not mention a package says nothing about it. The log then names the server
    // that delivered it, and the altered contents are installed.
    QTest::newRow("package not listed") << "other"
                                        << "wrong"
                                        << "wrong" << true << 1 << 0 << "Win/Tandem.zip delivered by the main server";
    // The user's own file is taken as it is, although the list holds a different checksum for that
    // name. No server is asked for the package.
    QTest::newRow("local copy is the user's") << "right"
                                              << "local"
                                              << "wrong" << true << 0 << 0 << QString();
}

// Three archives differ just in the text inside: "published" matches the list, "altered" does not,
// and "mine" is the local copy. The text found in tandem.txt afterwards tells which of them was
// installed.
void TestSetupManager::checksums()
{
    QFETCH(QString, list);
    QFETCH(QString, tandem);
    QFETCH(QString, mirrorTandem);
    QFETCH(bool, installed);
    QFETCH(int, mainRequests);
    QFETCH(int, mirrorRequests);
    QFETCH(QString, logged);
    const QByteArray right = MakeZip({{"tandem.txt", "published"}});
    const QByteArray wrong = MakeZip({{"tandem.txt", "altered"}});
    const QByteArray other = "other file";
    auto sum = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    // The line has a space and an asterisk before the name, the one added below has two spaces:
    // sha256sum writes both forms, for binary and for text mode, and the list has to be read with
    // either.
    QByteArray sums = sum(other) + " *Other.txt\n";
    if (list == QLatin1String("right"))
        sums += sum(right) + "  Win/Tandem.zip\n";
    else if (list == QLatin1String("unparsable"))
        sums = "SHA256 (Win/Tandem.zip) = " + sum(right) + '\n';
    if (list != QLatin1String("none")) {
        Serve(QStringLiteral("SHA256SUMS"), sums);
        ServeOnMirror(QStringLiteral("SHA256SUMS"), sums);
    }
    Serve(QStringLiteral("Win/Tandem.zip"), tandem == QLatin1String("wrong") ? wrong : right);
    ServeOnMirror(QStringLiteral("Win/Tandem.zip"), mirrorTandem == QLatin1String("wrong") ? wrong : right);
    Serve(QStringLiteral("Other.txt"), other);
    if (tandem == QLatin1String("local"))
        QVERIFY(WriteFile(QDir::currentPath() + QStringLiteral("/Tandem.zip"), MakeZip({{"tandem.txt", "mine"}})));
    SetupChoices.tandemName = QStringLiteral("Tandem");
    ServerVersions.tandemVersion = QStringLiteral("3.0");

    TestInstaller installer;
    // Other.txt comes first so that a package is downloaded in each row, also where Tandem is
    // local. The list is therefore fetched in each row that has one, and asked for once.
    installer.plan = {{"Other.txt", {}}, {"Win/Tandem.zip", QStringLiteral("Tandem")}};
    QVERIFY(RunInstall(installer));

    QCOMPARE(Requests(QStringLiteral("Win/Tandem.zip")), mainRequests);
    QCOMPARE(MirrorRequests(QStringLiteral("Win/Tandem.zip")), mirrorRequests);
    QCOMPARE(installer.missingFiles(), installed ? QStringList() : QStringList{"Tandem.zip"});
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Other.txt")), other);
    const QByteArray content = ReadFile(installDir + QStringLiteral("/tandem.txt"));
    // Read from the outside in: nothing when the package was refused, "mine" for a local copy,
    // "published" when one server had the right bytes, otherwise "altered". With main wrong and
    // mirror right the main copy is refused and the mirror's gives "published".
    QCOMPARE(content, installed ? (tandem == QLatin1String("local") ? QByteArray("mine")
                                   : tandem == QLatin1String("right") || mirrorTandem == QLatin1String("right")
                                       ? QByteArray("published")
                                       : QByteArray("altered"))
                                : QByteArray());
    // An application whose package did not arrive as published keeps no new version.
    installer.WriteVersionsFile(tmp->path() + QStringLiteral("/Versions.ini"));
    // No application is marked as chosen through anyApp, so the install writes no record of its
    // own and the test asks for one at a separate path. A refused package leaves the entry empty.
    QVERIFY(ReadFile(tmp->path() + QStringLiteral("/Versions.ini"))
                .startsWith(installed ? QByteArray("Tandem=3.0\n") : QByteArray("Tandem=\n")));
    if (!logged.isEmpty())
        QVERIFY2(!NetLog().filter(logged).isEmpty(), qPrintable(NetLog().join('\n')));
    // Only the list and the packages were asked for; nothing of the failed tries stays.
    QCOMPARE(Requests(QStringLiteral("SHA256SUMS")), 1);
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::unreadableChecksumList_data()
{
    QTest::addColumn<int>("mainList");   // the main server's answer for SHA256SUMS; 0: stalls
    QTest::addColumn<int>("mirrorList"); // the mirror's; 200: the right list
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("mainRequests");
    QTest::addColumn<int>("mirrorRequests");
    // Main serves an altered package in every row: only a list that was read can catch it.
    QTest::newRow("404: no list, the package passes unchecked") << 404 << 200 << true << 1 << 0;
    QTest::newRow("410: no list, the package passes unchecked") << 410 << 200 << true << 1 << 0;
    // A list that could not be read is not asked for again, nor the package tried again there.
    QTest::newRow("500 on main: the mirror's checked copy") << 500 << 200 << true << 1 << 1;
    QTest::newRow("500 on both: missing") << 500 << 503 << false << 1 << 1;
    QTest::newRow("main stalls: the mirror's checked copy") << 0 << 200 << true << 1 << 1;
    // The two answers mean different things: 403 hides whether a list exists, so the main server's
    // package is not taken, while 404 says there is none, so the mirror's package passes without a
    // comparison.
    QTest::newRow("403 on main, 404 on the mirror: the mirror's copy unchecked") << 403 << 404 << true << 1 << 1;
}

// Only a server that says it has no list is read as having none; a list kept away otherwise
// must not switch the check off.
void TestSetupManager::unreadableChecksumList()
{
    QFETCH(int, mainList);
    QFETCH(int, mirrorList);
    QFETCH(bool, installed);
    QFETCH(int, mainRequests);
    QFETCH(int, mirrorRequests);
    // The published list is on both servers and names the right archive. Main serves the altered
    // one, so its contents in the install folder mean that the comparison did not take place.
    const QByteArray right = MakeZip({{"tandem.txt", "published"}});
    const QByteArray wrong = MakeZip({{"tandem.txt", "altered"}});
    const QByteArray sums = QCryptographicHash::hash(right, QCryptographicHash::Sha256).toHex() + "  Win/Tandem.zip\n";
    Serve(QStringLiteral("SHA256SUMS"), sums);
    ServeOnMirror(QStringLiteral("SHA256SUMS"), sums);
    const QString mainSums = QStringLiteral("/Setup_install/SHA256SUMS");
    // Zero is no HTTP status but marks the row in which the list is requested and the answer never
    // comes.
    if (mainList == 0)
        server->setStall(mainSums);
    else if (mainList != 200)
        server->setStatus(mainSums, mainList, "trouble");
    if (mirrorList != 200)
        server->setStatus(QStringLiteral("/Mirror/Setup_install/SHA256SUMS"), mirrorList, "trouble");
    Serve(QStringLiteral("Win/Tandem.zip"), wrong);
    ServeOnMirror(QStringLiteral("Win/Tandem.zip"), right);
    SetupChoices.tandemName = QStringLiteral("Tandem");

    TestInstaller installer;
    // Shortens the wait for a silent server to half a second; otherwise the row with the stalled
    // list would take as long as the normal limit.
    installer.downloader.inactivityLimitMs = 500;
    installer.plan = {{"Win/Tandem.zip", QStringLiteral("Tandem")}};
    QVERIFY(RunInstall(installer));

    QCOMPARE(Requests(QStringLiteral("Win/Tandem.zip")), mainRequests);
    QCOMPARE(MirrorRequests(QStringLiteral("Win/Tandem.zip")), mirrorRequests);
    QCOMPARE(installer.missingFiles(), installed ? QStringList() : QStringList{"Tandem.zip"});
    // The rows that find no list take main's altered copy; the others the mirror's published one.
    const QByteArray expected = !installed            ? QByteArray()
                                : mirrorRequests == 0 ? QByteArray("altered")
                                                      : QByteArray("published");
    QCOMPARE(ReadFile(installDir + QStringLiteral("/tandem.txt")), expected);
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::listReadOnce_data()
{
    QTest::addColumn<QString>("mainList");   // "malformed": a line that does not parse; "stalls"; "right"
    QTest::addColumn<QString>("mirrorList"); // the same
    QTest::addColumn<bool>("installed");

    QTest::newRow("malformed on both: nothing installed") << "malformed"
                                                          << "malformed" << false;
    // The mirror's list is good, so its copies are compared and installed although the main server
    // could not be used for any of the three.
    QTest::newRow("malformed on main: the mirror's checked copies") << "malformed"
                                                                    << "right" << true;
    QTest::newRow("main stalls, the mirror's malformed: nothing installed") << "stalls"
                                                                            << "malformed" << false;
}

// A list that is there but cannot be read switches no check off: every package of its server
// fails, and the list costs one request (or one time-out) per server, not one per package.
void TestSetupManager::listReadOnce()
{
    QFETCH(QString, mainList);
    QFETCH(QString, mirrorList);
    QFETCH(bool, installed);
    const QStringList names = {"A", "B", "C"};
    QByteArray sums;
    for (const QString &name : names) {
        const QByteArray right = MakeZip({{name.toLower().toUtf8() + ".txt", "published"}});
        sums +=
            QCryptographicHash::hash(right, QCryptographicHash::Sha256).toHex() + "  Win/" + name.toUtf8() + ".zip\n";
        // Main serves altered archives and the mirror the right ones, while the list describes the
        // right ones. Whichever copy ends up installed can be told by its text.
        Serve(QStringLiteral("Win/%1.zip").arg(name), MakeZip({{name.toLower().toUtf8() + ".txt", "altered"}}));
        ServeOnMirror(QStringLiteral("Win/%1.zip").arg(name), right);
    }
    // The second line is in another tool's format; the others are right.
    const QList<QByteArray> lines = sums.split('\n');
    // Only the second line is in a foreign form; left(64) takes the 64 hexadecimal digits of its
    // SHA-256 value. The lines for A and C would still match, but one line that does not parse is
    // enough to reject the list as a whole.
    const QByteArray malformed = lines.at(0) + "\nSHA256 (Win/B.zip) = " + lines.at(1).left(64) + "\n" + lines.at(2);
    // Stalling takes the place of a body; the other two kinds differ just in the text served. The
    // same helper sets up both servers, each under its full path.
    const auto serveList = [&](const QString &path, const QString &kind) {
        if (kind == QLatin1String("stalls"))
            server->setStall(path);
        else
            server->setBody(path, kind == QLatin1String("malformed") ? malformed : sums);
    };
    serveList(QStringLiteral("/Setup_install/SHA256SUMS"), mainList);
    serveList(QStringLiteral("/Mirror/Setup_install/SHA256SUMS"), mirrorList);

    TestInstaller installer;
    installer.downloader.inactivityLimitMs = 500;
    installer.plan = {{"Win/A.zip", {}}, {"Win/B.zip", {}}, {"Win/C.zip", {}}};
    QVERIFY(RunInstall(installer));

    // One request per server for three packages: the failure of a list is remembered for the rest
    // of the run.
    QCOMPARE(Requests(QStringLiteral("SHA256SUMS")), 1);
    QCOMPARE(MirrorRequests(QStringLiteral("SHA256SUMS")), 1);
    // Only the first package was asked of main; none after its list failed.
    QCOMPARE(Requests(QStringLiteral("Win/A.zip")), 1);
    QCOMPARE(Requests(QStringLiteral("Win/B.zip")), 0);
    QCOMPARE(Requests(QStringLiteral("Win/C.zip")), 0);
    QCOMPARE(MirrorRequests(QStringLiteral("Win/A.zip")), 1);
    // With both lists unusable nothing is asked for after A: C fails without a request. With the
    // mirror's list good, the mirror delivers C as well.
    QCOMPARE(MirrorRequests(QStringLiteral("Win/C.zip")), installed ? 1 : 0);
    QCOMPARE(installer.missingFiles(), installed ? QStringList() : QStringList({"A.zip", "B.zip", "C.zip"}));
    for (const QString &name : names) {
        QCOMPARE(ReadFile(installDir + QStringLiteral("/%1.txt").arg(name.toLower())),
                 installed ? QByteArray("published") : QByteArray());
    }
    if (mainList == QLatin1String("malformed")) {
        QVERIFY2(!NetLog().filter(QStringLiteral("SHA256SUMS of the main server does not parse, line 2:")).isEmpty(),
                 qPrintable(NetLog().join('\n')));
    }
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::cancelWhileChecksumsAreFetched()
{
    const QByteArray a = MakeZip({{"a.txt", "A"}});
    Serve(QStringLiteral("Win/A.zip"), a);
    Serve(QStringLiteral("SHA256SUMS"),
          QCryptographicHash::hash(a, QCryptographicHash::Sha256).toHex() + "  Win/A.zip\n");
    const QString sums = QStringLiteral("/Setup_install/SHA256SUMS");
    // The package itself arrives and the request for the list then hangs. The fault is limited to
    // one request, so that the second install further down gets its list.
    server->setStall(sums);
    server->setFaultyRequests(sums, 1);

    TestInstaller installer;
    installer.plan = {{"Win/A.zip", {}}};
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    installer.Install(false);
    // Once the list is asked for, the package has been downloaded but not yet compared. This is
    // the moment the cancel has to hit.
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(sums), 1, 20000);
    installer.downloader.downloadCanceled();
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Failed"));
    // The archive was complete on disk, but a package not yet compared must not be unpacked when
    // the install is cancelled.
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/a.txt")));
    QVERIFY(!QFileInfo::exists(tempDir));

    // The next install of the same installer starts afresh and checks the package.
    QVERIFY(RunInstall(installer));
    // The same spy has counted both runs. The log check below makes sure that the second run
    // fetched the list again instead of carrying on with the first run's unfinished state.
    QCOMPARE(done.count(), 2);
    QVERIFY(installer.missingFiles().isEmpty());
    QCOMPARE(ReadFile(installDir + QStringLiteral("/a.txt")), QByteArray("A"));
    QVERIFY2(
        !NetLog().filter(QStringLiteral("Win/A.zip delivered by the main server")).filter("checked against").isEmpty(),
        qPrintable(NetLog().join('\n')));
}

void TestSetupManager::signedPackages_data()
{
    QTest::addColumn<QString>("main");     // what the main server does to Tandem.zip or its list
    QTest::addColumn<bool>("mirrorRight"); // the mirror serves the maker's files
    QTest::addColumn<QString>("reported"); // after "Tandem.zip" in the missing list; "-": installed
    QTest::addColumn<int>("language");     // of the report

    QTest::newRow("as signed") << "none" << false << "-" << 0;
    // The new list fits the altered package, but the signature still belongs to the old list. The
    // list is dropped as a whole, hence the reason speaks of the list and not of the checksum.
    QTest::newRow("package changed, list recomputed, not signed")
        << "unsigned" << false << " (not on a verified list of files)" << 0;
    // The counterpart of the row above: list and signature are sound, so here the comparison
    // itself fails and the reason names the checksum.
    QTest::newRow("package changed, the list kept") << "changed" << false << " (its checksum does not match)" << 0;
    QTest::newRow("package not on the list") << "unlisted" << false << " (not on a verified list of files)" << 0;
    QTest::newRow("list past its date") << "expired" << false << " (not on a verified list of files)" << 0;
    QTest::newRow("no list: a signed build takes nothing unlisted")
        << "no list" << false << " (not on a verified list of files)" << 0;
    // One server with the signed files is enough: the refused copy from the main server leaves no
    // trace in the report.
    QTest::newRow("package changed, the mirror's as signed") << "changed" << true << "-" << 0;
    QTest::newRow("list unsigned, the mirror's as signed") << "unsigned" << true << "-" << 0;
    // The report in the user's language, with the reasons.
    QTest::newRow("package changed, in German") << "changed" << false << " (seine Prüfsumme stimmt nicht überein)" << 2;
    QTest::newRow("package not on the list, in Chinese") << "unlisted" << false << " (不在已验证的文件列表中)" << 11;
}

// A build with keys installs only what the maker signed, and says when a package was refused.
void TestSetupManager::signedPackages()
{
    QFETCH(QString, main);
    QFETCH(bool, mirrorRight);
    QFETCH(QString, reported);
    QFETCH(int, language);
    const QByteArray right = MakeZip({{"tandem.txt", "published"}});
    const QByteArray altered = MakeZip({{"tandem.txt", "altered"}});
    // Builds a list with one entry and a date until which it holds, counted in days from now. The
    // date is UTC, and T and Z are quoted in the pattern so that they are written as plain
    // letters. A value of -1 gives a list that ran out yesterday.
    const auto listOf = [](const QByteArray &zip, int days) -> QByteArray {
        return QByteArray("# valid-until: ") +
               QDateTime::currentDateTimeUtc()
                   .addDays(days)
                   .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                   .toLatin1() +
               "\n" + QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex() + "  Win/Tandem.zip\n";
    };
    // Signs the exact bytes of the list, so changing the list afterwards, even by one character,
    // calls for a new signature. The result is served as a line of Base64 text.
    const auto signatureOf = [](const QByteArray &list) -> QByteArray {
        QString error;
        return CServerSigning::Sign(QStringLiteral(LMSETUP_TEST_KEY_DIR "/signing.pem"), list, &error).toBase64() +
               '\n';
    };
    const QByteArray list = listOf(right, 30);
    QByteArray mainList = list;
    QByteArray mainSignature = signatureOf(list);
    QByteArray mainZip = right;
    // The signature made above is left alone in this case, which is the whole point: it no longer
    // fits the new list. The two cases below that change the list sign it again, so there the
    // signature holds and something else is wrong.
    if (main == QLatin1String("unsigned")) {
        mainZip = altered;
        mainList = listOf(altered, 30);
    } else if (main == QLatin1String("changed")) {
        mainZip = altered;
    } else if (main == QLatin1String("unlisted")) {
        // Lists another archive under another name, so the list is properly signed and in date but
        // has no entry for Tandem.
        mainList = QByteArray(listOf(MakeZip({{"other.txt", "other"}}), 30)).replace("Win/Tandem.zip", "Win/Other.zip");
        mainSignature = signatureOf(mainList);
    } else if (main == QLatin1String("expired")) {
        mainList = listOf(right, -1);
        mainSignature = signatureOf(mainList);
    }
    Serve(QStringLiteral("Win/Tandem.zip"), mainZip);
    if (main != QLatin1String("no list")) {
        Serve(QStringLiteral("SHA256SUMS"), mainList);
        Serve(QStringLiteral("SHA256SUMS.sig"), mainSignature);
    }
    // When the mirror is not meant to help, it repeats what the main server has, so that the
    // fail-over meets the same fault again.
    ServeOnMirror(QStringLiteral("Win/Tandem.zip"), mirrorRight ? right : mainZip);
    ServeOnMirror(QStringLiteral("SHA256SUMS"), mirrorRight ? list : mainList);
    ServeOnMirror(QStringLiteral("SHA256SUMS.sig"), mirrorRight ? signatureOf(list) : mainSignature);
    // The line above has put a list on the mirror as well; the status hides it, so that neither
    // server has one.
    if (main == QLatin1String("no list"))
        server->setStatus(QStringLiteral("/Mirror/Setup_install/SHA256SUMS"), 404);
    SetupChoices.tandemName = QStringLiteral("Tandem");

    // Having a key is what turns the signature rules on. The list of keys is shared by the whole
    // program, so it is emptied again below.
    CSignedList::trustedKeys = {QByteArray::fromHex(LMSETUP_TEST_SIGNING_KEY_HEX)};
    TestInstaller installer;
    installer.plan = {{"Win/Tandem.zip", QStringLiteral("Tandem")}};
    QSignalSpy messages(&installer, &CSetupManager::message);
    SetLanguage(language);
    // The result is kept and checked after language and keys are restored, because a failing check
    // returns from the function at once and would leave both changed for the tests behind it.
    // Tr(737) has to be read before the language goes back.
    const bool ran = RunInstall(installer);
    const QString succeeded = Tr(737);
    SetLanguage(0);
    CSignedList::trustedKeys.clear();
    QVERIFY(ran);

    const bool installed = reported == QLatin1String("-");
    QCOMPARE(ReadFile(installDir + QStringLiteral("/tandem.txt")), installed ? QByteArray("published") : QByteArray());
    const QString report = messages.last().at(0).toString();
    // The report is compared as a whole: the success word in the chosen language, the folder, and
    // behind the package name the reason for refusing it.
    if (installed)
        QCOMPARE(report, QStringLiteral("Successfull ( %1 ).").arg(installDir));
    else
        QCOMPARE(report,
                 succeeded +
                     QStringLiteral(" ( %1 ).\n\nWARNING - Missing files :\n\nTandem.zip%2").arg(installDir, reported));
    // The list and its signature are asked once per server, whatever became of them.
    QVERIFY(Requests(QStringLiteral("SHA256SUMS")) == 1 && Requests(QStringLiteral("SHA256SUMS.sig")) <= 1);
    QVERIFY(!QFileInfo::exists(tempDir));
}

void TestSetupManager::report_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("expected"); // "%1" stands for the install directory

    const QString warning =
        QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nTandem.zip\nManuals.zip");
    // The same three cases run in both modes with the same expected text; just the way it reaches
    // the user differs.
    for (bool unattended : {false, true}) {
        const char *mode = unattended ? "unattended: " : "wizard: ";
        QTest::addRow("%sall arrived", mode) << unattended << true << QStringList() << "Successfull ( %1 ).";
        QTest::addRow("%stwo missing", mode)
            << unattended << true << QStringList{"Tandem.zip", "Manuals.zip"} << warning;
        // A cancelled install reports nothing but "Failed", even though a package is recorded as
        // missing.
        QTest::addRow("%scancelled", mode) << unattended << false << QStringList{"Tandem.zip"} << "Failed";
    }
}

void TestSetupManager::report()
{
    QFETCH(bool, unattended);
    QFETCH(bool, ok);
    QFETCH(QStringList, missing);
    QFETCH(QString, expected);
    TestInstaller installer;
    // A folder name outside Latin letters shows whether the text written to standard output is
    // encoded as UTF-8.
    installer.installDir = tmp->path() + QStringLiteral("/Установка Lumivane");
    installer.tempDir = tempDir;
    installer.unattended = unattended;
    // Each name is queued and then marked through its index, which is the last one in the list.
    // This gives Finish() a record of missing packages without running a download.
    for (const QString &name : missing) {
        installer.AddPackage(Url(name));
        installer.SetOutcome(installer.packages().size() - 1, PackageRecord::Outcome::Missing);
    }
    // A text without a place is left as it is; arg() would print a warning for it, which this
    // condition avoids.
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(installer.installDir);

    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    // Covers nothing but the call to Finish(). It is stopped before the first comparison so that
    // the output of Qt Test does not end up in the captured text.
    StdoutCapture capture;
    installer.Finish(ok);
    const QByteArray out = capture.Stop();
    QCOMPARE(done.count(), 1);
    if (unattended) {
        // An unattended install writes its report to standard output, without a line break at the
        // end, and sends no message; the wizard gets the message and nothing is printed. done()
        // comes in both modes.
        QCOMPARE(out, expected.toUtf8());
        QCOMPARE(messages.count(), 0);
    } else {
        QCOMPARE(out, QByteArray());
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), expected);
    }
    QCOMPARE(installer.lastResultOk, ok);
}

// The rules behind the rows: a chosen application gets the server's version if its own packages
// all arrived and an empty entry if one did not, and an application not chosen keeps its installed
// version.
void TestSetupManager::versionsRecord_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("installed");  // six earlier versions
    QTest::addColumn<QStringList>("unfinished"); // planned packages that did not arrive: app key or "" (shared)
    QTest::addColumn<QByteArray>("expected");

    const QStringList none{"", "", "", "", "", ""};
    QTest::newRow("application kept") << QStringList{"Tandem"} << QStringList{"", "2.1", "", "", "", ""}
                                      << QStringList()
                                      << QByteArray("Tandem=3.0\nArdent=2.1\nArdent2=\nMosaiq=\nAerolink=\nVizor=");
    QTest::newRow("application updated") << QStringList{"Tandem", "Vizor"} << QStringList{"1.0", "", "", "", "", "0.9"}
                                         << QStringList()
                                         << QByteArray(
                                                "Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=1.5 β");
    QTest::newRow("never installed") << QStringList() << none << QStringList()
                                     << QByteArray("Tandem=\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=");
    QTest::newRow("every application")
        << QStringList{"Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink", "Vizor"} << none << QStringList()
        << QByteArray("Tandem=3.0\nArdent=2.2\nArdent2=1.1\nMosaiq=4.0\nAerolink=5.0\nVizor=1.5 β");
    // The earlier Ardent was removed before its new package failed.
    QTest::newRow("own package missing") << QStringList{"Tandem", "Ardent"} << QStringList{"1.0", "2.1", "", "", "", ""}
                                         << QStringList{"Ardent"}
                                         << QByteArray("Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=");
    // The unfinished package has no application key, so Tandem still counts as installed with its
    // new version.
    QTest::newRow("shared package missing")
        << QStringList{"Tandem"} << QStringList{"1.0", "", "", "", "", ""} << QStringList{""}
        << QByteArray("Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=");
}

void TestSetupManager::versionsRecord()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, unfinished);
    QFETCH(QByteArray, expected);
    // The values stand in the order Tandem, Ardent, Ardent2, Mosaiq, Aerolink, Vizor, the same as
    // keys and names below. The last one has a letter beyond Latin-1 to show that the record is
    // written as UTF-8.
    ServerVersions = {QStringLiteral("3.0"), QStringLiteral("2.2"), QStringLiteral("1.1"),
                      QStringLiteral("4.0"), QStringLiteral("5.0"), QStringLiteral("1.5 β")};
    InstalledVersions = {installed[0], installed[1], installed[2], installed[3], installed[4], installed[5]};
    // Pointers to the six fields in the order of keys, so that one loop can set them. An empty
    // name means that the application is not chosen; the "Brand " in front keeps the shown name
    // different from the key, which is what the record has to use.
    QString *names[] = {&SetupChoices.tandemName, &SetupChoices.ardentName,   &SetupChoices.ardent2Name,
                        &SetupChoices.mosaiqName, &SetupChoices.aerolinkName, &SetupChoices.vizorName};
    const QStringList keys{"Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink", "Vizor"};
    for (int i = 0; i < keys.size(); ++i)
        *names[i] = chosen.contains(keys[i]) ? QStringLiteral("Brand ") + keys[i] : QString();

    RecordingInstaller installer;
    // One obtained package per chosen application, plus the ones that did not arrive.
    auto add = [this, &installer](const QString &name, const QString &key, bool placed) {
        // A package that is not marked keeps the outcome it was queued with, which stands for one
        // that never arrived.
        installer.AddPackage(Url(name), key);
        if (placed)
            installer.SetOutcome(installer.packages().size() - 1, PackageRecord::Outcome::Placed);
    };
    for (const QString &key : chosen)
        add(key + QStringLiteral(".zip"), key, true);
    add(QStringLiteral("Common.zip"), QString(), true);
    // Adds a second package beside the one that arrived: for "Ardent" that is ArdentExtra.zip next
    // to Ardent.zip. One package not placed is enough to empty the application's entry.
    for (const QString &key : unfinished)
        add(key + QStringLiteral("Extra.zip"), key, false);

    const QString path = tmp->path() + QStringLiteral("/Versions.ini");
    QVERIFY(WriteFile(path, QByteArray(500, '#'))); // replaced, not merged
    installer.WriteVersionsFile(path);
    QCOMPARE(ReadFile(path), expected);
}

// The record is written when an application other than RigKit was chosen. Whether the install was
// completed or cancelled makes no difference to that.
void TestSetupManager::recordWrittenByFinish_data()
{
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("rigKitOnly");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("written");
    QTest::newRow("installed") << true << false << true << true;
    QTest::newRow("cancelled") << true << false << false << true;
    QTest::newRow("RigKit only") << true << true << true << false;
    QTest::newRow("no application") << false << false << true << false;
}

void TestSetupManager::recordWrittenByFinish()
{
    QFETCH(bool, anyApp);
    QFETCH(bool, rigKitOnly);
    QFETCH(bool, ok);
    QFETCH(bool, written);
    SetupChoices.anyApp = anyApp;
    SetupChoices.rigKitOnly = rigKitOnly;
    SetupChoices.rigkitName = QStringLiteral("RigKit");
    SetupChoices.tandemName = rigKitOnly ? QString() : QStringLiteral("Tandem");
    ServerVersions.tandemVersion = QStringLiteral("3.0");
    InstalledVersions.tandemVersion = QStringLiteral("1.0");
    const QByteArray earlier("Tandem=1.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=");

    TestInstaller installer;
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    installer.CreateTempDir();
    // Windows removes an earlier record before it installs; a record that stays shows here.
    if (!written)
        QVERIFY(WriteFile(installDir + QStringLiteral("/Versions.ini"), earlier));
    // Called directly with an empty queue. No package of Tandem is outstanding then, so the record
    // names the new version even in the cancelled row.
    installer.Finish(ok);

    QCOMPARE(ReadFile(installDir + QStringLiteral("/Versions.ini")),
             written ? QByteArray("Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=") : earlier);
    QVERIFY(!QFileInfo::exists(tempDir));
}

// Two packages belong to Vizor and both arrive in the first two rows, giving 1.5. After the cancel
// neither has been fetched, and the entry stays empty instead of falling back to 1.0.
void TestSetupManager::recordAfterIncompleteInstall_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("report");
    // The earlier programs of the chosen applications were removed first: one whose package
    // did not arrive is recorded as not installed, never as its earlier version.
    const QString warning = QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nArdent.zip");
    QTest::newRow("package missing") << QStringLiteral("404")
                                     << QByteArray("Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=1.5")
                                     << warning;
    QTest::newRow("archive damaged") << QStringLiteral("damaged")
                                     << QByteArray("Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=1.5")
                                     << warning;
    // Vizor, planned after the cancelled package, never arrived either.
    QTest::newRow("cancelled") << QStringLiteral("cancel")
                               << QByteArray("Tandem=3.0\nArdent=\nArdent2=\nMosaiq=\nAerolink=\nVizor=")
                               << QStringLiteral("Failed");
}

void TestSetupManager::recordAfterIncompleteInstall()
{
    QFETCH(QString, failure);
    QFETCH(QByteArray, expected);
    QFETCH(QString, report);
    SetupChoices.anyApp = true;
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.ardentName = QStringLiteral("Ardent");
    SetupChoices.vizorName = QStringLiteral("Vizor");
    ServerVersions = {QStringLiteral("3.0"), QStringLiteral("2.2"), {}, {}, {}, QStringLiteral("1.5")};
    InstalledVersions = {QStringLiteral("1.0"), QStringLiteral("2.1"), {}, {}, {}, QStringLiteral("1.0")};
    // The file inside is named after its archive with the slash replaced, so "Win/Tandem.zip"
    // holds "Win_Tandem.zip.txt" and no two archives write the same file.
    for (const char *name :
         {"Common.zip", "Firmwares.zip", "Win/Tandem.zip", "Win/Ardent.zip", "Win/Vizor.zip", "Win/Vizor_Data.zip"})
        Serve(QString::fromLatin1(name), MakeZip({{QByteArray(name).replace('/', '_') + ".txt", "x"}}));
    Serve(QStringLiteral("Firmwares.ini"), "ini");
    Serve(QStringLiteral("OEM/lumivane/lumivane.cfg"), "cfg");
    const QString ardent = QStringLiteral("/Setup_install/Win/Ardent.zip");
    // The damaged case serves the path a second time and thereby replaces the good archive; the
    // last case holds the answer back until the test cancels.
    if (failure == QLatin1String("404"))
        server->setStatus(ardent, 404);
    else if (failure == QLatin1String("damaged"))
        Serve(QStringLiteral("Win/Ardent.zip"), "damaged");
    else
        server->setStall(ardent);

    // No earlier files are given to this installer, so nothing is set aside and nothing can be put
    // back. That is the difference from earlierVersionKept, where the same failure leaves the old
    // version in the record.
    TestInstaller installer;
    installer.plan = {{"Win/Tandem.zip", "Tandem"},
                      {"Win/Ardent.zip", "Ardent"},
                      {"Win/Vizor.zip", "Vizor"},
                      {"Win/Vizor_Data.zip", "Vizor"}};
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    installer.Install(false);
    if (failure == QLatin1String("cancel")) {
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(ardent), 1, 20000);
        installer.downloader.downloadCanceled();
    }
    // Also right when done() has already come, as after the cancel: the comparison is made first
    // and the event loop turned just if it does not hold yet.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
    if (report.contains(QLatin1String("%1")))
        report = report.arg(installDir);
    QCOMPARE(messages.last().at(0).toString(), report);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Versions.ini")), expected);
}

void TestSetupManager::earlierVersionKept_data()
{
    QTest::addColumn<QString>("failure"); // what happens to Ardent.zip, the third package
    QTest::addColumn<QByteArray>("tandem");
    QTest::addColumn<QByteArray>("ardent");
    QTest::addColumn<QByteArray>("shared");
    QTest::addColumn<QString>("report"); // %1: the install folder
    QTest::addColumn<QByteArray>("record");

    // The report shows the chosen name, "Ardent Live", while the record goes by the key "Ardent".
    const QString kept = QStringLiteral("Successfull ( %1 ).\n\nWARNING - Missing files :\n\nArdent.zip"
                                        "\n\nEarlier version kept: Ardent Live");
    QTest::newRow("update arrived") << "none" << QByteArray("new") << QByteArray("new") << QByteArray("new")
                                    << "Successfull ( %1 )." << Record.arg("3.0", "2.2", "", "", "", "").toUtf8();
    // Just the application whose package failed goes back to its earlier files and version; Tandem
    // and the shared file stay updated.
    QTest::newRow("package missing") << "404" << QByteArray("new") << QByteArray("old") << QByteArray("new") << kept
                                     << Record.arg("3.0", "2.1", "", "", "", "").toUtf8();
    QTest::newRow("extraction failing") << "damaged" << QByteArray("new") << QByteArray("old") << QByteArray("new")
                                        << kept << Record.arg("3.0", "2.1", "", "", "", "").toUtf8();
    QTest::newRow("not enough space for one archive")
        << "space" << QByteArray("new") << QByteArray("old") << QByteArray("new") << kept
        << Record.arg("3.0", "2.1", "", "", "", "").toUtf8();
    // A cancel puts everything back, including Tandem and the shared file, whose new packages had
    // already arrived. The record returns to 1.0 and 2.1 to match.
    QTest::newRow("cancel during the third download")
        << "cancel" << QByteArray("old") << QByteArray("old") << QByteArray("old")
        << "Failed\n\nEarlier version kept: Tandem\nEarlier version kept: Ardent Live"
        << Record.arg("1.0", "2.1", "", "", "", "").toUtf8();
}

void TestSetupManager::earlierVersionKept()
{
    QFETCH(QString, failure);
    QFETCH(QByteArray, tandem);
    QFETCH(QByteArray, ardent);
    QFETCH(QByteArray, shared);
    QFETCH(QString, report);
    QFETCH(QByteArray, record);
    SetupChoices.anyApp = true;
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.ardentName = QStringLiteral("Ardent Live");
    ServerVersions = {QStringLiteral("3.0"), QStringLiteral("2.2"), {}, {}, {}, {}};
    InstalledVersions = {QStringLiteral("1.0"), QStringLiteral("2.1"), {}, {}, {}, {}};
    // The earlier install, and data of the user's that no clean-up touches.
    for (const char *name : {"Tandem/t.txt", "Ardent/a.txt", "shared.txt"})
        QVERIFY(WriteFile(installDir + QLatin1Char('/') + QLatin1String(name), "old"));
    // Is not named in the installer's previous list, so it must come through each row unchanged,
    // also when the rest is put back.
    QVERIFY(WriteFile(installDir + QStringLiteral("/Profiles/p.lmp"), "mine"));

    for (const char *name : {"Common.zip", "Firmwares.zip"})
        Serve(QString::fromLatin1(name), MakeZip({{QByteArray(name) + ".txt", "x"}}));
    Serve(QStringLiteral("Firmwares.ini"), "ini");
    Serve(QStringLiteral("OEM/lumivane/lumivane.cfg"), "cfg");
    Serve(QStringLiteral("Shared.zip"), MakeZip({{"shared.txt", "new"}}));
    Serve(QStringLiteral("Tandem.zip"), MakeZip({{"Tandem/t.txt", "new"}}));
    Serve(QStringLiteral("Ardent.zip"), MakeZip({{"Ardent/a.txt", "new"}}));
    const QString ardentPath = QStringLiteral("/Setup_install/Ardent.zip");
    // The failures strike at different points: 404 before any byte arrives, the archive cut to 60
    // bytes when it is opened, since its directory lay at the end, and the oversized one through
    // the space it claims to need.
    if (failure == QLatin1String("404"))
        server->setStatus(ardentPath, 404);
    else if (failure == QLatin1String("damaged"))
        Serve(QStringLiteral("Ardent.zip"), MakeZip({{"Ardent/a.txt", "new"}}).left(60));
    else if (failure == QLatin1String("space"))
        Serve(QStringLiteral("Ardent.zip"), OversizedZip());
    else if (failure == QLatin1String("cancel"))
        server->setStall(ardentPath);

    TestInstaller installer;
    // Two folders tied to their applications and one shared file without a key. The key decides
    // what is put back when one application's package fails.
    installer.previous = {{"Tandem", "Tandem"}, {"Ardent", "Ardent"}, {"shared.txt", ""}};
    // Ardent comes last so that its failure, or the cancel, happens when the shared package and
    // Tandem have been dealt with.
    installer.plan = {{"Shared.zip", ""}, {"Tandem.zip", "Tandem"}, {"Ardent.zip", "Ardent"}};
    installer.installDir = installDir;
    installer.tempDir = tempDir;
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    installer.Install(false);
    if (failure == QLatin1String("cancel")) {
        // With the request for the third package on its way the clean-up is over and the update is
        // running, which is the state the next check looks at.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(ardentPath), 1, 20000);
        // Set aside, not deleted, while the update runs.
        QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/Ardent")));
        installer.downloader.downloadCanceled();
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);

    if (report.contains(QLatin1String("%1")))
        report = report.arg(installDir);
    QCOMPARE(messages.last().at(0).toString(), report);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Tandem/t.txt")), tandem);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Ardent/a.txt")), ardent);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/shared.txt")), shared);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Versions.ini")), record);
    QCOMPARE(ReadFile(installDir + QStringLiteral("/Profiles/p.lmp")), QByteArray("mine"));
    // Nothing of the new Ardent stays beside the earlier one, and no rollback folder is left.
    QCOMPARE(QDir(installDir + QStringLiteral("/Ardent")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    // Looked for beside the install folder, not inside it. QDir::Hidden is needed because the name
    // begins with a dot.
    QCOMPARE(QDir(tmp->path()).entryList({QStringLiteral(".lmsetup-rollback-*")}, QDir::Dirs | QDir::Hidden),
             QStringList());
}

// Gives the tests an event loop without a graphical interface, so they run on a machine without a
// display. The .moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestSetupManager)
#include "tst_setupmanager.moc"
