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
const QString RunCommand = WindowsBuild + QStringLiteral("/lmsetup-run-command.exe");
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
    void importsOnlySystemDlls();
    void programFileAsWindowsReadsIt();
    void extractorOverRealCalls();
    void unattendedInstall();
    void secondRunOverIt();
    void failedUpdateKeepsEarlierTandem();
    void killedUpdatePutBackByTheNextRun();
    void uninstallThroughTheWizard();
    void recordedSystemAndUserFoldersAreRefused();
    void userFilesBesideTheInstallStay();
    void uninstallCommandRunsAsWindowsRunsIt();
    void missingApplicationGetsNoShortcut();
    void uninstallUnattended();
    void keysOnlyWhereGiven();
    void signedListsAsOnLinux_data();
    void signedListsAsOnLinux();

private:
    // Records this brand's install path as a run of the 32-bit view would have.
    void RecordInstallPath(const QString &windowsPath);
    // Every file and folder below a folder of the drive, with each file's size.
    QStringList Listing(const QString &folder) const;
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
    // The desktop every user sees, where the install's shortcuts go.
    QString DesktopDir() const { return Drive + QStringLiteral("/users/Public/Desktop"); }
    // The running user's own, where older versions made them.
    QString UserDesktopDir() const;
    void CheckInstalled(const Run &run, const QString &label);

    QTemporaryDir serverRoot;
    // The setup folder below the server's root the programs are pointed at.
    QString serverFolder = QStringLiteral("Setup_install/");
    QTemporaryDir home;
    std::unique_ptr<TestHttpServer> server;
    QString display;
    std::unique_ptr<QProcess> xvfb;
    // Wine's own DLLs that Windows lacks and Wine can do without, as WINEDLLOVERRIDES names them.
    QString wineOnlyDlls;
};

QProcessEnvironment TestWinSetupExe::WineEnvironment(bool withDisplay) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), Prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko dialogs, and no menu entries or desktop files made outside the prefix.
    // And Wine's own copies of DLLs that Windows lacks switched off: a program that imports one
    // does not start, as on Windows.
    QString overrides = QStringLiteral("mscoree=d;mshtml=d;winemenubuilder.exe=d");
    if (!wineOnlyDlls.isEmpty())
        overrides += QLatin1Char(';') + wineOnlyDlls + QStringLiteral("=d");
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), overrides);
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
    // Wine runs every program with the rights of the machine's owner.
    qInfo("not shown by Wine (it checks no access rights): a registry write refused to a standard user, "
          "which fails the install and puts the registry back; tested over the simulated layer "
          "(tst_wininstall, refusedRegistryWriteFailsTheInstall)");
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(0);
    QProcess overrides;
    overrides.start(QStringLiteral(WSE_WINE_OVERRIDES), {QStringLiteral(WSE_WINE_DLLS)});
    QVERIFY(overrides.waitForFinished(60000) && overrides.exitCode() == 0);
    const QStringList lines = QString::fromUtf8(overrides.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    wineOnlyDlls = lines.value(0);
    QVERIFY2(wineOnlyDlls.contains(QStringLiteral("msvcp140")), qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString &kept : lines.mid(1))
        qInfo().noquote() << "not shown by Wine, held by the import check alone:" << kept;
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
        uninstall + QStringLiteral("DisplayIcon|\"C:\\Lumivane\\setup_win_lumivane.exe\",0"),
        uninstall + QStringLiteral("DisplayName|Lumivane"),
        uninstall + QStringLiteral("DisplayVersion|v1.1.1"),
        uninstall + QStringLiteral("InstallDir|C:\\Lumivane"),
        uninstall + QStringLiteral("Publisher|Lumivane"),
        uninstall + QStringLiteral("UninstallDirectory|C:\\Lumivane"),
        uninstall + QStringLiteral("UninstallString|\"C:\\Lumivane\\setup_win_lumivane.exe\""),
        uninstall + QStringLiteral("QuietUninstallString|\"C:\\Lumivane\\setup_win_lumivane.exe\" --uninstall"),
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
    for (const QString &home : {InstallDir, QFileInfo(DesktopDir()).path(), QFileInfo(UserDesktopDir()).path()})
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

QString TestWinSetupExe::UserDesktopDir() const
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

    // Nothing of Qt's own on standard error (its font database once named the folder Qt was
    // built in there, 29 times); the run's own lines only.
    if (!run.console)
        QVERIFY2(!run.err.contains("QFontDatabase") && !run.err.contains("lmsetup-windows/") &&
                     !run.err.contains("\nqt.") && !run.err.startsWith("qt."),
                 report.constData());

    // The sample driver installer carries no signature: checked and not started.
    // A redirected standard error gets it too, although Wine hides its QT_ variables from the program.
    QVERIFY2(run.err.contains("Not started: \"C:/Lumivane/Drivers/usb dmx drivers.exe\" failed the signature check"),
             report.constData());
}

// A DLL that Windows lacks keeps the program from starting there, however well Wine runs it.
void TestWinSetupExe::importsOnlySystemDlls()
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral(WSE_CHECK_IMPORTS), {SetupExe, UninstallDriver, ExtractCheck, RunCommand});
    QVERIFY(check.waitForFinished(60000));
    const QByteArray out = check.readAll();
    qInfo().noquote() << QString::fromUtf8(out).trimmed();
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, out.constData());
}

// What a tool's output was, or empty when it failed.
QByteArray ToolOutput(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// The strings of a version resource: "name=value" for each of its StringFileInfo values.
QStringList VersionStrings(const QByteArray &resource)
{
    // Each value is a small block: its length, its data length, a type, the key and the text,
    // both UTF-16 with a terminating zero, aligned to four bytes.
    QStringList strings;
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(resource.constData()), resource.size() / 2);
    static const QStringList names = {"CompanyName",    "FileDescription",  "FileVersion", "InternalName",
                                      "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"};
    for (const QString &name : names) {
        const int at = text.indexOf(name + QChar(0));
        if (at < 0)
            continue;
        int from = at + name.size() + 1;
        while (from < text.size() && text.at(from) == QChar(0))
            ++from;
        strings << name + QLatin1Char('=') + text.mid(from, text.indexOf(QChar(0), from) - from);
    }
    return strings;
}

// The program file as Windows meets it: the manifest that asks for administrator rights, the
// icon, the version, no symbols.
void TestWinSetupExe::programFileAsWindowsReadsIt()
{
    const QByteArray list = ToolOutput(QStringLiteral(WSE_WRESTOOL), {QStringLiteral("-l"), SetupExe});
    QVERIFY2(list.contains("--type=24 --name=1 "), list.constData());
    QVERIFY2(list.contains("[type=group_icon"), list.constData());
    QVERIFY2(list.contains("[type=version"), list.constData());

    const QByteArray manifest =
        ToolOutput(QStringLiteral(WSE_WRESTOOL), {QStringLiteral("-x"), QStringLiteral("--raw"), QStringLiteral("-t"),
                                                  QStringLiteral("24"), SetupExe});
    for (const char *part : {"<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", ">true</longPathAware>",
                             ">PerMonitor</dpiAwareness>", ">true/pm</dpiAware>"})
        QVERIFY2(manifest.contains(part), manifest.constData());

    QTemporaryDir out;
    const Run version =
        Wine({SetupExe, QStringLiteral("--version")}, false, out.filePath(QStringLiteral("stdout.txt")));
    // Its first line names the version; the next one says what the build checks.
    const QString shown =
        QString::fromUtf8(version.out).section(QLatin1Char('\n'), 0, 0).trimmed().section(QLatin1Char(' '), 1);
    QVERIFY2(version.status == 0 && !shown.isEmpty(), Report(version).constData());
    const QStringList strings = VersionStrings(
        ToolOutput(QStringLiteral(WSE_WRESTOOL), {QStringLiteral("-x"), QStringLiteral("--raw"), QStringLiteral("-t"),
                                                  QStringLiteral("16"), SetupExe}));
    QCOMPARE(strings,
             (QStringList{"CompanyName=Lumivane", "FileDescription=Lumivane Setup", "FileVersion=" + shown,
                          "InternalName=Setup",
                          QStringLiteral("LegalCopyright=Copyright \u00a9 2009-%1 Lumivane. All rights reserved.")
                              .arg(QDate::currentDate().year()),
                          "OriginalFilename=Setup.exe", "ProductName=Lumivane Setup", "ProductVersion=" + shown}));

    const QByteArray symbols = ToolOutput(QStringLiteral(WSE_OBJDUMP), {QStringLiteral("-t"), SetupExe});
    QVERIFY2(symbols.contains("no symbols"), symbols.left(2000).constData());
    const QByteArray sections = ToolOutput(QStringLiteral(WSE_OBJDUMP), {QStringLiteral("-h"), SetupExe});
    QVERIFY2(!sections.isEmpty() && !sections.contains(".debug"), sections.constData());
    qInfo("not shown by Wine (every program runs with full rights there): the UAC prompt that "
          "requireAdministrator asks Windows for");
    qInfo("not shown by Wine: a kill timed inside an extraction; its leftovers are planted instead "
          "(missingApplicationGetsNoShortcut)");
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
    // Shortcuts an older version made on the user's own desktop go too.
    for (const App &app : Apps) {
        QFile older(UserDesktopDir() + QLatin1Char('/') + app.shortcut);
        QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older") == 5);
    }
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
        QVERIFY2(!QFileInfo::exists(DesktopDir() + QLatin1Char('/') + app.shortcut) &&
                     !QFileInfo::exists(UserDesktopDir() + QLatin1Char('/') + app.shortcut),
                 qPrintable(app.shortcut));
}

void TestWinSetupExe::RecordInstallPath(const QString &windowsPath)
{
    const Run run = Wine({QStringLiteral("reg"), QStringLiteral("add"),
                          QStringLiteral("HKLM\\Software\\Classes\\Lumivane"), QStringLiteral("/ve"),
                          QStringLiteral("/d"), windowsPath, QStringLiteral("/f"), QStringLiteral("/reg:32")});
    QVERIFY2(run.status == 0, Report(run).constData());
}

QStringList TestWinSetupExe::Listing(const QString &folder) const
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        lines << it.filePath().mid(folder.size()) + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    lines.sort();
    return lines;
}

// Folders an older version took as install folders when the registry named them: an update
// there deleted most of System32, or the user's own files in Documents. Now the run refuses
// them before anything changes.
void TestWinSetupExe::recordedSystemAndUserFoldersAreRefused()
{
    const QString documents = QFileInfo(UserDesktopDir()).path() + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(documents + QStringLiteral("/Qt")));
    for (const char *file : {"notes.txt", "show.ini", "own.dll", "Qt/mine.dll", "Versions.ini", "lumivane.cfg"}) {
        QFile own(documents + QLatin1Char('/') + QLatin1String(file));
        QVERIFY(own.open(QIODevice::WriteOnly) && own.write("mine") == 4);
    }
    const QString user = QFileInfo(QFileInfo(UserDesktopDir()).path()).fileName();
    struct Case
    {
        QString recorded;
        QString folder;
        QString error;
    };
    const QList<Case> cases = {
        {QStringLiteral("C:\\windows\\system32"), Drive + QStringLiteral("/windows/system32"),
         QStringLiteral("ERROR: the installation directory cannot be a folder in the Windows folder: "
                        "C:\\windows\\system32")},
        {QStringLiteral("C:\\users\\%1\\Documents").arg(user), documents,
         QStringLiteral("ERROR: the installation directory cannot be a user's Documents, Desktop, Downloads, "
                        "Pictures, Music, Videos or AppData folder itself: C:\\users\\%1\\Documents")
             .arg(user)},
    };
    for (const Case &c : cases) {
        RecordInstallPath(c.recorded);
        const QStringList before = Listing(c.folder);
        QVERIFY(!before.isEmpty());
        QTemporaryDir out;
        const Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem")}, false,
                             out.filePath(QStringLiteral("stdout.txt")));
        QVERIFY2(run.status == 1, Report(run).constData());
        QVERIFY2(run.err.contains(c.error.toUtf8()), Report(run).constData());
        QCOMPARE(Listing(c.folder), before);
        // Nor does the uninstall of such a record take anything.
        const Run uninstall = Wine({QStringLiteral("C:\\Lm Downloads\\wizard-uninstall.exe")});
        QVERIFY2(uninstall.status == 0, Report(uninstall).constData());
        QCOMPARE(Listing(c.folder), before);
    }
}

// A folder in Documents is accepted; the user's own files beside the install survive its
// update and its uninstall, which take only what the install record lists.
void TestWinSetupExe::userFilesBesideTheInstallStay()
{
    const QString user = QFileInfo(QFileInfo(UserDesktopDir()).path()).fileName();
    const QString folder = QFileInfo(UserDesktopDir()).path() + QStringLiteral("/Documents/Lumivane");
    RecordInstallPath(QStringLiteral("C:\\users\\%1\\Documents\\Lumivane").arg(user));
    QTemporaryDir out;
    const QStringList arguments = {QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem")};
    Run run = Wine(arguments, false, out.filePath(QStringLiteral("stdout.txt")));
    QVERIFY2(run.status == 0, Report(run).constData());
    QVERIFY(QFileInfo(folder + QStringLiteral("/Tandem.exe")).isFile());
    QVERIFY(QFileInfo(folder + QStringLiteral("/InstallRecord.lst")).isFile());

    const QStringList own = {"notes.txt", "show.ini", "own.dll", "Qt/mine.dll", "Drivers/mine.sys"};
    for (const QString &file : own) {
        QFile mine(folder + QLatin1Char('/') + file);
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
    }
    run = Wine(arguments, false, out.filePath(QStringLiteral("stdout.txt")));
    QVERIFY2(run.status == 0, Report(run).constData());
    for (const QString &file : own)
        QVERIFY2(ReadAll(folder + QLatin1Char('/') + file) == "mine", qPrintable(file));

    run = Wine({QStringLiteral("C:\\Lm Downloads\\wizard-uninstall.exe")});
    QVERIFY2(run.status == 0, Report(run).constData());
    for (const QString &file : own)
        QVERIFY2(ReadAll(folder + QLatin1Char('/') + file) == "mine", qPrintable(file));
    for (const char *gone : {"Tandem.exe", "Qt/Qt5Core.dll", "msvcp140.dll", "Versions.ini", "setup_win_lumivane.exe"})
        QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(gone)), gone);
}

// Windows runs the uninstall entry's command without an application name, splitting the line
// itself: unquoted, a path with a space starts a program planted at its first word.
void TestWinSetupExe::uninstallCommandRunsAsWindowsRunsIt()
{
    RecordInstallPath(QStringLiteral("C:\\B\u00fchne Test"));
    QTemporaryDir out;
    const Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem")}, false,
                         out.filePath(QStringLiteral("stdout.txt")));
    QVERIFY2(run.status == 0, Report(run).constData());
    // The log on the redirected standard error names the folder in UTF-8, as the report does.
    QVERIFY2(
        run.err.contains(QStringLiteral("Not started: \"C:/B\u00fchne Test/Drivers/usb dmx drivers.exe\"").toUtf8()),
        Report(run).constData());
    const QString program = QStringLiteral("C:\\B\u00fchne Test\\setup_win_lumivane.exe");
    QVERIFY(QFileInfo(Drive + QStringLiteral("/B\u00fchne Test/setup_win_lumivane.exe")).isFile());
    // Any program will do as the planted one.
    QVERIFY(QFile::copy(RunCommand, Drive + QStringLiteral("/B\u00fchne.exe")));
    QVERIFY(QFile::copy(RunCommand, Downloads + QStringLiteral("/run-command.exe")));

    const QString prefix =
        QStringLiteral("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivane|");
    QString uninstall, icon;
    for (const QString &line : Registry({UninstallKey})) {
        if (line.startsWith(prefix + QStringLiteral("UninstallString|")))
            uninstall = line.section(QLatin1Char('|'), 2);
        if (line.startsWith(prefix + QStringLiteral("DisplayIcon|")))
            icon = line.section(QLatin1Char('|'), 2);
    }
    QCOMPARE(uninstall, QLatin1Char('"') + program + QLatin1Char('"'));
    QCOMPARE(icon, QLatin1Char('"') + program + QStringLiteral("\",0"));

    // The stand-in uninstaller of the sample server is no program: it does not start, and
    // nothing else does in its place.
    const Run quoted = Wine({QStringLiteral("C:\\Lm Downloads\\run-command.exe"), uninstall});
    QVERIFY2(quoted.out.startsWith("not started") && !quoted.out.contains("started, exit code"),
             Report(quoted).constData());
    // The same path unquoted starts the planted program.
    const Run unquoted = Wine({QStringLiteral("C:\\Lm Downloads\\run-command.exe"), program});
    QVERIFY2(unquoted.out.contains("started, exit code"), Report(unquoted).constData());
}

// An application whose package did not arrive is not there: no shortcut points at it.
void TestWinSetupExe::missingApplicationGetsNoShortcut()
{
    RecordInstallPath(QStringLiteral("C:\\Lumivane"));
    // And what a run killed while extracting left (Wine does not always delete its unfinished
    // files with it; the kill itself cannot be timed here): the next run removes it through the
    // real calls, where the run's mark shows it gone.
    QVERIFY(QDir().mkpath(InstallDir + QStringLiteral("/.lmsetup-extract-4242")));
    for (const char *file :
         {"/.lmsetup-extract-4242/.lmsetup-run", "/.lmsetup-4242-7", "/Qt/.lmsetup-4242-12", "/.lmsetup-4243-1"}) {
        QFile left(InstallDir + QLatin1String(file));
        QVERIFY(QDir().mkpath(QFileInfo(left).path()) && left.open(QIODevice::WriteOnly));
    }
    server->setStatus(QStringLiteral("/Setup_install/Win/AeroLink.zip"), 404);
    QTemporaryDir out;
    const Run run =
        Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem"), QStringLiteral("Aerolink")},
             false, out.filePath(QStringLiteral("stdout.txt")));
    server->clearRules();
    QVERIFY2(run.status == 2, Report(run).constData());
    QVERIFY2(run.out.contains("AeroLink.zip"), Report(run).constData());
    QVERIFY2(QFileInfo(DesktopDir() + QStringLiteral("/Tandem.lnk")).isFile(), Report(run).constData());
    QVERIFY2(!QFileInfo::exists(DesktopDir() + QStringLiteral("/AeroLink.lnk")), Report(run).constData());
    for (const char *gone : {"/.lmsetup-extract-4242", "/.lmsetup-4242-7", "/Qt/.lmsetup-4242-12"})
        QVERIFY2(!QFileInfo::exists(InstallDir + QLatin1String(gone)), gone);
    QVERIFY(QFileInfo(InstallDir + QStringLiteral("/.lmsetup-4243-1")).isFile());
}

// The removal deployment tools run (the entry's QuietUninstallString): no window and no server,
// the status and one line telling how it went.
void TestWinSetupExe::uninstallUnattended()
{
    QTemporaryDir out;
    Run run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("Tandem")}, false,
                   out.filePath(QStringLiteral("stdout.txt")));
    QVERIFY2(run.status == 0, Report(run).constData());
    QVERIFY(QFileInfo::exists(InstallDir + QStringLiteral("/Tandem.exe")));
    // No server to ask: the removal needs none.
    server->setStatus(QStringLiteral("/Setup_install/OEM/lumivane/lumivane.ini"), 503);
    run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("--uninstall")}, false,
               out.filePath(QStringLiteral("uninstall.txt")));
    QVERIFY2(run.status == 0 && run.out.trimmed() == Tr(737).toUtf8(), Report(run).constData());
    for (const char *gone : {"Tandem.exe", "Versions.ini", "setup_win_lumivane.exe"})
        QVERIFY2(!QFileInfo::exists(InstallDir + QLatin1Char('/') + QLatin1String(gone)), gone);
    QVERIFY(!QFileInfo::exists(DesktopDir() + QStringLiteral("/Tandem.lnk")));
    QCOMPARE(KeysFolded(Registry({UninstallKey})), QStringList());
    // Once more: nothing of the edition is left to remove.
    run = Wine({QStringLiteral("C:\\Lm Downloads\\Setup.exe"), QStringLiteral("--uninstall")}, false,
               out.filePath(QStringLiteral("again.txt")));
    QVERIFY2(run.status == 1 && run.err.contains("ERROR: no installation of Lumivane found"), Report(run).constData());
    server->clearRules();
}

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

// The sample server draws its images, which needs a GUI application.
QTEST_MAIN(TestWinSetupExe)
#include "tst_winsetupexe.moc"
