#include "installer/unix/InstallLock.h"

#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The machine's install lock: one holder at a time, free again when its holder is gone, never
// a way to make the run touch another file, and nothing another user could hold or replace.
class tst_InstallLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void oneHolderAtATime();
    void killedHolderLeavesNoLock();
    void fileIsPrivateWhateverTheUmask();
    void refusesWhatIsNotItsFile_data();
    void refusesWhatIsNotItsFile();

private:
    QTemporaryDir dir;
    QString path;
};

void tst_InstallLock::init()
{
    QVERIFY(dir.isValid());
    path = dir.path() + QStringLiteral("/install.lock");
    QFile::remove(path);
}

void tst_InstallLock::oneHolderAtATime()
{
    CInstallLock first(path);
    CInstallLock second(path);
    QVERIFY(first.TryLock());
    QVERIFY(first.TryLock()); // taking it again changes nothing
    QVERIFY(!second.TryLock());
    QVERIFY(second.Busy());
    QVERIFY(!second.Locked());
    first.Unlock();
    QVERIFY(second.TryLock());
    QVERIFY(!second.Busy());
    QVERIFY(!first.TryLock());
    QVERIFY(first.Busy());
    {
        CInstallLock third(path);
        QVERIFY(!third.TryLock());
    }
    second.Unlock();
    {
        // Ending the holder's life releases it as well.
        CInstallLock scoped(path);
        QVERIFY(scoped.TryLock());
    }
    QVERIFY(first.TryLock());
}

// A run killed while it holds the lock: the system drops the lock with the process.
void tst_InstallLock::killedHolderLeavesNoLock()
{
    QVERIFY(TestEnvironment::WriteFile(path, QByteArray()));
    // One process that holds the lock (no child keeps it alive after the kill).
    QProcess holder;
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9<\"$1\" && flock -x 9 && exec sleep 60"),
                  QStringLiteral("sh"), path});
    QVERIFY(holder.waitForStarted(10000));
    CInstallLock lock(path);
    QElapsedTimer clock;
    clock.start();
    while (!lock.Busy() && clock.elapsed() < 10000) {
        QVERIFY(!lock.TryLock() || (lock.Unlock(), true));
        holder.waitForFinished(50);
    }
    QVERIFY(lock.Busy());
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(lock.TryLock());
}

// No other user may open the file, so no one else can hold the lock.
void tst_InstallLock::fileIsPrivateWhateverTheUmask()
{
    QVERIFY(TestEnvironment::WriteFile(path, QByteArray()));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    const mode_t old = ::umask(0);
    CInstallLock lock(path);
    const bool taken = lock.TryLock();
    ::umask(old);
    QVERIFY(taken);
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0600);
}

void tst_InstallLock::refusesWhatIsNotItsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file of someone else") << "link";
    QTest::newRow("link to nothing yet") << "dangling";
    QTest::newRow("pipe") << "fifo";
    QTest::newRow("folder") << "dir";
    // Like /run/lock: anyone could have put the file there, or exchange it.
    QTest::newRow("in a folder anyone may write to") << "open folder";
    QTest::newRow("in a folder its group may write to") << "group folder";
    QTest::newRow("another user's file") << "foreign";
}

void tst_InstallLock::refusesWhatIsNotItsFile()
{
    QFETCH(QString, kind);
    const QString victim = dir.path() + QStringLiteral("/victim");
    QFile::remove(victim);
    const QByteArray p = QFile::encodeName(path);
    if (kind == QLatin1String("link")) {
        QVERIFY(TestEnvironment::WriteFile(victim, "keep"));
        QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(QFile::link(victim, path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(victim, path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(p.constData(), 0666), 0);
    } else if (kind.endsWith(QLatin1String("folder"))) {
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), kind.startsWith(QLatin1Char('o')) ? 01777 : 0770) ==
                0);
    } else if (kind == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("needs root to give a file to another user");
        QVERIFY(TestEnvironment::WriteFile(path, QByteArray()));
        QCOMPARE(::chown(p.constData(), 65534, 65534), 0);
    } else {
        QVERIFY(QDir().mkdir(path));
    }

    CInstallLock lock(path);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!lock.TryLock());
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!lock.Busy());
    QVERIFY(!lock.Locked());
    if (kind == QLatin1String("link")) {
        QCOMPARE(TestEnvironment::ReadFile(victim), QByteArray("keep"));
        QCOMPARE(int(QFileInfo(victim).permissions() & 0x0FFF), int(QFileDevice::ReadUser | QFileDevice::WriteUser));
    }
    QVERIFY(!QFileInfo::exists(victim) || kind == QLatin1String("link"));

    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    if (kind == QLatin1String("dir"))
        QDir().rmdir(path);
    else
        QFile::remove(path);
}

QTEST_GUILESS_MAIN(tst_InstallLock)
#include "tst_installlock.moc"
