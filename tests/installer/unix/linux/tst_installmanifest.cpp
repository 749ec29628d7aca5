/*
 * Feeds names and archives to a CInstallManifest and compares the text it gives back, byte for
 * byte. The table rows go in through Add one name at a time, while the archive test packs a real
 * folder with the zip program and checks that its entries join names added by hand. The same text
 * must come out of ListText and land in the file that Write makes. Archives that cannot be read
 * must report failure and leave the list empty.
 */
#include "installer/unix/linux/InstallManifest.h"

#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The list of what an install put into its folder: every entry of the extracted archives and
// the folders that hold them, named as `find .` names them, and nothing outside the folder.
class tst_InstallManifest : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void archiveEntries();
    void unreadableArchiveAddsNothing();
};

void tst_InstallManifest::names_data()
{
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QByteArray>("list");

    QTest::newRow("file at the top") << QStringList{"Tandem"} << QByteArray("./Tandem\n");
    QTest::newRow("folders of a deep entry")
        << QStringList{"System/Fixtures/a.xml"} << QByteArray("./System\n./System/Fixtures\n./System/Fixtures/a.xml\n");
    QTest::newRow("folder entry with its slash") << QStringList{"Manuals/"} << QByteArray("./Manuals\n");
    QTest::newRow("doubled and dot parts") << QStringList{"a//b/./c"} << QByteArray("./a\n./a/b\n./a/b/c\n");
    QTest::newRow("shared folders once") << QStringList{"d/x", "d/y"} << QByteArray("./d\n./d/x\n./d/y\n");
    // Being refused also means adding no parent folders: "a/../../b" climbs one level above the
    // start, so not even "./a" is listed.
    QTest::newRow("outside the folder: left out")
        << QStringList{"../etc/x", "/etc/passwd", "a/../../b", "..", "."} << QByteArray();
    QTest::newRow("back inside after a climb") << QStringList{"a/../b"} << QByteArray("./b\n");
    QTest::newRow("backslashes are separators") << QStringList{"w\\x"} << QByteArray("./w\n./w/x\n");
    // The list holds one name per line, so this name would read back as two entries, "bad" and
    // "name". Refusing it leaves "ok" in place.
    QTest::newRow("line break in a name: never opened") << QStringList{"ok", "bad\nname"} << QByteArray("./ok\n");
    QTest::newRow("spaces and letters beyond ASCII")
        << QStringList{"Lumière dir/ça va"} << QByteArray("./Lumière dir\n./Lumière dir/ça va\n");
}

void tst_InstallManifest::names()
{
    QFETCH(QStringList, added);
    QFETCH(QByteArray, list);
    CInstallManifest manifest;
    for (const QString &name : added)
        manifest.Add(name);
    QCOMPARE(manifest.ListText(), list);
}

void tst_InstallManifest::archiveEntries()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestEnvironment::WriteFile(dir.filePath(QStringLiteral("src/Tandem")), "x"));
    QVERIFY(TestEnvironment::WriteFile(dir.filePath(QStringLiteral("src/Manuals/Tandem.pdf")), "x"));
    // zip runs inside src with "." as its argument, so the entries are relative to src and carry
    // no temporary path. A missing zip program fails the wait below.
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath(QStringLiteral("src")));
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-qrX"), dir.filePath(QStringLiteral("p.zip")), QStringLiteral(".")});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);

    CInstallManifest manifest;
    // Added before the archive, to show that AddArchive extends the list instead of replacing it.
    manifest.Add(QStringLiteral("Firmwares"));
    QVERIFY(manifest.AddArchive(dir.filePath(QStringLiteral("p.zip"))));
    QCOMPARE(manifest.ListText(), QByteArray("./Firmwares\n./Manuals\n./Manuals/Tandem.pdf\n./Tandem\n"));

    const QString listPath = dir.filePath(QStringLiteral("installed.list"));
    QVERIFY(manifest.Write(listPath));
    QCOMPARE(TestEnvironment::ReadFile(listPath), manifest.ListText());

    CInstallManifest other;
    other.Add(QStringLiteral("Vizor"));
    manifest.Add(other);
    QVERIFY(manifest.Contains(QStringLiteral("Vizor")));
    manifest.Clear();
    QCOMPARE(manifest.Size(), 0);
}

void tst_InstallManifest::unreadableArchiveAddsNothing()
{
    QTemporaryDir dir;
    QVERIFY(TestEnvironment::WriteFile(dir.filePath(QStringLiteral("bad.zip")), "not an archive"));
    // One manifest takes both failures, so the final size covers an existing file that is no
    // archive and a path with no file.
    CInstallManifest manifest;
    QVERIFY(!manifest.AddArchive(dir.filePath(QStringLiteral("bad.zip"))));
    QVERIFY(!manifest.AddArchive(dir.filePath(QStringLiteral("missing.zip"))));
    QCOMPARE(manifest.Size(), 0);
}

QTEST_GUILESS_MAIN(tst_InstallManifest)
#include "tst_installmanifest.moc"
