#include "brand/Brand.h"
#include "i18n/Language.h"
#include "installer/unix/UnixSetupManager.h"
#include "ui/PwdDlg.h"

#include "support/PasswordDialogAnswerer.h"
#include "support/Sandbox.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sandbox user's password: spaces, both quotes, "$", ";" and a backslash.
const char UserPassword[] = "p a\"s's$w;o\\rd";
const char UserName[] = "lmrunner";

// Set in main() when this program runs as the sandbox user, read from standard input so that
// it is in no argument list and no environment either.
QString PasswordFromParent;

class TestUnixSetupManager : public CUnixSetupManager
{
public:
    using CUnixSetupManager::RunAdmin;
    using CUnixSetupManager::WriteGeneratedFile;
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
    void runCommand();

    // Inside the sandbox, as root.
    void adminCommandCannotReadPassword();
    void extractPackage_data();
    void extractPackage();
    void extractFromDownloadedCopy();
    void runScriptAsAdminQuotesItsPath();
    void asSudoUser();

    // Run by asSudoUser as that user.
    void userPasswordReachesSudo();
    void userCommandCannotReadPassword();
    void userPasswordOnStandardInputOnly();
    void userDialogAttempts();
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

void tst_UnixSetupManager::extractFromDownloadedCopy()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    // When the copy into a root-owned install directory failed, unzip reads the download.
    QTemporaryDir base;
    const QString install = base.filePath(QStringLiteral("install"));
    const QString temp = base.filePath(QStringLiteral("temp"));
    QDir().mkpath(install);
    QDir().mkpath(temp);
    QVERIFY(TestEnvironment::WriteFile(base.filePath(QStringLiteral("src/Tandem")), "#!/bin/sh\n"));
    QCOMPARE(Sandbox::Run(QStringLiteral("zip"),
                          {QStringLiteral("-q"), temp + QStringLiteral("/Tandem.zip"), QStringLiteral("Tandem")}, 30000,
                          QByteArray(), base.filePath(QStringLiteral("src")))
                 .exitCode,
             0);
    TestUnixSetupManager m;
    m.installDir = install;
    m.tempDir = temp;
    m.downloader.target = temp + QStringLiteral("/Tandem.zip");
    m.extractFailed = false;
    m.ExtractPackage(install + QStringLiteral("/Tandem.zip"));
    QVERIFY(!m.extractFailed);
    QVERIFY(QFileInfo::exists(install + QStringLiteral("/Tandem")));

    // Nothing to read anywhere: listed as missing.
    m.downloader.target = QStringLiteral("http://127.0.0.1:9/Lin/Ardent.zip");
    m.ExtractPackage(install + QStringLiteral("/Ardent.zip"));
    QVERIFY(m.extractFailed);
}

void tst_UnixSetupManager::runScriptAsAdminQuotesItsPath()
{
    LMSETUP_REQUIRE_SANDBOX();
    if (UserSide())
        QSKIP("root side");
    QTemporaryDir base;
    const QString dir = base.filePath(QStringLiteral("a b;$(touch pwned)"));
    QDir().mkpath(dir);
    const QString script = dir + QStringLiteral("/run me.sh");
    QVERIFY(TestEnvironment::WriteFile(script, "#!/bin/sh\n\nid -u > \"$(dirname \"$0\")/ran\"\nexit 0"));
    TestUnixSetupManager m;
    QVERIFY(m.RunScriptAsAdmin(script));
    QCOMPARE(TestEnvironment::ReadFile(dir + QStringLiteral("/ran")), QByteArray("0\n"));
    QVERIFY(!QFileInfo::exists(script));
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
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

    const Sandbox::Result r = Sandbox::RunSelfAsUser(
        user,
        {QStringLiteral("userPasswordReachesSudo"), QStringLiteral("userCommandCannotReadPassword"),
         QStringLiteral("userPasswordOnStandardInputOnly"), QStringLiteral("userDialogAttempts")},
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
        PasswordDialogAnswerer answerer({QStringLiteral("first"), QString(), QStringLiteral("third")}, true);
        QVERIFY(!m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 3);
        QCOMPARE(m.adminPassword, QStringLiteral("third"));
    }
    {
        // Escape with the right text in the field is accepted like Ok.
        TestUnixSetupManager m;
        m.RunCommand(QStringLiteral("sudo -K"));
        PasswordDialogAnswerer answerer({QStringLiteral("wrong"), password}, true);
        QVERIFY(m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 2);
        QCOMPARE(m.adminPassword, password);
    }
    {
        TestUnixSetupManager m;
        m.RunCommand(QStringLiteral("sudo -K"));
        PasswordDialogAnswerer answerer({QStringLiteral("a"), QStringLiteral("b"), password}, false);
        QVERIFY(m.AskPassword());
        QCOMPARE(answerer.dialogsSeen, 3);
    }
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
