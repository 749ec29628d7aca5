/*
 * Generates the sample download tree once, writes it to a temporary folder and checks it against
 * what the installers ask for. initTestCase fills the shared members; the other tests read them
 * and put their own variants beside the first tree. Some tests compare the files directly with the
 * installers' package tables, others fetch them over a loopback HTTP server or pass them to unzip,
 * sha256sum and the signing tool. Brand, choices, base address and trusted keys are process-wide,
 * so a test sets those it depends on before it uses the installer code.
 */
#include "SampleServer.h"
#include "ServerSigning.h"

#include "app/PlatformSetupManager.h"
#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/BrandSettingsFile.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/SetupConfig.h"
#include "config/VersionSet.h"
#include "config/VersionsFile.h"
#include "installer/core/SetupManager.h"
#include "installer/unix/linux/LinuxFiles.h"
#include "installer/unix/macos/MacFiles.h"
#include "net/ChecksumManifest.h"
#include "net/SignedList.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {

// Serves as a prefix: a planned address must begin with it and loses it to become a path within
// the tree.
const QString Base = QStringLiteral("http://sample.test/Setup_install/");

QString L(const char *text)
{
    return QString::fromLatin1(text);
}

QString KeyOf(int row)
{
    return L(BrandTable[row].key);
}

// Every option on: each application named, every extra chosen.
SetupChoicesRecord EverythingChosen()
{
    SetupChoicesRecord c;
    c.tandemName = c.ardentName = c.ardent2Name = c.mosaiqName = QStringLiteral("App");
    c.aerolinkName = c.vizorName = c.rigkitName = QStringLiteral("App");
    c.anyApp = true;
    c.rigKitOnly = false;
    c.withManuals = c.withProfiles = c.withDrivers = c.withMidi = true;
    return c;
}

// The Windows and macOS installers' plans, as their package tables give them (those
// installers expose no plan of their own to ask).
QStringList WindowsPlan()
{
    // Kept by hand, while the Linux and macOS paths come from LinuxPackages() and MacPackages(). A
    // package added to the Windows installer has to be added here too, or its absence from the
    // tree goes unnoticed.
    QStringList plan;
    for (const char *name :
         {"Qt.zip", "Misc.zip", "Tandem.zip", "Ardent.zip", "Ardent2.zip", "MOSAIQ.zip", "AeroLink.zip", "Vizor.zip",
          "Vizor_Data.zip", "RigKit.zip", "Setup.zip", "Drivers.zip", "loopMIDISetup.zip"})
        plan << QStringLiteral("Win/") + L(name);
    return plan;
}

QStringList MacPlan(const QString &key)
{
    QStringList plan;
    for (const MacPackage &package : MacPackages(EverythingChosen(), key))
        plan << package.path;
    return plan;
}

QStringList ZipEntries(const QString &path)
{
    // An archive that cannot be opened gives one telling entry instead of an empty list, so that
    // packageEntries shows the reason in its message.
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return {QStringLiteral("<not a ZIP archive>")};
    return zip.getFileNameList();
}

QByteArray ZipEntry(const QString &zipPath, const QString &name)
{
    // Empty when the archive or the entry cannot be opened, which looks the same as an empty
    // entry; callers therefore compare with content or a size that is not empty.
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

quint32 BigEndian32(const QByteArray &bytes, int at)
{
    // The casts to quint8 keep a byte of 0x80 or more from being sign-extended into the higher
    // bits. The bytes 00 00 01 00 give 256. The caller makes sure that four bytes exist from `at`
    // on.
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
           (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

quint32 LittleEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    // Goes from the last byte down, so the highest one is shifted furthest: 34 12 with size 2
    // gives 0x12, then 0x1234. `size` may be 4 at most, and the bytes must exist.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

} // namespace

// Qt Test calls initTestCase first and skips the other tests when it fails, so they may rely on
// the tree being there. A slot whose name ends in _data supplies the rows for the slot of the same
// name.
class TestSampleServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyPlannedUrlExists_data();
    void everyPlannedUrlExists();
    void startUpFetchSucceedsForEveryBrand();
    void brandFolders_data();
    void brandFolders();
    void brandsVary();
    void versionList();
    void everyArchiveIsRelative();
    void packageEntries_data();
    void packageEntries();
    void linuxProgramsRunAfterUnzip_data();
    void linuxProgramsRunAfterUnzip();
    void sameBytesEveryRun();
    void checksumsListEveryFile();
    void largePackages();
    void signedTreeForEveryBrand();
    void signServerTool_data();
    void signServerTool();

private:
    QString Tree(const QString &path) const { return root + path; }
    // Every edition's start-up fetch from a server of that root succeeds.
    void StartUpEveryBrand(const QString &serverRoot);

    // Holds everything written through it, "out", "again", "signed" and large.zip among others,
    // and removes it all with the test object.
    QTemporaryDir dir;
    // The written Setup_install folder with its final '/'. Tree() appends to it directly, and
    // relative paths are cut off by its length, so the '/' must stay.
    QString root;
    // The bytes given to the generator as the setup program, kept to compare with what
    // Lin/Setup.zip contains.
    QByteArray setupBinary;
    // The generated files in memory, with paths relative to Setup_install. SHA256SUMS is not among
    // them, though it is in the written tree.
    QList<SampleFile> files;
};

void TestSampleServer::initTestCase()
{
    QVERIFY(dir.isValid());
    // A script that really runs, made larger by filler. "exit 0" must come before the filler, or
    // the shell would go on and try to run those bytes.
    setupBinary = QByteArray("#!/bin/sh\necho 'setup program'\nexit 0\n") + QByteArray(3000, '\x7f');
    QVERIFY(TestEnvironment::WriteFile(dir.filePath(QStringLiteral("Setup.bin")), setupBinary));
    SampleServerOptions options;
    options.setupBinary = dir.filePath(QStringLiteral("Setup.bin"));
    QString error;
    files = SampleServerFiles(options, &error);
    QVERIFY2(!files.isEmpty(), qPrintable(error));
    QVERIFY2(WriteSampleFiles(dir.filePath(QStringLiteral("out")), files, &error), qPrintable(error));
    // Matches the folder written just above: the generator puts Setup_install below the output
    // folder it is given.
    root = dir.filePath(QStringLiteral("out/Setup_install/"));
}

void TestSampleServer::everyPlannedUrlExists_data()
{
    // The row's index travels as data and its key is the row's name, so a failure names the brand.
    QTest::addColumn<int>("row");
    for (int row = 0; row < BrandCount; ++row)
        QTest::newRow(BrandTable[row].key) << row;
}

// Every address that any installer can plan for this brand, with every option on.
void TestSampleServer::everyPlannedUrlExists()
{
    QFETCH(int, row);
    const QString key = KeyOf(row);
    // The core takes its brand and base address from these globals, so they are set before it is
    // made and asked for its plan.
    SetBrand(row, 6);
    SetupChoices = EverythingChosen();
    PackageBaseUrl = Base;

    // The common plan comes from the installer core itself.
    CSetupManager core;
    QCOMPARE(BrandKey, key);
    // Both folders lie below the test's own directory, and are set before Install() runs.
    core.tempDir = dir.filePath(QStringLiteral("core-temp"));
    core.installDir = dir.filePath(QStringLiteral("core-install"));
    core.Install(true);
    QStringList planned;
    for (const QString &url : core.PackageUrls()) {
        QVERIFY2(url.startsWith(Base), qPrintable(url));
        planned << url.mid(Base.size());
    }
    // Pins the common plan itself. Without these two checks an empty plan would pass, as nothing
    // in it could be missing.
    QVERIFY(planned.contains(QStringLiteral("OEM/%1/%1.cfg").arg(key)));
    QCOMPARE(planned.size(), 6);
    for (const LinuxPackage &package : LinuxPackages(SetupChoices, key))
        planned << package.path;
    planned << WindowsPlan() << MacPlan(key);

    // Start-up files.
    planned << QStringLiteral("OEM/%1/%1.ini").arg(key) << QStringLiteral("Versions.ini");
    // ParseBrandSettings() fills this global, so it starts from a fresh record and no logo name
    // from the brand before can pass for this one's.
    BrandSettings = BrandSettingsRecord();
    ParseBrandSettings(Tree(QStringLiteral("OEM/%1/%1.ini").arg(key)));
    QVERIFY(!BrandSettings.logoFile.isEmpty());
    planned << QStringLiteral("OEM/%1/").arg(key) + BrandSettings.logoFile;

    // Gathers the missing paths instead of stopping at the first, so the whole plan is looked at
    // before the comparison fails. A folder of the right name does not count as a file.
    QStringList missing;
    for (const QString &path : qAsConst(planned)) {
        if (!QFileInfo(Tree(path)).isFile())
            missing << path;
    }
    QCOMPARE(missing, QStringList());
}

// The real start-up fetch, over loopback HTTP, against the tree.
void TestSampleServer::startUpFetchSucceedsForEveryBrand()
{
    // The server's root is the folder above Setup_install, since that name is part of the address
    // being fetched.
    StartUpEveryBrand(dir.filePath(QStringLiteral("out")));
}

void TestSampleServer::StartUpEveryBrand(const QString &serverRoot)
{
    TestHttpServer server;
    server.setRoot(serverRoot);
    for (int row = 0; row < BrandCount; ++row) {
        const QString key = KeyOf(row);
        SetBrand(row, 6);
        PackageBaseUrl = server.url(QStringLiteral("Setup_install/"));
        BrandSettings = BrandSettingsRecord();
        // A new folder for each brand, so files fetched for one are not found by the next.
        QTemporaryDir temp;
        CSetupConfig config;
        std::unique_ptr<CSetupManager> installer(CreatePlatformSetupManager());
        config.installer = installer.get();
        installer->tempDir = temp.path();
        installer->previousDir.clear();
        config.Start();
        // The server has no thread of its own and answers from this thread's event loop, so
        // waiting without processing events would never end the fetch. Each pass handles events
        // for about 100 ms at most before `ready` and the ten seconds are looked at again.
        QDeadlineTimer deadline(10000);
        while (!config.ready && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        // A fetch that ran out of time fails here too, if it never connected. The key is in the
        // message because all brands share one test row. A failed check returns from this helper
        // only; the calling test goes on.
        QVERIFY2(config.connected, qPrintable(key));
        QVERIFY2(!QImage(LogoPath).isNull(), qPrintable(key));
    }
}

void TestSampleServer::brandFolders_data()
{
    // The same rows, one for each brand.
    everyPlannedUrlExists_data();
}

void TestSampleServer::brandFolders()
{
    QFETCH(int, row);
    const QString folder = Tree(QStringLiteral("OEM/%1/").arg(KeyOf(row)));

    // The brand file carries the row's pass phrase in hexadecimal; a row without one gets a
    // file that selects nothing.
    const QByteArray cfg = TestEnvironment::ReadFile(folder + KeyOf(row) + QStringLiteral(".cfg"));
    // fromHex() skips characters that are not hexadecimal digits, line ends included, so the first
    // line is cut off before decoding; otherwise digits from later lines would be joined to it. As
    // an example, "4142" decodes to "AB".
    const QByteArray firstLine = cfg.left(cfg.indexOf('\n'));
    QCOMPARE(QString::fromUtf8(QByteArray::fromHex(firstLine)), QString::fromUtf8(BrandTable[row].passPhrase));

    // Starts from a fresh record, so that what is checked below comes from this brand's file.
    BrandSettings = BrandSettingsRecord();
    ParseBrandSettings(folder + KeyOf(row) + QStringLiteral(".ini"));
    QVERIFY(!BrandSettings.offeredApps.isEmpty());
    // A brand may have no default applications, and the loop then checks nothing; brandsVary makes
    // sure that some have them. The settings write "Aerolink", while the icon files below are
    // named "AeroLink".
    for (const QString &app : qAsConst(BrandSettings.defaultApps))
        QVERIFY2(QStringList({"Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink", "Vizor"}).contains(app),
                 qPrintable(app));
    QVERIFY(!QImage(folder + BrandSettings.logoFile).isNull());

    // Icons: ICO with PNG images, ICNS with the 128 and 256 pixel PNG images.
    for (const char *icon : {"Tandem", "Ardent", "Ardent2", "Mosaiq", "AeroLink"}) {
        const QByteArray ico = TestEnvironment::ReadFile(folder + L(icon) + QStringLiteral(".ico"));
        // An ICO file begins with six bytes: a zero word, the type (1 for icons) and the number of
        // images, each two bytes and little-endian. The size is checked first so that these reads
        // stay inside the data.
        QVERIFY(ico.size() > 6);
        QCOMPARE(LittleEndian(ico, 0, 2), 0u);
        QCOMPARE(LittleEndian(ico, 2, 2), 1u);
        const int count = int(LittleEndian(ico, 4, 2));
        QVERIFY(count >= 1);
        for (int i = 0; i < count; ++i) {
            // Directory entries of 16 bytes follow the header, so the second one (i = 1) begins at
            // 22. Bytes 8 to 11 of an entry hold the image's length, bytes 12 to 15 its offset
            // from the start of the file.
            const int entry = 6 + 16 * i;
            const int size = int(LittleEndian(ico, entry + 8, 4));
            const int offset = int(LittleEndian(ico, entry + 12, 4));
            QVERIFY(offset + size <= ico.size());
            const QImage image = QImage::fromData(ico.mid(offset, size), "PNG");
            // The width has a single byte, which cannot hold 256; the format writes 0 for it. The
            // PNG's own size must agree with the directory, and the image must be square.
            const int width = quint8(ico[entry]) == 0 ? 256 : quint8(ico[entry]);
            QCOMPARE(image.size(), QSize(width, width));
        }

        const QByteArray icns = TestEnvironment::ReadFile(folder + L(icon) + QStringLiteral(".icns"));
        QCOMPARE(icns.left(4), QByteArray("icns"));
        // The length in an ICNS header counts the whole file, its own eight bytes included.
        QCOMPARE(int(BigEndian32(icns, 4)), icns.size());
        QStringList types;
        for (int at = 8; at + 8 <= icns.size();) {
            // A chunk's length includes its eight bytes of type and length: 1008 means 1000 bytes
            // of PNG, with the next chunk 1008 further on. Requiring more than 8 also makes sure
            // that the loop moves forward.
            const int length = int(BigEndian32(icns, at + 4));
            QVERIFY(length > 8 && at + length <= icns.size());
            const QImage image = QImage::fromData(icns.mid(at + 8, length - 8), "PNG");
            const QByteArray type = icns.mid(at, 4);
            QCOMPARE(image.width(), type == "ic07" ? 128 : 256);
            types << QString::fromLatin1(type);
            at += length;
        }
        // Compares the whole list, so a missing, additional or reordered image fails as well.
        QCOMPARE(types, (QStringList{"ic07", "ic08"}));
    }
}

// The brands differ the ways the wizard must cope with.
void TestSampleServer::brandsVary()
{
    // Counts over all brands in one test, since the verdict depends on how the brands compare and
    // not on a single row.
    int fewerApps = 0, withDefaults = 0, midi = 0, noDrivers = 0, noNotice = 0;
    QSet<QRgb> baseColours;
    for (int row = 0; row < BrandCount; ++row) {
        BrandSettings = BrandSettingsRecord();
        ParseBrandSettings(Tree(QStringLiteral("OEM/%1/%1.ini").arg(KeyOf(row))));
        // A comparison adds 1 when it holds and 0 otherwise. Six is the number of application
        // names that brandFolders accepts.
        fewerApps += BrandSettings.offeredApps.size() < 6;
        withDefaults += !BrandSettings.defaultApps.isEmpty();
        midi += BrandSettings.offerMidi;
        noDrivers += !BrandSettings.offerDrivers;
        noNotice += !BrandSettings.showMakerNotice;
        baseColours.insert(BrandSettings.baseColor.rgb());
    }
    // Strictly between 0 and BrandCount means that at least one brand has the trait and at least
    // one lacks it, so both cases of each option occur in the tree.
    QVERIFY(fewerApps > 0 && fewerApps < BrandCount);
    QVERIFY(withDefaults > 0 && withDefaults < BrandCount);
    QVERIFY(midi > 0 && midi < BrandCount);
    QVERIFY(noDrivers > 0 && noDrivers < BrandCount);
    QVERIFY(noNotice > 0 && noNotice < BrandCount);
    // The set keeps a repeated colour once, so more than half as many colours as brands must be
    // distinct: with nine brands, for instance, 9 / 2 is 4 and five colours are needed.
    QVERIFY(baseColours.size() > BrandCount / 2);
}

void TestSampleServer::versionList()
{
    VersionSet versions;
    ReadVersionsFile(Tree(QStringLiteral("Versions.ini")), versions);
    // One version is compared with its exact text; the others only have to be present.
    QCOMPARE(versions.tandemVersion, QStringLiteral("2.4.1"));
    for (const QString &v : {versions.ardentVersion, versions.ardent2Version, versions.mosaiqVersion,
                             versions.aerolinkVersion, versions.vizorVersion})
        QVERIFY(!v.isEmpty());
}

void TestSampleServer::everyArchiveIsRelative()
{
    QDirIterator it(root, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    int archives = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ++archives;
        const QStringList entries = ZipEntries(path);
        QVERIFY2(!entries.isEmpty(), qPrintable(path));
        for (const QString &entry : entries) {
            // An absolute name or a ".." component could place a file outside the folder being
            // extracted into. The name is split at '/' so that only a whole component counts:
            // "a/../b" fails, "a..b/c" passes.
            QVERIFY2(!entry.startsWith(QLatin1Char('/')) &&
                         !entry.split(QLatin1Char('/')).contains(QStringLiteral("..")),
                     qPrintable(path + QStringLiteral(": ") + entry));
        }
    }
    // The total is 38. It changes whenever the tree gains or loses an archive, and it keeps the
    // loop above from passing on a tree without any.
    QCOMPARE(archives, 5 - 1 + 13 + 10 + 10);
}

void TestSampleServer::packageEntries_data()
{
    // The entries are the ones that must be present; the archive may hold more. A name with a
    // final '/' is a folder's own entry, which the archive has to list explicitly.
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("Win/Setup.zip") << "Win/Setup.zip" << QStringList{"Setup.exe"};
    QTest::newRow("Win/Drivers.zip") << "Win/Drivers.zip" << QStringList{"Drivers/usb dmx drivers.exe"};
    QTest::newRow("Win/loopMIDISetup.zip") << "Win/loopMIDISetup.zip" << QStringList{"loopMIDISetup.exe"};
    const char *winApps[][2] = {{"Tandem.zip", "Tandem.exe"},     {"Ardent.zip", "Ardent.exe"},
                                {"Ardent2.zip", "Ardent2.exe"},   {"MOSAIQ.zip", "MOSAIQ.exe"},
                                {"AeroLink.zip", "AeroLink.exe"}, {"Vizor.zip", "Vizor.exe"},
                                {"RigKit.zip", "RigKit.exe"}};
    for (const auto &app : winApps)
        QTest::newRow(qPrintable(QStringLiteral("Win/") + L(app[0])))
            << QStringLiteral("Win/") + L(app[0]) << QStringList{L(app[1])};
    QTest::newRow("Win/Qt.zip") << "Win/Qt.zip" << QStringList{"Qt/"};
    QTest::newRow("Win/Vizor_Data.zip") << "Win/Vizor_Data.zip" << QStringList{"Vizor_Data/"};

    // The core library under its chain of names, as zip -y packs it.
    QTest::newRow("Lin/Qt.zip") << "Lin/Qt.zip"
                                << QStringList{"Qt/", "Qt/5.14.2/gcc_64/lib/libQt5Core.so." QT_VERSION_STR,
                                               "Qt/5.14.2/gcc_64/lib/libQt5Core.so.5",
                                               "Qt/5.14.2/gcc_64/lib/libQt5Core.so"};
    QTest::newRow("Lin/Drivers.zip") << "Lin/Drivers.zip" << QStringList{"libftd2xx.so.1.3.6", "libusb-0.1.so.4.4.4"};
    QTest::newRow("Lin/Setup.zip") << "Lin/Setup.zip" << QStringList{"Setup"};
    // The rows come from the installer's table, so an executable renamed there is expected here
    // under its new name.
    for (const AppRow &app : LinuxApps)
        QTest::newRow(qPrintable(QStringLiteral("Lin/") + L(app.package)))
            << QStringLiteral("Lin/") + L(app.package) << QStringList{L(app.lin.executable)};
    QTest::newRow("Lin/Vizor.zip") << "Lin/Vizor.zip" << QStringList{"Vizor"};
    QTest::newRow("Lin/Vizor_Data.zip") << "Lin/Vizor_Data.zip" << QStringList{"Vizor_Data/"};

    // The macOS installer writes Contents/Info.plist and copies into Contents/MacOS and
    // Contents/Resources of each bundle, named as its table gives them.
    QList<QStringList> bundles; // package, bundle, executable
    // mid(1) drops the first character of the table's bundle path, so that the rest can begin an
    // entry's name in the archive.
    for (const AppRow &app : MacApps)
        bundles.append({L(app.package), L(app.mac.bundle).mid(1), L(app.mac.executable)});
    bundles.append({QStringLiteral("Vizor.zip"), QStringLiteral("Vizor.app"), QStringLiteral("Vizor")});
    bundles.append({QStringLiteral("RigKit.zip"), QStringLiteral("RigKit.app"), QStringLiteral("RigKit")});
    bundles.append({QStringLiteral("Setup.zip"), QStringLiteral("Setup.app"), QStringLiteral("Setup")});
    for (const QStringList &bundle : qAsConst(bundles)) {
        // For Vizor this gives "Vizor.app/Contents/", and the executable is expected at
        // "Vizor.app/Contents/MacOS/Vizor".
        const QString contents = bundle[1] + QStringLiteral("/Contents/");
        QTest::newRow(qPrintable(QStringLiteral("Mac/") + bundle[0]))
            << QStringLiteral("Mac/") + bundle[0]
            << QStringList{contents, contents + QStringLiteral("MacOS/") + bundle[2],
                           contents + QStringLiteral("Resources/"),
                           contents + QStringLiteral("Frameworks/QtCore.framework/Versions/Current")};
    }
    QTest::newRow("Mac/Tools.zip") << "Mac/Tools.zip" << QStringList{"Tools/"};
    // Libraries, which the clean-up removes by their extension.
    QTest::newRow("Mac/Misc.zip") << "Mac/Misc.zip" << QStringList{"libLumivaneCore.dylib", "libLumivaneDmx.dylib"};
}

void TestSampleServer::packageEntries()
{
    QFETCH(QString, package);
    QFETCH(QStringList, entries);
    const QStringList actual = ZipEntries(Tree(package));
    for (const QString &entry : qAsConst(entries))
        QVERIFY2(actual.contains(entry), qPrintable(entry + QStringLiteral(" in ") + actual.join(QLatin1Char(','))));
    // This package must carry the program given in the options unchanged, so its bytes are
    // compared and not just its name.
    if (package == QLatin1String("Lin/Setup.zip"))
        QCOMPARE(ZipEntry(Tree(package), QStringLiteral("Setup")), setupBinary);
}

void TestSampleServer::linuxProgramsRunAfterUnzip_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("output");
    // A key missing from this map would give an empty version and an expected text ending in a
    // space, which the trimmed output can never equal.
    const QMap<QString, QString> versions = SampleVersions();
    for (const AppRow &app : LinuxApps)
        QTest::newRow(app.lin.executable) << L(app.package) << L(app.lin.executable)
                                          << L(app.lin.executable) + QLatin1Char(' ') + versions.value(L(app.key));
    QTest::newRow("Vizor") << "Vizor.zip"
                           << "Vizor" << QStringLiteral("Vizor ") + versions.value("Vizor");
    QTest::newRow("Setup") << "Setup.zip"
                           << "Setup"
                           << "setup program";
}

// Real unzip restores the executable bit, and the program runs.
void TestSampleServer::linuxProgramsRunAfterUnzip()
{
    QFETCH(QString, package);
    QFETCH(QString, program);
    QFETCH(QString, output);
    QTemporaryDir target;
    QProcess unzip;
    // Uses the system's unzip because reading entries through QuaZip would not show which
    // permissions reach the disk. Where unzip cannot be started, the wait returns false and the
    // test fails.
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-q"), Tree(QStringLiteral("Lin/") + package), QStringLiteral("-d"), target.path()});
    QVERIFY(unzip.waitForFinished());
    QCOMPARE(unzip.exitCode(), 0);
    const QString path = target.filePath(program);
    QVERIFY(QFileInfo(path).isExecutable());
    QProcess run;
    // Started by its path and not through a shell given the file, so both the executable bit and
    // the script's first line have to work.
    run.start(path, {});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()).trimmed(), output);
}

void TestSampleServer::sameBytesEveryRun()
{
    // The same options as in initTestCase, so a difference can only come from the generator, such
    // as a time of writing or an unstable order.
    SampleServerOptions options;
    options.setupBinary = dir.filePath(QStringLiteral("Setup.bin"));
    QString error;
    QVERIFY2(WriteSampleServer(dir.filePath(QStringLiteral("again")), options, &error), qPrintable(error));
    const QString again = dir.filePath(QStringLiteral("again/Setup_install/"));
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    // A local count that hides the member `files`; it also includes SHA256SUMS, which that list
    // leaves out.
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size());
        ++files;
        // A file absent from the second tree reads as empty and so differs from one with content.
        QVERIFY2(TestEnvironment::ReadFile(path) == TestEnvironment::ReadFile(again + relative), qPrintable(relative));
    }
    // The first loop looks only for files of the first tree; comparing the counts finds those that
    // exist in the second alone.
    QDirIterator other(again, QDir::Files, QDirIterator::Subdirectories);
    int otherFiles = 0;
    for (; other.hasNext(); other.next())
        ++otherFiles;
    QCOMPARE(otherFiles, files);
}

void TestSampleServer::checksumsListEveryFile()
{
    const QByteArray text = TestEnvironment::ReadFile(Tree(QStringLiteral("SHA256SUMS")));
    CChecksumManifest manifest;
    QVERIFY(manifest.Parse(text));
    // One line for each file: together with the check of every file below, this leaves no room for
    // a line about anything else.
    QCOMPARE(text.count('\n'), files.size());
    for (const SampleFile &file : qAsConst(files))
        QVERIFY2(manifest.Check(file.path, Tree(file.path)) == CChecksumManifest::Verdict::Match,
                 qPrintable(file.path));
    // The same lines as sha256sum writes them for the tree.
    QProcess sha256sum;
    // The list names files relative to Setup_install, so sha256sum has to run there. It reports a
    // mismatch through its exit code.
    sha256sum.setWorkingDirectory(root);
    sha256sum.start(QStringLiteral("sha256sum"),
                    {QStringLiteral("--check"), QStringLiteral("--quiet"), QStringLiteral("SHA256SUMS")});
    QVERIFY(sha256sum.waitForFinished(60000));
    QCOMPARE(sha256sum.exitCode(), 0);
}

void TestSampleServer::largePackages()
{
    // Works on a copy, because signedTreeForEveryBrand later writes `files` at their ordinary
    // sizes.
    QList<SampleFile> large = files;
    // Sizes are in MiB. A name with its folder selects one package, a bare name that package in
    // both Win and Lin, as the four comparisons below show.
    QMap<QString, int> sizes{{QStringLiteral("Lin/Tandem.zip"), 2}, {QStringLiteral("Drivers.zip"), 1}};
    QString error;
    QVERIFY2(ApplyLargeSizes(large, sizes, &error), qPrintable(error));
    QMap<QString, qint64> generated;
    for (const SampleFile &file : qAsConst(large)) {
        // Adds up the filler of all entries, so it does not matter which entry of a package
        // receives it.
        for (const SampleZipEntry &entry : file.entries)
            generated[file.path] += entry.generatedBytes;
    }
    QCOMPARE(generated.value(QStringLiteral("Lin/Tandem.zip")), qint64(2) << 20);
    QCOMPARE(generated.value(QStringLiteral("Win/Tandem.zip")), qint64(0));
    QCOMPARE(generated.value(QStringLiteral("Win/Drivers.zip")), qint64(1) << 20);
    QCOMPARE(generated.value(QStringLiteral("Lin/Drivers.zip")), qint64(1) << 20);

    // Written out, the filler stays at full size (it does not compress).
    const QString zip = dir.filePath(QStringLiteral("large.zip"));
    // The entry is its four bytes "head" followed by 1048576 generated ones, hence the 1048580
    // bytes expected on reading it back.
    QVERIFY2(WriteSampleZip(zip, {SampleZipEntry{QStringLiteral("big.bin"), "head", false, 1 << 20}}, &error),
             qPrintable(error));
    QVERIFY(QFileInfo(zip).size() > (1 << 20));
    QCOMPARE(ZipEntry(zip, QStringLiteral("big.bin")).size(), (1 << 20) + 4);

    // A name that fits no package must be refused, and the error has to say which one.
    sizes.insert(QStringLiteral("Nothing.zip"), 1);
    QVERIFY(!ApplyLargeSizes(large, sizes, &error));
    QVERIFY(error.contains(QStringLiteral("Nothing.zip")));
}

// The tree as a signing maker publishes it: sha256sum still checks it, and a build with the key
// starts every edition from it.
void TestSampleServer::signedTreeForEveryBrand()
{
    // Signs a separate copy, leaving the tree in `root` as the generator wrote it.
    const QString out = dir.filePath(QStringLiteral("signed"));
    const QString setup = out + QStringLiteral("/Setup_install");
    QString error;
    QVERIFY2(WriteSampleFiles(out, files, &error), qPrintable(error));
    QVERIFY2(CServerSigning::SignFolder(setup, QStringLiteral(LMSETUP_TEST_KEY_DIR "/signing.pem"), 2, &error),
             qPrintable(error));
    QProcess sha256sum;
    sha256sum.setWorkingDirectory(setup);
    sha256sum.start(QStringLiteral("sha256sum"),
                    {QStringLiteral("--check"), QStringLiteral("--quiet"), QStringLiteral("SHA256SUMS")});
    QVERIFY(sha256sum.waitForFinished(60000));
    QCOMPARE(sha256sum.exitCode(), 0);

    // Shared by the whole process, and set before the start-up fetches below so that they run with
    // the test key trusted.
    CSignedList::trustedKeys = {QByteArray::fromHex(LMSETUP_TEST_SIGNING_KEY_HEX)};
    CChecksumManifest list;
    QString detail;
    QCOMPARE(CSignedList::VerifyFiles(setup + QStringLiteral("/SHA256SUMS"), setup + QStringLiteral("/SHA256SUMS.sig"),
                                      &list, &detail),
             CSignedList::Failure::None);
    const qint64 left = QDateTime::currentDateTimeUtc().secsTo(list.ValidUntil());
    // Two days are 172800 seconds. Some time has passed since signing, so down to ten minutes less
    // is accepted, but never more than was asked for.
    QVERIFY2(left > 2 * 86400 - 600 && left <= 2 * 86400, qPrintable(list.ValidUntil().toString(Qt::ISODate)));

    StartUpEveryBrand(out);
    // Reached even when a brand failed above, as a failed check in StartUpEveryBrand returns from
    // that helper alone. Later tests then start without the key.
    CSignedList::trustedKeys.clear();
}

void TestSampleServer::signServerTool_data()
{
    // `key` is a file name in the test key folder, `status` the exit code expected from the tool.
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    QTest::newRow("the signing key") << "signing.pem" << 0;
    QTest::newRow("a certificate, not a key") << "tls.crt" << 1;
    QTest::newRow("no such file") << "absent.pem" << 1;
}

// The maker's command on a folder named as a maker names it, relative to where it runs.
void TestSampleServer::signServerTool()
{
    QFETCH(QString, key);
    QFETCH(int, status);
    // A new folder for each row, so a list written for one row cannot be mistaken for another's.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString setup = work.filePath(QStringLiteral("srv/Setup_install"));
    QVERIFY(TestEnvironment::WriteFile(setup + QStringLiteral("/Versions.ini"), "Tandem=1.0\n"));
    QVERIFY(TestEnvironment::WriteFile(setup + QStringLiteral("/Win/Tandem.zip"), "zip"));
    QProcess tool;
    // The tool gets the bare name "Setup_install", which it can find only from this folder.
    tool.setWorkingDirectory(work.filePath(QStringLiteral("srv")));
    tool.start(QStringLiteral(LMSETUP_BINARY_DIR "/bin/sign-server"),
               {QStringLiteral("Setup_install"), QStringLiteral("--sign-key"),
                QStringLiteral(LMSETUP_TEST_KEY_DIR "/") + key, QStringLiteral("--valid-days"), QStringLiteral("5")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), status);
    // With an unusable key the tool must leave no list behind, rather than one without a valid
    // signature.
    if (status != 0) {
        QVERIFY(!QFileInfo::exists(setup + QStringLiteral("/SHA256SUMS")));
        return;
    }
    CSignedList::trustedKeys = {QByteArray::fromHex(LMSETUP_TEST_SIGNING_KEY_HEX)};
    CChecksumManifest list;
    QString detail;
    const CSignedList::Failure failure = CSignedList::VerifyFiles(
        setup + QStringLiteral("/SHA256SUMS"), setup + QStringLiteral("/SHA256SUMS.sig"), &list, &detail);
    // Cleared before the comparisons, since a failing QCOMPARE returns at once and would leave the
    // key trusted for whatever runs next.
    CSignedList::trustedKeys.clear();
    QCOMPARE(failure, CSignedList::Failure::None);
    // One file at the top and one in a subfolder, to show that the list names both by their path
    // below the signed folder.
    for (const QString &path : {QStringLiteral("Versions.ini"), QStringLiteral("Win/Tandem.zip")})
        QCOMPARE(list.Check(path, setup + QLatin1Char('/') + path), CChecksumManifest::Verdict::Match);
}

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included after it.
QTEST_MAIN(TestSampleServer)
#include "tst_sampleserver.moc"
