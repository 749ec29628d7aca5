// The real Setup.exe, cross-built by scripts/build-windows, run by Wine in a fresh prefix of its
// own against the sample server on loopback: an unattended install of three applications, a
// second run over it, and the uninstall through the wizard's choice, driven over the real
// Windows layer by a Windows program of the same build. What the install leaves is read back
// from Wine's own drive and registry.
#include "brand/Brand.h"
#include "i18n/Language.h"
#include "installer/core/SetupManager.h"

#include "SampleServer.h"
#include "ServerSigning.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include "net/ChecksumManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

const QString WindowsBuild = QStringLiteral(WSE_WINDOWS_BIN);
const QString SetupExe = WindowsBuild + QStringLiteral("/Setup.exe");
const QString UninstallDriver = WindowsBuild + QStringLiteral("/lmsetup-wizard-uninstall.exe");
const QString ExtractCheck = WindowsBuild + QStringLiteral("/lmsetup-extract-check.exe");
const QString Prefix = QStringLiteral(WSE_PREFIX);
const QString Drive = Prefix + QStringLiteral("/drive_c");
const QString InstallDir = Drive + QStringLiteral("/Lumivane");
// Where the user started the installer from: a folder with a space, beside the brand file.
const QString Downloads = Drive + QStringLiteral("/Lm Downloads");

const QString ClassesKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes");
const QString UninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivane");
const QString GpuKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences");

struct App
{
    QString key;
    QString exe;
    QString ext;
    QString progId;
    QString description;
    QString shortcut;
};

const QList<App> Apps = {
    {QStringLiteral("Tandem"), QStringLiteral("Tandem.exe"), QStringLiteral(".lm2"), QStringLiteral("tandem.lm2"),
     QStringLiteral("Tandem files"), QStringLiteral("Tandem.lnk")},
    {QStringLiteral("Ardent"), QStringLiteral("Ardent.exe"), QStringLiteral(".lm3"), QStringLiteral("ardent.lm3"),
     QStringLiteral("Ardent files"), QStringLiteral("Ardent.lnk")},
    {QStringLiteral("Mosaiq"), QStringLiteral("MOSAIQ.exe"), QStringLiteral(".lm4"), QStringLiteral("mosaiq.lm4"),
     QStringLiteral("Mosaiq files"), QStringLiteral("Mosaiq.lnk")},
};

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    // Both outputs arrived through the console of the parent, on one terminal.
    bool console = false;
};

// What a terminal shows of Wine's console output: its cursor movements taken out, a step to the
// right read as the spaces it stands for.
QByteArray TerminalText(QByteArray bytes)
{
    static const QRegularExpression right(QStringLiteral("\x1b\\[(\\d*)C"));
    static const QRegularExpression control(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    QString text = QString::fromUtf8(bytes);
    QRegularExpressionMatch m;
    while ((m = right.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(), QString(qMax(1, m.captured(1).toInt()), QLatin1Char(' ')));
    return text.remove(control).remove(QLatin1Char('\r')).toUtf8();
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Report(const Run &run)
{
    return "exit status " + QByteArray::number(run.status) + "\nstderr:\n" + run.err.right(4000) + "\nstdout:\n" +
           run.out.right(2000);
}

// The keys and values below a key as "key|name|value" lines ("" for the default value), key
// paths below the hive, read from what `regedit /E` exports.
QStringList ParseRegExport(const QByteArray &bytes)
{
    QString text = bytes.startsWith("\xff\xfe") ? QTextCodec::codecForName("UTF-16LE")->toUnicode(bytes.mid(2))
                                                : QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\\\r\n  "), QString()).remove(QLatin1Char('\r'));
    QStringList lines;
    QString key;
    static const QRegularExpression value(QStringLiteral("^(@|\"((?:[^\"\\\\]|\\\\.)*)\")=(.*)$"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            key = line.mid(1, line.size() - 2).section(QLatin1Char('\\'), 1);
            continue;
        }
        const QRegularExpressionMatch m = value.match(line);
        if (!m.hasMatch())
            continue;
        QString name = m.captured(1) == QLatin1String("@") ? QString() : m.captured(2);
        QString data = m.captured(3);
        if (data.startsWith(QLatin1Char('"')) && data.endsWith(QLatin1Char('"')))
            data = data.mid(1, data.size() - 2);
        for (QString *s : {&name, &data})
            s->replace(QStringLiteral("\\\""), QStringLiteral("\""))
                .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        lines << key + QLatin1Char('|') + name + QLatin1Char('|') + data;
    }
    return lines;
}

// Registry key names compare without case, as Windows compares them; regedit writes a key as it
// was first created ("Software" in a fresh prefix, where the installer writes "SOFTWARE").
QStringList KeysFolded(const QStringList &lines)
{
    QStringList folded;
    for (const QString &line : lines)
        folded << line.section(QLatin1Char('|'), 0, 0)
                          .toLower()
                          .replace(QStringLiteral("software\\classes\\wow6432node\\"),
                                   QStringLiteral("software\\classes\\")) +
                      QLatin1Char('|') + line.section(QLatin1Char('|'), 1);
    folded.sort();
    return folded;
}

} // namespace

class TestWinSetupExe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void extractorOverRealCalls();
    void unattendedInstall();
    void secondRunOverIt();
    void failedUpdateKeepsEarlierTandem();
    void killedUpdatePutBackByTheNextRun();
    void uninstallThroughTheWizard();
    void keysOnlyWhereGiven();
    void signedListsAsOnLinux_data();
    void signedListsAsOnLinux();

private:
    QProcessEnvironment WineEnvironment(bool withDisplay) const;
    Run Wine(const QStringList &arguments, bool withDisplay = false, const QString &outFile = QString());
    // The program started by cmd on a terminal, so that it finds its parent's console.
    Run WineOnConsole(const QString &program, const QStringList &arguments, bool withDisplay);
    // Starts the process and waits for its end; false, with the reason in run.err, when it did not end.
    bool RunToEnd(QProcess &process, const QString &program, const QStringList &arguments, bool withDisplay, Run &run);
    void WaitForWineServer();
    // Exported registry values below the given keys; a key that does not exist adds nothing.
    QStringList Registry(const QStringList &keys);
    QStringList ExpectedRegistry() const;
    // The registry keys an install of the three applications writes.
    QStringList InstallKeys() const;
    // Tandem's program marked as the earlier one; its shortcut and registry values as they are.
    void MarkEarlierTandem(QByteArray *shortcut, QStringList *registry);
    // The earlier install as an update must leave it when its Tandem does not arrive: Tandem's
    // program as marked, its shortcut and the registry as they were, its version recorded, and
    // no rollback folder left.
    void CheckEarlierTandem(const QByteArray &shortcut, const QStringList &registry);
    QStringList RollbackFolders() const;
    QString DesktopDir() const;
    void CheckInstalled(const Run &run, const QString &label);

    QTemporaryDir serverRoot;
    // The setup folder below the server's root the programs are pointed at.
    QString serverFolder = QStringLiteral("Setup_install/");
    QTemporaryDir home;
    std::unique_ptr<TestHttpServer> server;
    QString display;
    std::unique_ptr<QProcess> xvfb;
};

QProcessEnvironment TestWinSetupExe::WineEnvironment(bool withDisplay) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), Prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko dialogs, and no menu entries or desktop files made outside the prefix.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree=d;mshtml=d;winemenubuilder.exe=d"));
    // Wine links the prefix's desktop and documents to the user's own folders under HOME.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (withDisplay && !display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    else
        env.remove(QStringLiteral("DISPLAY"));
    const QString url = server ? server->baseUrl() + serverFolder : QString();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), url);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), url);
    return env;
}

bool TestWinSetupExe::RunToEnd(QProcess &process, const QString &program, const QStringList &arguments,
                               bool withDisplay, Run &run)
{
    process.setProcessEnvironment(WineEnvironment(withDisplay));
    // The prefix's drive exists only once wineboot made it.
    process.setWorkingDirectory(QFileInfo::exists(Downloads) ? Downloads : Prefix);
    // The event loop runs meanwhile, so the test server in this thread answers.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted() || (finished.isEmpty() && !finished.wait(600000))) {
        process.kill();
        process.waitForFinished();
        run.err = "did not end: " + process.errorString().toUtf8();
        return false;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return true;
}

Run TestWinSetupExe::Wine(const QStringList &arguments, bool withDisplay, const QString &outFile)
{
    QProcess process;
    if (!outFile.isEmpty())
        process.setStandardOutputFile(outFile);
    Run run;
    if (!RunToEnd(process, QStringLiteral(WSE_WINE), arguments, withDisplay, run))
        return run;
    // Windows programs end their lines with CR LF.
    run.out = (outFile.isEmpty() ? process.readAllStandardOutput() : ReadAll(outFile)).replace('\r', QByteArray());
    run.err = process.readAllStandardError().replace('\r', QByteArray());
    return run;
}

Run TestWinSetupExe::WineOnConsole(const QString &program, const QStringList &arguments, bool withDisplay)
{
    // script(1) gives Wine a terminal; cmd makes its console there and Setup.exe attaches to it.
    // Only a word with a space quoted: cmd drops the outer quotes of a line with more than two.
    auto quoted = [](const QString &word) {
        return word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word;
    };
    QString command = QStringLiteral("%1 cmd /c %2").arg(QStringLiteral(WSE_WINE), quoted(program));
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + quoted(argument);
    QProcess process;
    Run run;
    run.console = true;
    if (!RunToEnd(process, QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")},
                  withDisplay, run))
        return run;
    // The console breaks long lines at the terminal's width: the lines are read joined.
    run.out = TerminalText(process.readAllStandardOutput()).replace('\n', QByteArray());
    run.err = run.out;
    return run;
}

void TestWinSetupExe::WaitForWineServer()
{
    QProcess wait;
    wait.setProcessEnvironment(WineEnvironment(false));
    wait.start(QStringLiteral(WSE_WINESERVER), {QStringLiteral("-w")});
    wait.waitForFinished(120000);
}

void TestWinSetupExe::initTestCase()
{
    if (QByteArrayLiteral(WSE_UNAVAILABLE).size())
        QSKIP("the Wine check of Setup.exe needs tools this machine lacks: " WSE_UNAVAILABLE);
    if (!QFileInfo(SetupExe).isFile()) {
        if (WSE_REQUIRED)
            QFAIL(qPrintable(QStringLiteral("no %1: scripts/build-windows did not make it").arg(SetupExe)));
        QSKIP("no Windows build of Setup.exe (scripts/build-windows makes one)");
    }
    QVERIFY(serverRoot.isValid() && home.isValid());
    qRegisterMetaType<QProcess::ExitStatus>();
    qInfo("skipped (a known Wine difference): HKLM\\Software\\Classes shared by the 32- and 64-bit views; "
          "read from both of Wine's places instead");
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(0);
    QString error;
    QVERIFY2(WriteSampleServer(serverRoot.path(), SampleServerOptions(), &error), qPrintable(error));
    server.reset(new TestHttpServer);
    QVERIFY(server->isListening());
    server->setRoot(serverRoot.path());

    // A fresh prefix every time: a second run must find only what the first one left.
    QVERIFY(QDir(Prefix).removeRecursively());
    QVERIFY(QDir().mkpath(Prefix));
    const Run boot = Wine({QStringLiteral("wineboot"), QStringLiteral("-i")});
    WaitForWineServer();
    QVERIFY2(QFileInfo(Prefix + QStringLiteral("/system.reg")).isFile(), Report(boot).constData());

    QVERIFY(QDir().mkpath(Downloads));
    QVERIFY(QFile::copy(SetupExe, Downloads + QStringLiteral("/Setup.exe")));
    QFile cfg(Downloads + QStringLiteral("/lumivane.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // The lumivane edition's pass phrase, as the maker ships it beside Setup.exe.
    QVERIFY(cfg.write(QByteArray(BrandTable[1].passPhrase).toHex() + "\r\n") > 0);
    cfg.close();

    // A display for the second run, drawn by Qt's windows platform plugin inside Wine.
    for (int n = 90; n < 140 && display.isEmpty(); ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        xvfb.reset(new QProcess);
        xvfb->start(QStringLiteral(WSE_XVFB),
                    {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb->waitForStarted())
            break;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                                     xvfb->state() != QProcess::Running,
                                 20000);
        if (xvfb->state() == QProcess::Running)
            display = QStringLiteral(":%1").arg(n);
    }
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");
}

void TestWinSetupExe::cleanupTestCase()
{
    if (QFileInfo::exists(Prefix + QStringLiteral("/system.reg")))
        WaitForWineServer();
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished();
    }
}

QStringList TestWinSetupExe::Registry(const QStringList &keys)
{
    QStringList values;
    QTemporaryDir dir;
    QStringList views = keys;
    // Known Wine difference: Wine gives a 32-bit view of HKLM\Software\Classes a folder of its
    // own (Wow6432Node below it), where Windows shares that key between both views. The keys are
    // read from both places and compared as one.
    for (const QString &key : keys) {
        if (key.startsWith(ClassesKey + QLatin1Char('\\')))
            views << ClassesKey + QStringLiteral("\\Wow6432Node") + key.mid(ClassesKey.size());
    }
    for (const QString &key : views) {
        const QString file = dir.filePath(QStringLiteral("export.reg"));
        QFile::remove(file);
        // regedit wants a Windows path; Z: is the Linux root in every prefix.
        Wine({QStringLiteral("regedit"), QStringLiteral("/E"), QStringLiteral("Z:") + QDir::toNativeSeparators(file),
              key});
        values += ParseRegExport(ReadAll(file));
    }
    return values;
}

QStringList TestWinSetupExe::ExpectedRegistry() const
{
    const QString uninstall =
        QStringLiteral("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivane|");
    QStringList lines = {
        QStringLiteral("Software\\Classes\\Lumivane||C:/Lumivane"),
        uninstall + QStringLiteral("DisplayIcon|C:\\Lumivane\\setup_win_lumivane.exe,0"),
        uninstall + QStringLiteral("DisplayName|Lumivane"),
        uninstall + QStringLiteral("DisplayVersion|v1.1.1"),
        uninstall + QStringLiteral("InstallDir|C:\\Lumivane"),
        uninstall + QStringLiteral("Publisher|Lumivane"),
        uninstall + QStringLiteral("UninstallDirectory|C:\\Lumivane"),
        uninstall + QStringLiteral("UninstallString|C:\\Lumivane\\setup_win_lumivane.exe"),
        QStringLiteral("Software\\Microsoft\\DirectX\\UserGpuPreferences|C:\\Lumivane\\MOSAIQ.exe|GpuPreference=2;"),
    };
    for (const App &app : Apps) {
        const QString path = QStringLiteral("C:\\Lumivane\\") + app.exe;
        lines
            << QStringLiteral("Software\\Classes\\%1\\OpenWithProgids|%2|").arg(app.ext, app.progId)
            << QStringLiteral("Software\\Classes\\Applications\\%1\\SupportedTypes|%2|").arg(app.exe, app.ext)
            << QStringLiteral("Software\\Classes\\%1||%2").arg(app.progId, app.description)
            << QStringLiteral("Software\\Classes\\%1\\DefaultIcon||%2,11").arg(app.progId, path)
            << QStringLiteral("Software\\Classes\\%1\\shell\\open\\command||\"%2\" \"%3\"").arg(app.progId, path, "%1");
    }
    return lines;
}

QStringList TestWinSetupExe::InstallKeys() const
{
    QStringList keys = {ClassesKey + QStringLiteral("\\Lumivane"), UninstallKey, GpuKey};
    for (const App &app : Apps)
        keys << ClassesKey + QLatin1Char('\\') + app.ext << ClassesKey + QLatin1Char('\\') + app.progId
             << ClassesKey + QStringLiteral("\\Applications\\") + app.exe;
    return keys;
}

QStringList TestWinSetupExe::RollbackFolders() const
{
    QStringList found;
    for (const QString &home : {InstallDir, QFileInfo(DesktopDir()).path()})
        found += QDir(home).entryList({QStringLiteral(".lmsetup-rollback-*")}, QDir::Dirs | QDir::Hidden);
    return found;
}

void TestWinSetupExe::CheckEarlierTandem(const QByteArray &shortcut, const QStringList &registry)
{
    QCOMPARE(ReadAll(InstallDir + QStringLiteral("/Tandem.exe")), QByteArray("earlier Tandem"));
    QCOMPARE(ReadAll(DesktopDir() + QStringLiteral("/Tandem.lnk")), shortcut);
    QCOMPARE(KeysFolded(Registry(InstallKeys())), registry);
    const QByteArray versions = ReadAll(InstallDir + QStringLiteral("/Versions.ini")).replace('\r', QByteArray());
    QVERIFY2(versions.startsWith("Tandem=" + SampleVersions().value(QStringLiteral("Tandem")).toUtf8() + '\n'),
             versions.constData());
    QCOMPARE(RollbackFolders(), QStringList());
}

QString TestWinSetupExe::DesktopDir() const
{
    // The prefix's user is the Linux user running the test.
    for (const QFileInfo &user :
         QDir(Drive + QStringLiteral("/users")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (user.fileName() != QLatin1String("Public"))
            return user.filePath() + QStringLiteral("/Desktop");
    }
    return QString();
}

void TestWinSetupExe::CheckInstalled(const Run &run, const QString &label)
{
    const QByteArray report = Report(run);
    QVERIFY2(run.status == 0, report.constData());
    // The report on standard output, as a deployment script reads it, or among the log lines
    // on the console a user started it from.
    if (run.console) // the log lines on standard error come between its first part and the rest
        QVERIFY2(run.out.contains("Installation...") &&
                     run.out.contains((Tr(737) + QStringLiteral(" ( C:/Lumivane ).")).toUtf8()),
                 report.constData());
    else
        QCOMPARE(QString::fromUtf8(run.out).trimmed(),
                 QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( C:/Lumivane )."));

    for (const char *file :
         {"Tandem.exe", "Ardent.exe", "MOSAIQ.exe", "RigKit.exe", "setup_win_lumivane.exe", "Versions.ini",
          "Firmwares.ini", "lumivane.cfg", "Qt/Qt5Core.dll", "msvcp140.dll", "Drivers/usb dmx drivers.exe"})
        QVERIFY2(QFileInfo(InstallDir + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
    // The program installed under its brand name is the one the server publishes in Setup.zip.
    QCOMPARE(ReadAll(InstallDir + QStringLiteral("/setup_win_lumivane.exe")),
             QByteArray("MZ stand-in for Setup 1.0 on the sample download server.\r\n"));
    QVERIFY(QDir(InstallDir).entryList({QStringLiteral("*.zip")}).isEmpty());
    // No unfinished file of the extractor is left anywhere in the tree.
    QDirIterator it(InstallDir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!it.fileName().startsWith(QLatin1String(".lmsetup-")), qPrintable(path));
    }
    // An archive's bytes arrive whole: the sample program's content as the server packed it.
    const QByteArray versions = ReadAll(InstallDir + QStringLiteral("/Versions.ini")).replace('\r', QByteArray());
    for (const App &app : Apps) {
        const QByteArray line = app.key.toUtf8() + '=' + SampleVersions().value(app.key).toUtf8() + '\n';
        QVERIFY2(versions.contains(line), versions.constData());
    }

    // The registry of the install, read back from Wine's own.
    const QStringList registry = KeysFolded(Registry(InstallKeys()));
    if (registry != KeysFolded(ExpectedRegistry()))
        qInfo().noquote() << "registry read back:\n" + registry.join(QLatin1Char('\n'));
    QCOMPARE(registry, KeysFolded(ExpectedRegistry()));

    // Shortcuts made by the script host (Wine's cscript) from the installer's script.
    const QString desktop = DesktopDir();
    for (const App &app : Apps) {
        const QByteArray lnk = ReadAll(desktop + QLatin1Char('/') + app.shortcut);
        QVERIFY2(lnk.startsWith(QByteArray("\x4c\x00\x00\x00", 4)),
                 qPrintable(label + QStringLiteral(": ") + app.shortcut));
        QVERIFY2(lnk.contains("Lumivane"), qPrintable(app.shortcut));
    }

    // The sample driver installer carries no signature: checked and not started.
    // A redirected standard error gets it too, although Wine hides its QT_ variables from the program.
    QVERIFY2(run.err.contains("Not started: \"C:/Lumivane/Drivers/usb dmx drivers.exe\" failed the signature check"),
             report.constData());
}

// The extractor's Windows layer on its own: each check prints a line; Wine's known differences
// are printed as skipped.
void TestWinSetupExe::extractorOverRealCalls()
{
    if (!QFileInfo(ExtractCheck).isFile())
        QFAIL(qPrintable(QStringLiteral("no %1: scripts/build-windows builds it").arg(ExtractCheck)));
    const Run run = Wine({ExtractCheck, QStringLiteral("C:\\Extract Check")});
    qInfo().noquote() << QString::fromUtf8(run.out);
    QVERIFY2(run.status == 0, Report(run).constData());
    QVERIFY2(!run.out.contains("FAIL"), run.out.constData());
}

void TestWinSetupExe::unattendedInstall()
{
    QTemporaryDir out;
    const Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem"),
                          QStringLiteral("Ardent"), QStringLiteral("Mosaiq")},
                         false, out.filePath(QStringLiteral("stdout.txt")));
    CheckInstalled(run, QStringLiteral("first run"));
}

void TestWinSetupExe::secondRunOverIt()
{
    if (!QFileInfo::exists(InstallDir + QStringLiteral("/Versions.ini")))
        QSKIP("the first install did not take place");
    // Every file is replaced; a changed one is restored and a read-only one replaced too.
    QFile changed(InstallDir + QStringLiteral("/Tandem.exe"));
    const QByteArray original = ReadAll(changed.fileName());
    QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate) && changed.write("changed") == 7);
    changed.close();
    // Wine shows a file without write permission as read-only.
    const QString readOnly = InstallDir + QStringLiteral("/Ardent.exe");
    const QByteArray ardent = ReadAll(readOnly);
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // This time with a display, so the windows platform plugin, not offscreen, carries the run,
    // and from a console, which the report reaches without a redirection.
    const Run run = WineOnConsole(QStringLiteral("C:\\Lm Downloads\\Setup.exe"),
                                  {QStringLiteral("Tandem"), QStringLiteral("Ardent"), QStringLiteral("Mosaiq")}, true);
    CheckInstalled(run, QStringLiteral("second run"));
    QCOMPARE(ReadAll(changed.fileName()), original);
    QCOMPARE(ReadAll(readOnly), ardent);
}

void TestWinSetupExe::MarkEarlierTandem(QByteArray *shortcut, QStringList *registry)
{
    QFile tandem(InstallDir + QStringLiteral("/Tandem.exe"));
    QVERIFY(tandem.open(QIODevice::WriteOnly | QIODevice::Truncate) && tandem.write("earlier Tandem") == 14);
    tandem.close();
    *shortcut = ReadAll(DesktopDir() + QStringLiteral("/Tandem.lnk"));
    QVERIFY(!shortcut->isEmpty());
    *registry = KeysFolded(Registry(InstallKeys()));
    QVERIFY(!registry->isEmpty());
}

// An update whose Tandem the server lost keeps the earlier Tandem and says so.
void TestWinSetupExe::failedUpdateKeepsEarlierTandem()
{
    if (!QFileInfo::exists(InstallDir + QStringLiteral("/Versions.ini")))
        QSKIP("the first install did not take place");
    QByteArray shortcut;
    QStringList registry;
    MarkEarlierTandem(&shortcut, &registry);
    if (QTest::currentTestFailed())
        return;

    // On the main server and its mirror alike.
    server->setStatus(QStringLiteral("/Setup_install/Win/Tandem.zip"), 404);
    QTemporaryDir out;
    const Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem"),
                          QStringLiteral("Ardent"), QStringLiteral("Mosaiq")},
                         false, out.filePath(QStringLiteral("stdout.txt")));
    server->clearRules();
    QVERIFY2(run.status == 2, Report(run).constData());
    QCOMPARE(QString::fromUtf8(run.out).trimmed(),
             QStringLiteral("Installation...") + Tr(737) +
                 QStringLiteral(" ( C:/Lumivane ).\n\nWARNING - Missing files :\n\nTandem.zip\n\n"
                                "Earlier version kept: Tandem"));
    CheckEarlierTandem(shortcut, registry);
    // The others arrived.
    QCOMPARE(ReadAll(InstallDir + QStringLiteral("/Ardent.exe")).left(22), QByteArray("MZ stand-in for Ardent"));
}

// An update killed while Tandem downloads leaves the earlier install aside; the next run puts
// it back before anything else (here an update of Ardent alone, which leaves Tandem as the
// killed run found it).
void TestWinSetupExe::killedUpdatePutBackByTheNextRun()
{
    if (!QFileInfo::exists(InstallDir + QStringLiteral("/Versions.ini")))
        QSKIP("the first install did not take place");
    QByteArray shortcut;
    QStringList registry;
    MarkEarlierTandem(&shortcut, &registry);
    if (QTest::currentTestFailed())
        return;

    // Lengths are answered; the download stops after its first bytes.
    const QString path = QStringLiteral("/Setup_install/Win/Tandem.zip");
    server->setStall(path, 10);
    server->resetCounts();
    QProcess killed;
    killed.setProcessEnvironment(WineEnvironment(false));
    killed.setWorkingDirectory(Downloads);
    killed.setStandardOutputFile(QProcess::nullDevice());
    killed.start(QStringLiteral(WSE_WINE), {QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem"),
                                            QStringLiteral("Ardent"), QStringLiteral("Mosaiq")});
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server->lastMethod(path) == "GET" || killed.state() == QProcess::NotRunning, 600000);
    QVERIFY2(killed.state() == QProcess::Running, killed.readAllStandardError().right(4000).constData());

    // Meanwhile a second run finds the install lock taken and ends before it changes anything.
    const QStringList asideBefore = RollbackFolders();
    QTemporaryDir busyOut;
    const Run busy = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Ardent")}, false,
                          busyOut.filePath(QStringLiteral("stdout.txt")));
    QVERIFY2(busy.status == 1, Report(busy).constData());
    QVERIFY2(busy.err.contains("ERROR: Another installation is running on this computer. Wait until it has ended, "
                               "then start this one again."),
             Report(busy).constData());
    QVERIFY(killed.state() == QProcess::Running);
    QCOMPARE(RollbackFolders(), asideBefore);
    QVERIFY(!QFileInfo::exists(InstallDir + QStringLiteral("/Tandem.exe")));
    QVERIFY(!QFileInfo::exists(InstallDir + QStringLiteral("/Versions.ini")));

    // wine runs the Windows program in its own process: SIGKILL ends it as a kill -9 would.
    killed.kill();
    QVERIFY(killed.waitForFinished());
    server->closeConnections();
    server->clearRules();
    QVERIFY(!QFileInfo::exists(InstallDir + QStringLiteral("/Tandem.exe")));
    QVERIFY(!RollbackFolders().isEmpty());

    QTemporaryDir out;
    const Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Ardent")}, false,
                         out.filePath(QStringLiteral("stdout.txt")));
    QVERIFY2(run.status == 0, Report(run).constData());
    QCOMPARE(QString::fromUtf8(run.out).trimmed(),
             QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( C:/Lumivane )."));
    CheckEarlierTandem(shortcut, registry);
}

void TestWinSetupExe::uninstallThroughTheWizard()
{
    if (!QFileInfo::exists(InstallDir + QStringLiteral("/Versions.ini")))
        QSKIP("the first install did not take place");
    if (!QFileInfo(UninstallDriver).isFile())
        QFAIL(qPrintable(QStringLiteral("no %1: scripts/build-windows builds it").arg(UninstallDriver)));
    QVERIFY(QFile::copy(UninstallDriver, Downloads + QStringLiteral("/wizard-uninstall.exe")));
    Run run = Wine({QStringLiteral("C:\\Lm Downloads\\wizard-uninstall.exe")});
    const QByteArray report = Report(run);
    QVERIFY2(run.status == 0, report.constData());
    QVERIFY2(run.out.contains("previous install: C:/Lumivane"), report.constData());
    qInfo().noquote() << QString::fromUtf8(run.out + run.err);

    // Only the install path stays in the registry, as on Windows; the user's GPU choice too.
    QStringList keys = {ClassesKey + QStringLiteral("\\Lumivane"), UninstallKey};
    for (const App &app : Apps)
        keys << ClassesKey + QLatin1Char('\\') + app.ext << ClassesKey + QLatin1Char('\\') + app.progId
             << ClassesKey + QStringLiteral("\\Applications\\") + app.exe;
    QCOMPARE(KeysFolded(Registry(keys)), KeysFolded({QStringLiteral("Software\\Classes\\Lumivane||C:/Lumivane")}));

    for (const char *gone : {"Tandem.exe", "Ardent.exe", "MOSAIQ.exe", "Qt", "Drivers", "Versions.ini", "Firmwares.ini",
                             "lumivane.cfg", "setup_win_lumivane.exe", "msvcp140.dll"})
        QVERIFY2(!QFileInfo::exists(InstallDir + QLatin1Char('/') + QLatin1String(gone)), gone);
    QVERIFY(QFileInfo(InstallDir).isDir());
    for (const App &app : Apps)
        QVERIFY2(!QFileInfo::exists(DesktopDir() + QLatin1Char('/') + app.shortcut), qPrintable(app.shortcut));
}

// The sample server draws its images, which needs a GUI application.
// The program scripts/build-windows makes carries no key unless given one; the Wine check's
// copy carries the test key alone.
void TestWinSetupExe::keysOnlyWhereGiven()
{
    const QString signedExe = QStringLiteral(WSE_SIGNED_WINDOWS_BIN "/Setup.exe");
    if (!QFileInfo(signedExe).isFile())
        QSKIP("no Windows build with the test key");
    QTemporaryDir out;
    const Run plain = Wine({SetupExe, QStringLiteral("--version")}, false, out.filePath(QStringLiteral("plain.txt")));
    QVERIFY2(plain.status == 0, Report(plain).constData());
    QVERIFY2(plain.out.endsWith("This build checks no signatures of the download servers' file lists.\n"),
             plain.out.constData());
    const Run withKey = Wine({signedExe, QStringLiteral("--version")}, false, out.filePath(QStringLiteral("key.txt")));
    QVERIFY2(withKey.status == 0, Report(withKey).constData());
    QVERIFY2(withKey.out.endsWith("This build checks the download servers' signed file lists (1 key).\n"),
             withKey.out.constData());
}

// The same signed server as the Linux tests meet, with the same faults, against the program's
// copy built with the test key (scripts/test builds it in a folder of its own): CNG must agree
// with libcrypto on every case.
void TestWinSetupExe::signedListsAsOnLinux_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // on standard error, or after the missing package's name

    const QString refused = Tr(971).arg(QStringLiteral("%1"));
    // In this order: the first install, start-ups that change nothing of it, an update.
    QTest::newRow("a package changed, the list kept")
        << "package" << 2 << QStringLiteral("Tandem.zip (%1)").arg(Tr(977));
    QTest::newRow("a package changed, the list recomputed, not signed") << "unsigned" << 1 << refused.arg(Tr(973));
    QTest::newRow("a valid signature over another list") << "replayed" << 1 << refused.arg(Tr(973));
    QTest::newRow("truncated signature") << "truncated" << 1 << refused.arg(Tr(973));
    QTest::newRow("signed, but a line does not parse") << "malformed" << 1 << refused.arg(Tr(975));
    QTest::newRow("past its date") << "expired" << 1
                                   << refused.arg(Tr(974).arg(QStringLiteral("2001-01-01T00:00:00Z")));
    QTest::newRow("an older Versions.ini than the list names")
        << "older versions" << 1 << refused.arg(Tr(976).arg(QStringLiteral("Versions.ini")));
    QTest::newRow("as signed") << "none" << 0 << QString();
}

void TestWinSetupExe::signedListsAsOnLinux()
{
    QFETCH(QString, tamper);
    QFETCH(int, status);
    QFETCH(QString, said);
    const QString signedExe = QStringLiteral(WSE_SIGNED_WINDOWS_BIN "/Setup.exe");
    if (!QFileInfo(signedExe).isFile()) {
        if (WSE_REQUIRED)
            QFAIL(qPrintable(QStringLiteral("no %1: scripts/test builds it with the test key").arg(signedExe)));
        QSKIP("no Windows build with the test key");
    }
    const QString folder = serverRoot.path() + QStringLiteral("/Signed");
    const QString setup = folder + QStringLiteral("/Setup_install");
    const QString key = QStringLiteral(LMSETUP_TEST_KEY_DIR "/signing.pem");
    QString error;
    if (!QFileInfo::exists(setup + QStringLiteral("/SHA256SUMS.sig"))) {
        QVERIFY2(WriteSampleServer(folder, SampleServerOptions(), &error), qPrintable(error));
        QVERIFY2(CServerSigning::SignFolder(setup, key, 30, &error), qPrintable(error));
        QVERIFY(QFile::copy(signedExe, Downloads + QStringLiteral("/Setup-signed.exe")));
    }
    const QByteArray list = ReadAll(setup + QStringLiteral("/SHA256SUMS"));
    const auto serve = [&](const QString &path, const QByteArray &body) {
        server->setBody(QStringLiteral("/Signed/Setup_install/") + path, body);
    };
    const auto signatureOf = [&](const QByteArray &bytes) -> QByteArray {
        return CServerSigning::Sign(key, bytes, &error).toBase64() + '\n';
    };
    const QByteArray older = "Tandem=0.1\r\n";
    const QByteArray otherZip = ReadAll(setup + QStringLiteral("/Win/Ardent.zip"));
    if (tamper == QLatin1String("unsigned")) {
        serve(QStringLiteral("Win/Tandem.zip"), otherZip);
        QByteArray changed = list;
        const QByteArray sum = CChecksumManifest::FileSha256(setup + QStringLiteral("/Win/Tandem.zip"));
        serve(QStringLiteral("SHA256SUMS"),
              changed.replace(sum, QCryptographicHash::hash(otherZip, QCryptographicHash::Sha256).toHex()));
    } else if (tamper == QLatin1String("replayed")) {
        serve(QStringLiteral("SHA256SUMS.sig"), signatureOf(list + "\n"));
    } else if (tamper == QLatin1String("truncated")) {
        serve(QStringLiteral("SHA256SUMS.sig"), ReadAll(setup + QStringLiteral("/SHA256SUMS.sig")).left(40));
    } else if (tamper == QLatin1String("malformed") || tamper == QLatin1String("expired")) {
        QByteArray changed = list;
        if (tamper == QLatin1String("malformed"))
            changed.append("SHA256 (Versions.ini) = 00\n");
        else
            changed = "# valid-until: 2001-01-01T00:00:00Z\n" + changed.mid(changed.indexOf('\n') + 1);
        serve(QStringLiteral("SHA256SUMS"), changed);
        serve(QStringLiteral("SHA256SUMS.sig"), signatureOf(changed));
    } else if (tamper == QLatin1String("older versions")) {
        serve(QStringLiteral("Versions.ini"), older);
    } else if (tamper == QLatin1String("package")) {
        serve(QStringLiteral("Win/Tandem.zip"), otherZip);
        QVERIFY(QDir(InstallDir).removeRecursively());
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray versionsBefore = ReadAll(InstallDir + QStringLiteral("/Versions.ini"));

    serverFolder = QStringLiteral("Signed/Setup_install/");
    QTemporaryDir out;
    const Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup-signed.exe"), QStringLiteral("Tandem")}, false,
                         out.filePath(QStringLiteral("stdout.txt")));
    serverFolder = QStringLiteral("Setup_install/");
    server->clearRules();
    const QByteArray report = Report(run);
    QVERIFY2(run.status == status, report.constData());
    if (status == 1) {
        QVERIFY2(run.err.contains("ERROR: " + said.toUtf8() + '\n'), report.constData());
        QVERIFY2(ReadAll(InstallDir + QStringLiteral("/Versions.ini")) == versionsBefore, report.constData());
    } else if (status == 2) {
        QVERIFY2(run.out.contains("Missing files :\n\n" + said.toUtf8()), run.out.constData());
        QVERIFY2(!QFileInfo::exists(InstallDir + QStringLiteral("/Tandem.exe")), report.constData());
    } else {
        QVERIFY2(QFileInfo(InstallDir + QStringLiteral("/Tandem.exe")).isFile(), report.constData());
    }
}

QTEST_MAIN(TestWinSetupExe)
#include "tst_winsetupexe.moc"
