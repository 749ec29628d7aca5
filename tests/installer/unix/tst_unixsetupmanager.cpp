#include "brand/Brand.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/core/extract/RunMark.h"
#include "installer/unix/ShellQuote.h"
#include "installer/unix/UnixSetupManager.h"
#include "net/DlProgressBarWnd.h"
#include "ui/PwdDlg.h"

#include "support/PasswordDialogAnswerer.h"
#include "support/Sandbox.h"
#include "support/TestEnvironment.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sandbox user's password: spaces, both quotes, "$", ";" and a backslash.
const char UserPassword[] = "p a\"s's$w;o\\rd";
const char UserName[] = "lmrunner";
// An install folder shared by the users of the machine.
const QString SharedInstall = QStringLiteral("/tmp/lmsetup-shared/install");

// Set in main() when this program runs as the sandbox user, read from standard input so that
// it is in no argument list and no environment either.
QString PasswordFromParent;

class TestUnixSetupManager : public CUnixSetupManager
{
public:
    using CUnixSetupManager::extractFailed;
    using CUnixSetupManager::RunAdmin;
    using CUnixSetupManager::SetState;
    using CUnixSetupManager::WriteGeneratedFile;

    TestUnixSetupManager() { extractorProgram = QStringLiteral(LMSETUP_SETUP_PROGRAM); }
    // The queue over packages of the test's choosing, none of the common ones; they lie in
    // the working directory, so nothing is downloaded.
    void Install(bool unattended) override
    {
        CSetupManager::Install(unattended);
        for (const QString &name : qAsConst(plan))
            AddPackage(QStringLiteral("http://127.0.0.1:9/Setup_install/") + name);
        StartDownloads();
    }

    QStringList plan;
};

// An archive of `files` stored entries of `mib` MiB each ("<name>-<n>.bin"), made by zip.
bool MakeLargeArchive(const QString &zipPath, const QString &name, int files, int mib)
{
    QTemporaryDir src;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    QStringList entries;
    for (int f = 0; f < files; ++f) {
        QFile out(src.filePath(QStringLiteral("%1-%2.bin").arg(name).arg(f)));
        if (!out.open(QIODevice::WriteOnly))
            return false;
        for (int m = 0; m < mib; ++m) {
            for (int i = 0; i < block.size(); i += 4) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                std::memcpy(block.data() + i, &x, 4);
            }
            out.write(block);
        }
        entries << QFileInfo(out).fileName();
    }
    return Sandbox::Run(QStringLiteral("zip"), QStringList{QStringLiteral("-q0"), zipPath} + entries, 60000,
                        QByteArray(), src.path())
               .exitCode == 0;
}

bool MakeSmallArchive(const QString &zipPath, const QString &entry)
{
    QTemporaryDir src;
    return TestEnvironment::WriteFile(src.filePath(entry), "#!/bin/sh\n") &&
           Sandbox::Run(QStringLiteral("zip"), {QStringLiteral("-q"), zipPath, entry}, 30000, QByteArray(), src.path())
                   .exitCode == 0;
}

// A process whose arguments name `needle` (the archive of an extraction step) is alive.
bool ProcessNaming(const QString &needle)
{
    const QByteArray wanted = QFile::encodeName(needle);
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().toInt() <= 0 || it.fileName().toInt() == int(::getpid()))
            continue;
        QFile cmdline(it.filePath() + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(wanted))
            return true;
    }
    return false;
}

// What a cancel during extraction leaves; a failed check goes to the log and gives false.
struct CancelOutcome
{
    int done = 0;
    bool resultOk = true;
    // Checked when done() comes: the step of the cancelled archive still runs.
    bool stepAliveAtEnd = true;
    // Checked once the install returned.
    bool tempDirLeft = true;
    bool nextExtracted = true;
    // The archives extraction steps were started for, in order.
    QStringList started;
};

mode_t ModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

bool UserSide()
{
    return qEnvironmentVariableIsSet("LMSETUP_TEST_USER_SIDE");
}

} // namespace

class tst_UnixSetupManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void installPathFile_data();
    void installPathFile();
    void generatedFileRules();
    void privateTempDir_data();
    void privateTempDir();
    void removeTempDirFollowsNoLink();
    void removeTempDirLeavesAnotherRunsDirectory();
    void runCommand();

    // Inside the sandbox, as root.
    void adminCommandCannotReadPassword();
    void extractPackage_data();
    void extractPackage();
    void extractionStepGetsItsWordsLiterally();
    void windowStaysLiveDuringExtraction();
    void cancelDuringExtraction_data();
    void cancelDuringExtraction();
    void asSudoUser();

    // Run by asSudoUser as that user.
    void userPasswordReachesSudo();
    void userCommandCannotReadPassword();
    void userPasswordOnStandardInputOnly();
    void userDialogAttempts();
    void userCancelDuringExtraction();
    void userPlantedArchiveIsNotUsed();

private:
    // Installs `cancelAt` then Tandem.zip from the working directory `work` and cancels as the
    // wizard's Close does: while "Uncompress" is shown (`atMessage`) or once the step has
    // reported progress.
    static CancelOutcome InstallAndCancel(const QString &work, const QString &cancelAt, bool atMessage,
                                          const QString &password);
};

void tst_UnixSetupManager::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    BrandIndex = 1;
    DeriveBrandStrings();
}

void tst_UnixSetupManager::installPathFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("written form") << InstallPathText(QStringLiteral("/opt/Lumi vane")) << "/opt/Lumi vane";
    QTest::newRow("later line wins") << QByteArray("Path=/a\nPath=/b\n") << "/b";
    QTest::newRow("key in another case is skipped") << QByteArray("path=/a\nPATH=/b") << "/previous";
    QTest::newRow("line beginning with =") << QByteArray("=Path=/a") << "/previous";
    QTest::newRow("split at the first =") << QByteArray("Path=/a=b") << "/a=b";
    QTest::newRow("other keys and empty lines") << QByteArray("\nX=1\nPath=/c\n\n") << "/c";
    QTest::newRow("UTF-8") << QByteArray("Path=/opt/Lumière") << "/opt/Lumière";
    QTest::newRow("empty file") << QByteArray() << "/previous";
}

void tst_UnixSetupManager::installPathFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QCOMPARE(InstallPathFrom(content, QStringLiteral("/previous")), expected);
    QCOMPARE(InstallPathText(QStringLiteral("/usr/local/bin/Lumivane")), QByteArray("Path=/usr/local/bin/Lumivane"));
}

void tst_UnixSetupManager::generatedFileRules()
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("cleanup.sh"));
    const QString plain = dir.filePath(QStringLiteral("tandem.desktop"));

    // A new file gets nothing from the permission request; an existing script is opened up.
    TestUnixSetupManager::WriteGeneratedFile(script, QStringLiteral("#!/bin/sh\n\nexit 0"), true);
    QCOMPARE(TestEnvironment::ReadFile(script), QByteArray("#!/bin/sh\n\nexit 0"));
    QCOMPARE(ModeOf(script) & 0111, mode_t(0));
    TestUnixSetupManager::WriteGeneratedFile(script, QStringLiteral("é"), true);
    QCOMPARE(TestEnvironment::ReadFile(script), QByteArray("\xc3\xa9")); // truncated, UTF-8, no BOM
    QCOMPARE(ModeOf(script) & 0777, mode_t(0777));

    TestUnixSetupManager::WriteGeneratedFile(plain, QStringLiteral("a"), false);
    TestUnixSetupManager::WriteGeneratedFile(plain, QStringLiteral("b"), false);
    QCOMPARE(TestEnvironment::ReadFile(plain), QByteArray("b"));
    QCOMPARE(ModeOf(plain) & 0111, mode_t(0));

    // A file that cannot be opened is skipped quietly.
    TestUnixSetupManager::WriteGeneratedFile(dir.filePath(QStringLiteral("missing/x.sh")), QStringLiteral("x"), true);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing/x.sh"))));
}

void tst_UnixSetupManager::privateTempDir_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::addColumn<bool>("fresh");

    QTest::newRow("missing: created") << "none" << false;
    // Another run of the same user may be using it, or a killed run left its files there.
    QTest::newRow("own directory: fresh one, the other left alone") << "own" << true;
    QTest::newRow("link to a directory: fresh one") << "link" << true;
    QTest::newRow("a file: fresh one") << "file" << true;
    QTest::newRow("someone else's directory: fresh one") << "foreign" << true;
}

void tst_UnixSetupManager::privateTempDir()
{
    QFETCH(QString, occupant);
    QFETCH(bool, fresh);

    QTemporaryDir base;
    QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7777));
    const QString fixed = base.filePath(QStringLiteral("LmSetupTemp"));
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    QDir().mkdir(elsewhere);
    if (occupant == QLatin1String("own")) {
        QDir().mkdir(fixed);
        QFile::setPermissions(fixed, QFileDevice::Permissions(0x7755));
    } else if (occupant == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, fixed));
    } else if (occupant == QLatin1String("file")) {
        QVERIFY(TestEnvironment::WriteFile(fixed, "x"));
    } else if (occupant == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("needs root to give a directory away");
        QDir().mkdir(fixed);
        QVERIFY(::chown(QFile::encodeName(fixed).constData(), 65534, 65534) == 0);
    }

    TestUnixSetupManager m;
    m.tempDir = fixed;
    m.CreateTempDir();
    m.CreateTempDir(); // a second call keeps the directory it settled on
    if (fresh) {
        QVERIFY(m.tempDir != fixed);
        QVERIFY(m.tempDir.startsWith(fixed));
        QCOMPARE(m.tempDir.size(), fixed.size() + 6);
    } else {
        QCOMPARE(m.tempDir, fixed);
    }
    const mode_t mode = ModeOf(m.tempDir);
    QVERIFY(S_ISDIR(mode));
    QCOMPARE(mode & 0777, mode_t(0700));
    QVERIFY(m.tempDirProblem.isEmpty());
    // Marked as this run's for as long as it lives, so a later run leaves it alone.
    QCOMPARE(CRunMark::Of(m.tempDir), CRunMark::Owner::Live);
    if (occupant == QLatin1String("own"))
        QCOMPARE(CRunMark::Of(fixed), CRunMark::Owner::Unmarked);
    m.RemoveTempDir();
    QVERIFY(!QFileInfo::exists(m.tempDir));
    QVERIFY(QFileInfo(elsewhere).isDir());
    if (occupant == QLatin1String("own"))
        QVERIFY(QFileInfo(fixed).isDir());
}

void tst_UnixSetupManager::removeTempDirFollowsNoLink()
{
    QTemporaryDir base;
    const QString victim = base.filePath(QStringLiteral("victim"));
    QVERIFY(TestEnvironment::WriteFile(victim + QStringLiteral("/keep.txt"), "x"));
    const QString link = base.filePath(QStringLiteral("LmSetupTemp"));
    QVERIFY(QFile::link(victim, link));

    TestUnixSetupManager m;
    m.tempDir = link; // as at start-up, before any install made the directory its own
    m.RemoveTempDir();
    QVERIFY(QFileInfo::exists(victim + QStringLiteral("/keep.txt")));
}

void tst_UnixSetupManager::removeTempDirLeavesAnotherRunsDirectory()
{
    QTemporaryDir base;
    const QString fixed = base.filePath(QStringLiteral("LmSetupTemp"));
    // Made by another run of the same user, which is still using it.
    QVERIFY(TestEnvironment::WriteFile(fixed + QStringLiteral("/Versions.ini"), "theirs"));

    TestUnixSetupManager m;
    m.tempDir = fixed; // as at start-up, before this object made a directory of its own
    m.RemoveTempDir();
    QCOMPARE(TestEnvironment::ReadFile(fixed + QStringLiteral("/Versions.ini")), QByteArray("theirs"));
}

void tst_UnixSetupManager::runCommand()
{
    TestUnixSetupManager m;
    QCOMPARE(m.RunCommand(QStringLiteral("echo out; echo err >&2; exit 3")), QByteArray("out\n"));
    QCOMPARE(m.RunCommand(QStringLiteral("cat; echo end")), QByteArray("end\n"));
    QCOMPARE(m.RunCommand(QStringLiteral("printf '%s|' a\\ b 'c\"d' \"$HOME\"\"\"")),
             QByteArray("a b|c\"d|") + qgetenv("HOME") + '|');
}

void tst_UnixSetupManager::adminCommandCannotReadPassword()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    // Root needs no password, so sudo leaves the password line unread: the command must
    // still find its input empty.
    TestUnixSetupManager m;
    m.adminPassword = QStringLiteral("secret line");
    QCOMPARE(m.RunCommandAsAdmin(QStringLiteral("cat; echo end")), QByteArray("end\n"));
    QVERIFY(m.CheckPassword(QString())); // root: any text, the empty one included
    int status = 0;
    QCOMPARE(m.RunAdmin(QStringLiteral("id -u; exit 4"), &status), QByteArray("0\n"));
    QCOMPARE(status, 4);
}

void tst_UnixSetupManager::extractPackage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("toTemp");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QByteArray>("prefix"); // bytes before the archive

    QTest::newRow("Qt.zip into the temporary directory") << "Qt.zip" << true << false << QByteArray();
    QTest::newRow("Drivers.zip into the temporary directory") << "Drivers.zip" << true << false << QByteArray();
    QTest::newRow("qt.zip in another case into the install directory") << "qt.zip" << false << false << QByteArray();
    QTest::newRow("an application into the install directory") << "Tandem.zip" << false << false << QByteArray();
    QTest::newRow("names with spaces and quotes") << "My \"odd\" $(x).zip" << false << false << QByteArray();
    // unzip warns about an archive without entries; nothing of it is missing.
    QTest::newRow("an empty archive is complete") << "Profiles.zip" << false << true << QByteArray();
    // unzip warns (status 1) about bytes before the archive and extracts every entry.
    QTest::newRow("a warning only is complete") << "Ardent.zip" << false << false << QByteArray("#!/bin/sh stub\n");
}

void tst_UnixSetupManager::extractPackage()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    QFETCH(QString, name);
    QFETCH(bool, toTemp);
    QFETCH(bool, empty);
    QFETCH(QByteArray, prefix);

    QTemporaryDir base;
    const QString install = base.filePath(QStringLiteral("in'stall dir"));
    const QString temp = base.filePath(QStringLiteral("tmp $x"));
    QDir().mkpath(install);
    QDir().mkpath(temp);
    QVERIFY(TestEnvironment::WriteFile(base.filePath(QStringLiteral("src/sub/file.txt")), "content\n"));
    const QString zip = install + QLatin1Char('/') + name;
    if (empty) {
        // Only the end record, with a comment.
        QVERIFY(TestEnvironment::WriteFile(zip, QByteArray("PK\x05\x06", 4) + QByteArray(16, '\0') +
                                                    QByteArray("\x02\0hi", 4)));
    } else {
        QCOMPARE(Sandbox::Run(QStringLiteral("zip"), {QStringLiteral("-qr"), zip, QStringLiteral("sub")}, 30000,
                              QByteArray(), base.filePath(QStringLiteral("src")))
                     .exitCode,
                 0);
    }
    if (!prefix.isEmpty())
        QVERIFY(TestEnvironment::WriteFile(zip, prefix + TestEnvironment::ReadFile(zip)));

    TestUnixSetupManager m;
    m.installDir = install;
    m.tempDir = temp;
    QSignalSpy messages(&m, &CSetupManager::message);
    m.SetState(InstallState::Placing); // a step of a running queue
    m.extractFailed = false;
    m.ExtractPackage(zip);
    QVERIFY(!m.extractFailed);
    QVERIFY(!QFileInfo::exists(zip));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages[0][0].toString(), Tr(740) + QLatin1Char(' ') + QFileInfo(zip).baseName());
    const QString out = (toTemp ? temp : install) + QStringLiteral("/sub/file.txt");
    QCOMPARE(TestEnvironment::ReadFile(out), empty ? QByteArray() : QByteArray("content\n"));

    // A damaged archive is reported through extractFailed and deleted all the same.
    QVERIFY(TestEnvironment::WriteFile(zip, "PK\x03\x04 this is no archive"));
    m.ExtractPackage(zip);
    QVERIFY(m.extractFailed);
    QVERIFY(!QFileInfo::exists(zip));
}

// The root step is the extractor and its three words, whatever the names hold.
void tst_UnixSetupManager::extractionStepGetsItsWordsLiterally()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    QTemporaryDir base;
    const QString odd = QStringLiteral(" \"a\" 'b' $(touch x) `touch y`;\\ *\nz");
    const QString install = base.filePath(QStringLiteral("install") + odd);
    const QString temp = base.filePath(QStringLiteral("temp") + odd);
    const QString record = base.filePath(QStringLiteral("words"));
    QVERIFY(QDir().mkpath(install) && QDir().mkpath(temp));
    // A stand-in for the program that records its arguments, one NUL after each.
    const QString standIn = base.filePath(QStringLiteral("extractor"));
    QVERIFY(TestEnvironment::WriteFile(standIn, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.toUtf8() + "'\n"));
    QFile::setPermissions(standIn, QFileDevice::Permissions(0x7755));

    TestUnixSetupManager m;
    m.extractorProgram = standIn;
    m.installDir = install;
    m.tempDir = temp;
    m.SetState(InstallState::Placing);
    for (const QString &name :
         QStringList{QStringLiteral("-Tandem") + odd + QStringLiteral(".zip"), QStringLiteral("Qt.zip")}) {
        const QString zip = temp + QLatin1Char('/') + name;
        QVERIFY(TestEnvironment::WriteFile(zip, "PK"));
        QFile::remove(record);
        m.extractFailed = false;
        m.ExtractPackage(zip);
        QVERIFY(!m.extractFailed);
        const QString target = name == QLatin1String("Qt.zip") ? temp : install;
        QCOMPARE(TestEnvironment::ReadFile(record),
                 QByteArray("--extract") + '\0' + zip.toUtf8() + '\0' + target.toUtf8() + '\0');
    }
    QVERIFY(QDir(base.path()).entryList({QStringLiteral("x"), QStringLiteral("y")}).isEmpty());
    QVERIFY(!QFileInfo::exists(QStringLiteral("x")) && !QFileInfo::exists(QStringLiteral("y")));
}

// A long extraction leaves the event loop running: timers fire and the progress window shows
// how far the archive is, as the step reports it.
void tst_UnixSetupManager::windowStaysLiveDuringExtraction()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    QTemporaryDir base;
    const QString install = base.filePath(QStringLiteral("install"));
    const QString temp = base.filePath(QStringLiteral("temp"));
    QVERIFY(QDir().mkpath(install) && QDir().mkpath(temp));
    const QString zip = temp + QStringLiteral("/Tandem.zip");
    QVERIFY(MakeLargeArchive(zip, QStringLiteral("Tandem"), 8, 4));
    // A step that takes its time, as a large archive does on a slow disk.
    const QString slow = base.filePath(QStringLiteral("slow-extractor"));
    QVERIFY(TestEnvironment::WriteFile(slow, "#!/bin/sh\nfor n in 1 2 3 4; do echo \"$n 4\"; sleep 0.2; done\n"));
    QFile::setPermissions(slow, QFileDevice::Permissions(0x7755));

    TestUnixSetupManager m;
    m.installDir = install;
    m.tempDir = temp;
    m.SetState(InstallState::Placing);
    CDlProgressBarWnd window;
    m.downloader.progressWindow = &window;
    QList<int> shown;
    QStringList labels;
    connect(window.progressBar, &QProgressBar::valueChanged, [&](int value) {
        shown << value;
        labels << window.labelText;
    });
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(1);

    // The program itself.
    m.ExtractPackage(zip);
    QVERIFY(!m.extractFailed);
    QVERIFY(QFileInfo::exists(install + QStringLiteral("/Tandem-7.bin")));
    QVERIFY2(ticks > 0, "no event was processed during the extraction");
    QVERIFY2(labels.contains(QStringLiteral("32.0 / 32.0 MB")), qPrintable(labels.join(QLatin1Char('|'))));
    QCOMPARE(window.progressBar->value(), 0); // cleared for what follows

    // Every line of a slow step is shown while it runs.
    shown.clear();
    ticks = 0;
    m.extractorProgram = slow;
    QVERIFY(TestEnvironment::WriteFile(zip, "PK"));
    m.ExtractPackage(zip);
    timer.stop();
    QVERIFY(!m.extractFailed);
    QCOMPARE(shown, (QList<int>{25, 50, 75, 100, 0}));
    QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
}

void tst_UnixSetupManager::cancelDuringExtraction_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("atMessage");

    QTest::newRow("while Uncompress is shown") << "Big.zip" << true;
    QTest::newRow("during the step into the install directory") << "Big.zip" << false;
    QTest::newRow("Qt while Uncompress is shown") << "Qt.zip" << true;
    QTest::newRow("during the step into the temporary directory") << "Qt.zip" << false;
}

void tst_UnixSetupManager::cancelDuringExtraction()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    QFETCH(QString, package);
    QFETCH(bool, atMessage);
    QTemporaryDir base;
    const CancelOutcome outcome = InstallAndCancel(base.path(), package, atMessage, QString());
    QCOMPARE(outcome.done, 1);
    QVERIFY(!outcome.resultOk);
    QVERIFY2(!outcome.stepAliveAtEnd, "the extraction step outlived the install");
    QVERIFY2(!outcome.tempDirLeft, "the temporary directory is there after the end");
    QVERIFY2(!outcome.nextExtracted, "a package after the cancel was extracted");
    // A cancel while the message is shown comes before the step: none may start after the end.
    QCOMPARE(outcome.started, atMessage ? QStringList() : QStringList{package});
}

CancelOutcome tst_UnixSetupManager::InstallAndCancel(const QString &work, const QString &cancelAt, bool atMessage,
                                                     const QString &password)
{
    CancelOutcome outcome;
    const QString install = work + QStringLiteral("/install");
    const QString cwd = work + QStringLiteral("/cwd");
    QDir().mkpath(install);
    QDir().mkpath(cwd);
    QDir().mkpath(work + QStringLiteral("/tmp"));
    if (!MakeLargeArchive(cwd + QLatin1Char('/') + cancelAt, QStringLiteral("big"), 16, 4) ||
        !MakeSmallArchive(cwd + QStringLiteral("/Tandem.zip"), QStringLiteral("Tandem"))) {
        qWarning() << "archives not made";
        return outcome;
    }
    const QString previousCwd = QDir::currentPath();
    QDir::setCurrent(cwd);
    SetupChoices = SetupChoicesRecord();
    SetupChoices.anyApp = false;
    SetupChoices.withManuals = false;
    SetupChoices.withProfiles = false;
    SetupChoices.withDrivers = false;

    // The program behind a wrapper that records which archive each step was started for.
    const QString wrapper = work + QStringLiteral("/extractor");
    const QString log = work + QStringLiteral("/started");
    TestEnvironment::WriteFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " + ShellQuote(log).toUtf8() +
                                            "\nexec " LMSETUP_SETUP_PROGRAM " \"$@\"\n");
    QFile::setPermissions(wrapper, QFileDevice::Permissions(0x7755));

    TestUnixSetupManager m;
    m.extractorProgram = wrapper;
    m.adminPassword = password;
    m.installDir = install;
    m.tempDir = work + QStringLiteral("/tmp/LmSetupTemp");
    m.plan = QStringList{cancelAt, QStringLiteral("Tandem.zip")};
    CDlProgressBarWnd window;
    m.downloader.progressWindow = &window;
    const QString uncompress = Tr(740) + QLatin1Char(' ') + QFileInfo(cancelAt).baseName();
    bool cancelled = false;
    auto cancel = [&m, &cancelled] {
        if (cancelled)
            return;
        cancelled = true;
        m.downloader.downloadCanceled(); // what the wizard's Close does
    };
    if (atMessage) {
        connect(&m, &CSetupManager::message, [&](const QString &text) {
            if (text == uncompress)
                cancel();
        });
    } else {
        connect(window.progressBar, &QProgressBar::valueChanged, [&](int value) {
            if (value > 0)
                cancel();
        });
    }
    QSignalSpy done(&m, &CSetupManager::done);
    connect(&m, &CSetupManager::done,
            [&outcome, &m] { outcome.stepAliveAtEnd = ProcessNaming(m.tempDir + QLatin1Char('/')); });
    m.Install(false);
    if (done.isEmpty())
        done.wait(120000);
    outcome.done = done.count();
    outcome.resultOk = m.lastResultOk;
    for (const QByteArray &line : TestEnvironment::ReadFile(log).split('\n')) {
        if (!line.isEmpty())
            outcome.started << QFileInfo(QString::fromUtf8(line)).fileName();
    }
    outcome.tempDirLeft = QFileInfo::exists(m.tempDir);
    outcome.nextExtracted = QFileInfo::exists(install + QStringLiteral("/Tandem"));
    if (!cancelled)
        qWarning() << "the cancel never came";
    QDir::setCurrent(previousCwd);
    return outcome;
}

// Runs the user-side tests as a real user with a password and sudo rights.
void tst_UnixSetupManager::asSudoUser()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    const QString user = QString::fromLatin1(UserName);
    const QString password = QString::fromUtf8(UserPassword);
    QString error;
    QVERIFY2(Sandbox::AddSudoUser(user, password, &error), qPrintable(error));

    // A shared install folder as an earlier install leaves it (open to all, sticky), where
    // another user has put an archive under a package's name.
    QDir(SharedInstall).removeRecursively();
    QVERIFY(QDir().mkpath(SharedInstall));
    QFile::setPermissions(SharedInstall, QFileDevice::Permissions(0x7777));
    QVERIFY(::chmod(QFile::encodeName(SharedInstall).constData(), 01777) == 0);
    const QString planted = SharedInstall + QStringLiteral("/Tandem.zip");
    QVERIFY(MakeSmallArchive(planted, QStringLiteral("planted")));
    QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);

    const Sandbox::Result r = Sandbox::RunSelfAsUser(
        user,
        {QStringLiteral("userPasswordReachesSudo"), QStringLiteral("userCommandCannotReadPassword"),
         QStringLiteral("userPasswordOnStandardInputOnly"), QStringLiteral("userDialogAttempts"),
         QStringLiteral("userCancelDuringExtraction"), QStringLiteral("userPlantedArchiveIsNotUsed")},
        180000, password.toUtf8() + '\n');
    const QByteArray log = r.out + r.err;
    QVERIFY2(!r.timedOut, log.constData());
    QVERIFY2(r.exitCode == 0, log.constData());
    QVERIFY2(!log.contains("SKIP"), log.constData());
    QVERIFY2(!log.contains(UserPassword), "the password appeared in the output");
}

void tst_UnixSetupManager::userPasswordReachesSudo()
{
    if (!UserSide())
        QSKIP("run as the sandbox user by asSudoUser");
    QVERIFY(::geteuid() != 0);
    const QString password = PasswordFromParent;
    QVERIFY(!password.isEmpty());

    TestUnixSetupManager m;
    m.RunCommand(QStringLiteral("sudo -K"));
    QVERIFY(!m.CheckPassword(password + QLatin1Char('x')));
    QCOMPARE(m.adminPassword, password + QLatin1Char('x'));
    QVERIFY(!m.CheckPassword(QStringLiteral("p a\"s's$w")));
    QVERIFY(m.CheckPassword(password));
    QCOMPARE(m.adminPassword, password);
    QCOMPARE(m.RunCommandAsAdmin(QStringLiteral("id -u")), QByteArray("0\n"));
}

void tst_UnixSetupManager::userCommandCannotReadPassword()
{
    if (!UserSide())
        QSKIP("run as the sandbox user by asSudoUser");
    TestUnixSetupManager m;
    m.adminPassword = PasswordFromParent;
    // Once with sudo reading the password, once with sudo's cached credentials, when it
    // leaves the line unread.
    m.RunCommand(QStringLiteral("sudo -K"));
    QCOMPARE(m.RunCommandAsAdmin(QStringLiteral("cat; echo end")), QByteArray("end\n"));
    QCOMPARE(m.RunCommandAsAdmin(QStringLiteral("cat; echo end")), QByteArray("end\n"));
    QCOMPARE(m.RunCommandAsAdmin(QStringLiteral("head -c 100 /proc/self/fd/0; echo end")), QByteArray("end\n"));
}

void tst_UnixSetupManager::userPasswordOnStandardInputOnly()
{
    if (!UserSide())
        QSKIP("run as the sandbox user by asSudoUser");
    TestUnixSetupManager m;
    m.adminPassword = PasswordFromParent;
    m.RunCommand(QStringLiteral("sudo -K"));
    // Root reads every process's arguments and environment while the command runs.
    const QByteArray seen = m.RunCommandAsAdmin(
        QStringLiteral("for p in /proc/[0-9]*; do cat $p/cmdline $p/environ 2>/dev/null; echo; done"));
    QVERIFY(seen.contains("LMSETUP_TEST_USER_SIDE")); // it did read our own environment
    QVERIFY(!seen.contains(PasswordFromParent.toUtf8()));
}

void tst_UnixSetupManager::userDialogAttempts()
{
    if (!UserSide())
        QSKIP("run as the sandbox user by asSudoUser");
    const QString password = PasswordFromParent;
    {
        // Escape three times: three checks of whatever the field held, then false.
        TestUnixSetupManager m;
        m.RunCommand(QStringLiteral("sudo -K"));
        PasswordDialogAnswerer answerer({QStringLiteral("first"), QString(), QStringLiteral("third")}, true, &m);
        QVERIFY(!m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 3);
        QCOMPARE(m.adminPassword, QStringLiteral("third"));
    }
    {
        // Escape with the right text in the field is accepted like Ok.
        TestUnixSetupManager m;
        m.RunCommand(QStringLiteral("sudo -K"));
        PasswordDialogAnswerer answerer({QStringLiteral("wrong"), password}, true, &m);
        QVERIFY(m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 2);
        QCOMPARE(m.adminPassword, password);
    }
    {
        TestUnixSetupManager m;
        m.RunCommand(QStringLiteral("sudo -K"));
        PasswordDialogAnswerer answerer({QStringLiteral("a"), QStringLiteral("b"), password}, false, &m);
        QVERIFY(m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 3);
    }
    {
        // Nobody to ask: no dialog opens, and only sudo without a password is tried.
        TestUnixSetupManager m;
        m.RunCommand(QStringLiteral("sudo -K"));
        PasswordDialogAnswerer answerer({password}, false);
        QVERIFY(!m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 0);
        QCOMPARE(m.adminPassword, QString());
    }
}

// The cancel through sudo as a user with a password: SIGTERM reaches the step as root.
void tst_UnixSetupManager::userCancelDuringExtraction()
{
    if (!UserSide())
        QSKIP("run as the sandbox user by asSudoUser");
    QVERIFY(::geteuid() != 0);
    TestUnixSetupManager probe;
    probe.RunCommand(QStringLiteral("sudo -K"));
    QTemporaryDir base(QDir::homePath() + QStringLiteral("/cancel-XXXXXX"));
    const CancelOutcome outcome = InstallAndCancel(base.path(), QStringLiteral("Big.zip"), false, PasswordFromParent);
    QCOMPARE(outcome.done, 1);
    QVERIFY(!outcome.resultOk);
    QVERIFY2(!outcome.stepAliveAtEnd, "the extraction step outlived the install");
    QVERIFY(!outcome.tempDirLeft);
    QVERIFY(!outcome.nextExtracted);
    QCOMPARE(outcome.started, QStringList{QStringLiteral("Big.zip")});
    // The files the step wrote as root before it was stopped: removed as root.
    probe.adminPassword = PasswordFromParent;
    probe.RunCommandAsAdmin(QStringLiteral("rm -rf ") + ShellQuote(base.path() + QStringLiteral("/install")));
}

// The user installs into the shared folder: the other user's archive is not extracted and does
// not stay (it takes root to remove it from the sticky folder).
void tst_UnixSetupManager::userPlantedArchiveIsNotUsed()
{
    if (!UserSide())
        QSKIP("run as the sandbox user by asSudoUser");
    QVERIFY(::geteuid() != 0);
    QVERIFY(QFileInfo::exists(SharedInstall + QStringLiteral("/Tandem.zip")));
    QTemporaryDir work(QDir::homePath() + QStringLiteral("/planted-XXXXXX"));
    QVERIFY(MakeSmallArchive(work.filePath(QStringLiteral("Tandem.zip")), QStringLiteral("Tandem")));
    const QString previousCwd = QDir::currentPath();
    QDir::setCurrent(work.path());
    SetupChoices = SetupChoicesRecord();
    SetupChoices.anyApp = false;
    SetupChoices.withManuals = false;
    SetupChoices.withProfiles = false;
    SetupChoices.withDrivers = false;

    TestUnixSetupManager m;
    m.RunCommand(QStringLiteral("sudo -K"));
    m.adminPassword = PasswordFromParent;
    m.installDir = SharedInstall;
    m.tempDir = work.filePath(QStringLiteral("LmSetupTemp"));
    m.plan = QStringList{QStringLiteral("Tandem.zip")};
    QSignalSpy done(&m, &CSetupManager::done);
    m.Install(false);
    QVERIFY(done.count() == 1 || done.wait(60000));
    QDir::setCurrent(previousCwd);
    QVERIFY2(m.missingFiles().isEmpty(), qPrintable(m.missingFiles().join(' ')));
    QVERIFY(m.lastResultOk);
    QVERIFY(QFileInfo::exists(SharedInstall + QStringLiteral("/Tandem")));
    QVERIFY(!QFileInfo::exists(SharedInstall + QStringLiteral("/planted")));
    QVERIFY(!QFileInfo::exists(SharedInstall + QStringLiteral("/Tandem.zip")));
}

int main(int argc, char **argv)
{
    Sandbox::Enter(argc, argv);
    if (UserSide()) {
        std::string line;
        std::getline(std::cin, line);
        PasswordFromParent = QString::fromStdString(line);
    }
    QApplication app(argc, argv);
    tst_UnixSetupManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unixsetupmanager.moc"
