#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"
#include "installer/windows/WinFiles.h"
#include "installer/windows/WinSetupManager.h"
#include "support/TestEnvironment.h"
#include "support/TestPaths.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The shortcut script the installer writes, run under Wine by the real script host with the
// installer's command line; the shortcut is then read back through the shell's own interface.
// Wine sees this machine's files below drive Z:, so the installer is given Z: paths.
namespace {

const QString Wrapper = QStringLiteral(LMSETUP_BINARY_DIR "/win32check/wine-shortcut");

QString Z(const QString &localPath)
{
    return QStringLiteral("Z:") + localPath;
}

} // namespace

class TestWinShortcut : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shortcutUnderWine_data();
    void shortcutUnderWine();
};

void TestWinShortcut::initTestCase()
{
    if (!QFileInfo(Wrapper).isExecutable())
        QSKIP("needs Wine and the cross-built check program of the Windows layer (scripts/setup-deps)");
}

void TestWinShortcut::shortcutUnderWine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("icon");
    QTest::newRow("quote in the name") << "Tandem \"Pro\" 2"
                                       << "Tandem _Pro_ 2.lnk" << 11;
    QTest::newRow("apostrophe, ampersand, percent") << "Ardent's Show & Co 100%"
                                                    << "Ardent's Show & Co 100%.lnk" << 0;
    QTest::newRow("forbidden characters") << "a<b>c:d*e?f|g/h\\i"
                                          << "a_b_c_d_e_f_g_h_i.lnk" << 1;
}

void TestWinShortcut::shortcutUnderWine()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(int, icon);
    // Folders with spaces everywhere: the program, the desktop and the temporary directory.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lm shortcut XXXXXX"));
    QVERIFY(dir.isValid());
    const QString target = dir.path() + QStringLiteral("/Program Files/Lumi vane/Tandem.exe");
    QVERIFY(TestEnvironment::WriteFile(target, "MZ"));
    const QString desktop = dir.path() + QStringLiteral("/Desk top");
    QVERIFY(QDir().mkpath(desktop));

    Win32Sim::Reset();
    CWinSetupManager installer;
    installer.tempDir = dir.path() + QStringLiteral("/Ann Lee/Temp/LmSetupTemp");
    QVERIFY(QDir().mkpath(installer.tempDir));
    installer.CreateShortcut(Z(target), Z(desktop), name, icon);

    // The command line the installer started, with the script it wrote.
    const QString script = installer.tempDir + QStringLiteral("/CreateShortcut.vbs");
    QCOMPARE(Win32Sim::Journal().size(), size_t(1));
    QCOMPARE(QString::fromStdString(Win32Sim::Journal()[0].commandLine),
             QStringLiteral("cscript /nologo \"") + script + QStringLiteral("\" 100 200"));
    QVERIFY(QFileInfo::exists(script));

    // The wrapper runs the same command line (CreateProcessW, waited for) with the script's Z: path.
    const QString lnk = desktop + QLatin1Char('/') + fileName;
    QProcess wine;
    wine.start(Wrapper, {script, lnk});
    QVERIFY2(wine.waitForFinished(300000), qPrintable(wine.errorString()));
    const QString output = QString::fromUtf8(wine.readAllStandardOutput()).remove(QLatin1Char('\r'));
    const QString report = output + QString::fromUtf8(wine.readAllStandardError());
    const QStringList lines = output.split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("started=1 error=0 exit=0")), qPrintable(report));
    QVERIFY2(wine.exitCode() == 0, qPrintable(report));
    QVERIFY(QFileInfo::exists(lnk));
    QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList{fileName});
    QString windowsTarget = Z(target);
    windowsTarget.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QVERIFY2(lines.contains(QStringLiteral("target=") + windowsTarget), qPrintable(report));
    QVERIFY2(lines.contains(QStringLiteral("index=%1").arg(icon)), qPrintable(report));
    Win32Sim::Reset();
}

QTEST_GUILESS_MAIN(TestWinShortcut)
#include "tst_winshortcut.moc"
