#include "installer/core/extract/RunMark.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// How a run tells its own folders from those of a run that is gone: the mark names its run's
// process (an older one is held by a lock, of this program or the shell's flock), and tells
// the run gone once that process has ended.
class tst_RunMark : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void heldWhileItsRunLives();
    void killedHolderLeavesAGoneFolder();
    void onlyAPlainMarkCounts_data();
    void onlyAPlainMarkCounts();
    void recordTellsTheRunWhateverOthersLock_data();
    void recordTellsTheRunWhateverOthersLock();

private:
    QString Folder() const { return dir->path() + QStringLiteral("/run"); }
    QString Mark() const { return Folder() + QLatin1Char('/') + CRunMark::FileName(); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_RunMark::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkdir(Folder()));
}

void tst_RunMark::heldWhileItsRunLives()
{
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Unmarked);
    {
        CRunMark mark;
        QVERIFY(mark.Hold(Folder()));
        QVERIFY(mark.Held());
        QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Live);
        // Nobody else takes a folder whose run holds it, not even the same process again.
        CRunMark second;
        QVERIFY(!second.Hold(Folder()));
        QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Live);
    }
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Gone);
    // A gone run's mark can be taken over.
    CRunMark next;
    QVERIFY(next.Hold(Folder()));
    next.Release();
    QVERIFY(!next.Held());
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Gone);
}

void tst_RunMark::killedHolderLeavesAGoneFolder()
{
    // A step with other rights holds the mark with the shell's flock; a kill -9 leaves no lock.
    QVERIFY(TestEnvironment::WriteFile(Mark(), QByteArray()));
    // -o: the lock stays with flock itself, the process killed below.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), Mark(), QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("echo held; exec sleep 60")});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAll().trimmed(), QByteArray("held"));
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Live);
    CRunMark mark;
    QVERIFY(!mark.Hold(Folder()));
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Gone);
    QVERIFY(mark.Hold(Folder()));
}

void tst_RunMark::onlyAPlainMarkCounts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("mark is a link to a plain file") << QStringLiteral("link");
    QTest::newRow("mark is a folder") << QStringLiteral("folder");
    QTest::newRow("mark is a pipe") << QStringLiteral("fifo");
    QTest::newRow("the folder is a link to a marked folder") << QStringLiteral("folder-link");
    QTest::newRow("no folder") << QStringLiteral("none");
}

void tst_RunMark::onlyAPlainMarkCounts()
{
    QFETCH(QString, kind);
    const QString elsewhere = dir->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(TestEnvironment::WriteFile(elsewhere + QLatin1Char('/') + CRunMark::FileName(), "keep"));
    QString folder = Folder();
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere + QLatin1Char('/') + CRunMark::FileName(), Mark()));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(Mark()));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {Mark()}), 0);
    } else if (kind == QLatin1String("folder-link")) {
        folder = dir->path() + QStringLiteral("/linked");
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        folder = dir->path() + QStringLiteral("/missing");
    }
    // Asked about, such a folder is nobody's run; it is neither held nor written through.
    QCOMPARE(CRunMark::Of(folder), CRunMark::Owner::Unmarked);
    CRunMark mark;
    QVERIFY(!mark.Hold(folder));
    QCOMPARE(TestEnvironment::ReadFile(elsewhere + QLatin1Char('/') + CRunMark::FileName()), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(dir->path() + QStringLiteral("/missing")));
}

void tst_RunMark::recordTellsTheRunWhateverOthersLock_data()
{
    QTest::addColumn<QString>("run"); // whose record the mark holds
    QTest::addColumn<bool>("alive");
    QTest::newRow("this run, made for it by another step") << "this" << true;
    QTest::newRow("a run that has ended") << "ended" << false;
    QTest::newRow("an ended run whose process number came back") << "reused" << false;
}

// The mark names its run's process and its start: another process that opens it and holds a
// lock on it (all a user who may read it can do) neither keeps an ended run's folder alive nor
// keeps a run from taking the folder made for it.
void tst_RunMark::recordTellsTheRunWhateverOthersLock()
{
    QFETCH(QString, run);
    QFETCH(bool, alive);
    QByteArray record = CRunMark::OwnRecord();
    if (run == QLatin1String("ended")) {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForFinished(10000));
        record = QByteArray::number(ended.processId()) + " 1\n";
    } else if (run == QLatin1String("reused")) {
        record = record.left(record.indexOf(' ')) + " 1\n";
    }
    QVERIFY(TestEnvironment::WriteFile(Mark(), record));
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), QStringLiteral("-s"), Mark(), QStringLiteral("sh"),
                                           QStringLiteral("-c"), QStringLiteral("echo held; exec sleep 60")});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(CRunMark::Of(Folder()), alive ? CRunMark::Owner::Live : CRunMark::Owner::Gone);
    CRunMark mark;
    QVERIFY(mark.Hold(Folder()));
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Live);
    mark.Release();
    QCOMPARE(CRunMark::Of(Folder()), CRunMark::Owner::Gone);
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(tst_RunMark)
#include "tst_runmark.moc"
