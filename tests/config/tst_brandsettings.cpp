/*
 * Feeds brand files, from well formed to random bytes, to ParseBrandSettings() and checks what it
 * leaves in the global BrandSettings record. Most cases are rows of a table: the bytes of a file
 * and the fields that should then differ from a fresh record. The record is flattened to a map of
 * texts, so each row also checks that the fields it does not name kept their defaults. Separate
 * tests cover a missing file, a huge line, endless repetition and random input. The parser changes
 * the record in place, so it has to be reset before each case.
 */
#include "config/BrandSettings.h"
#include "config/BrandSettingsFile.h"
#include "config/ConfigFile.h"
#include "support/TestEnvironment.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Alpha is included so that a colour that is not opaque fails: "10,20,30" in a file is expected as
// "10,20,30,255". An invalid QColor reads like black here, which is why the random test asks
// isValid() itself.
QString ColourText(const QColor &c)
{
    return QStringLiteral("%1,%2,%3,%4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Every field of the record as "name" -> text, so that a row can state what changes and the
// test can check that nothing else did.
QMap<QString, QString> Fields(const BrandSettingsRecord &s)
{
    auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    // A field missing from this map is not checked by any row of parse(), so a new field of the
    // record belongs here too. Lists are joined with "|", which keeps their order and repetitions
    // visible.
    return {
        {"tandemLabel", s.tandemLabel},
        {"ardentLabel", s.ardentLabel},
        {"ardent2Label", s.ardent2Label},
        {"mosaiqLabel", s.mosaiqLabel},
        {"aerolinkLabel", s.aerolinkLabel},
        {"vizorLabel", s.vizorLabel},
        {"rigkitLabel", s.rigkitLabel},
        {"offeredApps", s.offeredApps.join(QLatin1Char('|'))},
        {"defaultApps", s.defaultApps.join(QLatin1Char('|'))},
        {"offerManuals", flag(s.offerManuals)},
        {"offerProfiles", flag(s.offerProfiles)},
        {"offerDrivers", flag(s.offerDrivers)},
        {"offerMidi", flag(s.offerMidi)},
        {"showMakerNotice", flag(s.showMakerNotice)},
        {"baseColor", ColourText(s.baseColor)},
        {"textColor", ColourText(s.textColor)},
        {"buttonColor", ColourText(s.buttonColor)},
        {"barColor", ColourText(s.barColor)},
        {"logoFile", s.logoFile},
    };
}

using Changes = QMap<QString, QString>;

// A literal with embedded zero bytes.
template <int N> QByteArray Bytes(const char (&text)[N])
{
    // N counts the zero that ends the literal, so N - 1 leaves out that one and keeps those
    // inside. Building a QByteArray from the bare pointer would stop at the first zero.
    return QByteArray(text, N - 1);
}

// UTF-16 with its byte-order mark.
QByteArray Utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    // The mark goes through the same loop as the text, so its bytes come out in the matching
    // order: FE FF for big-endian, FF FE for little-endian.
    const QString marked = QChar(0xFEFF) + text;
    for (QChar c : marked) {
        // For é, U+00E9, the high byte is 00 and the low byte E9, so little-endian gives E9 00 and
        // big-endian 00 E9.
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

} // namespace

// Lets the map be a column type for addColumn and QFETCH. The alias is needed because the comma in
// QMap<QString, QString> would split the argument of the macro.
Q_DECLARE_METATYPE(Changes)

class TestBrandSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before each test function and before each row of a
    // data-driven one.
    void init();
    void parse_data();
    void parse();
    void missingFileChangesNothing();
    void fiftyMegabyteLineIsSkipped();
    void endlessRepetitionKeepsListsBounded();
    void randomInputKeepsColoursValid();

private:
    // One folder for the whole run, removed with its files when the test object is destroyed.
    QTemporaryDir dir;
    QString WriteFixture(const QByteArray &bytes);
};

void TestBrandSettings::init()
{
    // The parser leaves fields alone that the file does not set, so values of an earlier row would
    // otherwise show up in the next one.
    BrandSettings = BrandSettingsRecord();
}

// Writes to the same file name each time, so a path returned earlier then leads to the new
// content. It ends the program on failure because QVERIFY returns without a value and cannot be
// used in a function that returns a string.
QString TestBrandSettings::WriteFixture(const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("brand.ini"));
    if (!TestEnvironment::WriteFile(path, bytes))
        qFatal("cannot write fixture");
    return path;
}

void TestBrandSettings::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Changes>("changes");

    // "Logo=" takes five characters, so with this value the line is exactly MaxConfigLineLength
    // long. The other value is over the limit even without the name.
    const QByteArray longValue(MaxConfigLineLength - 5, 'x');
    const QByteArray tooLong(MaxConfigLineLength + 1, 'x');

    QTest::newRow("empty file") << QByteArray() << Changes{};
    // Only the first "=" separates name and value.
    QTest::newRow("logo value keeps its =") << QByteArray("Logo=img=1.png\n") << Changes{{"logoFile", "img=1.png"}};
    QTest::newRow("= at position 0 is no entry") << QByteArray("=Tandem\n") << Changes{};
    QTest::newRow("line without =") << QByteArray("Tandem\n") << Changes{};
    QTest::newRow("default line") << QByteArray("D:Tandem\n") << Changes{{"defaultApps", "Tandem"}};
    // The "D:" prefix is looked at before any "=", so the rest of the line goes to the default
    // list as a whole and the logo stays unset.
    QTest::newRow("default line is not an entry")
        << QByteArray("D:Logo=x.png\n") << Changes{{"defaultApps", "Logo=x.png"}};
    QTest::newRow("lower-case d: is no default line") << QByteArray("d:Tandem\n") << Changes{};
    QTest::newRow("default lines in order")
        << QByteArray("D:Vizor\nD:Tandem\n") << Changes{{"defaultApps", "Vizor|Tandem"}};
    QTest::newRow("Manuals=0 turns off") << QByteArray("Manuals=0\n") << Changes{{"offerManuals", "0"}};
    QTest::newRow("Manuals=yes turns off") << QByteArray("Manuals=yes\n") << Changes{{"offerManuals", "0"}};
    // No change is expected because manuals are offered by default: the second line undoes the
    // first.
    QTest::newRow("Manuals=1 after Manuals=0 turns on") << QByteArray("Manuals=0\nManuals=1\n") << Changes{};
    QTest::newRow("Midi=1 offers MIDI") << QByteArray("Midi=1\n") << Changes{{"offerMidi", "1"}};
    // Only "1" turns a flag on. MIDI is off by default, so the record stays as it was.
    QTest::newRow("Midi=2 is not 1") << QByteArray("Midi=2\n") << Changes{};
    QTest::newRow("other flags") << QByteArray("Profiles=0\nDrivers=0\nCopyRight=0\n")
                                 << Changes{{"offerProfiles", "0"}, {"offerDrivers", "0"}, {"showMakerNotice", "0"}};
    // A colour needs exactly three parts; with fewer or more the default stays.
    QTest::newRow("colour with two parts") << QByteArray("BaseColor=10,20\n") << Changes{};
    QTest::newRow("colour with four parts") << QByteArray("BaseColor=10,20,30,40\n") << Changes{};
    QTest::newRow("colour with three parts")
        << QByteArray("BaseColor=10,20,30\n") << Changes{{"baseColor", "10,20,30,255"}};
    QTest::newRow("all four colours") << QByteArray("TextColor=1,2,3\nButtonColor=4,5,6\nBarColor=7,8,9\n")
                                      << Changes{{"textColor", "1,2,3,255"},
                                                 {"buttonColor", "4,5,6,255"},
                                                 {"barColor", "7,8,9,255"}};
    // One part outside 0 to 255 rejects the whole colour. Nothing is clamped, and the valid parts
    // are not used either.
    QTest::newRow("colour part 999 keeps the colour") << QByteArray("TextColor=999,0,0\n") << Changes{};
    QTest::newRow("colour part -1 keeps the colour") << QByteArray("ButtonColor=0,-1,0\n") << Changes{};
    QTest::newRow("colour part 255 and 0 are in range")
        << QByteArray("BarColor=255,0,255\n") << Changes{{"barColor", "255,0,255,255"}};
    QTest::newRow("lower-case name ignored") << QByteArray("tandem=X\nlogo=a.png\n") << Changes{};
    // An application line does two things: it sets the label and appends the same text to the
    // offered applications. That is why rows with such a line name two fields.
    QTest::newRow("leading space kept in a label")
        << QByteArray("Tandem= My Tandem\n") << Changes{{"tandemLabel", " My Tandem"}, {"offeredApps", " My Tandem"}};
    QTest::newRow("offered order follows the file")
        << QByteArray("Ardent2=Two\nTandem=One\n")
        << Changes{{"ardent2Label", "Two"}, {"tandemLabel", "One"}, {"offeredApps", "Two|One"}};
    QTest::newRow("repeated entry listed twice, last label wins")
        << QByteArray("Tandem=A\nTandem=B\n") << Changes{{"tandemLabel", "B"}, {"offeredApps", "A|B"}};
    QTest::newRow("every application") << QByteArray("Tandem=T\nArdent=A\nArdent2=A2\nMosaiq=M\nAerolink=L\nVizor=V\n")
                                       << Changes{{"tandemLabel", "T"},           {"ardentLabel", "A"},
                                                  {"ardent2Label", "A2"},         {"mosaiqLabel", "M"},
                                                  {"aerolinkLabel", "L"},         {"vizorLabel", "V"},
                                                  {"offeredApps", "T|A|A2|M|L|V"}};
    // The record has a label for RigKit, but a brand file cannot set it, neither by the
    // application's name nor by that of the field.
    QTest::newRow("RigKit has no entry") << QByteArray("RigKit=Other\nrigkitLabel=Other\n") << Changes{};
    QTest::newRow("CR LF line ends") << QByteArray("Logo=a.png\r\nMidi=1\r\n")
                                     << Changes{{"logoFile", "a.png"}, {"offerMidi", "1"}};
    QTest::newRow("no line end after the last line")
        << QByteArray("Midi=1\nLogo=a.png") << Changes{{"offerMidi", "1"}, {"logoFile", "a.png"}};
    QTest::newRow("UTF-8 without mark") << QByteArray("Tandem=T\xc3\xa4ndem\n")
                                        << Changes{{"tandemLabel", "Tändem"}, {"offeredApps", "Tändem"}};
    QTest::newRow("UTF-8 with mark") << QByteArray("\xef\xbb\xbfLogo=a.png\n") << Changes{{"logoFile", "a.png"}};
    QTest::newRow("UTF-16 little-endian with mark") << Utf16(QStringLiteral("Logo=\u00e9.png\r\nMidi=1\r\n"), false)
                                                    << Changes{{"logoFile", "é.png"}, {"offerMidi", "1"}};
    QTest::newRow("UTF-16 big-endian with mark")
        << Utf16(QStringLiteral("Logo=\u00e9.png\n"), true) << Changes{{"logoFile", "é.png"}};
    // C3 begins a two-byte sequence that 28 does not continue, and FF is never valid in UTF-8. The
    // expected text is decoded by Qt as well, so the row does not depend on how many replacement
    // characters that gives.
    QTest::newRow("invalid UTF-8 does not stop the reader")
        << QByteArray("Vizor=\xc3\x28\xff\nLogo=a.png\n")
        << Changes{{"vizorLabel", QString::fromUtf8("\xc3\x28\xff")},
                   {"offeredApps", QString::fromUtf8("\xc3\x28\xff")},
                   {"logoFile", "a.png"}};
    // The second junk line has a zero byte before its "=", so it has the form of an entry with an
    // unknown name and must be ignored like one.
    QTest::newRow("binary junk around a good line")
        << Bytes("\x00\x01\x02\x7f\x80\n\x00=\x00\nLogo=a.png\n\x89PNG\r\n\x1a\n") << Changes{{"logoFile", "a.png"}};
    // Readers that work block by block must not split a CR LF or a UTF-8 sequence.
    QByteArray acrossBlocks = QByteArray(65524, '#') + "\nLogo=a.png\r\n";
    // So far there are 65537 bytes, with the CR at offset 65535 and the LF at 65536, on either
    // side of the first boundary. The padding added here is 65526 bytes, which puts "Tandem=" at
    // offsets 131064 to 131070 and the two bytes of ä at 131071 and 131072, across the second
    // boundary. Changing any text in these two statements moves the offsets.
    acrossBlocks += QByteArray(131071 - 7 - acrossBlocks.size() - 1, '#') + "\nTandem=\xc3\xa4\n";
    QTest::newRow("line ends and characters across 64 KiB boundaries")
        << acrossBlocks << Changes{{"logoFile", "a.png"}, {"tandemLabel", "ä"}, {"offeredApps", "ä"}};
    QTest::newRow("line at the length limit is kept")
        << QByteArray("Logo=" + longValue + "\n") << Changes{{"logoFile", QString::fromLatin1(longValue)}};
    // The rest of a line that is too long must be dropped up to its line end, neither cut to the
    // limit and used nor taken for a new line.
    QTest::newRow("overlong line skipped whole, next line read")
        << QByteArray("Logo=" + tooLong + "\nMidi=1\n") << Changes{{"offerMidi", "1"}};
    QTest::newRow("overlong line that ends the file") << QByteArray("Logo=" + tooLong) << Changes{};
    // A value with a control character counts as absent: it could start another line wherever
    // it is written again.
    QTest::newRow("label with a carriage return is absent")
        << QByteArray("Tandem=T\rExec=x\nArdent=A\tB\nMosaiq=M\xc2\x85x\nVizor=V\n")
        << Changes{{"vizorLabel", "V"}, {"offeredApps", "V"}};
    QTest::newRow("logo with a control character is absent") << QByteArray("Logo=a\x01.png\n") << Changes{};
    // The logo is a file of the brand's folder, never a path on this machine.
    QTest::newRow("logo naming an absolute path is absent") << QByteArray("Logo=/etc/shadow\n") << Changes{};
    // Each of the three lines must be rejected by itself, since one accepted name would be enough
    // to set the logo.
    QTest::newRow("logo naming a parent folder is absent")
        << QByteArray("Logo=../../etc/shadow\nLogo=..\nLogo=.\n") << Changes{};
    // Backslashes and drive letters are rejected on every platform, not just on Windows.
    QTest::newRow("logo naming a Windows path is absent")
        << QByteArray("Logo=C:\\Windows\\win.ini\nLogo=c:x.png\nLogo=a\\b.png\n") << Changes{};
    // Absent means that the line is passed over; it does not clear what a line before it has set.
    QTest::newRow("absent logo keeps an earlier one")
        << QByteArray("Logo=a.png\nLogo=/etc/passwd\n") << Changes{{"logoFile", "a.png"}};
    // Two leading dots alone do not make a parent folder, so a check for that prefix would reject
    // too much.
    QTest::newRow("odd but plain logo names are kept") << QByteArray("Logo=..png\n") << Changes{{"logoFile", "..png"}};
}

void TestBrandSettings::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(Changes, changes);

    // Starts from the defaults and replaces only what the row names, so a side effect on another
    // field fails as well.
    QMap<QString, QString> expected = Fields(BrandSettingsRecord());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Without this check a misspelled field name would just be inserted into the map as a new
        // entry.
        QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
        expected[it.key()] = it.value();
    }
    ParseBrandSettings(WriteFixture(content));
    const QMap<QString, QString> actual = Fields(BrandSettings);
    // The field name is put into both texts so that a failure says which field differs.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(QString(it.key() + ": " + actual.value(it.key())), QString(it.key() + ": " + it.value()));
}

void TestBrandSettings::missingFileChangesNothing()
{
    // Both values differ from the defaults, so a parser that reset the record before opening the
    // file would be noticed.
    BrandSettings.logoFile = QStringLiteral("kept.png");
    BrandSettings.offeredApps = QStringList{QStringLiteral("Kept")};
    ParseBrandSettings(dir.filePath(QStringLiteral("absent.ini")));
    QCOMPARE(BrandSettings.logoFile, QStringLiteral("kept.png"));
    QCOMPARE(BrandSettings.offeredApps, QStringList{QStringLiteral("Kept")});
}

void TestBrandSettings::fiftyMegabyteLineIsSkipped()
{
    const QString path = dir.filePath(QStringLiteral("huge.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Logo=");
    // The line is written in 50 blocks of 1 MiB, so the test never holds all of it in memory.
    const QByteArray block(1 << 20, 'a');
    for (int i = 0; i < 50; ++i)
        file.write(block);
    file.write("\nTandem=After\n");
    // Closing writes out what QFile still buffers; the parser opens the file by its path and would
    // otherwise miss the end.
    file.close();

    ParseBrandSettings(path);
    QCOMPARE(BrandSettings.logoFile, QString());
    // Shows that the reader found the end of the huge line and went on with the next one.
    QCOMPARE(BrandSettings.tandemLabel, QStringLiteral("After"));
}

void TestBrandSettings::endlessRepetitionKeepsListsBounded()
{
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += "Tandem=T\nD:Tandem\n";
    ParseBrandSettings(WriteFixture(content));
    QCOMPARE(BrandSettings.tandemLabel, QStringLiteral("T"));
    // The lists may be cut but not thrown away: 20000 lines of each kind must leave at least one
    // entry and at most 1000.
    QVERIFY(!BrandSettings.offeredApps.isEmpty());
    QVERIFY(BrandSettings.offeredApps.size() <= 1000);
    QVERIFY(!BrandSettings.defaultApps.isEmpty());
    QVERIFY(BrandSettings.defaultApps.size() <= 1000);
}

// Whatever a server sends, the palette only ever receives valid, opaque colours.
void TestBrandSettings::randomInputKeepsColoursValid()
{
    // Pieces of the real format, so that random joins often come close to valid lines. The comma
    // is listed twice to be drawn more often, as a colour needs two of them.
    const QList<QByteArray> pieces{
        "BaseColor=", "TextColor=", "ButtonColor=", "BarColor=", "Tandem=", "D:",  "Logo=", "Midi=", ",", ",",
        "-",          "=",          "\n",           "\r\n",      "999",     "255", "0",     "12",    " ", "\xff",
        "\xc3",       "\x00",       "\xef\xbb\xbf", "\xfe\xff"};
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    QRandomGenerator random(20240301);
    for (int round = 0; round < 300; ++round) {
        QByteArray content;
        // The upper bound is exclusive, so a file has 1 to 59 pieces.
        const int count = random.bounded(1, 60);
        for (int i = 0; i < count; ++i)
            content += pieces[random.bounded(pieces.size())];
        // init() runs once for the whole function, so each round has to reset the record itself.
        BrandSettings = BrandSettingsRecord();
        ParseBrandSettings(WriteFixture(content));
        for (const QColor &c :
             {BrandSettings.baseColor, BrandSettings.textColor, BrandSettings.buttonColor, BrandSettings.barColor}) {
            // The content is shown in hex because it may hold bytes that cannot be printed.
            QVERIFY2(c.isValid() && c.alpha() == 255, content.toHex().constData());
        }
    }
}

// No widgets are created and QColor is a plain value, so a core application is enough.
QTEST_GUILESS_MAIN(TestBrandSettings)
#include "tst_brandsettings.moc"
