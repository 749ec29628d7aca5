/*
 * Checks how a CInstallRecord keeps the list of what packages placed in an install folder, and
 * that removal by that list touches nothing else. The tests add paths per package, save the record
 * into the folder, load it back, and remove first the listed files and then the listed folders
 * left empty. Other tests feed it hand-written records, archives built by WriteZip() and links in
 * place of installed items. Paths are relative to the folder, and a trailing slash marks a folder.
 */
#include "installer/core/InstallRecord.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

using TestEnvironment::ReadFile;
using TestEnvironment::Tree;
using TestEnvironment::WriteFile;

namespace {

// An archive with these names, each flagged as UTF-8 or written as its Latin-1 bytes.
bool WriteZip(const QString &path, const QStringList &names, bool utf8)
{
    QuaZip zip(path);
    zip.setFileNameCodec("ISO-8859-1");
    // With this off, names go through the Latin-1 codec set above, so they must not hold
    // characters beyond it.
    zip.setUtf8Enabled(utf8);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const QString &name : names) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return false;
        // Names ending in a slash get this byte too; the tests look only at the names.
        file.write("x");
        file.close();
    }
    zip.close();
    // Closing writes the archive's directory of entries, so an error there shows only now.
    return zip.getZipError() == 0;
}

} // namespace

class TestInstallRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void savedAndLoaded();
    void hostileEntriesAreDropped_data();
    void hostileEntriesAreDropped();
    void savedListsOnlyWhatStands();
    void archivePaths_data();
    void archivePaths();
    void removesOnlyListedAndTaken();
    void nothingRemovedThroughALink();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    // The install folder, one level below tmp, which leaves room beside it for files that must
    // survive a removal.
    QString folder;
};

void TestInstallRecord::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    folder = tmp->path() + QStringLiteral("/Lumivane");
    QVERIFY(QDir().mkpath(folder));
}

// Names with a line end, a '%', a space and letters beyond ASCII come back as they went.
void TestInstallRecord::savedAndLoaded()
{
    const QStringList paths = {"Qt/",      "Qt/Qt5Core.dll", "B\u00fchne \u2603.txt",
                               "100%.txt", "two\nlines.txt", "P odd.txt"};
    // Save() leaves out paths that do not exist on disk, so each one has to be created before the
    // record is saved.
    for (const QString &path : paths) {
        if (path.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + path));
        else
            QVERIFY(WriteFile(folder + QLatin1Char('/') + path, "x"));
    }
    CInstallRecord record;
    // The first three paths go to one package and the rest to another; Paths() must give them back
    // joined, in the order they were added.
    record.Add(QStringLiteral("Tandem.zip"), paths.mid(0, 3));
    record.Add(QStringLiteral("Other 100%.zip"), paths.mid(3));
    QVERIFY(record.Save(folder));

    CInstallRecord read;
    QVERIFY(read.Load(folder));
    QCOMPARE(read.Paths(), paths);
    QVERIFY(read.Lists(QStringLiteral("two\nlines.txt")));
    // The folder is listed as "Qt/"; without the slash the name would mean a file.
    QVERIFY(!read.Lists(QStringLiteral("Qt")));

    // Without a record, or with a file of another kind under its name, nothing is listed.
    QVERIFY(WriteFile(folder + QLatin1Char('/') + CInstallRecord::FileName(), "Tandem.exe\n"));
    // read still holds the paths loaded above, so the check after this shows that a failed Load()
    // also empties the record.
    QVERIFY(!read.Load(folder));
    QVERIFY(read.IsEmpty());
    QVERIFY(!read.Load(tmp->path()));
}

void TestInstallRecord::hostileEntriesAreDropped_data()
{
    // One raw line of a record file: a letter, F for a file or D for a folder, then the path.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("climbs out") << QByteArray("F ../outside.txt");
    // The first ".." only undoes "Qt" and the second leaves the folder, so looking at the start of
    // the path is not enough.
    QTest::newRow("climbs out further down") << QByteArray("F Qt/../../outside.txt");
    QTest::newRow("absolute") << QByteArray("F /etc/passwd");
    QTest::newRow("drive") << QByteArray("F C:/Windows/System32/kernel32.dll");
    // Has a drive but no slash after it, so it does not look like an absolute path.
    QTest::newRow("drive relative") << QByteArray("F C:kernel32.dll");
    QTest::newRow("backslashes") << QByteArray("F ..\\outside.txt");
    // %2E is an escaped dot, so the path becomes "../outside.txt" once unescaped; the check has to
    // see the unescaped form.
    QTest::newRow("escaped climb") << QByteArray("F %2E%2E/outside.txt");
    QTest::newRow("folder climbing out") << QByteArray("D ..");
}

// A record someone else edited names nothing outside its folder.
void TestInstallRecord::hostileEntriesAreDropped()
{
    QFETCH(QByteArray, line);
    QVERIFY(WriteFile(tmp->path() + QStringLiteral("/outside.txt"), "mine"));
    // The bad line stands between good ones: it alone must be dropped, and "ok.txt" after it must
    // still be read.
    QVERIFY(WriteFile(folder + QLatin1Char('/') + CInstallRecord::FileName(),
                      "# What each package of this install placed in this folder.\nP x.zip\n" + line + "\nF ok.txt\n"));
    CInstallRecord record;
    QVERIFY(record.Load(folder));
    QCOMPARE(record.Paths(), QStringList{"ok.txt"});
    // The callback agrees to every path, so only the dropping of the entry at load keeps
    // outside.txt in place.
    record.RemoveListedFiles(folder, [](const QString &) { return true; });
    record.RemoveEmptyListedFolders(folder);
    QCOMPARE(ReadFile(tmp->path() + QStringLiteral("/outside.txt")), QByteArray("mine"));
    QVERIFY(QFileInfo(folder).isDir());
}

// What is gone, or is now a folder where a file was, is no longer the install's; a record left
// with nothing goes.
void TestInstallRecord::savedListsOnlyWhatStands()
{
    QVERIFY(WriteFile(folder + QStringLiteral("/kept.txt"), "x"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/now a folder")));
    CInstallRecord record;
    // Only "kept.txt" stands as listed: "gone.txt" and "Gone/" were never created, and "now a
    // folder" is listed as a file but is a directory.
    record.Add(QStringLiteral("a.zip"), QStringList{"kept.txt", "gone.txt", "now a folder", "Gone/"});
    QVERIFY(record.Save(folder));
    CInstallRecord read;
    QVERIFY(read.Load(folder));
    QCOMPARE(read.Paths(), QStringList{"kept.txt"});

    QVERIFY(QFile::remove(folder + QStringLiteral("/kept.txt")));
    // The only path in read has just been deleted, so Save() succeeds and takes away the record
    // file written earlier.
    QVERIFY(read.Save(folder));
    QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + CInstallRecord::FileName()));
}

void TestInstallRecord::archivePaths_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QStringList>("paths");
    // Parent folders without entries of their own are added ahead of the first file in them, and
    // once only: "Qt/" is not repeated for the second file.
    QTest::newRow("files with their folders")
        << QStringList{"Tandem.exe", "Qt/plugins/q.dll", "Qt/Qt5Core.dll", "Empty/"} << false
        << QStringList{"Tandem.exe", "Qt/", "Qt/plugins/", "Qt/plugins/q.dll", "Qt/Qt5Core.dll", "Empty/"};
    QTest::newRow("backslashes and dots")
        << QStringList{"Drivers\\usb.exe", "./a.txt"} << false << QStringList{"Drivers/", "Drivers/usb.exe", "a.txt"};
    // Such names are left out altogether, not turned into a path inside the folder.
    QTest::newRow("names that would leave the folder")
        << QStringList{"../out.txt", "/abs.txt", "in.txt"} << false << QStringList{"in.txt"};
    // The snowman has no Latin-1 byte, so this name can only be stored with the UTF-8 flag.
    QTest::newRow("marked as UTF-8") << QStringList{"B\u00fchne/\u2603.txt"} << true
                                     << QStringList{"B\u00fchne/", "B\u00fchne/\u2603.txt"};
}

// The record lists what the extractor writes, under the names it writes them.
void TestInstallRecord::archivePaths()
{
    QFETCH(QStringList, names);
    QFETCH(bool, utf8);
    QFETCH(QStringList, paths);
    const QString zip = tmp->path() + QStringLiteral("/a.zip");
    QVERIFY(WriteZip(zip, names, utf8));
    QCOMPARE(CInstallRecord::ArchivePaths(zip), paths);
    // An archive that does not exist gives an empty list.
    QCOMPARE(CInstallRecord::ArchivePaths(tmp->path() + QStringLiteral("/none.zip")), QStringList());
}

void TestInstallRecord::removesOnlyListedAndTaken()
{
    // "Qt/mine.dll" and "mine.txt" are left out of the record below and stand for the user's own
    // files.
    for (const char *file : {"Tandem.exe", "notes.txt", "Qt/Qt5Core.dll", "Qt/mine.dll", "Profiles/p.lmp", "mine.txt"})
        QVERIFY(WriteFile(folder + QLatin1Char('/') + QLatin1String(file), "x"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Empty/Deeper")));
    CInstallRecord record;
    record.Add(QStringLiteral("a.zip"), QStringList{"Tandem.exe", "notes.txt", "Qt/", "Qt/Qt5Core.dll", "Profiles/",
                                                    "Profiles/p.lmp", "Empty/", "Empty/Deeper/"});
    // The callback gets the path as recorded, relative to the folder, and returns false to keep a
    // listed file.
    record.RemoveListedFiles(folder, [](const QString &path) { return path != QLatin1String("Profiles/p.lmp"); });
    QCOMPARE(Tree(folder),
             (QStringList{"Empty/", "Empty/Deeper/", "Profiles/", "Profiles/p.lmp", "Qt/", "Qt/mine.dll", "mine.txt"}));
    // "Empty/" becomes empty only once "Empty/Deeper/" is gone, so the deeper folder must go first
    // although it is listed later. "Qt/" and "Profiles/" still hold a file each and stay.
    record.RemoveEmptyListedFolders(folder);
    QCOMPARE(Tree(folder), (QStringList{"Profiles/", "Profiles/p.lmp", "Qt/", "Qt/mine.dll", "mine.txt"}));
}

// A link put where a folder of the install stood is not followed; one put where a file stood
// goes itself, and what it names stays.
void TestInstallRecord::nothingRemovedThroughALink()
{
    const QString elsewhere = tmp->path() + QStringLiteral("/Elsewhere");
    QVERIFY(WriteFile(elsewhere + QStringLiteral("/q.dll"), "theirs"));
    QVERIFY(WriteFile(elsewhere + QStringLiteral("/t.exe"), "theirs"));
    // Through this link the listed "Qt/q.dll" leads to Elsewhere/q.dll, a file that exists and
    // would be deleted if the link were followed.
    QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/Qt")));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/t.exe"), folder + QStringLiteral("/Tandem.exe")));
    CInstallRecord record;
    record.Add(QStringLiteral("a.zip"), QStringList{"Qt/", "Qt/q.dll", "Tandem.exe"});
    record.RemoveListedFiles(folder, [](const QString &) { return true; });
    record.RemoveEmptyListedFolders(folder);
    QCOMPARE(Tree(elsewhere), (QStringList{"q.dll", "t.exe"}));
    QCOMPARE(ReadFile(elsewhere + QStringLiteral("/q.dll")), QByteArray("theirs"));
    // The file link is gone, while the link in place of the folder stays; Tree() shows it without
    // a slash.
    QCOMPARE(Tree(folder), QStringList{"Qt"});
    // Nor listed as the install's own.
    QVERIFY(record.Save(folder));
    // "Qt/" is now a link, "Qt/q.dll" lies behind it and "Tandem.exe" is gone, so no entry is left
    // and no record file is written.
    QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + CInstallRecord::FileName()));
}

QTEST_GUILESS_MAIN(TestInstallRecord)
#include "tst_installrecord.moc"
