/*
 * Checks how ReadVersionsFile fills a VersionSet from a text file, and that a record written by
 * CSetupManager can be read back. The reading tests start from a set full of "0", read one file
 * into it and compare all six fields as one joined string, so that changed and untouched fields
 * both show. Many rows are malformed on purpose: a bad line or value must cost only its own entry,
 * and reading must go on with the next line. The write test fills the global choices and version
 * sets first, because the record is made from them.
 */
#include "brand/Brand.h"
#include "config/ConfigFile.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"
#include "installer/core/SetupManager.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Six values joined by "|" in record order: Tandem, Ardent, Ardent2, Mosaiq, Aerolink, Vizor.
QString Joined(const VersionSet &v)
{
    // Empty fields stay visible as nothing between two bars: "1.0|3.0||||" ends with four of them.
    return QStringList{v.tandemVersion, v.ardentVersion,   v.ardent2Version,
                       v.mosaiqVersion, v.aerolinkVersion, v.vizorVersion}
        .join(QLatin1Char('|'));
}

// A literal with embedded zero bytes.
template <int N> QByteArray Bytes(const char (&text)[N])
{
    // N includes the zero byte that closes the literal, so N - 1 leaves it out. Building the array
    // from the bare pointer would stop at the first zero byte inside.
    return QByteArray(text, N - 1);
}

// No row stores a plain "0", so a "0" in the result means that the field was not touched.
VersionSet Preset()
{
    VersionSet v;
    v.tandemVersion = v.ardentVersion = v.ardent2Version = QStringLiteral("0");
    v.mosaiqVersion = v.aerolinkVersion = v.vizorVersion = QStringLiteral("0");
    return v;
}

} // namespace

class TestVersionSet : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void missingFileChangesNothing();
    void fiftyMegabyteLineIsSkipped();
    void writtenRecordHasExactBytesAndReadsBack();

private:
    // Shared by all tests and rows; each row of read() overwrites the same Versions.ini.
    QTemporaryDir dir;
};

void TestVersionSet::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // Every row starts from the set "0|0|0|0|0|0", so untouched values stay visible.
    QTest::newRow("empty file") << QByteArray() << "0|0|0|0|0|0";
    QTest::newRow("every key") << QByteArray(
                                      "Tandem=2.4.1\nArdent=2.0\nArdent2=3.1\nMosaiq=1.2\nAerolink=4.0\nVizor=5.5\n")
                               << "2.4.1|2.0|3.1|1.2|4.0|5.5";
    // A name with nothing after the = counts as an entry and empties the field, whereas a name
    // that is missing leaves the "0".
    QTest::newRow("record order written by the installer")
        << QByteArray("Tandem=1.0\nArdent=3.0\nArdent2=\nMosaiq=\nAerolink=\nVizor=") << "1.0|3.0||||";
    QTest::newRow("spaces around = removed") << QByteArray("Ardent = 2.1.0\n") << "0|2.1.0|0|0|0|0";
    QTest::newRow("spaces anywhere removed") << QByteArray(" Tan dem=1 .2 \n") << "1.2|0|0|0|0|0";
    QTest::newRow("only spaces before =") << QByteArray("   =1\n") << "0|0|0|0|0|0";
    // Only the first = separates the name from the value.
    QTest::newRow("value keeps its =") << QByteArray("Vizor=1=2\n") << "0|0|0|0|0|1=2";
    QTest::newRow("later entry wins") << QByteArray("Mosaiq=1\nMosaiq=2\n") << "0|0|0|2|0|0";
    QTest::newRow("names are case-sensitive") << QByteArray("AeroLink=9\ntandem=9\nVIZOR=9\n") << "0|0|0|0|0|0";
    QTest::newRow("unknown names and comments ignored")
        << QByteArray("[Versions]\n# Tandem=9\nRigKit=9\nAerolink=4\n") << "0|0|0|0|4|0";
    QTest::newRow("CR LF line ends") << QByteArray("Tandem=1\r\nArdent=2\r\n") << "1|2|0|0|0|0";
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbfTandem=1\n") << "1|0|0|0|0|0";
    // The length is given because the text holds zero bytes: 2 for the mark and 2 for each of the
    // 10 characters in "Tandem=7", CR and LF. The literal is split before the 7 because \0
    // directly followed by 7 would be read as a single escape.
    QTest::newRow("UTF-16 little-endian mark") << QByteArray("\xff\xfeT\0a\0n\0d\0e\0m\0=\0"
                                                             "7\0\r\0\n\0",
                                                             22)
                                               << "7|0|0|0|0|0";
    // The broken bytes do not spoil the line after them. fromUtf8 gives the expected value the
    // same replacement character that the reader produces.
    QTest::newRow("invalid UTF-8 in another line")
        << QByteArray("Vizor=\xc3\x28\nTandem=1\n") << QString("1|0|0|0|0|" + QString::fromUtf8("\xc3\x28"));
    QTest::newRow("binary junk") << Bytes("\x00\x01Tandem\x00=\x02\n\x7f\x80\x81\nArdent=2\n") << "0|2|0|0|0|0";
    // A carriage return inside a value would hide a second line in the record written from it.
    QTest::newRow("value with a carriage return is absent")
        << QByteArray("Tandem=1.0\rArdent=9.9\nArdent=2\nMosaiq=3\x1b[2J\nVizor=5\x7f\n") << "0|2|0|0|0|0";
    QTest::newRow("overlong line skipped")
        << QByteArray("Tandem=" + QByteArray(MaxConfigLineLength, '9') + "\nArdent=2\n") << "0|2|0|0|0|0";
}

void TestVersionSet::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = dir.filePath(QStringLiteral("Versions.ini"));
    QVERIFY(TestEnvironment::WriteFile(path, content));
    VersionSet set = Preset();
    ReadVersionsFile(path, set);
    QCOMPARE(Joined(set), expected);
}

void TestVersionSet::missingFileChangesNothing()
{
    // Not even the folder exists. The reader reports nothing back, so the unchanged set is what
    // shows the outcome.
    VersionSet set = Preset();
    ReadVersionsFile(dir.filePath(QStringLiteral("absent/Versions.ini")), set);
    QCOMPARE(Joined(set), QStringLiteral("0|0|0|0|0|0"));
}

void TestVersionSet::fiftyMegabyteLineIsSkipped()
{
    const QString path = dir.filePath(QStringLiteral("huge.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Tandem=");
    // Spaces are the hard case, because the reader removes them: without them the line is just
    // "Tandem=1", a valid entry. It must still be skipped for its raw length, so Tandem stays "0".
    const QByteArray block(1 << 20, ' ');
    for (int i = 0; i < 50; ++i)
        file.write(block);
    // The last line has no line end and must be read all the same.
    file.write("1\nVizor=2");
    file.close();

    VersionSet set = Preset();
    ReadVersionsFile(path, set);
    QCOMPARE(Joined(set), QStringLiteral("0|0|0|0|0|2"));
}

// The installer writes the record, this reader reads it back on the next run.
void TestVersionSet::writtenRecordHasExactBytesAndReadsBack()
{
    SetBrand(1, 6);
    CSetupManager installer;
    SetupChoices = SetupChoicesRecord();
    // Only Ardent is chosen, so its version is taken from the server, 3.0 in place of the
    // installed 2.0. Tandem is not, so it keeps its installed 1.0 and the server's 9.9 stays out
    // of the record.
    SetupChoices.ardentName = QStringLiteral("Ardent");
    ServerVersions = VersionSet();
    ServerVersions.tandemVersion = QStringLiteral("9.9");
    ServerVersions.ardentVersion = QStringLiteral("3.0");
    InstalledVersions = VersionSet();
    InstalledVersions.tandemVersion = QStringLiteral("1.0");
    InstalledVersions.ardentVersion = QStringLiteral("2.0");

    const QString path = dir.filePath(QStringLiteral("record/Versions.ini"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("record"))));
    // The file exists beforehand, so the write has to replace its content and not append to it.
    QVERIFY(TestEnvironment::WriteFile(path, "old content that is longer than the record\n"));
    installer.WriteVersionsFile(path);
    QCOMPARE(TestEnvironment::ReadFile(path),
             QByteArray("Tandem=1.0\nArdent=3.0\nArdent2=\nMosaiq=\nAerolink=\nVizor="));

    // Starting from zeros shows that the record's empty values are really read: they must clear
    // the last four fields.
    VersionSet set = Preset();
    ReadVersionsFile(path, set);
    QCOMPARE(Joined(set), QStringLiteral("1.0|3.0||||"));
}

QTEST_GUILESS_MAIN(TestVersionSet)
#include "tst_versionset.moc"
