#include "installer/core/Rollback.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using TestEnvironment::ReadFile;
using TestEnvironment::Tree;
using TestEnvironment::WriteFile;

// An update's clean-up moves the earlier install aside; the end of the run deletes it or puts
// it back per application, and a killed run's leftovers go back at the next run.
class tst_Rollback : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void settlePerApplication_data();
    void settlePerApplication();
    void restoreAllReplacesWhatTheRunPut();
    void linksAreMovedNeverFollowed();
    void oddNamesSurviveAKilledRun();
    void recoveryLeavesOthersAlone();
    void itemThatCannotGoBackStaysForTheNextRun();
    void killWhileSettlingFinishesTheDecision_data();
    void killWhileSettlingFinishesTheDecision();
    void keptOnlyWithItsProgramBack_data();
    void keptOnlyWithItsProgramBack();
    void recoveryLeavesWhatOthersPutInSharedPlaces();
    void addedFilesGoBeforeTheEarlierVersion_data();
    void addedFilesGoBeforeTheEarlierVersion();

private:
    QString Dir() const { return dir->path() + QStringLiteral("/Lumivane"); }
    QString At(const QString &name) const { return Dir() + QLatin1Char('/') + name; }
    QStringList Homes() const { return {dir->path()}; }
    QStringList RollbackFolders() const
    {
        return QDir(dir->path())
            .entryList({CRollback::FolderPrefix(QStringLiteral("lumivane")) + QLatin1Char('*')},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // An earlier install: two applications, their shared library and data.
    void MakeEarlierInstall();
    void SetAsideEarlierInstall(CRollback &rollback);

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_Rollback::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    MakeEarlierInstall();
}

void tst_Rollback::MakeEarlierInstall()
{
    QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), "old tandem"));
    QVERIFY(WriteFile(At(QStringLiteral("Ardent/bin/Ardent")), "old ardent"));
    QVERIFY(WriteFile(At(QStringLiteral("libCore.so")), "old core"));
    QVERIFY(WriteFile(At(QStringLiteral("Fixtures.aeb")), "old data"));
    QVERIFY(WriteFile(At(QStringLiteral("Profiles/RGB.lmp")), "kept"));
}

void tst_Rollback::SetAsideEarlierInstall(CRollback &rollback)
{
    rollback.Begin(QStringLiteral("lumivane"), Homes());
    QVERIFY(rollback.SetAside(At(QStringLiteral("Tandem")), QStringLiteral("Tandem")));
    QVERIFY(rollback.SetAside(At(QStringLiteral("Ardent")), QStringLiteral("Ardent")));
    QVERIFY(rollback.SetAside(At(QStringLiteral("libCore.so")), QString()));
    QVERIFY(rollback.SetAside(At(QStringLiteral("Fixtures.aeb")), QString()));
    // Nothing there: nothing set aside.
    QVERIFY(!rollback.SetAside(At(QStringLiteral("Mosaiq")), QStringLiteral("Mosaiq")));
    for (const char *name : {"Tandem", "Ardent", "libCore.so", "Fixtures.aeb"})
        QVERIFY2(!QFileInfo::exists(At(QLatin1String(name))), name);
    QCOMPARE(ReadFile(At(QStringLiteral("Profiles/RGB.lmp"))), QByteArray("kept"));
    QCOMPARE(RollbackFolders().size(), 1);
}

void tst_Rollback::settlePerApplication_data()
{
    QTest::addColumn<QStringList>("arrived"); // applications whose packages arrived; "" for shared
    QTest::addColumn<QStringList>("putBack"); // applications settle returns
    QTest::addColumn<QByteArray>("tandem");   // Tandem's program afterwards
    QTest::addColumn<QByteArray>("ardent");   // Ardent's program afterwards
    QTest::addColumn<QByteArray>("core");     // the shared library afterwards ("" when none)
    QTest::addColumn<QByteArray>("data");     // the shared data afterwards

    const QString none;
    QTest::newRow("everything arrived") << QStringList{"Tandem", "Ardent", none} << QStringList()
                                        << QByteArray("new tandem") << QByteArray("new ardent")
                                        << QByteArray("new core") << QByteArray("new data");
    QTest::newRow("nothing arrived") << QStringList() << QStringList{"Tandem", "Ardent"} << QByteArray("old tandem")
                                     << QByteArray("old ardent") << QByteArray("old core") << QByteArray("old data");
    // The shared items arrived and Ardent needs them: they stay; none is missing to fill in.
    QTest::newRow("one application missing")
        << QStringList{"Ardent", none} << QStringList{"Tandem"} << QByteArray("old tandem") << QByteArray("new ardent")
        << QByteArray("new core") << QByteArray("new data");
    // Every application went back: the earlier shared items replace the new ones.
    QTest::newRow("both applications missing")
        << QStringList{none} << QStringList{"Tandem", "Ardent"} << QByteArray("old tandem") << QByteArray("old ardent")
        << QByteArray("old core") << QByteArray("old data");
    // A shared package that did not arrive: its earlier files fill the gap.
    QTest::newRow("shared package missing")
        << QStringList{"Tandem", "Ardent"} << QStringList() << QByteArray("new tandem") << QByteArray("new ardent")
        << QByteArray("old core") << QByteArray("new data");
}

void tst_Rollback::settlePerApplication()
{
    QFETCH(QStringList, arrived);
    QFETCH(QStringList, putBack);
    QFETCH(QByteArray, tandem);
    QFETCH(QByteArray, ardent);
    QFETCH(QByteArray, core);
    QFETCH(QByteArray, data);

    CRollback rollback;
    SetAsideEarlierInstall(rollback);
    // What the run placed: an application's files only when it arrived (a half-placed one
    // for Tandem otherwise), the shared data always, the shared library only when it arrived.
    const bool shared = arrived.contains(QString());
    QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), arrived.contains("Tandem") ? "new tandem" : "half"));
    if (arrived.contains("Ardent"))
        QVERIFY(WriteFile(At(QStringLiteral("Ardent/bin/Ardent")), "new ardent"));
    if (shared)
        QVERIFY(WriteFile(At(QStringLiteral("libCore.so")), "new core"));
    QVERIFY(WriteFile(At(QStringLiteral("Fixtures.aeb")), "new data"));

    QCOMPARE(rollback.Settle([&](const QString &app) { return arrived.contains(app); }), putBack);
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), tandem);
    QCOMPARE(ReadFile(At(QStringLiteral("Ardent/bin/Ardent"))), ardent);
    QCOMPARE(ReadFile(At(QStringLiteral("libCore.so"))), core);
    QCOMPARE(ReadFile(At(QStringLiteral("Fixtures.aeb"))), data);
    for (const QString &app : {QStringLiteral("Tandem"), QStringLiteral("Ardent")})
        QCOMPARE(rollback.Restored(app), putBack.contains(app));
    // No rollback folder is left.
    QCOMPARE(RollbackFolders(), QStringList());
    QCOMPARE(ReadFile(At(QStringLiteral("Profiles/RGB.lmp"))), QByteArray("kept"));
}

void tst_Rollback::restoreAllReplacesWhatTheRunPut()
{
    CRollback rollback;
    SetAsideEarlierInstall(rollback);
    QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), "new tandem"));
    QVERIFY(WriteFile(At(QStringLiteral("Tandem/new-only")), "x"));
    QVERIFY(WriteFile(At(QStringLiteral("libCore.so")), "new core"));
    // Decided before the finish steps, which can ask what goes back; applied after them.
    QCOMPARE(rollback.DecideAll(), QStringList({"Tandem", "Ardent"}));
    QVERIFY(rollback.Returning(At(QStringLiteral("Tandem"))));
    QVERIFY(rollback.Returning(At(QStringLiteral("libCore.so"))));
    QVERIFY(!rollback.Returning(At(QStringLiteral("Profiles"))));
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("new tandem"));
    rollback.Apply();
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("old tandem"));
    QVERIFY(!QFileInfo::exists(At(QStringLiteral("Tandem/new-only"))));
    QCOMPARE(ReadFile(At(QStringLiteral("Ardent/bin/Ardent"))), QByteArray("old ardent"));
    QCOMPARE(ReadFile(At(QStringLiteral("libCore.so"))), QByteArray("old core"));
    QCOMPARE(RollbackFolders(), QStringList());
    // Settled once: a later failure of the same run changes nothing more.
    QVERIFY(rollback.Empty());
    QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), "later"));
    rollback.RestoreAll();
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("later"));
}

void tst_Rollback::linksAreMovedNeverFollowed()
{
    // A link in the install folder moves as a link; what it names stays untouched. An item
    // reached through a linked folder is not moved at all.
    const QString outside = dir->path() + QStringLiteral("/outside");
    QVERIFY(WriteFile(outside + QStringLiteral("/precious"), "mine"));
    QVERIFY(QFile::link(outside, At(QStringLiteral("Tools"))));
    QVERIFY(QFile::link(outside + QStringLiteral("/precious"), At(QStringLiteral("Readme.txt"))));

    CRollback rollback;
    rollback.Begin(QStringLiteral("lumivane"), Homes());
    QVERIFY(!rollback.SetAside(At(QStringLiteral("Tools/precious")), QString()));
    QVERIFY(rollback.SetAside(At(QStringLiteral("Tools")), QString()));
    QVERIFY(rollback.SetAside(At(QStringLiteral("Readme.txt")), QString()));
    QVERIFY(!QFileInfo(At(QStringLiteral("Tools"))).isSymLink());
    QCOMPARE(ReadFile(outside + QStringLiteral("/precious")), QByteArray("mine"));

    // Settled as arrived: the links go, never what they name.
    rollback.Settle([](const QString &) { return true; });
    QCOMPARE(ReadFile(outside + QStringLiteral("/precious")), QByteArray("mine"));
    QCOMPARE(RollbackFolders(), QStringList());

    // And put back, they are links again.
    QVERIFY(QFile::link(outside, At(QStringLiteral("Tools"))));
    rollback.Begin(QStringLiteral("lumivane"), Homes());
    QVERIFY(rollback.SetAside(At(QStringLiteral("Tools")), QString()));
    rollback.RestoreAll();
    QVERIFY(QFileInfo(At(QStringLiteral("Tools"))).isSymLink());
    QCOMPARE(ReadFile(outside + QStringLiteral("/precious")), QByteArray("mine"));
}

void tst_Rollback::oddNamesSurviveAKilledRun()
{
    const QString odd = QStringLiteral("Tan\tdem\n%41 \"x\" é");
    QVERIFY(WriteFile(At(odd + QStringLiteral("/bin/Tandem")), "old odd"));
    {
        // A run whose object dies without settling: its mark is free, its folder stays.
        CRollback rollback;
        SetAsideEarlierInstall(rollback);
        QVERIFY(rollback.SetAside(At(odd), QStringLiteral("Tandem")));
        QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), "half"));
    }
    QCOMPARE(RollbackFolders().size(), 1);
    // Another brand's run finds nothing of its own.
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumi"), Homes()), 0);
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), Homes()), 1);
    QCOMPARE(ReadFile(At(odd + QStringLiteral("/bin/Tandem"))), QByteArray("old odd"));
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("old tandem"));
    QCOMPARE(ReadFile(At(QStringLiteral("Ardent/bin/Ardent"))), QByteArray("old ardent"));
    QCOMPARE(ReadFile(At(QStringLiteral("libCore.so"))), QByteArray("old core"));
    QCOMPARE(RollbackFolders(), QStringList());
    // Once only.
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), Homes()), 0);
}

void tst_Rollback::recoveryLeavesOthersAlone()
{
    CRollback live;
    SetAsideEarlierInstall(live);
    // A live run's folder is not touched.
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), Homes()), 0);
    QVERIFY(!QFileInfo::exists(At(QStringLiteral("Tandem"))));

    // A folder that only looks like one: open to others, or without a mark.
    const QString prefix = dir->path() + QLatin1Char('/') + CRollback::FolderPrefix(QStringLiteral("lumivane"));
    for (const QString &name : {QStringLiteral("open"), QStringLiteral("unmarked")}) {
        const QString forged = prefix + name;
        QVERIFY(WriteFile(forged + QStringLiteral("/1"), "forged"));
        QVERIFY(
            WriteFile(forged + QStringLiteral("/items"), "Tandem\t1\t" + QFile::encodeName(dir->path()) + "/victim\n"));
        if (name == QLatin1String("open")) {
            QVERIFY(WriteFile(forged + QLatin1Char('/') + CRunMark::FileName(), ""));
            QVERIFY(QFile::setPermissions(forged, QFileDevice::Permissions(0x7777)));
        }
    }
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), Homes()), 0);
    QVERIFY(!QFileInfo::exists(dir->path() + QStringLiteral("/victim")));

    // A gone run's folder as this code makes it, whose list names a place outside its home.
    const QString outside = dir->path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/home")));
    const QString forged =
        outside + QStringLiteral("/home/") + CRollback::FolderPrefix(QStringLiteral("lumivane")) + QStringLiteral("x");
    QVERIFY(WriteFile(forged + QStringLiteral("/1"), "forged"));
    QVERIFY(WriteFile(forged + QLatin1Char('/') + CRunMark::FileName(), ""));
    QVERIFY(WriteFile(forged + QStringLiteral("/items"), "Tandem\t1\t" + QFile::encodeName(outside) + "/victim\n"));
    QVERIFY(QFile::setPermissions(forged, QFileDevice::Permissions(0x7700)));
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), {outside + QStringLiteral("/home")}), 1);
    QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/victim")));

    live.RestoreAll();
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("old tandem"));
}

void tst_Rollback::itemThatCannotGoBackStaysForTheNextRun()
{
    CRollback rollback;
    SetAsideEarlierInstall(rollback);
    // Tandem's place is taken by a link to a folder: nothing is put back through it.
    QVERIFY(QDir().rmdir(Dir()) || QDir(Dir()).removeRecursively());
    const QString elsewhere = dir->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, Dir()));
    rollback.RestoreAll();
    QVERIFY(QDir(elsewhere).isEmpty());
    // The folder stays, with what it holds, for a later run.
    QCOMPARE(RollbackFolders().size(), 1);
    QVERIFY(QFile::remove(Dir()));
    QVERIFY(QDir().mkpath(Dir()));
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), Homes()), 1);
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("old tandem"));
    QCOMPARE(RollbackFolders(), QStringList());
}

namespace {

// File work that stops for good after a number of steps once the run settles: a run killed
// half-way through deleting and putting back. Recording what it decided is not a step.
class DyingOps : public CRollbackOps
{
public:
    explicit DyingOps(int steps)
        : left(steps)
    {
    }
    bool WriteFile(const QString &path, const QByteArray &content) override
    {
        writing = true;
        const bool written = CRollbackOps::WriteFile(path, content);
        writing = false;
        return written;
    }
    bool Move(const QString &from, const QString &to) override { return Alive() && CRollbackOps::Move(from, to); }
    void Remove(const QString &path) override
    {
        if (Alive())
            CRollbackOps::Remove(path);
    }
    void RemoveAdded(const QString &folder, const QStringList &paths) override
    {
        if (Alive())
            CRollbackOps::RemoveAdded(folder, paths);
    }

    bool settling = false;

private:
    bool Alive() { return writing || !settling || left-- > 0; }
    int left;
    bool writing = false;
};

} // namespace

void tst_Rollback::killWhileSettlingFinishesTheDecision_data()
{
    QTest::addColumn<int>("steps");           // file operations done after the decision, before the kill
    QTest::addColumn<QStringList>("arrived"); // as in settlePerApplication
    QTest::addColumn<QByteArray>("tandem");
    QTest::addColumn<QByteArray>("ardent");
    QTest::addColumn<QByteArray>("core");
    const QString none;
    for (int steps : {0, 1, 2, 3}) {
        QTest::addRow("Tandem kept, Ardent back, killed after %d steps", steps)
            << steps << QStringList{"Tandem", none} << QByteArray("new tandem") << QByteArray("old ardent")
            << QByteArray("new core");
        QTest::addRow("everything kept, killed after %d deletions", steps)
            << steps << QStringList{"Tandem", "Ardent", none} << QByteArray("new tandem") << QByteArray("new ardent")
            << QByteArray("new core");
    }
}

// A run killed while it deletes and puts back what it had decided leaves the rest to the next
// run, which finishes that decision instead of putting the earlier versions back over it.
void tst_Rollback::killWhileSettlingFinishesTheDecision()
{
    QFETCH(int, steps);
    QFETCH(QStringList, arrived);
    QFETCH(QByteArray, tandem);
    QFETCH(QByteArray, ardent);
    QFETCH(QByteArray, core);
    DyingOps dying(steps);
    {
        CRollback rollback;
        rollback.Begin(QStringLiteral("lumivane"), Homes(), &dying, Dir());
        QVERIFY(rollback.SetAside(At(QStringLiteral("Tandem")), QStringLiteral("Tandem")));
        QVERIFY(rollback.SetAside(At(QStringLiteral("Ardent")), QStringLiteral("Ardent")));
        QVERIFY(rollback.SetAside(At(QStringLiteral("libCore.so")), QString()));
        QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), "new tandem"));
        if (arrived.contains("Ardent"))
            QVERIFY(WriteFile(At(QStringLiteral("Ardent/bin/Ardent")), "new ardent"));
        QVERIFY(WriteFile(At(QStringLiteral("libCore.so")), "new core"));
        dying.settling = true;
        rollback.Settle([&](const QString &app) { return arrived.contains(app); });
    }
    CRollback::RecoverGone(QStringLiteral("lumivane"), Homes(), nullptr, Dir());
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), tandem);
    QCOMPARE(ReadFile(At(QStringLiteral("Ardent/bin/Ardent"))), ardent);
    QCOMPARE(ReadFile(At(QStringLiteral("libCore.so"))), core);
    QCOMPARE(RollbackFolders(), QStringList());
}

void tst_Rollback::keptOnlyWithItsProgramBack_data()
{
    QTest::addColumn<QString>("program"); // "aside", "not aside" (its own file system), "cannot go back"
    QTest::addColumn<bool>("kept");
    QTest::newRow("program set aside and put back") << "aside" << true;
    QTest::newRow("program could not be set aside") << "not aside" << false;
    QTest::newRow("program cannot be put back") << "cannot go back" << false;
}

// An application counts as kept only when its program is there again; otherwise its launcher
// is not put back to lead nowhere.
void tst_Rollback::keptOnlyWithItsProgramBack()
{
    QFETCH(QString, program);
    QFETCH(bool, kept);
    const QString launcher = dir->path() + QStringLiteral("/bin/Tandem.sh");
    QVERIFY(WriteFile(launcher, "launcher"));
    CRollback rollback;
    rollback.Begin(QStringLiteral("lumivane"), Homes(), nullptr, Dir());
    if (program != QLatin1String("not aside"))
        QVERIFY(rollback.SetAside(At(QStringLiteral("Tandem")), QStringLiteral("Tandem")));
    else
        QVERIFY(QDir(At(QStringLiteral("Tandem"))).removeRecursively());
    QVERIFY(rollback.SetAside(launcher, QStringLiteral("Tandem")));
    QCOMPARE(rollback.Decide([](const QString &) { return false; }),
             program == QLatin1String("not aside") ? QStringList() : QStringList{"Tandem"});
    if (program == QLatin1String("cannot go back")) {
        // Its place taken by a folder of someone's that is not to be replaced through a link.
        QVERIFY(QDir(Dir()).removeRecursively());
        QVERIFY(QDir().mkpath(dir->path() + QStringLiteral("/elsewhere")));
        QVERIFY(QFile::link(dir->path() + QStringLiteral("/elsewhere"), Dir()));
    }
    rollback.Apply();
    QCOMPARE(rollback.Restored(QStringLiteral("Tandem")), kept);
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), kept ? QByteArray("old tandem") : QByteArray());
    QCOMPARE(QFileInfo::exists(launcher), kept);
}

// A killed run's folder waits for the next run of its brand; meanwhile another edition may
// have put its own launcher link and libraries where this brand's stood. Those stay; only what
// nobody replaced, and the brand's own folder, go back.
void tst_Rollback::recoveryLeavesWhatOthersPutInSharedPlaces()
{
    const QString launcher = dir->path() + QStringLiteral("/bin/Tandem.sh");
    const QString entry = dir->path() + QStringLiteral("/applications/tandem.desktop");
    const QString qt = dir->path() + QStringLiteral("/lib/Qt/libQt5Core.so");
    QVERIFY(WriteFile(launcher, "this edition's launcher"));
    QVERIFY(WriteFile(entry, "this edition's entry"));
    QVERIFY(WriteFile(qt, "earlier qt"));
    {
        CRollback rollback;
        rollback.Begin(QStringLiteral("lumivane"), Homes(), nullptr, Dir());
        QVERIFY(rollback.SetAside(At(QStringLiteral("Tandem")), QStringLiteral("Tandem")));
        QVERIFY(rollback.SetAside(launcher, QStringLiteral("Tandem")));
        QVERIFY(rollback.SetAside(entry, QStringLiteral("Tandem")));
        QVERIFY(rollback.SetAside(dir->path() + QStringLiteral("/lib/Qt"), QString()));
        QVERIFY(WriteFile(At(QStringLiteral("Tandem/bin/Tandem")), "half"));
    }
    // Another edition's install since.
    QVERIFY(WriteFile(launcher, "other edition's launcher"));
    QVERIFY(WriteFile(qt, "other edition's qt"));
    QCOMPARE(CRollback::RecoverGone(QStringLiteral("lumivane"), Homes(), nullptr, Dir()), 1);
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("old tandem"));
    QCOMPARE(ReadFile(launcher), QByteArray("other edition's launcher"));
    QCOMPARE(ReadFile(qt), QByteArray("other edition's qt"));
    QCOMPARE(ReadFile(entry), QByteArray("this edition's entry"));
    QCOMPARE(RollbackFolders(), QStringList());
}

QTEST_GUILESS_MAIN(tst_Rollback)

void tst_Rollback::addedFilesGoBeforeTheEarlierVersion_data()
{
    QTest::addColumn<QStringList>("arrived"); // as in settlePerApplication
    QTest::addColumn<int>("killed");          // -1: settled; -2: killed before deciding; n: n steps after
    QTest::addColumn<bool>("link");           // a folder the package added exchanged for a link outside
    QTest::addColumn<QStringList>("beyond");  // what stands besides the earlier install afterwards

    const QString none;
    const QStringList ardentKept{"Ardent/plugins/", "Ardent/plugins/new.so", "ArdentNew.dat", "Both.dat",
                                 "Shared/",         "Shared/new.dat"};
    QTest::newRow("nothing arrived, settled") << QStringList() << -1 << false << QStringList();
    QTest::newRow("nothing arrived, killed before deciding") << QStringList() << -2 << false << QStringList();
    QTest::newRow("killed before deciding, a link planted") << QStringList() << -2 << true << QStringList();
    // What Ardent and the shared package brought stays, also where Tandem's package brought it
    // first.
    QTest::newRow("Ardent kept, settled") << QStringList{"Ardent", none} << -1 << false << ardentKept;
    QTest::newRow("Ardent kept, killed as it settles") << QStringList{"Ardent", none} << 0 << false << ardentKept;
}

// What the packages of an application that goes back added (names the earlier install did not
// have) is removed first, so the earlier version is put back exactly; what a package that
// stays placed is left, and nothing is removed through a link.
void tst_Rollback::addedFilesGoBeforeTheEarlierVersion()
{
    QFETCH(QStringList, arrived);
    QFETCH(int, killed);
    QFETCH(bool, link);
    QFETCH(QStringList, beyond);
    const QStringList earlier = Tree(Dir());
    const QString outside = dir->path() + QStringLiteral("/outside");
    QVERIFY(WriteFile(outside + QStringLiteral("/new.so"), "not the install's"));
    DyingOps dying(killed);
    {
        CRollback rollback;
        rollback.Begin(QStringLiteral("lumivane"), Homes(), &dying, Dir());
        QVERIFY(rollback.SetAside(At(QStringLiteral("Tandem")), QStringLiteral("Tandem")));
        QVERIFY(rollback.SetAside(At(QStringLiteral("Ardent")), QStringLiteral("Ardent")));
        QVERIFY(rollback.SetAside(At(QStringLiteral("libCore.so")), QString()));
        const auto place = [&](const QString &appKey, const QStringList &paths) {
            rollback.Placing(appKey, Dir(), paths);
            for (const QString &path : paths) {
                if (!path.endsWith(QLatin1Char('/')))
                    QVERIFY(WriteFile(At(path), appKey.toUtf8()));
            }
        };
        place(QString(), {"libCore.so", "Shared/", "Shared/new.dat"});
        place(QStringLiteral("Tandem"),
              {"Tandem/", "Tandem/bin/", "Tandem/bin/Tandem", "Tandem/plugins/", "Tandem/plugins/new.so",
               "TandemNew.dat", "Profiles/", "Profiles/tandem.lmp", "Both.dat", "Plugins/", "Plugins/new.so"});
        place(QStringLiteral("Ardent"), {"Ardent/", "Ardent/bin/", "Ardent/bin/Ardent", "Ardent/plugins/",
                                         "Ardent/plugins/new.so", "ArdentNew.dat", "Both.dat"});
        if (link) {
            QVERIFY(QDir(At(QStringLiteral("Plugins"))).removeRecursively());
            QVERIFY(QFile::link(outside, At(QStringLiteral("Plugins"))));
        }
        dying.settling = killed >= 0;
        if (killed != -2)
            rollback.Settle([&](const QString &app) { return arrived.contains(app); });
    }
    CRollback::RecoverGone(QStringLiteral("lumivane"), Homes(), nullptr, Dir());
    QCOMPARE(RollbackFolders(), QStringList());
    // A link where the package's folder was is no name of the earlier install's: it stays,
    // and so does what it leads to.
    QStringList expected = earlier + beyond + (link ? QStringList{"Plugins"} : QStringList());
    expected.sort();
    QCOMPARE(Tree(Dir()), expected);
    QCOMPARE(ReadFile(outside + QStringLiteral("/new.so")), QByteArray("not the install's"));
    QCOMPARE(ReadFile(At(QStringLiteral("Tandem/bin/Tandem"))), QByteArray("old tandem"));
    QCOMPARE(ReadFile(At(QStringLiteral("libCore.so"))), QByteArray(arrived.contains(QString()) ? "" : "old core"));
}

#include "tst_rollback.moc"
