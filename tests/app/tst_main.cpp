#include "brand/Brand.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// The program run the way a deployment script runs it: unattended, reading its output and status.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void unattendedWithoutInstall_data();
    void unattendedWithoutInstall();
    void qtOptionsAloneStayInteractive_data();
    void qtOptionsAloneStayInteractive();

private:
    struct Run
    {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };
    Run RunProgram(const QString &program, const QStringList &arguments, const QString &tempDir,
                   const QString &serverUrl);
    static QString UnusedServerUrl();
};

// A loopback address that nobody listens on.
QString TestMain::UnusedServerUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return QString();
    return QStringLiteral("http://127.0.0.1:%1/Setup_install/").arg(probe.serverPort());
}

TestMain::Run TestMain::RunProgram(const QString &program, const QStringList &arguments, const QString &tempDir,
                                   const QString &serverUrl)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display at all: the program has to find its own platform.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("TMPDIR"), tempDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tempDir);
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(tempDir);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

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
    const QString program = programDir.path() + QLatin1Char('/') + programName;
    QVERIFY(QFile::copy(QStringLiteral(LMSETUP_SETUP_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (brandFile) {
        QFile cfg(programDir.path() + QStringLiteral("/lumivane.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QByteArray(BrandTable[1].passPhrase).toHex() + "\r\n");
    }
    if (programName == QStringLiteral("Setup") && !brandFile)
        QVERIFY2(BrandRowForPath(program) < 0, qPrintable(program));

    const QString serverUrl = UnusedServerUrl();
    QVERIFY(!serverUrl.isEmpty());

    const Run run = RunProgram(program, {QStringLiteral("Tandem"), QStringLiteral("Vizor")}, tempDir.path(), serverUrl);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QVERIFY2(lines.size() == 1 && lines.first().startsWith("ERROR: ") && lines.first().contains(errorLine),
             run.err.constData());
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
    const QString program = programDir.path() + QLatin1Char('/') + programName;
    QVERIFY(QFile::copy(QStringLiteral(LMSETUP_SETUP_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString serverUrl = UnusedServerUrl();
    QVERIFY(!serverUrl.isEmpty());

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
    process.setReadChannel(QProcess::StandardError);
    process.start(program, {QStringLiteral("-reverse")});
    QVERIFY(process.waitForStarted());

    QByteArray err;
    while (!err.contains("QMessageBox(") && process.waitForReadyRead(60000))
        err += process.readAllStandardError();
    err += process.readAllStandardError();
    QVERIFY2(!err.contains("ERROR: "), err.constData());
    QVERIFY2(err.contains("QMessageBox("), err.constData());
    // The box waits for a user; the program is still running.
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished());
}

QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
