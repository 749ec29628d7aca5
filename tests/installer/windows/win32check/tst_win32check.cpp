// Runs the Windows layer scenarios twice, over the simulation and over real Win32 under Wine,
// and holds the simulation to what the real calls do.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Out = QStringLiteral(WIN32CHECK_OUT);
const QString DriveFolder = QStringLiteral(WIN32CHECK_PREFIX) + QStringLiteral("/drive_c");
const QString CheckFolder = DriveFolder + QStringLiteral("/LmSetupCheck");

struct Run
{
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

Run Start(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted() || !process.waitForFinished(600000)) {
        run.error = process.errorString().toUtf8();
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Windows programs end their lines with CR LF.
    run.output = process.readAllStandardOutput().replace('\r', QByteArray());
    run.error = process.readAllStandardError().replace('\r', QByteArray());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

Run Native(const QStringList &arguments)
{
    return Start(QStringLiteral(WIN32CHECK_NATIVE), arguments);
}

// A program of this build's, or one of the system's (no '.').
Run UnderWine(const QString &exe, const QStringList &arguments)
{
    const QString program = exe.contains(QLatin1Char('.')) ? Out + QLatin1Char('/') + exe : exe;
    return Start(Out + QStringLiteral("/wine-run"), QStringList{program} + arguments);
}

QByteArray Report(const Run &run)
{
    // Errors first: a long message is cut.
    return "exit code " + QByteArray::number(run.exitCode) + "\n" + run.error + run.output;
}

bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

class TestWin32Check : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registryMatchesWindows();
    void registryTextBeyondAscii();
    void systemScenarios_data();
    void systemScenarios();
    void guiProgramKeepsRedirectedOutput();
    void shortcutOfTheInstallersScript();
};

// The prefix, and drive C: with the programs the scenarios start and check: the exit code
// helper in a folder with a space, an unsigned copy, a copy signed with a test certificate made
// here, and one with a byte changed after signing.
void TestWin32Check::initTestCase()
{
    if (QByteArrayLiteral(WIN32CHECK_UNAVAILABLE).size())
        QSKIP("the check against real Win32 needs tools this machine lacks: " WIN32CHECK_UNAVAILABLE);
    const Run prefix = Start(Out + QStringLiteral("/wine-run"), {});
    QVERIFY2(prefix.exitCode == 0, Report(prefix).constData());

    QDir(CheckFolder).removeRecursively();
    QVERIFY(QDir().mkpath(CheckFolder + QStringLiteral("/with space")));
    QVERIFY(QDir().mkpath(CheckFolder + QStringLiteral("/Desk top")));
    const QString helper = Out + QStringLiteral("/exitcode.exe");
    QVERIFY(QFile::copy(helper, CheckFolder + QStringLiteral("/with space/exit code.exe")));
    QVERIFY(QFile::copy(helper, CheckFolder + QStringLiteral("/unsigned.exe")));

    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    const QString key = keys.filePath(QStringLiteral("key.pem"));
    const QString certificate = keys.filePath(QStringLiteral("certificate.pem"));
    const Run made = Start(QStringLiteral(WIN32CHECK_OPENSSL),
                           {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                            QStringLiteral("-out"), certificate, QStringLiteral("-days"), QStringLiteral("2"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=LmSetupCheck test")});
    QVERIFY2(made.exitCode == 0, Report(made).constData());
    const QString signedExe = CheckFolder + QStringLiteral("/signed.exe");
    const Run signing = Start(QStringLiteral(WIN32CHECK_OSSLSIGNCODE),
                              {QStringLiteral("sign"), QStringLiteral("-certs"), certificate, QStringLiteral("-key"),
                               key, QStringLiteral("-in"), helper, QStringLiteral("-out"), signedExe});
    QVERIFY2(signing.exitCode == 0, Report(signing).constData());

    QFile signedFile(signedExe);
    QVERIFY(signedFile.open(QIODevice::ReadOnly));
    QByteArray changed = signedFile.readAll();
    QVERIFY(changed.size() > 4096);
    // A byte of the program's code, covered by the signature.
    changed[2000] = static_cast<char>(changed[2000] ^ 1);
    QVERIFY(WriteFile(CheckFolder + QStringLiteral("/signed changed.exe"), changed));
}

// Every registry step prints the same line over the simulation as over real Win32, apart from
// the known differences the program lists and the comparison shows as skipped.
void TestWin32Check::registryMatchesWindows()
{
    const Run simulated = Native({QStringLiteral("registry")});
    QVERIFY2(simulated.exitCode == 0, Report(simulated).constData());
    const Run real = UnderWine(QStringLiteral("win32check.exe"), {QStringLiteral("registry")});
    QVERIFY2(real.exitCode == 0, Report(real).constData());

    // Kept beside the build for a look after a failure.
    const QString simulatedPath = Out + QStringLiteral("/registry-simulation.txt");
    const QString realPath = Out + QStringLiteral("/registry-wine.txt");
    QVERIFY(WriteFile(simulatedPath, simulated.output));
    QVERIFY(WriteFile(realPath, real.output));
    const Run compared = Native({QStringLiteral("compare"), simulatedPath, realPath});
    qInfo().noquote() << QString::fromUtf8(compared.output);
    QVERIFY2(compared.exitCode == 0, Report(compared).constData());
}

namespace {

// What the system's own tool shows of a key, as a terminal shows it: reg writes a pipe in the
// OEM code page, which has no snowman, and a console in UTF-16, which Wine turns into UTF-8.
QStringList RegQuery(const QString &key, const QString &valueName = QString())
{
    QString command = QStringLiteral("'%1/wine-run' reg query '%2' /reg:32").arg(Out, key);
    command += valueName.isEmpty() ? QStringLiteral(" /s") : QStringLiteral(" /v '%1'").arg(valueName);
    const Run run = Start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    if (run.exitCode != 0)
        return {QStringLiteral("reg query failed: ") + QString::fromUtf8(Report(run))};
    // The console's cursor switches go; each line's spacing is reduced to single spaces.
    QString output = QString::fromUtf8(run.output);
    output.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]")));
    QStringList lines;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    }
    return lines;
}

} // namespace

// A folder name beyond ASCII, as the installer writes it, reads back unchanged through the wide
// API over the simulation and over real Win32, and the system's own reg shows the same letters.
void TestWin32Check::registryTextBeyondAscii()
{
    const Run simulated = Native({QStringLiteral("text")});
    QVERIFY2(simulated.exitCode == 0, Report(simulated).constData());
    const Run real = UnderWine(QStringLiteral("win32check.exe"), {QStringLiteral("text")});
    QVERIFY2(real.exitCode == 0, Report(real).constData());
    QCOMPARE(QString::fromUtf8(real.output).split(QLatin1Char('\n')),
             QString::fromUtf8(simulated.output).split(QLatin1Char('\n')));

    const QString path = QStringLiteral("C:\\Programme\\B\u00fchne \u2603\\Tandem.exe");
    const QStringList machine = RegQuery(QStringLiteral("HKLM\\SOFTWARE\\LmSetupCheckText"));
    const QStringList user = RegQuery(QStringLiteral("HKCU\\SOFTWARE\\LmSetupCheckText"), path);
    // Left for the look of reg query only: gone before anything is checked.
    for (const char *root : {"HKLM", "HKCU"})
        UnderWine(QStringLiteral("reg"),
                  {QStringLiteral("delete"), QLatin1String(root) + QStringLiteral("\\SOFTWARE\\LmSetupCheckText"),
                   QStringLiteral("/f"), QStringLiteral("/reg:32")});

    const QStringList expected = {
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\LmSetupCheckText"),
        QStringLiteral("(Default) REG_SZ ") + path,
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\LmSetupCheckText\\B\u00fchne \u2603"),
        QStringLiteral("InstallDir REG_SZ ") + path,
    };
    QCOMPARE(machine, expected);
    QCOMPARE(user, (QStringList{QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\LmSetupCheckText"),
                                path + QStringLiteral(" REG_SZ GpuPreference=2;")}));
}

void TestWin32Check::systemScenarios_data()
{
    QTest::addColumn<bool>("wine");
    QTest::newRow("simulation and its journal") << false;
    QTest::newRow("real Win32 under Wine") << true;
}

// Started programs, trust checks and shortcuts against the expectations in the program.
void TestWin32Check::systemScenarios()
{
    QFETCH(bool, wine);
    Run run = wine ? UnderWine(QStringLiteral("win32check.exe"), {QStringLiteral("system")})
                   : Native({QStringLiteral("system"), QStringLiteral("--drive"), DriveFolder});
    // Once in a fresh clone the first Wine run here ended with status 1 and no line at all, and
    // the next passed: tried once more, saying so, while a fault of the program fails both.
    if (wine && run.exitCode != 0 && run.output.trimmed().isEmpty()) {
        qWarning().noquote() << "Wine run ended without output:" << Report(run) << "- trying once more";
        run = UnderWine(QStringLiteral("win32check.exe"), {QStringLiteral("system")});
    }
    qInfo().noquote() << QString::fromUtf8(run.output);
    QVERIFY2(run.exitCode == 0, Report(run).constData());
}

// The installer is a GUI-subsystem program: output a parent redirected to a file or a pipe
// still arrives after it attaches to the parent's console.
void TestWin32Check::guiProgramKeepsRedirectedOutput()
{
    const Run run = UnderWine(QStringLiteral("win32check-gui.exe"), {QStringLiteral("attach")});
    QVERIFY2(run.exitCode == 0, Report(run).constData());
    QVERIFY2(run.output.contains("attached output"), Report(run).constData());
    QVERIFY2(run.error.contains("attached error"), Report(run).constData());
}

// The wrapper the installer's own tests use: a script shaped like the installer's, in a folder
// with a space, leaves a shortcut whose target and icon read back.
void TestWin32Check::shortcutOfTheInstallersScript()
{
    QTemporaryDir dir(Out + QStringLiteral("/shortcut XXXXXX"));
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Desk top")));
    const QString target = QStringLiteral("Z:") + dir.path() + QStringLiteral("/Program Files/Tandem.exe");
    const QString lnk = QStringLiteral("Z:") + dir.path() + QStringLiteral("/Desk top/Tandem's Show.lnk");
    const QString script = dir.filePath(QStringLiteral("CreateShortcut.vbs"));
    QVERIFY(WriteFile(script, "Set oWS = CreateObject(\"Wscript.Shell\")\n"
                              "sLinkFile = \"" +
                                  lnk.toUtf8() +
                                  "\"\n"
                                  "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                                  "oLink.TargetPath = \"" +
                                  target.toUtf8() + "\"\noLink.IconLocation = \"" + target.toUtf8() +
                                  ", 3\"\noLink.Save\n"));

    const Run run = Start(Out + QStringLiteral("/wine-shortcut"),
                          {script, dir.filePath(QStringLiteral("Desk top/Tandem's Show.lnk"))});
    QVERIFY2(run.exitCode == 0, Report(run).constData());
    const QStringList lines = QString::fromUtf8(run.output).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("started=1 error=0 exit=0")), Report(run).constData());
    QString expected = target;
    expected.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QVERIFY2(lines.contains(QStringLiteral("target=") + expected), Report(run).constData());
    QVERIFY2(lines.contains(QStringLiteral("index=3")), Report(run).constData());
}

QTEST_GUILESS_MAIN(TestWin32Check)
#include "tst_win32check.moc"
