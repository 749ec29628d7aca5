#include "installer/core/Rollback.h"
#include "installer/unix/AdminRollbackOps.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using TestEnvironment::ReadFile;
using TestEnvironment::WriteFile;

// The rollback's steps as commands for the administrator's runner, run here by the shell as
// the test's own user: the same moves, lists and folders as in-process, whatever the names.
class tst_AdminRollbackOps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void setAsideSettleAndRecover_data();
    void setAsideSettleAndRecover();
    void refusedWhereOthersCouldSteer_data();
    void refusedWhereOthersCouldSteer();
    void removeAddedStaysInside_data();
    void removeAddedStaysInside();

private:
    QString At(const QString &name) const { return dir->path() + QStringLiteral("/Lumivane/") + name; }
    QStringList Folders() const
    {
        // The folder names begin with a dot, so without QDir::Hidden the list would be empty even
        // with a rollback folder there, and the checks for an empty list would prove nothing.
        return QDir(dir->path()).entryList({QStringLiteral(".lmsetup-rollback-*")}, QDir::Dirs | QDir::Hidden);
    }

    std::unique_ptr<QTemporaryDir> dir;
    QStringList commands;
    // Standard output is the return value and the exit code goes out through the pointer, -1 if
    // the shell crashed or was killed. There is no time limit, so a command that hangs also hangs
    // the test. The second argument is the user the shell runs as.
    CAdminRollbackOps ops{[this](const QString &command, int *exitCode) {
                              commands << command;
                              QProcess sh;
                              sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
                              sh.waitForFinished(-1);
                              *exitCode = sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
                              return sh.readAllStandardOutput();
                          },
                          ::getuid()};
};

void tst_AdminRollbackOps::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    commands.clear();
}

void tst_AdminRollbackOps::setAsideSettleAndRecover_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "Tandem";
    // Left unquoted, $(touch x) would create a file x in the working directory the shell inherits
    // from the test, which is where the test looks for it at the end.
    QTest::newRow("shell characters") << "Tan \"dem\" $(touch x) `y` 'z' \\ ;&|*";
    QTest::newRow("line break and tab") << "Tan\ndem\tx";
    QTest::newRow("leading dash") << "-rf";
}

void tst_AdminRollbackOps::setAsideSettleAndRecover()
{
    QFETCH(QString, name);
    QVERIFY(WriteFile(At(name + QStringLiteral("/bin/run")), "old"));
    QVERIFY(WriteFile(At(QStringLiteral("data.ini")), "old data"));

    {
        CRollback rollback;
        rollback.Begin(QStringLiteral("lumivane"), {dir->path()}, &ops);
        QVERIFY(rollback.SetAside(At(name), QStringLiteral("Tandem")));
        QVERIFY(rollback.SetAside(At(QStringLiteral("data.ini")), QString()));
        QVERIFY(!QFileInfo::exists(At(name)));
        // Readable by all, writable by its owner alone; the mark and list readable by all.
        QCOMPARE(Folders().size(), 1);
        const QString folder = dir->path() + QLatin1Char('/') + Folders().value(0);
        // QFileDevice keeps one hex digit each for owner, current user, group and others, so
        // 0x0755 reads like mode 0755 and the mask 0x0777 drops the owner digit.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777, QFileDevice::Permissions(0x0755) & 0x0777);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(folder + QStringLiteral("/.lmsetup-run")).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0644));
        QCOMPARE(CRunMark::Of(folder), CRunMark::Owner::Live);
        // The new one arrives half-way; the run dies without settling.
        QVERIFY(WriteFile(At(name + QStringLiteral("/bin/run")), "half"));
    }
    // The scope above ended without Settle(), so one folder is left to recover: the half-written
    // bin/run gives way to the old one, data.ini returns and the rollback folder goes.
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), {dir->path()}, &ops), 1);
    QCOMPARE(ReadFile(At(name + QStringLiteral("/bin/run"))), QByteArray("old"));
    QCOMPARE(ReadFile(At(QStringLiteral("data.ini"))), QByteArray("old data"));
    QCOMPARE(Folders(), QStringList());

    // Settled by a run that lives to its end: the application back, and with it the shared data.
    CRollback rollback;
    rollback.Begin(QStringLiteral("lumivane"), {dir->path()}, &ops);
    QVERIFY(rollback.SetAside(At(name), QStringLiteral("Tandem")));
    QVERIFY(rollback.SetAside(At(QStringLiteral("data.ini")), QString()));
    QVERIFY(WriteFile(At(QStringLiteral("data.ini")), "new data"));
    // The predicate is true for the empty name, under which data.ini was set aside, and false for
    // Tandem. Tandem is therefore put back and reported, and data.ini returns to its old text
    // although its own answer was true.
    QCOMPARE(rollback.Settle([](const QString &app) { return app.isEmpty(); }), QStringList{"Tandem"});
    QCOMPARE(ReadFile(At(name + QStringLiteral("/bin/run"))), QByteArray("old"));
    QCOMPARE(ReadFile(At(QStringLiteral("data.ini"))), QByteArray("old data"));
    QCOMPARE(Folders(), QStringList());
    // Nothing a name could have started.
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/x")));
    QVERIFY(!commands.isEmpty());
}

void tst_AdminRollbackOps::refusedWhereOthersCouldSteer_data()
{
    QTest::addColumn<QString>("trap");
    QTest::newRow("home open to all") << "open home";
    QTest::newRow("home reached through a link") << "linked home";
    QTest::newRow("item's folder reached through a link") << "linked item folder";
    QTest::newRow("item's folder open to all") << "open item folder";
    QTest::newRow("item's folder open to its group") << "group item folder";
    QTest::newRow("put back into a folder reached through a link") << "linked target";
    // This value has no branch of its own in the test: it lands in the final else, as would a new
    // row whose trap is not handled there.
    QTest::newRow("removal through a link") << "linked removal";
}

// Each step refuses a folder that someone else could exchange or fill under it, or that is
// reached through a link: nothing moves, nothing outside is removed or written.
void tst_AdminRollbackOps::refusedWhereOthersCouldSteer()
{
    QFETCH(QString, trap);
    const QString root = dir->path();
    const QString outside = root + QStringLiteral("/outside");
    QVERIFY(WriteFile(outside + QStringLiteral("/Tandem"), "outside"));
    QVERIFY(WriteFile(At(QStringLiteral("Tandem")), "old"));
    const QString linked = root + QStringLiteral("/linked");
    QVERIFY(QFile::link(outside, linked));

    if (trap == QLatin1String("open home") || trap == QLatin1String("linked home")) {
        const QString home = trap == QLatin1String("linked home") ? linked : outside;
        if (trap == QLatin1String("open home"))
            QVERIFY(QFile::setPermissions(outside, QFileDevice::Permissions(0x7777)));
        // An empty name is the refusal. The listing reads outside in both cases, since the linked
        // home leads there too, and must find Tandem alone.
        QCOMPARE(ops.MakeFolder(home, CRollback::FolderPrefix(QStringLiteral("lumivane"))), QString());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Tandem"});
        return;
    }

    const QString folder = ops.MakeFolder(root, CRollback::FolderPrefix(QStringLiteral("lumivane")));
    QVERIFY(!folder.isEmpty());
    const QString list = folder + QStringLiteral("/items");
    if (trap == QLatin1String("linked item folder")) {
        QVERIFY(!ops.RecordAndMove(list, "x\n", linked + QStringLiteral("/Tandem"), folder + QStringLiteral("/1")));
    } else if (trap == QLatin1String("open item folder") || trap == QLatin1String("group item folder")) {
        QVERIFY(QFile::setPermissions(outside, trap == QLatin1String("open item folder")
                                                   ? QFileDevice::Permissions(0x7777)
                                                   : QFileDevice::Permissions(0x7770)));
        QVERIFY(!ops.RecordAndMove(list, "x\n", outside + QStringLiteral("/Tandem"), folder + QStringLiteral("/1")));
    } else if (trap == QLatin1String("linked target")) {
        // This move has to work first, so that the refusal after it is due to the linked target
        // alone; the item then still lies in the rollback folder.
        QVERIFY(ops.RecordAndMove(list, "x\n", At(QStringLiteral("Tandem")), folder + QStringLiteral("/1")));
        QVERIFY(!ops.Move(folder + QStringLiteral("/1"), linked + QStringLiteral("/Tandem")));
        QCOMPARE(ReadFile(folder + QStringLiteral("/1")), QByteArray("old"));
    } else {
        ops.Remove(linked + QStringLiteral("/Tandem"));
    }
    QCOMPARE(ReadFile(outside + QStringLiteral("/Tandem")), QByteArray("outside"));
    // MakeFolder() leaves one entry of its own, and a refused RecordAndMove() adds none, not even
    // the list. For the linked target the successful first move adds items and 1, which makes 3.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             trap == QLatin1String("linked target") ? 3 : 1);
    // Nothing was written through the link either.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Tandem"});
}

void tst_AdminRollbackOps::removeAddedStaysInside_data()
{
    QTest::addColumn<int>("many"); // plain names besides the odd ones and the traps
    QTest::newRow("odd names and traps") << 0;
    QTest::newRow("more names than one command line holds") << 3000;
}

// What a failed package added goes in as few steps as the names allow: files, then its
// folders once empty. Nothing is removed through a link or a folder others could change, no
// folder that stands where a file was, nothing that was not listed.
void tst_AdminRollbackOps::removeAddedStaysInside()
{
    QFETCH(int, many);
    const QString outside = dir->path() + QStringLiteral("/outside");
    QVERIFY(WriteFile(outside + QStringLiteral("/x"), "outside"));
    const QString odd = QStringLiteral("Tan \"dem\" $(touch x) `y` 'z' \\ ;&|*\nb");
    QStringList added{"New/", "New/deep/", "New/deep/a", "top.bin", "Old/new.bin", odd, "-rf", "New/" + odd};
    const QStringList kept{"Old/old.bin", "Open/x", "Dir/inside", "Keep/mine"};
    for (const QString &path : added + kept) {
        if (!path.endsWith(QLatin1Char('/')))
            QVERIFY(WriteFile(At(path), "x"));
    }
    for (int n = 0; n < many; ++n) {
        const QString name = QStringLiteral("Many/%1/file-with-a-name-of-some-length-%2").arg(n % 7).arg(n);
        QVERIFY(WriteFile(At(name), "x"));
        added << name;
    }
    if (many > 0)
        added << QStringLiteral("Many/") << QStringLiteral("Many/0/") << QStringLiteral("Many/6/");
    QVERIFY(QFile::setPermissions(At(QStringLiteral("Open")), QFileDevice::Permissions(0x7777)));
    QVERIFY(QFile::link(outside, At(QStringLiteral("Link"))));
    // A name listed as a file that is a folder now, a listed folder with more in it, and names
    // on the way through a link or a folder open to all.
    const QStringList traps{"Dir", "Keep/", "Link/x", "Open/x"};
    const int before = commands.size();
    ops.RemoveAdded(At(QString()).chopped(1), added + traps);
    QVERIFY(commands.size() - before <= 2 + many / 1000);
    QStringList expected{"Dir/", "Dir/inside", "Keep/", "Keep/mine", "Link", "Old/", "Old/old.bin", "Open/", "Open/x"};
    if (many > 0) {
        // Each folder of seven goes once it is empty; only the three listed ones were.
        for (int n = 1; n < 6; ++n)
            expected << QStringLiteral("Many/%1/").arg(n);
        expected << QStringLiteral("Many/");
        expected.sort();
    }
    QCOMPARE(TestEnvironment::Tree(At(QString()).chopped(1)), expected);
    QCOMPARE(ReadFile(outside + QStringLiteral("/x")), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/x")));
}

QTEST_GUILESS_MAIN(tst_AdminRollbackOps)

#include "tst_adminrollbackops.moc"
