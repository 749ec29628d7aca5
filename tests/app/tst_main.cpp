/*
 * Runs the built setup program as a child process and judges it by its exit status, its two output
 * streams, the requests a local test server saw and the entries left in its folders. Where the
 * brand matters, a copy is placed in a fresh folder, because the edition is found from the
 * program's path or from a brand file beside it. Runs that end by themselves go through
 * RunProgram, which fixes their environment. The two tests that expect a message box drive
 * QProcess themselves, since that program keeps running until it is killed.
 */
#include "brand/Brand.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

// The program run the way a deployment script runs it: unattended, reading its output and status.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the private slots as tests. A slot ending in _data runs before the one it is
    // named after and fills the table which that one reads with QFETCH, so the names and column
    // types of such a pair have to change together.
    void unattendedWithoutInstall_data();
    void unattendedWithoutInstall();
    void qtOptionsAloneStayInteractive_data();
    void qtOptionsAloneStayInteractive();
    void commandLine_data();
    void commandLine();
    void extractsIntoFolder();
    void versionNotWritten();
    void versionSaysSignaturesAreChecked();
    void refusedServer_data();
    void refusedServer();
    void refusedServerInTheWizard_data();
    void refusedServerInTheWizard();

private:
    struct Run
    {
        // Stays -1 when the program did not start or did not end in time, and becomes -2 after a
        // crash; the tests expect 0 or 1, so neither can pass for a result.
        int status = -1;
        // Empty when RunProgram was given an outFile, as the output went there.
        QByteArray out;
        QByteArray err;
    };
    // `extraEnvironment` is set after the rest (an empty value removes the variable); a
    // non-empty `outFile` takes standard output.
    Run RunProgram(const QString &program, const QStringList &arguments, const QString &tempDir,
                   const QString &serverUrl, const QProcessEnvironment &extraEnvironment = {},
                   const QString &outFile = {});
    static QString UnusedServerUrl();
    // Copies the built program into dir under `name`, with the brand file beside it when asked;
    // returns its path, empty when it could not be placed.
    static QString PlaceProgram(const QString &dir, const QString &name, bool brandFile = false);
    // The names directly inside dir, hidden ones included, to show what a run left behind.
    static QStringList EntriesOf(const QString &dir);
    static QProcessEnvironment UnreachableDisplay();
    // A server for the brand that the checks refuse: "tls" with an untrusted certificate,
    // "unsigned" with a list but no signature.
    static void ServeRefusing(TestHttpServer &server, const QString &serve);
    // The program (or its copy with the test key) placed in dir under the brand's name.
    static QString PlaceBuild(const QString &dir, bool signedBuild);

    // Kept as int in the table of commandLine. Only NoWindowSystem rows run with
    // UnreachableDisplay, and only Fetch rows may ask the server; the other two must also leave
    // the program's folder and the temporary folder as they were.
    enum Reach
    {
        // Decided before the window system is touched: run with a display it cannot reach.
        NoWindowSystem,
        // Decided once Qt has taken its own options off the command line.
        WindowSystem,
        // Taken as before: the run goes on to the start-up fetch.
        Fetch,
    };
};

// A loopback address that nobody listens on.
QString TestMain::UnusedServerUrl()
{
    // Listening without a port number lets the system pick a free one. The probe closes when the
    // function returns, so a later connection to that port finds no listener; the port has to be
    // read before that.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return QString();
    return QStringLiteral("http://127.0.0.1:%1/Setup_install/").arg(probe.serverPort());
}

QString TestMain::PlaceProgram(const QString &dir, const QString &name, bool brandFile)
{
    const QString program = dir + QLatin1Char('/') + name;
    // QFile::copy does not overwrite, so each copy needs a folder where the name is still free.
    // The permissions are set explicitly, because the copy must be executable.
    if (!QFile::copy(QStringLiteral(LMSETUP_SETUP_PROGRAM), program) ||
        !QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QString();
    // The brand file holds the pass phrase of BrandTable[1] as hex digits and a line end. The rows
    // of commandLine with a brand file expect the edition Lumivane, so that index has to stay with
    // this brand.
    if (brandFile) {
        QFile cfg(dir + QStringLiteral("/lumivane.cfg"));
        if (!cfg.open(QIODevice::WriteOnly) || cfg.write(QByteArray(BrandTable[1].passPhrase).toHex() + "\r\n") < 0)
            return QString();
    }
    return program;
}

TestMain::Run TestMain::RunProgram(const QString &program, const QStringList &arguments, const QString &tempDir,
                                   const QString &serverUrl, const QProcessEnvironment &extraEnvironment,
                                   const QString &outFile)
{
    // Starts from the tester's own environment, so libraries and paths are still found, and then
    // replaces what could change the outcome.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display at all: the program has to find its own platform.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Logging rules from the tester's shell would add lines to standard error, which the tests
    // compare down to the single line.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // Temporary, runtime and home folder all point into the test's folder, so files the program
    // leaves in any of them show up there.
    env.insert(QStringLiteral("TMPDIR"), tempDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tempDir);
    env.insert(QStringLiteral("HOME"), tempDir);
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    // Main server and mirror are both set to the test's address, so neither falls back to a
    // built-in one.
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    // Comes last so that a test can override the values above. UnreachableDisplay uses the empty
    // value this way: its XDG_RUNTIME_DIR takes out the one just set to tempDir.
    for (const QString &name : extraEnvironment.keys()) {
        if (extraEnvironment.value(name).isEmpty())
            env.remove(name);
        else
            env.insert(name, extraEnvironment.value(name));
    }

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tempDir);
    if (!outFile.isEmpty())
        process.setStandardOutputFile(outFile);
    // The event loop runs while the program does, so a test server in this thread answers it.
    QSignalSpy finished(&process, &QProcess::finished);
    // The spy exists before the start, so an end that is noticed during waitForStarted is counted
    // too. Without the isEmpty test below, such a quick run would wait the full 60 seconds for a
    // signal that has already come.
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted() || (finished.isEmpty() && !finished.wait(60000))) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode means something only after a normal exit, so a crash gets a value of its own.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The edition comes from the program's name, from a brand file, or from neither. With an edition
// the run gets as far as the unreachable server; without one it has to stop with the message about
// the brand. errorLine is only a part of the expected line.
void TestMain::unattendedWithoutInstall_data()
{
    QTest::addColumn<QString>("programName");
    QTest::addColumn<bool>("brandFile");
    QTest::addColumn<QByteArray>("errorLine");
    QTest::newRow("brand from the name, no server")
        << QStringLiteral("Setup_lumivane") << false << QByteArray("Requires an internet connection");
    QTest::newRow("brand from a brand file, no server")
        << QStringLiteral("Setup") << true << QByteArray("Requires an internet connection");
    QTest::newRow("no brand") << QStringLiteral("Setup") << false << QByteArray("no brand edition found");
}

void TestMain::unattendedWithoutInstall()
{
    QFETCH(QString, programName);
    QFETCH(bool, brandFile);
    QFETCH(QByteArray, errorLine);

    // A neutral folder name: the build path itself might hold a brand key.
    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/setup-XXXXXX"));
    QTemporaryDir tempDir;
    QVERIFY(programDir.isValid() && tempDir.isValid());
    const QString program = PlaceProgram(programDir.path(), programName, brandFile);
    QVERIFY(!program.isEmpty());
    // Makes sure that the random folder name does not name a brand by chance; the row without an
    // edition would otherwise test something else.
    if (programName == QStringLiteral("Setup") && !brandFile)
        QVERIFY2(BrandRowForPath(program) < 0, qPrintable(program));

    const QString serverUrl = UnusedServerUrl();
    QVERIFY(!serverUrl.isEmpty());

    // Two valid application keys make this an unattended install, so the failure has to be told in
    // one line on standard error and by the status, without a box.
    const Run run = RunProgram(program, {QStringLiteral("Tandem"), QStringLiteral("Vizor")}, tempDir.path(), serverUrl);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    // The final line end is trimmed first, as split would otherwise return an empty second element
    // and the count of one would fail.
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QVERIFY2(lines.size() == 1 && lines.first().startsWith("ERROR: ") && lines.first().contains(errorLine),
             run.err.constData());
    // The work folder must not remain after a run that installed nothing.
    QVERIFY(!QFileInfo::exists(tempDir.path() + QStringLiteral("/LmSetupTemp")));
}

void TestMain::qtOptionsAloneStayInteractive_data()
{
    QTest::addColumn<QString>("programName");
    QTest::newRow("no brand") << QStringLiteral("Setup");
    QTest::newRow("brand from the name, no server") << QStringLiteral("Setup_lumivane");
}

// Qt takes its own options off the command line; a user who starts the program with one of
// them is still in front of it and gets the box, not the line meant for scripts.
void TestMain::qtOptionsAloneStayInteractive()
{
    QFETCH(QString, programName);
    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/setup-XXXXXX"));
    QTemporaryDir tempDir;
    QVERIFY(programDir.isValid() && tempDir.isValid());
    const QString program = PlaceProgram(programDir.path(), programName);
    QVERIFY(!program.isEmpty());
    const QString serverUrl = UnusedServerUrl();
    QVERIFY(!serverUrl.isEmpty());

    // RunProgram cannot be used here: it waits for the program's end, while this one is expected
    // to stay open with its box.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Off screen, a shown box is seen only in Qt's painting log.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    env.insert(QStringLiteral("TMPDIR"), tempDir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tempDir.path());
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tempDir.path());
    // waitForReadyRead watches only the current read channel. That is standard output by default,
    // where the painting log does not appear.
    process.setReadChannel(QProcess::StandardError);
    // -reverse is an option of Qt itself. Once Qt has taken it, no argument is left, and the run
    // must count as started by a user.
    process.start(program, {QStringLiteral("-reverse")});
    QVERIFY(process.waitForStarted());

    QByteArray err;
    // The output is collected in one buffer, so a name split between two reads is still found. The
    // loop ends with the box, with 60 seconds of silence, or when the program ends.
    while (!err.contains("QMessageBox(") && process.waitForReadyRead(60000))
        err += process.readAllStandardError();
    // Takes in what arrived together with the box, so the search for an error line covers that as
    // well.
    err += process.readAllStandardError();
    QVERIFY2(!err.contains("ERROR: "), err.constData());
    QVERIFY2(err.contains("QMessageBox("), err.constData());
    // The box waits for a user; the program is still running.
    QCOMPARE(process.state(), QProcess::Running);
    // Nobody will answer the box, so the program is killed, and its end awaited before the
    // temporary folders are removed.
    process.kill();
    QVERIFY(process.waitForFinished());
}

// A display the program cannot reach, as root through sudo often has, and no runtime folder:
// a run that touches the window system aborts, or creates TMPDIR/runtime-<user>.
QProcessEnvironment TestMain::UnreachableDisplay()
{
    // Holds only the differences, which RunProgram lays over its own environment.
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The number belongs together with the socket name X4093, whose absence extractsIntoFolder
    // checks; both have to change together.
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    // The empty value makes RunProgram remove the variable.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    return env;
}

QStringList TestMain::EntriesOf(const QString &dir)
{
    // Hidden and system entries are asked for as well, so dot files, sockets and broken links
    // count too. The names come sorted, which lets two listings be compared directly. Changes
    // inside a subfolder or to a file's content are not seen.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

void TestMain::commandLine_data()
{
    QTest::addColumn<QString>("programName");
    QTest::addColumn<bool>("brandFile");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // Standard output, matched whole (QRegularExpression, '.' matches line ends too).
    QTest::addColumn<QString>("out");
    // The start of the single line on standard error; empty: nothing on standard error.
    QTest::addColumn<QString>("err");
    // How far the run goes (Reach).
    QTest::addColumn<int>("reach");

    // Escaped because it becomes part of a pattern, where the dots of a version number would match
    // any character.
    const QString version = QRegularExpression::escape(QStringLiteral(LMSETUP_PROJECT_VERSION));
    // %1 takes the program's name and %2 the line about the edition. The wording between the fixed
    // parts is left open by '.*', but the keys, the options, the statuses 0, 2 and 1 and the two
    // variables have to appear in this order.
    const QString help = QStringLiteral("%1 ") + version +
                         QStringLiteral(": .*\\n%2\\n.*"
                                        "Application keys, compared exactly: Tandem, Ardent, Ardent2, Mosaiq, Vizor, "
                                        "Aerolink\\n.*--extract ARCHIVE FOLDER .*--uninstall .*"
                                        "\\n  0  .*\\n  2  .*\\n  1  .*"
                                        "LMSETUP_SERVER_URL .*LMSETUP_MIRROR_URL .*");
    // Used in the err column, which is compared as plain text, so nothing is escaped here, unlike
    // in the patterns for out.
    const QString keys = QStringLiteral("; the application keys are Tandem, Ardent, Ardent2, Mosaiq, Vizor, Aerolink "
                                        "(compared exactly), see --help");
    const QString offline = QStringLiteral("ERROR: Requires an internet connection to continue the installation...");
    const QString lumivane = QStringLiteral("Setup_lumivane");
    const QString neutral = QStringLiteral("Setup");

    QTest::newRow("--help, brand from the name")
        << lumivane << false << QStringList{QStringLiteral("--help")} << 0
        << help.arg(lumivane, QStringLiteral("Brand edition: Lumivane, from the program's path\\.")) << QString()
        << int(NoWindowSystem);
    QTest::newRow("-h, brand from a brand file")
        << neutral << true << QStringList{QStringLiteral("-h")} << 0
        << help.arg(neutral, QStringLiteral("Brand edition: Lumivane, from the brand file lumivane\\.cfg beside "
                                            "the program\\."))
        << QString() << int(NoWindowSystem);
    QTest::newRow("-h, no brand") << neutral << false << QStringList{QStringLiteral("-h")} << 0
                                  << help.arg(neutral, QStringLiteral("Brand edition: none .*")) << QString()
                                  << int(NoWindowSystem);
    // The program placed by PlaceProgram is built without signing keys and has to say so.
    // versionSaysSignaturesAreChecked covers the build with a key.
    const QString unverified =
        QStringLiteral("This build checks no signatures of the download servers' file lists\\.\\n");
    QTest::newRow("--version") << neutral << false << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("Setup ") + version + QStringLiteral("\\n") + unverified << QString()
                               << int(NoWindowSystem);
    // The option can only be recognized as Qt's own once Qt has read the command line, so this row
    // is decided later than a plain --version. The same goes for the other rows that begin with
    // -reverse.
    QTest::newRow("Qt option before --version")
        << lumivane << false << QStringList{QStringLiteral("-reverse"), QStringLiteral("--version")} << 0
        << QStringLiteral("Setup ") + version + QStringLiteral("\\n") + unverified << QString() << int(WindowSystem);

    QTest::newRow("unknown key") << lumivane << false << QStringList{QStringLiteral("Foo")} << 1 << QString()
                                 << QStringLiteral("ERROR: unknown argument \"Foo\"") + keys << int(NoWindowSystem);
    // One unknown key refuses the whole run: Tandem is valid, yet nothing may be fetched for it.
    QTest::newRow("known and unknown key")
        << lumivane << false << QStringList{QStringLiteral("Tandem"), QStringLiteral("Foo")} << 1 << QString()
        << QStringLiteral("ERROR: unknown argument \"Foo\"") + keys << int(NoWindowSystem);
    QTest::newRow("lower-case key") << lumivane << false << QStringList{QStringLiteral("tandem")} << 1 << QString()
                                    << QStringLiteral("ERROR: unknown argument \"tandem\"") + keys
                                    << int(NoWindowSystem);
    QTest::newRow("unknown key, no brand")
        << neutral << false << QStringList{QStringLiteral("Foo")} << 1 << QString()
        << QStringLiteral("ERROR: unknown argument \"Foo\"") + keys << int(NoWindowSystem);
    QTest::newRow("Qt option and unknown key")
        << lumivane << false << QStringList{QStringLiteral("-reverse"), QStringLiteral("Foo")} << 1 << QString()
        << QStringLiteral("ERROR: unknown argument \"Foo\"") + keys << int(WindowSystem);
    // The message has to stay on one line, so the line break inside the argument is shown as the
    // four characters \x0a. Printed raw, it would make two line ends, where the test allows
    // exactly one.
    QTest::newRow("line break in an argument")
        << lumivane << false << QStringList{QStringLiteral("Tan\ndem")} << 1 << QString()
        << QStringLiteral("ERROR: unknown argument \"Tan\\x0adem\"") + keys << int(NoWindowSystem);
    // An empty argument is still an argument and is refused, not treated as if none had been
    // given.
    QTest::newRow("empty argument") << lumivane << false << QStringList{QString()} << 1 << QString()
                                    << QStringLiteral("ERROR: unknown argument \"\"") + keys << int(NoWindowSystem);
    QTest::newRow("option after a key") << lumivane << false
                                        << QStringList{QStringLiteral("Tandem"), QStringLiteral("--help")} << 1
                                        << QString()
                                        << QStringLiteral("ERROR: \"--help\" goes first and alone with its operands") +
                                               keys
                                        << int(WindowSystem);
    QTest::newRow("argument after --version")
        << lumivane << false << QStringList{QStringLiteral("--version"), QStringLiteral("Tandem")} << 1 << QString()
        << QStringLiteral("ERROR: unexpected argument \"Tandem\" after --version") + keys << int(NoWindowSystem);
    QTest::newRow("--extract without a folder")
        << neutral << false << QStringList{QStringLiteral("--extract"), QStringLiteral("a.zip")} << 1 << QString()
        << QStringLiteral("ERROR: --extract needs ARCHIVE FOLDER") + keys << int(NoWindowSystem);
    QTest::newRow("--extract alone") << neutral << false << QStringList{QStringLiteral("--extract")} << 1 << QString()
                                     << QStringLiteral("ERROR: --extract needs ARCHIVE FOLDER") + keys
                                     << int(NoWindowSystem);
    QTest::newRow("--extract after a Qt option, without a folder")
        << neutral << false
        << QStringList{QStringLiteral("-reverse"), QStringLiteral("--extract"), QStringLiteral("a.zip")} << 1
        << QString() << QStringLiteral("ERROR: --extract needs ARCHIVE FOLDER") + keys << int(WindowSystem);
    QTest::newRow("argument after --uninstall")
        << lumivane << false << QStringList{QStringLiteral("--uninstall"), QStringLiteral("Tandem")} << 1 << QString()
        << QStringLiteral("ERROR: unexpected argument \"Tandem\" after --uninstall") + keys << int(NoWindowSystem);
    // The removal needs the edition, and finds none before it asks for anything.
    QTest::newRow("--uninstall, no brand")
        << neutral << false << QStringList{QStringLiteral("--uninstall")} << 1 << QString()
        << QStringLiteral("ERROR: no brand edition found") << int(WindowSystem);
    // Without a display the run was put off screen for an unattended install; a wizard there
    // would wait for a user who cannot see it.
    QTest::newRow("Qt option alone, no display")
        << lumivane << false << QStringList{QStringLiteral("-reverse")} << 1 << QString()
        << QStringLiteral("ERROR: the setup wizard needs a display") << int(WindowSystem);

    // Each key is tried alone, under its own row name. Getting as far as the failed fetch is the
    // proof that the key was accepted.
    for (const char *key : {"Tandem", "Ardent", "Ardent2", "Mosaiq", "Vizor", "Aerolink"})
        QTest::newRow(key) << lumivane << false << QStringList{QString::fromLatin1(key)} << 1 << QString() << offline
                           << int(Fetch);
    QTest::newRow("all six keys") << lumivane << false
                                  << QStringList{QStringLiteral("Tandem"),  QStringLiteral("Ardent"),
                                                 QStringLiteral("Ardent2"), QStringLiteral("Mosaiq"),
                                                 QStringLiteral("Vizor"),   QStringLiteral("Aerolink")}
                                  << 1 << QString() << offline << int(Fetch);
    // An option with a value: both words have to be gone before the keys are checked, or "fusion"
    // would be refused as an unknown argument.
    QTest::newRow("Qt option and a key") << lumivane << false
                                         << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                                                        QStringLiteral("Vizor")}
                                         << 1 << QString() << offline << int(Fetch);
}

// The command line is decided on before anything is fetched or changed. The server answers
// 404 to everything, so an accepted key ends at the start-up fetch, after asking for it.
void TestMain::commandLine()
{
    QFETCH(QString, programName);
    QFETCH(bool, brandFile);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, reach);

    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/setup-XXXXXX"));
    QTemporaryDir tempDir;
    QVERIFY(programDir.isValid() && tempDir.isValid());
    const QString program = PlaceProgram(programDir.path(), programName, brandFile);
    QVERIFY(!program.isEmpty());
    // Listed after the copy and any brand file are in place, so a later difference comes from the
    // run.
    const QStringList programFiles = EntriesOf(programDir.path());

    TestHttpServer server;
    QVERIFY(server.isListening());
    // Only NoWindowSystem rows get the display that cannot be reached. The others run without any
    // display setting, where the program has to choose a platform itself.
    const Run run = RunProgram(program, arguments, tempDir.path(), server.url(QStringLiteral("/Setup_install/")),
                               reach == NoWindowSystem ? UnreachableDisplay() : QProcessEnvironment());

    QCOMPARE(run.status, status);
    // Anchored at both ends, so an empty pattern in the table demands that standard output is
    // empty.
    const QRegularExpression outPattern(QRegularExpression::anchoredPattern(out),
                                        QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(outPattern.match(QString::fromLocal8Bit(run.out)).hasMatch(), run.out.constData());
    if (err.isEmpty()) {
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    } else {
        // Exactly one line end, and that at the very end: the message is one complete line, with
        // nothing before or after it.
        QVERIFY2(run.err.startsWith(err.toLocal8Bit()) && run.err.endsWith('\n') && run.err.count('\n') == 1,
                 run.err.constData());
    }
    if (reach == Fetch) {
        // The offline message alone could also come from a run that never tried; a counted request
        // shows that the key led to the fetch.
        QVERIFY(server.totalRequests() > 0);
    } else {
        // Refused or answered without the network: no request, no file in the temporary folder and
        // nothing new beside the program. On failure the paths that were asked for are printed.
        QVERIFY2(server.totalRequests() == 0, qPrintable(server.requestedPaths().join(QLatin1Char(' '))));
        QCOMPARE(EntriesOf(tempDir.path()), QStringList());
        QCOMPARE(EntriesOf(programDir.path()), programFiles);
    }
}

// The installer's own extraction step, as it runs it: no brand, no server, and as root
// through sudo, with a display it cannot reach.
void TestMain::extractsIntoFolder()
{
    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/setup-XXXXXX"));
    QTemporaryDir tempDir;
    QTemporaryDir work;
    QVERIFY(programDir.isValid() && tempDir.isValid() && work.isValid());
    const QString program = PlaceProgram(programDir.path(), QStringLiteral("Setup"));
    QVERIFY(!program.isEmpty());

    // The archive lies in a third folder, so the temporary folder can be required to be empty
    // afterwards.
    const QString archive = work.path() + QStringLiteral("/Manuals.zip");
    {
        QuaZip zip(archive);
        QVERIFY(zip.open(QuaZip::mdCreate));
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("Manuals/Tandem.txt"))));
        // The content is 11 bytes long; the last progress line expected below, "11 11", comes from
        // this number.
        QCOMPARE(file.write("the manual\n"), qint64(11));
        file.close();
        // Closing writes the archive's directory, so the error is asked for only afterwards. The
        // block ends before the program opens the file.
        zip.close();
        QCOMPARE(zip.getZipError(), UNZ_OK);
    }
    const QString folder = work.path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(folder));

    TestHttpServer server;
    QVERIFY(server.isListening());
    // A real X server on this display number would make the display reachable, and the run would
    // no longer show that extraction works without one.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X4093")));
    const Run run = RunProgram(program, {QStringLiteral("--extract"), archive, folder}, tempDir.path(),
                               server.url(QStringLiteral("/Setup_install/")), UnreachableDisplay());
    // Success here also means that neither an edition nor a window system was needed.
    QCOMPARE(run.status, 0);
    // Standard output carries only how far the step is, for the installer that runs it.
    QCOMPARE(run.out.split('\n').constLast(), QByteArray());
    QVERIFY2(run.out.endsWith("11 11\n"), run.out.constData());
    // Each line consists of two numbers and nothing else, so a message mixed into the progress
    // would fail the match.
    QVERIFY2(QRegularExpression(QStringLiteral("^(\\d+ \\d+\n)+$")).match(QString::fromLatin1(run.out)).hasMatch(),
             run.out.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QFile extracted(folder + QStringLiteral("/Manuals/Tandem.txt"));
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), QByteArray("the manual\n"));
    // An address was on offer, yet extraction must not use it.
    QCOMPARE(server.totalRequests(), 0);
    QCOMPARE(EntriesOf(tempDir.path()), QStringList());
}

// A version that never reached its reader is not reported as shown.
void TestMain::versionNotWritten()
{
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    // Writing to this device fails as on a full disk. Where it does not exist the case cannot be
    // produced, so the test is skipped and not failed.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("no /dev/full");
    // --version needs no edition, so the program runs from its build location without a copy. Its
    // standard output goes to the device, and only the status can tell of the failed write.
    const Run run = RunProgram(QStringLiteral(LMSETUP_SETUP_PROGRAM), {QStringLiteral("--version")}, tempDir.path(),
                               UnusedServerUrl(), {}, QStringLiteral("/dev/full"));
    QCOMPARE(run.status, 1);
}

void TestMain::refusedServer_data()
{
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<QString>("serve"); // "tls": an untrusted certificate; "unsigned": a list without signature
    QTest::addColumn<QString>("errorLine");
    QTest::addColumn<QString>("locale"); // of the run; empty: the test's own

    // These lines are compared whole, with their line end, unlike the beginnings used in
    // commandLine.
    const QString certificate =
        QStringLiteral("ERROR: The certificate of the download server 127.0.0.1 is not trusted: The certificate is "
                       "self-signed, and untrusted");
    const QString unverified = QStringLiteral("ERROR: The files of the download server could not be verified: its "
                                              "signed list of files could not be fetched. Nothing was installed.");
    // The certificate is refused in the same words with and without signing keys. The missing
    // signature is tried with the signed build only, as the plain build asks for none.
    QTest::newRow("certificate not trusted") << false << "tls" << certificate << "";
    QTest::newRow("certificate not trusted, signed build") << true << "tls" << certificate << "";
    QTest::newRow("list without signature") << true << "unsigned" << unverified << "";
    // Scripts match these lines word for word, whatever language the machine speaks.
    QTest::newRow("certificate not trusted, German machine") << false << "tls" << certificate << "de_DE.UTF-8";
    QTest::newRow("list without signature, Chinese machine") << true << "unsigned" << unverified << "zh_CN.UTF-8";
}

// A server that cannot be trusted ends the start-up with its own words, not as a lost
// connection, and nothing is fetched past it.
void TestMain::refusedServer()
{
    QFETCH(bool, signedBuild);
    QFETCH(QString, serve);
    QFETCH(QString, errorLine);
    QFETCH(QString, locale);
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    TestHttpServer server;
    // The answers have to be set up before the program starts, as it asks for them right away.
    ServeRefusing(server, serve);
    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/setup-XXXXXX"));
    QVERIFY(programDir.isValid());
    const QString program = PlaceBuild(programDir.path(), signedBuild);
    QVERIFY(!program.isEmpty());
    QProcessEnvironment env;
    // Both variables are set, so a value from the tester's environment cannot decide the language.
    // When locale is empty they stay as they are.
    if (!locale.isEmpty()) {
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
    }
    const Run run = RunProgram(program, {QStringLiteral("Tandem")}, tempDir.path(),
                               server.url(QStringLiteral("/Setup_install/")), env);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    // Equality and not a search: a second line, such as the one for a lost connection, would fail
    // the test.
    QVERIFY2(QString::fromLocal8Bit(run.err) == errorLine + QLatin1Char('\n'), run.err.constData());
    // The exact list of requests shows that the start-up stopped at the missing signature. The
    // server also has Versions.ini and the brand's ini file, and neither may have been asked for.
    if (serve == QLatin1String("unsigned"))
        QCOMPARE(server.requestedPaths(), (QStringList{QStringLiteral("/Setup_install/SHA256SUMS"),
                                                       QStringLiteral("/Setup_install/SHA256SUMS.sig")}));
    QCOMPARE(EntriesOf(tempDir.path()), QStringList());
}

// Sets up a server that would be fine for a start-up except for the one point under test. A
// QVERIFY that fails in here records the failure but returns only from this helper, not from the
// test that called it.
void TestMain::ServeRefusing(TestHttpServer &server, const QString &serve)
{
    QVERIFY(server.isListening());
    // These files are served in both cases, so a program that goes past the refusal finds
    // something to fetch and gives itself away.
    server.setBody(QStringLiteral("/Setup_install/OEM/lumivane/lumivane.ini"), "Tandem=Tandem\n");
    server.setBody(QStringLiteral("/Setup_install/Versions.ini"), "Tandem=1.0\n");
    // The list is well formed and has not expired; the path of its signature is left without a
    // body, so for "unsigned" the missing signature is the only reason to refuse.
    server.setBody(QStringLiteral("/Setup_install/SHA256SUMS"), "# valid-until: 2100-01-01T00:00:00Z\n");
    // The certificate is self-signed, so the program cannot trace it to an authority it knows. The
    // key is read as an elliptic curve key, and a replacement of another type would need QSsl::Ec
    // changed as well.
    if (serve == QLatin1String("tls")) {
        QFile crt(QStringLiteral(LMSETUP_TEST_KEY_DIR "/tls.crt"));
        QFile key(QStringLiteral(LMSETUP_TEST_KEY_DIR "/tls.key"));
        QVERIFY(crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        QVERIFY(server.enableTls(QSslCertificate(crt.readAll()), QSslKey(key.readAll(), QSsl::Ec)));
    }
}

QString TestMain::PlaceBuild(const QString &dir, bool signedBuild)
{
    // The name carries the brand, so both builds find their edition without a brand file.
    const QString program = dir + QStringLiteral("/Setup_lumivane");
    if (!QFile::copy(QString::fromUtf8(signedBuild ? LMSETUP_SIGNED_SETUP_PROGRAM : LMSETUP_SETUP_PROGRAM), program) ||
        !QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QString();
    return program;
}

void TestMain::refusedServerInTheWizard_data()
{
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<QString>("serve");
    QTest::addColumn<QString>("language"); // of the machine
    // Compared with a log line as bytes. The German texts are cut off after "nicht", before a
    // letter outside ASCII could follow.
    QTest::addColumn<QByteArray>("said");  // the start of the box's text
    QTest::newRow("certificate not trusted")
        << false << "tls"
        << "en_US" << QByteArray("The certificate of the download server 127.0.0.1 is not trusted");
    QTest::newRow("list without signature")
        << true << "unsigned"
        << "en_US" << QByteArray("The files of the download server could not be verified");
    // Its words in the user's language (as far as they are ASCII: the log is in the locale's code).
    QTest::newRow("certificate not trusted, German")
        << false << "tls"
        << "de_DE" << QByteArray("Das Zertifikat des Download-Servers 127.0.0.1 ist nicht");
    QTest::newRow("list without signature, German")
        << true << "unsigned"
        << "de_DE" << QByteArray("Die Dateien des Download-Servers konnten nicht");
}

// The wizard's user gets the refusal's own box, not the no-connection one.
void TestMain::refusedServerInTheWizard()
{
    QFETCH(bool, signedBuild);
    QFETCH(QString, serve);
    QFETCH(QString, language);
    QFETCH(QByteArray, said);
    TestHttpServer server;
    ServeRefusing(server, serve);
    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/setup-XXXXXX"));
    QTemporaryDir tempDir;
    QVERIFY(programDir.isValid() && tempDir.isValid());
    const QString program = PlaceBuild(programDir.path(), signedBuild);
    QVERIFY(!program.isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Off screen, a shown box is seen only in Qt's painting log.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true\nlm.app.debug=true"));
    // LC_ALL outranks LANG and the single LC_ variables, so the row's language holds on any
    // machine.
    env.insert(QStringLiteral("LC_ALL"), language);
    // LANGUAGE would be preferred over LC_ALL when the interface language is chosen.
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("TMPDIR"), tempDir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tempDir.path());
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), server.url(QStringLiteral("/Setup_install/")));
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), server.url(QStringLiteral("/Setup_install/")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tempDir.path());
    process.setReadChannel(QProcess::StandardError);
    // No argument at all starts the wizard.
    process.start(program, QStringList());
    QVERIFY(process.waitForStarted());
    // The test server answers from this thread's event loop while the program runs.
    QByteArray err;
    // waitForReadyRead, which qtOptionsAloneStayInteractive uses, would block this thread and
    // leave the program's requests without an answer. Waiting on a spy keeps the event loop
    // running.
    QSignalSpy readable(&process, &QProcess::readyReadStandardError);
    // A signal already counted is used up first; waiting for a new one could last the whole 60
    // seconds although output is ready.
    while (!err.contains("QMessageBox(") && (readable.count() > 0 || readable.wait(60000))) {
        // Cleared before reading, so output that arrives later is counted as new.
        readable.clear();
        err += process.readAllStandardError();
    }
    err += process.readAllStandardError();
    // The object name tells this box from the one for a missing connection, which must not appear
    // at all. Only the last 3000 bytes of the long painting log are printed on failure.
    QVERIFY2(err.contains("QMessageBox(") && err.contains("name=\"startupRefusedBox\""), err.right(3000).constData());
    QVERIFY2(!err.contains("noConnectionBox"), err.right(3000).constData());
    // The painting log names the box but not its words, so the text is checked through the line
    // the program logs itself.
    QVERIFY2(err.contains("start-up ended, the box says: " + said), err.right(3000).constData());
    // The box is still open and waits for its user; a refusal must not end the wizard before it
    // has been read.
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished());
}

void TestMain::versionSaysSignaturesAreChecked()
{
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    // Run from its build location, as neither an edition nor a server is needed for --version.
    const Run run = RunProgram(QStringLiteral(LMSETUP_SIGNED_SETUP_PROGRAM), {QStringLiteral("--version")},
                               tempDir.path(), UnusedServerUrl());
    QCOMPARE(run.status, 0);
    // The count comes from the keys built into this program, so a second test key in its build
    // setting would change the expected line.
    QCOMPARE(run.out, QByteArray("Setup " LMSETUP_PROJECT_VERSION "\n"
                                 "This build checks the download servers' signed file lists (1 key).\n"));
}

// Needs no window system of its own, as the boxes belong to the child process. It still provides
// the application object whose event loop the test server and the spies depend on.
QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
