/*
 * Checks how free disk space is weighed against what an install needs, first through the static
 * functions of CSpaceCheck and then through CInstallJob, which measures the packages on the server
 * before it lets the installer begin. Wherever a disk size decides the outcome, it comes from the
 * lookup that Volumes builds and not from the machine's disks. A job test fills the local server
 * that init has just created, sets the folders, attaches its signal spies and calls Start; the
 * rest happens in the event loop. The outcome is read from the spies and the counters of
 * CountingInstaller.
 */
#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/core/InstallJob.h"
#include "installer/core/SetupManager.h"
#include "installer/core/SpaceCheck.h"
#include "support/StdoutCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdio>
#include <unistd.h>

namespace {

// The core's plan and queue; Install is counted, nothing is extracted.
class CountingInstaller : public CSetupManager
{
public:
    // Counts the call, lets the core do its part, then starts the queue as well, so that a test
    // can follow the run up to done.
    void Install(bool unattended) override
    {
        ++installs;
        CSetupManager::Install(unattended);
        StartDownloads();
    }
    // The base class is not called, so nothing is removed; the count shows whether a refused
    // install got as far as a removal.
    void RemovePrevious() override { ++removals; }

    int installs = 0;
    int removals = 0;
};

// File systems as the test describes them: each folder prefix is one volume.
CSpaceCheck::VolumeOf Volumes(const QList<QPair<QString, qint64>> &volumes)
{
    // The list is captured by value, because the returned function outlives the temporary lists
    // the tests pass in.
    return [volumes](const QString &folder) {
        CSpaceCheck::Volume best;
        int bestLength = -1;
        for (const auto &v : volumes) {
            // The added slash keeps a prefix from matching in the middle of a name: volume /v
            // takes /v/install but not /var. Of several matches the longest wins, like a mount
            // inside another mount.
            if ((folder == v.first || folder.startsWith(v.first + QLatin1Char('/'))) && v.first.size() > bestLength) {
                best.key = v.first;
                best.available = v.second;
                bestLength = v.first.size();
            }
        }
        return best;
    };
}

// Writes one entry of zero bytes for each pair of name and size. The size passes through an int,
// so it must stay below 2 GB; 0 suits a folder entry such as d/.
bool WriteZip(const QString &path, const QList<QPair<QString, qint64>> &entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto &e : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(e.first)))
            return false;
        file.write(QByteArray(int(e.second), '\0'));
        file.close();
    }
    zip.close();
    // Closing writes the archive's directory, so the error is asked for only afterwards.
    return zip.getZipError() == 0;
}

} // namespace

// Free space against what an install will write: the sums per file system, an archive's
// unpacked size, and the step before an install that refuses to start when it cannot fit.
class TestSpaceCheck : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once, but init and cleanup around each test, and around each row
    // of a test that has a _data partner.
    void initTestCase();
    void init();
    void cleanup();

    void existingFolder();
    void shortage_data();
    void shortage();
    void unpackedSize();
    void archiveFits();

    void installStartsWhenItFits();
    void wizardHearsTheRefusal();
    void unattendedRefusalIsOneErrorLine_data();
    void unattendedRefusalIsOneErrorLine();
    void cancelWhileMeasuring();

private:
    // Not a slot, because QtTest would run it as a test.
    void Serve();

    QScopedPointer<QTemporaryDir> tmp;
    QScopedPointer<TestHttpServer> server;
    QString savedCwd;
};

void TestSpaceCheck::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    // Language 0 gives the English texts that the tests expect unless they choose another.
    SetLanguage(0);
    SetBrand(1, 0);
    DeriveBrandStrings();
}

// Gives each run its own folder, server and choices, so nothing carries over. The server must
// exist before PackageBaseUrl is taken from it.
void TestSpaceCheck::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    server.reset(new TestHttpServer);
    savedCwd = QDir::currentPath();
    QDir::setCurrent(tmp->path());
    SetupChoices = SetupChoicesRecord();
    // Without profiles and manuals the plan comes down to the four packages that Serve offers.
    SetupChoices.withProfiles = false;
    SetupChoices.withManuals = false;
    PackageBaseUrl = server->url(QStringLiteral("/Setup_install/"));
}

void TestSpaceCheck::cleanup()
{
    // A row may have switched the language, which would change the texts the next test expects.
    SetLanguage(0);
    // Leaves the temporary folder before tmp.reset() deletes it.
    QDir::setCurrent(savedCwd);
    server.reset();
    tmp.reset();
}

// The common plan of an application install: 4 packages, 10 kB together.
void TestSpaceCheck::Serve()
{
    // 4096 + 4096 + 1024 + 1024 = 10240 bytes. The limits in the job tests are built on this sum,
    // so a changed length here needs changed limits there.
    server->setBody(QStringLiteral("/Setup_install/Common.zip"), QByteArray(4096, 'c'));
    server->setBody(QStringLiteral("/Setup_install/Firmwares.zip"), QByteArray(4096, 'f'));
    server->setBody(QStringLiteral("/Setup_install/Firmwares.ini"), QByteArray(1024, 'i'));
    server->setBody(QStringLiteral("/Setup_install/OEM/lumivane/lumivane.cfg"), QByteArray(1024, 'b'));
}

void TestSpaceCheck::existingFolder()
{
    const QString root = tmp->path();
    QCOMPARE(CSpaceCheck::ExistingFolder(root), root);
    QCOMPARE(CSpaceCheck::ExistingFolder(root + QStringLiteral("/not/yet/there")), root);
    // The dots are resolved although a does not exist, so the answer is the plain root without a
    // trailing dot.
    QCOMPARE(CSpaceCheck::ExistingFolder(root + QStringLiteral("/./a/../b")), root);
    // A file is no folder to write into; its directory is.
    QVERIFY(TestEnvironment::WriteFile(root + QStringLiteral("/f"), "x"));
    QCOMPARE(CSpaceCheck::ExistingFolder(root + QStringLiteral("/f/sub")), root);
    // An empty path stays empty and is not taken for the current folder.
    QCOMPARE(CSpaceCheck::ExistingFolder(QString()), QString());
}

// Both folders need 5 MB in each row. With sameVolume there is one volume and only tempFree
// counts. An empty text means that no shortage is reported.
void TestSpaceCheck::shortage_data()
{
    QTest::addColumn<qint64>("tempFree");
    QTest::addColumn<qint64>("installFree");
    QTest::addColumn<bool>("sameVolume");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("forScript"); // the error line's English
    const qint64 mb = 1024 * 1024;
    QTest::newRow("both fit") << 10 * mb << 10 * mb << false << QString() << 0 << false;
    // 5 + 5 = 10 MB needed and 10 MB free: a need equal to the free space passes.
    QTest::newRow("exactly enough") << 10 * mb << 10 * mb << true << QString() << 0 << false;
    // Only the folder that is short is named; the room left on the other volume does not help it.
    QTest::newRow("install folder short") << 10 * mb << 4 * mb << false
                                          << QStringLiteral("Not enough free disk space: 5.0 MB needed for "
                                                            "/v/install/new/Lumivane, 4.0 MB free.")
                                          << 0 << false;
    QTest::newRow("temporary folder short") << mb << 10 * mb << false
                                            << QStringLiteral("Not enough free disk space: 5.0 MB needed for "
                                                              "/t/LmSetupTemp, 1.0 MB free.")
                                            << 0 << false;
    // Each fits alone; on one file system both together do not.
    QTest::newRow("one volume for both") << 8 * mb << 8 * mb << true
                                         << QStringLiteral("Not enough free disk space: 10.0 MB needed for "
                                                           "/t/LmSetupTemp and /v/install/new/Lumivane, 8.0 MB free.")
                                         << 0 << false;
    // A size that could not be found out must not block an install, so -1 gives no shortage.
    QTest::newRow("free space unknown") << qint64(-1) << qint64(-1) << false << QString() << 0 << false;
    QTest::newRow("German: words, decimal comma")
        << 8 * mb << 8 * mb << true
        << QStringLiteral("Nicht genügend freier Speicherplatz: 10,0 MB benötigt für /t/LmSetupTemp und "
                          "/v/install/new/Lumivane, 8,0 MB frei.")
        << 2 << false;
    QTest::newRow("Korean: the folders before the sizes")
        << 8 * mb << 8 * mb << true
        << QStringLiteral("디스크 여유 공간이 부족합니다. /t/LmSetupTemp 및 /v/install/new/Lumivane에 10.0 MB이(가) "
                          "필요하지만 8.0 MB만 남아 있습니다.")
        << 13 << false;
    // The current language is German, yet Reader::Script gets the English words and the decimal
    // point.
    QTest::newRow("German run, for the error line")
        << 8 * mb << 8 * mb << true
        << QStringLiteral("Not enough free disk space: 10.0 MB needed for /t/LmSetupTemp and /v/install/new/Lumivane, "
                          "8.0 MB free.")
        << 2 << true;
}

void TestSpaceCheck::shortage()
{
    QFETCH(qint64, tempFree);
    QFETCH(qint64, installFree);
    QFETCH(bool, sameVolume);
    QFETCH(QString, text);
    QFETCH(int, language);
    QFETCH(bool, forScript);
    SetLanguage(language);
    const qint64 need = 5 * 1024 * 1024;
    // Folders that do not exist are judged by their nearest existing parent, which the
    // lookup receives; here that is the test's folder itself.
    const QString base = tmp->path();
    // Only these two folders exist, so /t/LmSetupTemp is looked up as base/t, and
    // /v/install/new/Lumivane as base/v/install, which Volumes assigns to base/v.
    QVERIFY(QDir().mkpath(base + QStringLiteral("/t")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/v/install")));
    QList<QPair<QString, qint64>> volumes;
    if (sameVolume) {
        volumes = {{base, tempFree}};
    } else {
        volumes = {{base + QStringLiteral("/t"), tempFree}, {base + QStringLiteral("/v"), installFree}};
    }
    const QString result = CSpaceCheck::Shortage(
        {{base + QStringLiteral("/t/LmSetupTemp"), need}, {base + QStringLiteral("/v/install/new/Lumivane"), need}},
        Volumes(volumes), forScript ? Reader::Script : Reader::Person);
    // The expected texts use short paths. Each path in them follows a space, so replacing space
    // and slash puts the real test folder in front of it.
    QCOMPARE(result, QString(text).replace(QStringLiteral(" /"), QStringLiteral(" ") + base + QLatin1Char('/')));
}

void TestSpaceCheck::unpackedSize()
{
    const QString zip = tmp->path() + QStringLiteral("/a.zip");
    // A large file, an empty folder entry and a small file: the result must be the sum over all
    // entries, 3145728 + 0 + 100.
    QVERIFY(WriteZip(
        zip, {{QStringLiteral("big"), 3 * 1024 * 1024}, {QStringLiteral("d/"), 0}, {QStringLiteral("d/small"), 100}}));
    // Zeros pack small: the packed length says little about what lands on the disk.
    QVERIFY(QFileInfo(zip).size() < 64 * 1024);
    QCOMPARE(CSpaceCheck::UnpackedSize(zip), qint64(3 * 1024 * 1024 + 100));
    QVERIFY(TestEnvironment::WriteFile(tmp->path() + QStringLiteral("/not.zip"), "PK but not really"));
    // -1 marks an archive that cannot be read, whether its content is no zip or the file is
    // missing; 0 would look like an empty one.
    QCOMPARE(CSpaceCheck::UnpackedSize(tmp->path() + QStringLiteral("/not.zip")), qint64(-1));
    QCOMPARE(CSpaceCheck::UnpackedSize(tmp->path() + QStringLiteral("/missing.zip")), qint64(-1));
}

void TestSpaceCheck::archiveFits()
{
    const QString zip = tmp->path() + QStringLiteral("/a.zip");
    QVERIFY(WriteZip(zip, {{QStringLiteral("big"), 2 * 1024 * 1024}}));
    const QString folder = tmp->path() + QStringLiteral("/install");
    // The install folder does not exist yet, so its volume is found through tmp->path(). 2 MB free
    // for 2 MB unpacked is enough; one byte less, in the next line, is not.
    QVERIFY(CSpaceCheck::ArchiveFits(zip, folder, Volumes({{tmp->path(), 2 * 1024 * 1024}})));
    QVERIFY(!CSpaceCheck::ArchiveFits(zip, folder, Volumes({{tmp->path(), 2 * 1024 * 1024 - 1}})));
    // An archive whose directory cannot be read is the extraction's to refuse.
    QVERIFY(
        CSpaceCheck::ArchiveFits(tmp->path() + QStringLiteral("/missing.zip"), folder, Volumes({{tmp->path(), 0}})));
}

void TestSpaceCheck::installStartsWhenItFits()
{
    Serve();
    CountingInstaller installer;
    installer.tempDir = tmp->path() + QStringLiteral("/LmSetupTemp");
    installer.installDir = tmp->path() + QStringLiteral("/Programs/Lumivane");
    QVERIFY(QDir().mkpath(installer.installDir));
    CInstallJob job(&installer);
    // Exactly the need: 10 kB to download into tempDir plus 10 kB for installDir, both on one
    // volume.
    job.volumeOf = Volumes({{tmp->path(), 20 * 1024}});
    // The spies are attached before Start, or an early signal would be missed.
    QSignalSpy refused(&job, &CInstallJob::refused);
    QSignalSpy done(&installer, &CSetupManager::done);
    job.Start(false);
    // Start only begins the measuring. The lengths arrive through the event loop, so no install
    // can have begun when it returns.
    QCOMPARE(installer.installs, 0);
    QTRY_COMPARE(installer.installs, 1);
    QCOMPARE(refused.count(), 0);
    // The job's lengths reached the progress of the queue.
    QCOMPARE(installer.jobProgress.Count(), 4);
    QCOMPARE(installer.jobProgress.Total(), qint64(10 * 1024));
    QVERIFY(done.wait(10000));
    QVERIFY(installer.lastResultOk);
}

void TestSpaceCheck::wizardHearsTheRefusal()
{
    Serve();
    CountingInstaller installer;
    installer.tempDir = tmp->path() + QStringLiteral("/LmSetupTemp");
    installer.installDir = tmp->path() + QStringLiteral("/Programs/Lumivane");
    CInstallJob job(&installer);
    // 10 kB to download and as much to unpack, on one file system with 19 kB.
    job.volumeOf = Volumes({{tmp->path(), 19 * 1024}});
    QSignalSpy refused(&job, &CInstallJob::refused);
    QSignalSpy done(&installer, &CSetupManager::done);
    job.Start(false);
    // The refusal comes only after the measuring, so the event loop has to run until then.
    QVERIFY(refused.wait(10000));
    QCOMPARE(refused[0][0].toString(),
             QStringLiteral("Not enough free disk space: 20.0 kB needed for %1 and %2, 19.0 kB free.")
                 .arg(installer.tempDir, installer.installDir));
    // In an attended run the refusal is told through refused alone. done stays silent, and the
    // checks below show that nothing was installed, removed or created.
    QCOMPARE(done.count(), 0);
    QCOMPARE(installer.installs, 0);
    QCOMPARE(installer.removals, 0);
    QVERIFY(!QFileInfo::exists(installer.tempDir));
    QVERIFY(!QFileInfo::exists(installer.installDir));
    // Measuring may only ask for headers; a GET would mean that a download began before the space
    // was known to suffice.
    for (const QString &path : server->requestedPaths())
        QCOMPARE(server->lastMethod(path), QByteArray("HEAD"));
}

void TestSpaceCheck::unattendedRefusalIsOneErrorLine_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 0;
    // Scripts match the words whatever language the machine speaks.
    QTest::newRow("German") << 2;
}

void TestSpaceCheck::unattendedRefusalIsOneErrorLine()
{
    QFETCH(int, language);
    SetLanguage(language);
    Serve();
    CountingInstaller installer;
    installer.tempDir = tmp->path() + QStringLiteral("/LmSetupTemp");
    installer.installDir = tmp->path() + QStringLiteral("/Programs/Lumivane");
    // Starts as true, so that the false found at the end must come from the refusal.
    installer.lastResultOk = true;
    CInstallJob job(&installer);
    job.volumeOf = Volumes({{tmp->path(), 1024}});
    QSignalSpy refused(&job, &CInstallJob::refused);
    QSignalSpy done(&installer, &CSetupManager::done);

    const QString errPath = tmp->path() + QStringLiteral("/stderr");
    // Sends text still in the buffer to the real stderr, so that it does not end up in the file.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, the way back once descriptor 2 points to the
    // file.
    const int savedErr = ::dup(2);
    std::FILE *errFile = std::fopen(QFile::encodeName(errPath).constData(), "w");
    QVERIFY(savedErr >= 0 && errFile);
    ::dup2(::fileno(errFile), 2);
    // Only what the program itself writes there, as in an unattended run.
    QLoggingCategory::setFilterRules(QStringLiteral("lm.*.debug=false"));
    StdoutCapture out;
    job.Start(true);
    // Stored now and checked after both streams are restored: a failing QVERIFY returns at once
    // and would leave stderr pointing at the file.
    const bool ended = done.wait(10000);
    const QByteArray report = out.Stop();
    // Pushes buffered text into the file before descriptor 2 goes back.
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    std::fclose(errFile);
    QLoggingCategory::setFilterRules(QString());

    QVERIFY(ended);
    // Unattended, the refusal goes to stderr and the run ends with done; refused is not sent.
    QCOMPARE(refused.count(), 0);
    QCOMPARE(installer.installs, 0);
    QVERIFY(!installer.lastResultOk);
    // Standard output carries the failed install's report, as for any failed install.
    QCOMPARE(report, Tr(738).toUtf8());
    const QByteArray err = TestEnvironment::ReadFile(errPath);
    QVERIFY2(err.startsWith("ERROR: Not enough free disk space: ") && err.endsWith(".\n") && err.count('\n') == 1,
             err.constData());
    QVERIFY(!QFileInfo::exists(installer.tempDir));
}

void TestSpaceCheck::cancelWhileMeasuring()
{
    Serve();
    // The answer for this file is held back, which keeps the job in its measuring phase until the
    // test cancels.
    server->setStall(QStringLiteral("/Setup_install/Common.zip"));
    CountingInstaller installer;
    installer.tempDir = tmp->path() + QStringLiteral("/LmSetupTemp");
    installer.installDir = tmp->path() + QStringLiteral("/Programs/Lumivane");
    CInstallJob job(&installer);
    QSignalSpy done(&installer, &CSetupManager::done);
    QSignalSpy messages(&installer, &CSetupManager::message);
    job.Start(false);
    // Waits for the request to reach the server, so that the cancel meets a measurement under way.
    QTRY_COMPARE(server->requestCount(QStringLiteral("/Setup_install/Common.zip")), 1);
    QVERIFY(job.Measuring());
    // The wizard's Previous and Close cancel through the downloader.
    installer.downloader.downloadCanceled();
    // Checked without waiting, because the cancel ends the job within the call.
    QCOMPARE(done.count(), 1);
    QCOMPARE(messages.last()[0].toString(), Tr(738));
    QVERIFY(!installer.lastResultOk);
    QVERIFY(!job.Measuring());
    // Gives late replies time to come in; none may start the install or send a second done.
    QTest::qWait(200);
    QCOMPARE(installer.installs, 0);
    QCOMPARE(done.count(), 1);
    // A cancel after the install has started is the queue's, not the job's.
    installer.downloader.downloadCanceled();
    QCOMPARE(done.count(), 1);
}

// The class is defined in this .cpp, so the moc output for its Q_OBJECT has to be included below.
QTEST_MAIN(TestSpaceCheck)
#include "tst_spacecheck.moc"
