/*
 * Runs the file type registration, its removal and the brand icon lookup against a simulated
 * registry, so no test touches the real one. The registry is emptied and the shared log capture
 * cleared before each test function, and the count of open keys is checked after it. The
 * registration tests compare two records of the same calls: the tree of keys and values left
 * behind, and the log lines, which also show the order of the calls and the writes that were
 * skipped.
 */
#include "brand/Brand.h"
#include "installer/windows/FileTypes.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"
#include "support/LogCapture.h"
#include "support/RegistryDump.h"

#include <QLoggingCategory>
#include <QtTest>

#include <memory>

using RegistryDump::Tree;

namespace {

// Ends in a backslash because the expected data holds exactly one separator between folder and
// program, as in "C:\Lumivane\Tandem.exe,11".
const QString Dir = QStringLiteral("C:\\Lumivane\\");

} // namespace

// The association rows and the brand icon index, over the simulated registry.
class TestFileTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void iconIndexForBrand_data();
    void iconIndexForBrand();
    void registerWritesFiveValues();
    void registerTwice();
    void unregisterDeletesTheRowOnly();
    void unregisterMissingRow();

private:
    // Created once in initTestCase() and kept for the whole run; init() only clears it, so each
    // test sees its own lines.
    std::unique_ptr<LogCapture> registryLog;
};

void TestFileTypes::initTestCase()
{
    // The debug rule for this category has to be on, because a disabled category drops its
    // messages before a capture can receive them.
    QLoggingCategory::setFilterRules(QStringLiteral("lm.registry.debug=true"));
    registryLog = std::make_unique<LogCapture>("lm.registry", QtDebugMsg);
}

void TestFileTypes::init()
{
    // Qt Test calls init() before each data row too, so rows start from the same registry state.
    // BrandIndex is not reset here; the icon test sets it itself.
    Win32Sim::Reset();
    registryLog->Clear();
}

void TestFileTypes::cleanup()
{
    // A key left open by the code under test fails the test that leaked it, not a later one.
    QCOMPARE(Win32Sim::OpenKeyCount(), 0);
}

void TestFileTypes::iconIndexForBrand_data()
{
    // Names sort as text, not by number: brand n stands for "IDI_ICON" followed by n + 1, and the
    // index is that name's place in the sorted list. Brand 1 is IDI_ICON2, which comes after
    // IDI_ICON1 and the ten names IDI_ICON10 to IDI_ICON19, hence 11.
    QTest::addColumn<int>("brand");
    QTest::addColumn<int>("index");
    // "IDI_ICON1", "IDI_ICON10" ... "IDI_ICON19", "IDI_ICON2", "IDI_ICON20" ... "IDI_ICON26", "IDI_ICON3" ...
    QTest::newRow("neutral edition") << 0 << 0;
    QTest::newRow("maker's edition") << 1 << 11;
    QTest::newRow("IDI_ICON3") << 2 << 19;
    QTest::newRow("IDI_ICON10") << 9 << 1;
    QTest::newRow("IDI_ICON19") << 18 << 10;
    QTest::newRow("IDI_ICON2 ahead of IDI_ICON20") << 19 << 12;
    QTest::newRow("last brand") << 25 << 18;
    QTest::newRow("IDI_ICON9 last of all") << 8 << 25;
    // Brands 0 to 25 cover the 26 names, so 26 is the first value without an icon and must give
    // -1.
    QTest::newRow("beyond the table") << 26 << -1;
    QTest::newRow("largest index") << 255 << -1;
}

void TestFileTypes::iconIndexForBrand()
{
    QFETCH(int, brand);
    QFETCH(int, index);
    // The cast limits a row to 0 to 255; a row with 256 would wrap to 0 and test the first brand
    // instead.
    BrandIndex = quint8(brand);
    QCOMPARE(IconIndexForBrand(), index);
    // The sorted list is built once; a second brand in the same run still gets its own index.
    BrandIndex = 1;
    QCOMPARE(IconIndexForBrand(), 11);
}

void TestFileTypes::registerWritesFiveValues()
{
    RegisterFileType(Win32::HKeyLocalMachine, Dir, QStringLiteral("tandem.lm2"), QStringLiteral("Tandem.exe"),
                     QStringLiteral(".lm2"), QStringLiteral("Tandem files"), 11);
    // In these dumps a key ends in a backslash, and a value reads key|name|data. Two bars in a row
    // mean the unnamed default value, while "|tandem.lm2|" is a named value with empty data.
    // Parent keys are listed as well, so a stray key would also fail the comparison.
    QCOMPARE(Tree(Win32::HKeyLocalMachine, QStringLiteral("SOFTWARE\\Classes")),
             (QStringList{
                 "SOFTWARE\\Classes\\.lm2\\",
                 "SOFTWARE\\Classes\\.lm2\\OpenWithProgIds\\",
                 "SOFTWARE\\Classes\\.lm2\\OpenWithProgIds|tandem.lm2|",
                 "SOFTWARE\\Classes\\Applications\\",
                 "SOFTWARE\\Classes\\Applications\\Tandem.exe\\",
                 "SOFTWARE\\Classes\\Applications\\Tandem.exe\\SupportedTypes\\",
                 "SOFTWARE\\Classes\\Applications\\Tandem.exe\\SupportedTypes|.lm2|",
                 "SOFTWARE\\Classes\\tandem.lm2\\",
                 "SOFTWARE\\Classes\\tandem.lm2||Tandem files",
                 "SOFTWARE\\Classes\\tandem.lm2\\Defaulticon\\",
                 "SOFTWARE\\Classes\\tandem.lm2\\Defaulticon||C:\\Lumivane\\Tandem.exe,11",
                 "SOFTWARE\\Classes\\tandem.lm2\\shell\\",
                 "SOFTWARE\\Classes\\tandem.lm2\\shell\\open\\",
                 "SOFTWARE\\Classes\\tandem.lm2\\shell\\open\\command\\",
                 "SOFTWARE\\Classes\\tandem.lm2\\shell\\open\\command||\"C:\\Lumivane\\Tandem.exe\" \"%1\"",
             }));
    // The Defaulticon key keeps its lower-case 'i' as written.
    QVERIFY(Tree(Win32::HKeyClassesRoot).contains(QStringLiteral("tandem.lm2\\Defaulticon\\")));
    // The lines follow the order of the writes, unlike the tree. They leave out the value name, so
    // only the tree proves that the program id and the extension were written as names. The outer
    // quotes around the command come from the log, the inner ones belong to the data.
    QCOMPARE(registryLog->Lines(),
             (QStringList{
                 "RegSet( SOFTWARE\\Classes\\.lm2\\OpenWithProgIds ): set to \"\"",
                 "RegSet( SOFTWARE\\Classes\\tandem.lm2 ): set to \"Tandem files\"",
                 "RegSet( SOFTWARE\\Classes\\tandem.lm2\\Defaulticon ): set to \"C:\\Lumivane\\Tandem.exe,11\"",
                 "RegSet( SOFTWARE\\Classes\\tandem.lm2\\shell\\open\\command ): set to "
                 "\"\"C:\\Lumivane\\Tandem.exe\" \"%1\"\"",
                 "RegSet( SOFTWARE\\Classes\\Applications\\Tandem.exe\\SupportedTypes ): set to \"\"",
             }));
}

void TestFileTypes::registerTwice()
{
    for (int i = 0; i < 2; ++i)
        RegisterFileType(Win32::HKeyLocalMachine, Dir, QStringLiteral("mosaiq.lm4"), QStringLiteral("MOSAIQ.exe"),
                         QStringLiteral(".lm4"), QStringLiteral("Mosaiq files"), 0);
    // The first pass logs five writes, so mid(5) leaves just the second pass: three unnamed values
    // found unchanged and two named ones written again.
    QCOMPARE(registryLog->Lines().mid(5),
             (QStringList{
                 // No unnamed value to compare with: written again.
                 "RegSet( SOFTWARE\\Classes\\.lm4\\OpenWithProgIds ): set to \"\"",
                 "RegSet( \"SOFTWARE\\Classes\\mosaiq.lm4\" \"Mosaiq files\" ): already correct",
                 "RegSet( \"SOFTWARE\\Classes\\mosaiq.lm4\\Defaulticon\" \"C:\\Lumivane\\MOSAIQ.exe,0\" ): "
                 "already correct",
                 "RegSet( \"SOFTWARE\\Classes\\mosaiq.lm4\\shell\\open\\command\" \"\"C:\\Lumivane\\MOSAIQ.exe\" "
                 "\"%1\"\" ): already correct",
                 "RegSet( SOFTWARE\\Classes\\Applications\\MOSAIQ.exe\\SupportedTypes ): set to \"\"",
             }));
}

void TestFileTypes::unregisterDeletesTheRowOnly()
{
    RegisterFileType(Win32::HKeyLocalMachine, Dir, QStringLiteral("tandem.lm2"), QStringLiteral("Tandem.exe"),
                     QStringLiteral(".lm2"), QStringLiteral("Tandem files"), 11);
    // Taken between the two registrations, so it holds the first row plus the shared parent keys
    // that must survive the removal.
    const QStringList before = Tree(Win32::HKeyLocalMachine);
    RegisterFileType(Win32::HKeyLocalMachine, Dir, QStringLiteral("ardent.lm3"), QStringLiteral("Ardent.exe"),
                     QStringLiteral(".lm3"), QStringLiteral("Ardent files"), 11);
    registryLog->Clear();

    UnregisterFileType(Win32::HKeyLocalMachine, QStringLiteral("ardent.lm3"), QStringLiteral("Ardent.exe"),
                       QStringLiteral(".lm3"));
    // The merged view deletes the keys first; the same keys below the root are then gone.
    const QString missing = QString::fromStdString(Win32::ErrorText(Win32::ErrorFileNotFound));
    // Successful deletions leave no line, so the Applications key of the removed program is absent
    // here.
    QCOMPARE(registryLog->Lines(),
             (QStringList{QStringLiteral("RegDeleteTree( SOFTWARE\\Classes\\.lm3 ): ") + missing,
                          QStringLiteral("RegDeleteTree( SOFTWARE\\Classes\\ardent.lm3 ): ") + missing}));
    QCOMPARE(Tree(Win32::HKeyLocalMachine), before);
}

void TestFileTypes::unregisterMissingRow()
{
    UnregisterFileType(Win32::HKeyLocalMachine, QStringLiteral("ardent2.lm5"), QStringLiteral("Ardent2.exe"),
                       QStringLiteral(".lm5"));
    const QString missing = QString::fromStdString(Win32::ErrorText(Win32::ErrorFileNotFound));
    // Five attempts: two in the merged view, then three below the root, as the Applications key is
    // only tried there. A missing key does not stop the deletions that follow.
    QCOMPARE(
        registryLog->Lines(),
        (QStringList{QStringLiteral("RegDeleteTree( .lm5 ): ") + missing,
                     QStringLiteral("RegDeleteTree( ardent2.lm5 ): ") + missing,
                     QStringLiteral("RegDeleteTree( SOFTWARE\\Classes\\.lm5 ): ") + missing,
                     QStringLiteral("RegDeleteTree( SOFTWARE\\Classes\\ardent2.lm5 ): ") + missing,
                     QStringLiteral("RegDeleteTree( SOFTWARE\\Classes\\Applications\\Ardent2.exe ): ") + missing}));
    // The two keys present here remain, and the failed deletions create nothing.
    QCOMPARE(Tree(Win32::HKeyLocalMachine), (QStringList{"SOFTWARE\\", "SOFTWARE\\Classes\\"}));
}

// The tests need no GUI, so a core application is enough. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFileTypes)
#include "tst_filetypes.moc"
