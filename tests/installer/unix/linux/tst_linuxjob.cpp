#include "brand/Brand.h"
#include "i18n/Language.h"

#include "SampleServer.h"
#include "support/Sandbox.h"
#include "support/TestEnvironment.h"
#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <sys/statvfs.h>

// The whole job of an unattended Linux install, run as root in the sandbox: the free space
// checked before anything changes (small tmpfs folders), an archive that would not fit when
// unpacked, and the progress line on a terminal.
namespace {

const QString Scratch = QStringLiteral("/tmp/lmsetup-job");
const QString Small = QStringLiteral("/opt/lmsmall");
const QString PathFile = QStringLiteral("/usr/local/Lumivane.log");

// What an install or its removal could touch, listed with sizes and modes.
// The run's temporary folders lie right in its TMPDIR (/tmp, or a folder in /opt); deeper
// ones are other tests' that run beside this one.
QByteArray Snapshot()
{
    return Sandbox::Run(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("{ find /usr/local /usr/share/applications /usr/share/doc /usr/bin /etc/udev "
                                        "/opt -printf '%p %m %s\\n'; find /tmp -maxdepth 1 -name 'LmSetupTemp*'; "
                                        "find /opt -maxdepth 2 -name 'LmSetupTemp*'; } 2>/dev/null | sort")})
        .out;
}

// True when nothing changed; otherwise says what did.
bool Unchanged(const QByteArray &before, const QByteArray &after)
{
    if (before == after)
        return true;
    const QList<QByteArray> b = before.split('\n');
    const QList<QByteArray> a = after.split('\n');
    const QSet<QByteArray> was(b.begin(), b.end());
    const QSet<QByteArray> is(a.begin(), a.end());
    qWarning() << "gone:" << (was - is) << "new:" << (is - was);
    return false;
}

bool Mount(const QString &folder, const QString &size)
{
    QDir().mkpath(folder);
    return Sandbox::Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=") + size, QStringLiteral("lmsmall"), folder})
               .exitCode == 0;
}

void Unmount(const QString &folder)
{
    Sandbox::Run(QStringLiteral("umount"), {folder});
}

} // namespace

class tst_LinuxJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void tooSmallFolderStopsBeforeAnythingChanges_data();
    void tooSmallFolderStopsBeforeAnythingChanges();
    void archiveTooLargeUnpackedFailsAlone_data();
    void archiveTooLargeUnpackedFailsAlone();
    void progressLineOnATerminalOnly();

private:
    Sandbox::Result RunProgram(const QStringList &keys, const QProcessEnvironment &extra = {});
    QString Report(const QString &dir) const
    {
        return QStringLiteral("Installation...") + Tr(737) + QStringLiteral(" ( ") + dir + QStringLiteral(" ).");
    }

    QString program;
    QString serverUrl;
    Sandbox::StaticServer server;
};

void tst_LinuxJob::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(0);
    if (!Sandbox::Missing().isEmpty())
        return;
    QVERIFY2(QFileInfo::exists(QStringLiteral(LMSETUP_SETUP_PROGRAM)), "build the program first");
    QDir(Scratch).removeRecursively();
    QVERIFY(QDir().mkpath(Scratch + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(Scratch + QStringLiteral("/cwd")));

    SampleServerOptions options;
    options.setupBinary = QStringLiteral(LMSETUP_SETUP_PROGRAM);
    QString error;
    QVERIFY2(WriteSampleServer(Scratch + QStringLiteral("/srv"), options, &error), qPrintable(error));
    QVERIFY(QDir().mkpath(Scratch + QStringLiteral("/run")));
    QFile::setPermissions(Scratch + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(server.Start(Scratch + QStringLiteral("/srv"), &error), qPrintable(error));
    serverUrl = server.Url() + QStringLiteral("Setup_install/");

    program = Scratch + QStringLiteral("/bin/Setup_lumivane");
    QVERIFY(QFile::copy(QStringLiteral(LMSETUP_SETUP_PROGRAM), program));
    QFile::setPermissions(program, QFileDevice::Permissions(0x7755));
}

void tst_LinuxJob::cleanup()
{
    if (!Sandbox::Missing().isEmpty())
        return;
    Unmount(Small);
    Unmount(QStringLiteral("/opt/lmtemp"));
    QFile::remove(PathFile);
}

Sandbox::Result tst_LinuxJob::RunProgram(const QStringList &keys, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // Else Qt itself says on standard error that it has none.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Scratch + QStringLiteral("/run"));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    return Sandbox::Run(program, keys, 240000, QByteArray(), Scratch + QStringLiteral("/cwd"), env);
}

void tst_LinuxJob::tooSmallFolderStopsBeforeAnythingChanges_data()
{
    QTest::addColumn<bool>("smallTemp");
    QTest::newRow("install folder") << false;
    QTest::newRow("temporary folder") << true;
}

// An earlier install lies in the folder; a run that cannot fit must neither remove it nor
// fetch anything.
void tst_LinuxJob::tooSmallFolderStopsBeforeAnythingChanges()
{
    LMSETUP_REQUIRE_SANDBOX();
    QFETCH(bool, smallTemp);
    QProcessEnvironment extra;
    QString dir;
    QString shortFolder;
    if (smallTemp) {
        QVERIFY(Mount(QStringLiteral("/opt/lmtemp"), QStringLiteral("1m")));
        extra.insert(QStringLiteral("TMPDIR"), QStringLiteral("/opt/lmtemp"));
        dir = QStringLiteral("/opt/lmbig/Lumivane");
        shortFolder = QStringLiteral("/opt/lmtemp/LmSetupTemp");
    } else {
        QVERIFY(Mount(Small, QStringLiteral("1m")));
        dir = Small + QStringLiteral("/Lumivane");
        shortFolder = dir;
    }
    QVERIFY(TestEnvironment::WriteFile(dir + QStringLiteral("/Tandem"), "#!/bin/sh\necho earlier\n"));
    QVERIFY(TestEnvironment::WriteFile(dir + QStringLiteral("/Versions.ini"), "Tandem=0.9"));
    QVERIFY(TestEnvironment::WriteFile(PathFile, "Path=" + dir.toUtf8()));
    // The application's package is sized from the small folder, not from how large this build's
    // programs are: twice its size, of bytes that do not compress, served for this run only.
    struct statvfs disk;
    QCOMPARE(::statvfs(QFile::encodeName(smallTemp ? QStringLiteral("/opt/lmtemp") : Small).constData(), &disk), 0);
    const qint64 size = qint64(disk.f_blocks) * qint64(disk.f_frsize);
    const QString served = Scratch + QStringLiteral("/srv/Setup_install/Lin/Tandem.zip");
    const QByteArray original = TestEnvironment::ReadFile(served);
    QByteArray noise(int(2 * size), Qt::Uninitialized);
    QRandomGenerator(25).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QString error;
    QVERIFY2(WriteSampleZip(served, {{QStringLiteral("Tandem"), noise}}, &error), qPrintable(error));
    QVERIFY(QFileInfo(served).size() > size);
    const QByteArray before = Snapshot();

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")}, extra);
    QVERIFY(TestEnvironment::WriteFile(served, original));
    QVERIFY2(!r.timedOut, r.err.constData());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("Installation...") + Tr(738));
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    QVERIFY2(lines.size() == 1 && lines[0].startsWith("ERROR: Not enough free disk space: ") &&
                 lines[0].contains(shortFolder.toUtf8()),
             r.err.constData());
    QVERIFY(Unchanged(before, Snapshot()));
    QCOMPARE(TestEnvironment::ReadFile(dir + QStringLiteral("/Tandem")), QByteArray("#!/bin/sh\necho earlier\n"));
}

void tst_LinuxJob::archiveTooLargeUnpackedFailsAlone_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("smallTemp");
    // Extracted into the install folder.
    QTest::newRow("manuals into the install folder")
        << QStringLiteral("Manuals.zip") << QStringLiteral("Manuals/huge.pdf") << false;
    // The Linux installer extracts Qt into its temporary folder.
    QTest::newRow("Qt into the temporary folder")
        << QStringLiteral("Lin/Qt.zip") << QStringLiteral("Qt/5.14.2/gcc_64/lib/huge.so") << true;
}

// The packed length passes the first check; the archive's directory says more than the
// folder it goes to can hold: that package fails like an extraction, before any
// of it is written, and the rest of the install goes on.
void tst_LinuxJob::archiveTooLargeUnpackedFailsAlone()
{
    LMSETUP_REQUIRE_SANDBOX();
    QFETCH(QString, package);
    QFETCH(QString, entry);
    QFETCH(bool, smallTemp);
    QProcessEnvironment extra;
    // The folder holds the rest of the install, whose largest part is the program's own copy
    // (a sanitized build's is several times a release build's), but not the huge entry.
    const qint64 mib = 1024 * 1024;
    const qint64 folderMiB = QFileInfo(QStringLiteral(LMSETUP_SETUP_PROGRAM)).size() / mib + 24;
    const qint64 hugeMiB = folderMiB + 24;
    const QString folderSize = QString::number(folderMiB) + QLatin1Char('m');
    QString dir = QStringLiteral("/usr/local/bin/Lumivane");
    if (smallTemp) {
        QVERIFY(Mount(QStringLiteral("/opt/lmtemp"), folderSize));
        extra.insert(QStringLiteral("TMPDIR"), QStringLiteral("/opt/lmtemp"));
    } else {
        QVERIFY(Mount(Small, folderSize));
        dir = Small + QStringLiteral("/Lumivane");
        QVERIFY(TestEnvironment::WriteFile(PathFile, "Path=" + dir.toUtf8()));
    }
    // Zeros, unpacked from a package of some kilobytes, served for this run only.
    const QString served = Scratch + QStringLiteral("/srv/Setup_install/") + package;
    const QByteArray original = TestEnvironment::ReadFile(served);
    QString error;
    QVERIFY2(WriteSampleZip(served, {{entry, QByteArray(hugeMiB * mib, '\0')}}, &error), qPrintable(error));
    QVERIFY(QFileInfo(served).size() < 1024 * 1024);
    // Published with its checksum, as the maker would.
    const QString sumsPath = Scratch + QStringLiteral("/srv/Setup_install/SHA256SUMS");
    const QByteArray sums = TestEnvironment::ReadFile(sumsPath);
    QByteArray newSums;
    for (const QByteArray &line : sums.split('\n')) {
        if (line.endsWith("  " + package.toUtf8()))
            newSums += QCryptographicHash::hash(TestEnvironment::ReadFile(served), QCryptographicHash::Sha256).toHex() +
                       "  " + package.toUtf8() + '\n';
        else if (!line.isEmpty())
            newSums += line + '\n';
    }
    QVERIFY(newSums != sums);
    QVERIFY(TestEnvironment::WriteFile(sumsPath, newSums));
    // The reason is in the debug output.
    extra.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lm.install.debug=true"));

    const Sandbox::Result r = RunProgram({QStringLiteral("Tandem")}, extra);
    QVERIFY(TestEnvironment::WriteFile(served, original));
    QVERIFY(TestEnvironment::WriteFile(sumsPath, sums));
    QVERIFY2(!r.timedOut, r.err.constData());
    QCOMPARE(r.exitCode, 2);
    const QString name = QFileInfo(package).fileName();
    QCOMPARE(QString::fromUtf8(r.out), Report(dir) + QStringLiteral("\n\nWARNING - Missing files :\n\n") + name);
    QVERIFY2(r.err.contains(name.toUtf8() + " not extracted: Not enough free disk space: " +
                            QByteArray::number(hugeMiB) + ".0 MB needed"),
             r.err.constData());
    QVERIFY(QFileInfo(dir + QStringLiteral("/Tandem")).isFile());
    QVERIFY(!QFileInfo::exists(dir + QLatin1Char('/') + entry));
    QVERIFY(!QFileInfo::exists(dir + QLatin1Char('/') + name));
}

// Under a terminal standard error gets one line rewritten in place; a file gets nothing.
// Standard output is the same in both.
void tst_LinuxJob::progressLineOnATerminalOnly()
{
    LMSETUP_REQUIRE_SANDBOX();
    const QString dir = QStringLiteral("/usr/local/bin/Lumivane");
    const QString out = Scratch + QStringLiteral("/out.txt");
    const QString err = Scratch + QStringLiteral("/err.txt");
    // script gives the program a pseudo-terminal; its standard output goes to a file.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LMSETUP_SERVER_URL"), serverUrl);
    env.insert(QStringLiteral("LMSETUP_MIRROR_URL"), serverUrl);
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Scratch + QStringLiteral("/run"));
    const QString command = QStringLiteral("'%1' Tandem Ardent > '%2'").arg(program, out);
    const Sandbox::Result tty =
        Sandbox::Run(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")}, 240000,
                     QByteArray(), Scratch + QStringLiteral("/cwd"), env);
    QVERIFY2(!tty.timedOut && tty.exitCode == 0, tty.out.constData());
    QCOMPARE(QString::fromUtf8(TestEnvironment::ReadFile(out)), Report(dir));
    // Every package had its turn on the line, which starts each time at the line's beginning.
    const QString screen = QString::fromUtf8(tty.out);
    const QRegularExpression turn(QStringLiteral("\r(\\d+)/(\\d+)  \\d+ %"));
    QSet<int> numbers;
    int count = 0;
    for (auto it = turn.globalMatch(screen); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        numbers.insert(m.captured(1).toInt());
        count = m.captured(2).toInt();
    }
    QVERIFY2(count > 5, qPrintable(screen));
    for (int n = 1; n <= count; ++n)
        QVERIFY2(numbers.contains(n), qPrintable(screen));
    // The line is blanked at the end; nothing else went to the terminal.
    QVERIFY2(QRegularExpression(QStringLiteral("\r +\r$")).match(screen).hasMatch(), qPrintable(screen));
    QVERIFY2(!screen.contains(QLatin1Char('\n')), qPrintable(screen));

    // The same run with standard error into a file.
    const Sandbox::Result file =
        Sandbox::Run(QStringLiteral("sh"), {QStringLiteral("-c"), command + QStringLiteral(" 2> '%1'").arg(err)},
                     240000, QByteArray(), Scratch + QStringLiteral("/cwd"), env);
    QCOMPARE(file.exitCode, 0);
    QCOMPARE(QString::fromUtf8(TestEnvironment::ReadFile(out)), Report(dir));
    QCOMPARE(TestEnvironment::ReadFile(err), QByteArray());
}

int main(int argc, char **argv)
{
    Sandbox::Enter(argc, argv);
    // The sample server's logos and icons are drawn.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tst_LinuxJob test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linuxjob.moc"
