#include "brand/Brand.h"

#include <QtTest>

namespace {

struct BrandFile
{
    int row;
    QByteArray content;
    bool directory = false; // a directory of that name: it exists but cannot be read
};

// What the platform's call reports as the program's path in programDirectoryFromThePlatform.
QString Reported;

QString ReportedPath()
{
    return Reported;
}

QByteArray Hex(const char *text)
{
    return QByteArray(text).toHex();
}

QByteArray PhraseHex(int row)
{
    return Hex(BrandTable[row].passPhrase);
}

QString KeyOf(int row)
{
    return QString::fromLatin1(BrandTable[row].key);
}

} // namespace

// Qt Test stores column values in QVariant, which needs the type declared as a metatype before
// addColumn can use it.
Q_DECLARE_METATYPE(QVector<BrandFile>)

class TestBrand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tableRows();
    void loadBrandCfg_data();
    void loadBrandCfg();
    void nameSearch_data();
    void nameSearch();
    void derivedStrings_data();
    void derivedStrings();
    void programDirectory();
    void programDirectoryFromThePlatform_data();
    void programDirectoryFromThePlatform();
    void makerNotice();
};

void TestBrand::init()
{
    BrandIndex = 0;
    // A value no edition produces, so a test can see whether a failed search left the name alone.
    SetupExeName = QStringLiteral("unset");
}

// Every edition must be reachable: a brand file can select it unless its phrase is empty,
// and its own key in a program name finds it (so no key holds an earlier one).
void TestBrand::tableRows()
{
    QCOMPARE(KeyOf(0), QStringLiteral("oem"));
    QCOMPARE(KeyOf(1), QStringLiteral("lumivane"));
    const QRegularExpression keyForm(QStringLiteral("^[a-z]{3,12}$"));
    int accented = 0, apostrophes = 0;
    for (int row = 0; row < BrandCount; ++row) {
        const QString key = KeyOf(row);
        QVERIFY2(keyForm.match(key).hasMatch(), qPrintable(key));
        // The search returns the first row whose key occurs in the path. If a later key contained
        // an earlier one, that earlier row would come back and this comparison would fail.
        QCOMPARE(BrandRowForPath(QStringLiteral("/opt/setup_win_") + key), row);
        const QString phrase = QString::fromUtf8(BrandTable[row].passPhrase);
        // These rows have an empty phrase and are reachable only by name. They skip the length
        // check, which would reject them.
        if (row == 9 || row == 17 || row == 19 || row == 20) {
            QVERIFY2(phrase.isEmpty(), qPrintable(key));
            continue;
        }
        QVERIFY2(phrase.size() >= 43 && phrase.size() <= 67, qPrintable(phrase));
        // The two encodings differ as soon as the phrase holds a character outside ASCII: é is one
        // byte in Latin-1 and two in UTF-8.
        if (phrase.toLatin1() != phrase.toUtf8())
            ++accented;
        if (phrase.contains(QLatin1Char('\'')))
            ++apostrophes;
    }
    QVERIFY(accented >= 2);
    QVERIFY(apostrophes >= 2);
}

void TestBrand::loadBrandCfg_data()
{
    QTest::addColumn<QVector<BrandFile>>("files");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("row");

    QByteArray spaced;
    const QByteArray hex14 = PhraseHex(14);
    // Steps by two digits, one byte at a time, so "4c75" becomes "4c 75 " with a space at the end
    // as well.
    for (int i = 0; i < hex14.size(); i += 2)
        spaced += hex14.mid(i, 2) + ' ';
    // The mark FF FE announces little-endian UTF-16, so each hex digit is followed by a zero byte:
    // "4" becomes 34 00. The explicit length keeps the bytes independent of a terminator.
    QByteArray utf16Line("\xFF\xFE", 2);
    for (const char c : PhraseHex(5))
        utf16Line += QByteArray(1, c) + QByteArray(1, '\0');

    QTest::newRow("no brand file") << QVector<BrandFile>{} << false << 0;
    QTest::newRow("right, lower-case hex") << QVector<BrandFile>{{2, PhraseHex(2)}} << true << 2;
    QTest::newRow("right, upper-case hex") << QVector<BrandFile>{{4, PhraseHex(4).toUpper()}} << true << 4;
    QTest::newRow("right, spaces between the pairs") << QVector<BrandFile>{{14, spaced}} << true << 14;
    // The phrase ends at the decoded zero byte, so the bytes after it do not spoil the match.
    QTest::newRow("right, zero byte then more bytes")
        << QVector<BrandFile>{{21, PhraseHex(21) + "00" + Hex("trailing")}} << true << 21;
    QTest::newRow("right, CR LF and a second line")
        << QVector<BrandFile>{{25, PhraseHex(25) + "\r\n" + Hex("second")}} << true << 25;
    QTest::newRow("right, UTF-16 with byte-order mark") << QVector<BrandFile>{{5, utf16Line}} << true << 5;
    QTest::newRow("right, last row") << QVector<BrandFile>{{25, PhraseHex(25)}} << true << 25;
    QTest::newRow("another row's phrase") << QVector<BrandFile>{{3, PhraseHex(2)}} << false << 0;
    // Upper case is applied to the phrase before it is turned into hex, so other bytes result.
    // Upper-case hex digits, as in the row 4 case, still decode to the same phrase.
    QTest::newRow("phrase in other case")
        << QVector<BrandFile>{{1, QByteArray(BrandTable[1].passPhrase).toUpper().toHex()}} << false << 0;
    // Two hex digits are one byte, so the phrase lacks its last byte but the hex stays well
    // formed.
    QTest::newRow("phrase cut short") << QVector<BrandFile>{{1, PhraseHex(1).chopped(2)}} << false << 0;
    QTest::newRow("phrase as plain text") << QVector<BrandFile>{{1, BrandTable[1].passPhrase}} << false << 0;
    QTest::newRow("empty file") << QVector<BrandFile>{{6, QByteArray()}} << false << 0;
    QTest::newRow("row without phrase, empty line") << QVector<BrandFile>{{9, QByteArray("\n")}} << false << 0;
    QTest::newRow("row without phrase, other phrase") << QVector<BrandFile>{{17, PhraseHex(1)}} << false << 0;
    // The first file present, in row order, decides alone. A wrong phrase in row 3 ends the
    // search, and the right file of row 7 is not used.
    QTest::newRow("two files, the first wrong")
        << QVector<BrandFile>{{3, Hex("wrong")}, {7, PhraseHex(7)}} << false << 0;
    QTest::newRow("two files, the first right")
        << QVector<BrandFile>{{3, PhraseHex(3)}, {7, Hex("wrong")}} << true << 3;
    QTest::newRow("unreadable first file") << QVector<BrandFile>{{3, {}, true}, {7, PhraseHex(7)}} << false << 0;
    // Row 9 has no phrase, so its file is created empty; merely being there it still stops the
    // search before row 12.
    QTest::newRow("row without phrase before a right file")
        << QVector<BrandFile>{{9, PhraseHex(9)}, {12, PhraseHex(12)}} << false << 0;
}

void TestBrand::loadBrandCfg()
{
    QFETCH(QVector<BrandFile>, files);
    QFETCH(bool, selected);
    QFETCH(int, row);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const BrandFile &file : files) {
        const QString name = KeyOf(file.row) + QStringLiteral(".cfg");
        if (file.directory) {
            QVERIFY(QDir(dir.path()).mkdir(name));
            continue;
        }
        QFile out(dir.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.content), qint64(file.content.size()));
    }

    // The folder is passed with its closing slash, the same form that ProgramDirectory returns.
    QCOMPARE(LoadBrandCfgFrom(dir.path() + QLatin1Char('/'), 6), selected);
    QCOMPARE(int(BrandIndex), row);
    // Row 0 is both the value set by init and a real edition, so the index alone cannot show that
    // nothing was selected; the untouched name does.
    QCOMPARE(SetupExeName, selected ? QStringLiteral("setup_win_") + KeyOf(row) : QStringLiteral("unset"));
}

void TestBrand::nameSearch_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("row");

    QTest::newRow("oem in a folder name") << QStringLiteral("/opt/oem/bin/Setup") << 0;
    QTest::newRow("maker's name in the file name") << QStringLiteral("/home/ann/setup_win_lumivane") << 1;
    QTest::newRow("partner key inside a word") << QStringLiteral("/tmp/mykelvincoinstaller") << 13;
    // The key vectalux stands first in the path, but oem has row 0 and wins.
    QTest::newRow("row order decides, not position") << QStringLiteral("/opt/vectalux/oem-Setup") << 0;
    QTest::newRow("row order between partners") << QStringLiteral("/opt/showvolt/helios/Setup") << 5;
    QTest::newRow("row reachable only by name") << QStringLiteral("/opt/setup_win_pixelrig") << 9;
    // Keys are lower case and compared exactly, so neither OEM nor LUMIVANE is found; -1 means no
    // row.
    QTest::newRow("upper case does not match") << QStringLiteral("/opt/OEM/Setup_LUMIVANE") << -1;
    QTest::newRow("capitalised does not match") << QStringLiteral("/opt/Lumivane/Setup") << -1;
    QTest::newRow("no key") << QStringLiteral("/usr/local/bin/Setup") << -1;
    QTest::newRow("empty path") << QString() << -1;
}

void TestBrand::nameSearch()
{
    QFETCH(QString, path);
    QFETCH(int, row);
    QCOMPARE(BrandRowForPath(path), row);
}

void TestBrand::derivedStrings_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("exeName");
    QTest::addColumn<QString>("brandName");
    QTest::addColumn<QString>("cfgFile");

    QTest::newRow("maker") << 1 << "setup_win_lumivane"
                           << "Lumivane"
                           << "lumivane.cfg";
    QTest::newRow("oem") << 0 << "setup_win_oem"
                         << "Oem"
                         << "oem.cfg";
    QTest::newRow("partner") << 14 << "setup_win_dimmerhaus"
                             << "Dimmerhaus"
                             << "dimmerhaus.cfg";
}

void TestBrand::derivedStrings()
{
    QFETCH(int, row);
    QFETCH(QString, exeName);
    QFETCH(QString, brandName);
    QFETCH(QString, cfgFile);

    // The row has to be set first, because DeriveBrandStrings builds the key, display name and
    // file name from the current selection. For row 0 the key oem gives "Oem" and "oem.cfg".
    QVERIFY(SetBrand(row, 6));
    DeriveBrandStrings();
    QCOMPARE(int(BrandIndex), row);
    QCOMPARE(SetupExeName, exeName);
    QCOMPARE(BrandKey, KeyOf(row));
    QCOMPARE(BrandName, brandName);
    QCOMPARE(BrandCfgFile, cfgFile);
}

void TestBrand::programDirectory()
{
    const QString dir = ProgramDirectory();
    QCOMPARE(dir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    // A second call has to give the same text, without another slash added to it.
    QCOMPARE(ProgramDirectory(), dir);
}

void TestBrand::programDirectoryFromThePlatform_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("directory");
    QTest::newRow("Windows module name beyond the code page")
        << QStringLiteral("C:\\Lumivane Lichtstudio\\Bühne 灯光\\Setup_lumivane.exe")
        << QStringLiteral("C:\\Lumivane Lichtstudio\\Bühne 灯光/");
    QTest::newRow("mixed separators") << QStringLiteral("C:/Lumi\\vane/Setup.exe") << QStringLiteral("C:/Lumi\\vane/");
    QTest::newRow("no separator") << QStringLiteral("Setup.exe") << QString();
    QTest::newRow("nothing reported") << QString() << QString();
}

// The platform's answer decides; while it yields no directory every call asks again, and once
// one is found it stays.
void TestBrand::programDirectoryFromThePlatform()
{
    QFETCH(QString, reported);
    QFETCH(QString, directory);
    Reported = reported;
    SetProgramPathSource(ReportedPath);
    QCOMPARE(ProgramDirectory(), directory);
    Reported = QStringLiteral("D:\\Later\\Setup.exe");
    QCOMPARE(ProgramDirectory(), directory.isEmpty() ? QStringLiteral("D:\\Later/") : directory);
    // Without a source, Qt's path again.
    SetProgramPathSource(nullptr);
    QCOMPARE(ProgramDirectory(), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

void TestBrand::makerNotice()
{
    const QString notice = MakerNotice();
    QVERIFY(notice.contains(QStringLiteral("Lumivane")));
    QVERIFY(!notice.contains(QLatin1Char('\n')));
    // Two four-digit years joined by a hyphen; the word boundaries keep the match from starting or
    // ending inside a longer number.
    const QRegularExpression range(QStringLiteral("\\b(\\d{4})-(\\d{4})\\b"));
    const QRegularExpressionMatch match = range.match(notice);
    QVERIFY2(match.hasMatch(), qPrintable(notice));
    // The closing year follows the clock, so a notice with a fixed year would fail once the year
    // changes.
    QCOMPARE(match.captured(2).toInt(), QDate::currentDate().year());
    QVERIFY(match.captured(1).toInt() < match.captured(2).toInt());
}

QTEST_GUILESS_MAIN(TestBrand)
#include "tst_brand.moc"
