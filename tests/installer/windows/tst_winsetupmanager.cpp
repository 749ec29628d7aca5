/*
 * Drives CWinSetupManager through clean-up, folder checks, file placement, elevated runs,
 * finishing and shortcuts, on a simulated Win32 layer that keeps a journal of what it was asked to
 * do. Paths go to the installer in Windows form, and the tests look for the results in a host
 * folder that stands for drive C:. Expected outcomes are compared as sorted folder listings,
 * journal lines, captured warnings or emitted signals. Brand, language, SetupChoices and the
 * simulation are global, so init() puts all of them but the language back before a test, and a
 * test that changes the language has to restore it.
 */
#include "brand/Brand.h"
#include "config/SetupChoices.h"
#include "i18n/Language.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"
#include "installer/windows/WinInstallFolder.h"
#include "installer/windows/WinSetupManager.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestPaths.h"

#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using TestEnvironment::ReadFile;
using TestEnvironment::WriteFile;

namespace {

// What the layer was asked to start or check, one line each.
QStringList JournalLines()
{
    // Lines keep the journal's order, so a comparison also proves that a signature check came
    // before the start it guards. A process start is given as its bare command line, while a shell
    // start reads "verb file [parameters]".
    QStringList lines;
    for (const Win32Sim::Event &e : Win32Sim::Journal()) {
        switch (e.kind) {
        case Win32Sim::Event::ShellExecute:
            lines << QStringLiteral("%1 %2 [%3]")
                         .arg(QString::fromStdString(e.verb), QString::fromStdString(e.file),
                              QString::fromStdString(e.parameters));
            break;
        case Win32Sim::Event::CreateProcess:
            lines << QString::fromStdString(e.commandLine);
            break;
        case Win32Sim::Event::VerifyTrust:
            // The cast to 32 bits keeps a failure code at eight hex digits, such as 800b0100,
            // where a negative value in a wider type would print with leading f's.
            lines << QStringLiteral("trust %1 %2").arg(QString::fromStdString(e.file)).arg(quint32(e.result), 0, 16);
            break;
        case Win32Sim::Event::ChangeNotify:
            lines << QStringLiteral("associations changed");
            break;
        }
    }
    return lines;
}

// Relative paths below a folder, sorted; folders end with '/'.
QStringList Tree(const QString &dir)
{
    // A missing or empty folder gives an empty list.
    QStringList entries;
    // Hidden entries are included so that a leftover with a leading dot would show up in a
    // comparison as well.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(dir).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // The iterator promises no order. Sorting goes by character code, and expected lists must
    // follow it: capitals before small letters, "Ardent 2.lnk" before "Ardent.lnk" (space before
    // dot), "Vizor.exe" before "Vizor_Data/".
    entries.sort();
    return entries;
}

} // namespace

// The Windows installer's own steps over the simulated layer, with drive C: in a temporary
// folder and the desktop in another.
class TestWinSetupManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around every test function and
    // every data row, so rows don't see each other's files or registry entries.
    void initTestCase();
    void init();
    void cleanup();

    void constructorPicksBrandFolder();
    void removeDataFiles();
    void removePrevious_data();
    void removePrevious();
    void installFolderRefusal_data();
    void installFolderRefusal();
    void installFolderRefusalText_data();
    void installFolderRefusalText();
    void olderInstall_data();
    void olderInstall();
    void removePreviousOutsideEarlierInstall();
    void makeAndRemoveDir();
    void placeFileKeepsExistingTarget();
    void runElevated_data();
    void runElevated();
    void loopMidiInstallerDeletedAfterItsRun_data();
    void loopMidiInstallerDeletedAfterItsRun();
    void finishWithoutExtrasNeitherHidesNorShows();
    void cancelledFinishRunsNoWindowsStep();
    void createShortcut();
    void createShortcutWithoutTempDir();
    void shortcutIcons_data();
    void shortcutIcons();

private:
    // Maps a Windows path to the host file behind it by swapping the first two characters for the
    // drive folder: "C:/Lumivane" becomes "<tmp>/C:/Lumivane". The drive letter isn't looked at
    // and backslashes aren't converted, so pass C: paths with forward slashes.
    QString C(const QString &windowsPath) const { return drive + windowsPath.mid(2); }

    // Owns the folder that holds the drive, the home and the installer's temporary directory;
    // resetting it deletes them from disk.
    std::unique_ptr<QTemporaryDir> tmp;
    QString drive;   // stands for "C:"
    QString desktop; // the user's desktop
    std::unique_ptr<CWinSetupManager> installer;
    // Made once for the whole run and emptied in init(), so a test sees just the warnings logged
    // since its own setup.
    std::unique_ptr<LogCapture> warnings;
};

void TestWinSetupManager::initTestCase()
{
    LoadLanguageTables(QStringLiteral(LMSETUP_SOURCE_DIR "/resources/"));
    // The refusal tests look for the English reasons inside the message, so the run starts in
    // language 0, which is English.
    SetLanguage(0);
    // Enables the category's warnings explicitly, as runElevated() compares the exact lines
    // logged.
    QLoggingCategory::setFilterRules(QStringLiteral("lm.windows.warning=true"));
    warnings = std::make_unique<LogCapture>("lm.windows", QtWarningMsg);
}

void TestWinSetupManager::init()
{
    // The brand must be set before the installer is created below, because the constructor takes
    // its install folder from it.
    SetBrand(1, 0);
    DeriveBrandStrings();
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    // The folder is literally named "C:", which the host's file system has to allow.
    drive = tmp->path() + QStringLiteral("/C:");
    QVERIFY(QDir().mkpath(drive));
    // Both variables move the standard locations into the temporary folder. Without the second
    // one, a user-dirs.dirs file in the real configuration folder could name another desktop.
    qputenv("HOME", QFile::encodeName(tmp->path() + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp->path() + QStringLiteral("/home/.config")));
    desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Stops the test here if the desktop isn't inside the temporary folder, before anything can
    // create or delete shortcuts on the real one.
    QCOMPARE(desktop, tmp->path() + QStringLiteral("/home/Desktop"));
    QVERIFY(QDir().mkpath(desktop));

    Win32Sim::Reset();
    Win32Sim::SetDriveFolder(drive.toStdString());
    // Empties the global choices, so an application counts as chosen only where a test gives it a
    // name.
    SetupChoices = SetupChoicesRecord();
    warnings->Clear();
    installer.reset(new CWinSetupManager);
    // The space in "Temp dir" is deliberate: command lines built from this path work only if they
    // quote it.
    installer->tempDir = tmp->path() + QStringLiteral("/Temp dir/LmSetupTemp");
    QVERIFY(QDir().mkpath(installer->tempDir));
}

void TestWinSetupManager::cleanup()
{
    // The installer goes first, so that keys it might hold until its destruction are closed before
    // the count. A count above zero means that a registry key was opened and not closed during the
    // test.
    installer.reset();
    QCOMPARE(Win32Sim::OpenKeyCount(), 0);
    // A failed comparison above leaves the function before this line; init() resets the simulation
    // too, so the next test still starts clean.
    Win32Sim::Reset();
    tmp.reset();
}

void TestWinSetupManager::constructorPicksBrandFolder()
{
    QCOMPARE(installer->installDir, QStringLiteral("C:/Lumivane"));
    // The first installer was built under brand 1, so a second one is needed to see the folder of
    // brand 0. init() sets brand 1 again for the next test.
    SetBrand(0, 0);
    CWinSetupManager neutral;
    QCOMPARE(neutral.installDir, QStringLiteral("C:/") + BrandName);
    // Guards the comparison above: if both brands had the same name, it would pass without showing
    // that the folder follows the brand.
    QVERIFY(BrandName != QLatin1String("Lumivane"));
}

void TestWinSetupManager::removeDataFiles()
{
    // The names probe the limits of the match. Files ending in .ini, .txt, .aeb, .dll, .eff or
    // .cfg go; "Readme.TXT" stays because of its case, "x.ini.bak" because only the last suffix
    // counts, and "ini" because it has no dot. Files in Sub stay, as the removal doesn't descend.
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    for (const char *file : {"Firmwares.ini", "notes.txt", "a.aeb", "b.dll", "c.eff", "lumivane.cfg", "Versions.ini",
                             "Readme.TXT", "Tandem.exe", "plain", "x.ini.bak", "ini", "Sub/y.ini", "Sub/z.txt"})
        QVERIFY(WriteFile(dir + QLatin1Char('/') + QLatin1String(file), "x"));
    // A folder whose name matches must survive, since only files are to be removed.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/Folder.ini")));

    installer->RemoveDataFiles(QStringLiteral("C:/Lumivane"));
    QCOMPARE(Tree(dir), (QStringList{"Folder.ini/", "Readme.TXT", "Sub/", "Sub/y.ini", "Sub/z.txt", "Tandem.exe", "ini",
                                     "plain", "x.ini.bak"}));
}

void TestWinSetupManager::removePrevious_data()
{
    // The first four columns are the choices made in the wizard; the last two are what must remain
    // in the install folder and on the desktop.
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<bool>("rigKitOnly");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<bool>("drivers");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("desktopLeft");
    // The full listing before the clean-up, in the order Tree() gives. It must match the files
    // that removePrevious() writes, as two rows below derive their expectation from it.
    const QStringList everything = {"AeroLink.exe",
                                    "Ardent.exe",
                                    "Ardent2.exe",
                                    "Drivers/",
                                    "Drivers/d.exe",
                                    "MOSAIQ.exe",
                                    "Manuals/",
                                    "Manuals/m.html",
                                    "Profiles/",
                                    "Profiles/p.lmp",
                                    "Qt/",
                                    "Qt/q.dll",
                                    "RigKit.exe",
                                    "Setup.exe",
                                    "System/",
                                    "System/s.dll",
                                    "Tandem.exe",
                                    "Versions.ini",
                                    "Vizor.exe",
                                    "Vizor_Data/",
                                    "Vizor_Data/v.dat",
                                    "a.aeb",
                                    "keep.exe",
                                    "lumivane.cfg",
                                    "setup_win_lumivane.exe"};
    const QStringList allLinks = {"AeroLink.lnk",     "Ardent 2.lnk", "Ardent.lnk",
                                  "Mosaiq _Pro_.lnk", "Other.lnk",    "Tandem.lnk"};
    // Drivers goes although the row doesn't ask for drivers, along with Qt, System and the loose
    // data files. Programs that weren't chosen keep their executables and shortcuts, and Profiles
    // stays.
    QTest::newRow("Tandem and Vizor, manuals")
        << QStringList{"Tandem", "Vizor"} << false << true << false
        << QStringList{"AeroLink.exe",   "Ardent.exe", "Ardent2.exe", "MOSAIQ.exe", "Profiles/",
                       "Profiles/p.lmp", "RigKit.exe", "Setup.exe",   "keep.exe"}
        << QStringList{"AeroLink.lnk", "Ardent 2.lnk", "Ardent.lnk", "Mosaiq _Pro_.lnk", "Other.lnk"};
    // Manuals stays here because manuals weren't chosen. The shortcut for Mosaiq "Pro" is found as
    // "Mosaiq _Pro_.lnk", since a quote can't be part of a Windows file name. Setup.exe, keep.exe
    // and Other.lnk belong to no chosen application and stay.
    QTest::newRow("every application") << QStringList{"Tandem",   "Ardent", "Ardent 2", "Mosaiq \"Pro\"",
                                                      "AeroLink", "Vizor",  "RigKit"}
                                       << false << false << false
                                       << QStringList{"Manuals/",       "Manuals/m.html", "Profiles/",
                                                      "Profiles/p.lmp", "Setup.exe",      "keep.exe"}
                                       << QStringList{"Other.lnk"};
    // The lookahead keeps the entries that don't start with one of the given names, so "Drivers/"
    // drops the folder and its contents together. With RigKit alone, the shared files and the
    // other programs must be left in place.
    QTest::newRow("RigKit only")
        << QStringList{"RigKit"} << true << false << true
        << QStringList(everything).filter(QRegularExpression(QStringLiteral("^(?!RigKit.exe|Drivers/)"))) << allLinks;
    // Choosing the drivers without an application clears the Drivers folder and nothing else.
    QTest::newRow("no application, drivers")
        << QStringList{} << false << false << true
        << QStringList(everything).filter(QRegularExpression(QStringLiteral("^(?!Drivers/)"))) << allLinks;
}

void TestWinSetupManager::removePrevious()
{
    QFETCH(QStringList, apps);
    QFETCH(bool, rigKitOnly);
    QFETCH(bool, manuals);
    QFETCH(bool, drivers);
    QFETCH(QStringList, left);
    QFETCH(QStringList, desktopLeft);
    // The same files are written for every row, so the differences in the result come from the
    // choices alone.
    const QString dir = C(QStringLiteral("C:/Lumivane"));
    for (const char *file :
         {"AeroLink.exe", "Ardent.exe", "Ardent2.exe", "Drivers/d.exe", "MOSAIQ.exe", "Manuals/m.html",
          "Profiles/p.lmp", "Qt/q.dll", "RigKit.exe", "Setup.exe", "System/s.dll", "Tandem.exe", "Vizor.exe",
          "Vizor_Data/v.dat", "a.aeb", "keep.exe", "lumivane.cfg", "setup_win_lumivane.exe", "Versions.ini"})
        QVERIFY(WriteFile(dir + QLatin1Char('/') + QLatin1String(file), "x"));
    for (const char *link :
         {"AeroLink.lnk", "Ardent 2.lnk", "Ardent.lnk", "Mosaiq _Pro_.lnk", "Other.lnk", "Tandem.lnk"})
        QVERIFY(WriteFile(desktop + QLatin1Char('/') + QLatin1String(link), "lnk"));

    SetupChoicesRecord &c = SetupChoices;
    // Runs parallel to the keys below: the position of a key selects the field to fill, so both
    // lists must keep the same order. "Ardent 2", for example, is at position 2 and fills
    // ardent2Name.
    QString *names[] = {&c.tandemName,   &c.ardentName, &c.ardent2Name, &c.mosaiqName,
                        &c.aerolinkName, &c.vizorName,  &c.rigkitName};
    const QStringList keys = {"Tandem", "Ardent", "Ardent 2", "Mosaiq", "AeroLink", "Vizor", "RigKit"};
    for (const QString &app : apps) {
        // Mosaiq is matched by its beginning because a row gives it a longer name, which is stored
        // in full and decides the shortcut's file name. The others need an exact match, which
        // keeps "Ardent" apart from "Ardent 2".
        const int i = keys.indexOf(app.startsWith(QLatin1String("Mosaiq")) ? QStringLiteral("Mosaiq") : app);
        // An unknown name gives -1, which would index before the array; a mistyped row fails here
        // instead.
        QVERIFY(i >= 0);
        *names[i] = app;
    }
    // Set by hand, since filling in the names doesn't update this flag.
    c.anyApp = !apps.isEmpty();
    c.rigKitOnly = rigKitOnly;
    c.withManuals = manuals;
    c.withDrivers = drivers;
    // An install of this brand by an older version (its Versions.ini and brand file, no
    // record), as the registry records it.
    installer->SaveInstallPath();

    installer->RemovePrevious();
    QCOMPARE(Tree(dir), left);
    QCOMPARE(Tree(desktop), desktopLeft);
    // The clean-up works on files alone: it starts no program and announces no change of file
    // associations.
    QVERIFY(Win32Sim::Journal().empty());
}

void TestWinSetupManager::installFolderRefusal_data()
{
    // An empty refusal means the folder is accepted. The other rows name the reason in English, as
    // CWinInstallFolder::Refusal() returns it.
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("refusal");
    const QString root = QStringLiteral("a drive's root");
    const QString windows = QStringLiteral("the Windows folder");
    const QString programFiles = QStringLiteral("a Program Files folder itself");
    const QString profile = QStringLiteral("a user's profile folder");
    const QString inWindows = QStringLiteral("a folder in the Windows folder");
    const QString own =
        QStringLiteral("a user's Documents, Desktop, Downloads, Pictures, Music, Videos or AppData folder itself");
    QTest::newRow("drive root") << "C:/" << root;
    QTest::newRow("drive alone") << "C:" << root;
    // A folder typed as a lone backslash after "C:/" still leads to the root, so doubled and mixed
    // separators have to be folded before the check.
    QTest::newRow("root put together from the two fields") << "C:/\\" << root;
    QTest::newRow("root through ..") << "c:\\Lumivane\\.." << root;
    // Going up from the root stays at the root, as in Windows.
    QTest::newRow("root above the root") << "C:/../.." << root;
    QTest::newRow("other drive") << "D:\\" << root;
    QTest::newRow("share") << "//server/share/" << root;
    QTest::newRow("Windows") << "C:/Windows" << windows;
    QTest::newRow("Windows, other case and separators") << "c:\\WINDOWS\\" << windows;
    // Windows ignores dots and spaces at the end of a name, so "Windows. " opens the same folder
    // as "Windows" and must be refused like it.
    QTest::newRow("Windows with a trailing dot and space") << "C:/Windows. /" << windows;
    QTest::newRow("Windows through ..") << "C:/Lumivane/../Windows" << windows;
    QTest::newRow("Program Files") << "C:/Program Files" << programFiles;
    QTest::newRow("Program Files (x86)") << "c:/program files (X86)" << programFiles;
    QTest::newRow("folder in Windows") << "C:/Windows/Lumivane" << inWindows;
    QTest::newRow("System32, other case") << "c:\\windows\\SYSTEM32" << inWindows;
    QTest::newRow("ProgramData") << "C:/ProgramData" << QStringLiteral("the ProgramData folder itself");
    QTest::newRow("folder of profiles") << "C:/Users" << profile;
    QTest::newRow("own profile") << "C:\\Users\\User" << profile;
    QTest::newRow("another user's profile") << "C:/users/Ann Lee." << profile;
    QTest::newRow("brand folder") << "C:/Lumivane" << QString();
    // Only the shared folder itself is refused here; a folder of its own below it is fine. The
    // Windows folder differs, as everything below it is refused too.
    QTest::newRow("folder in Program Files") << "C:/Program Files/Lumivane" << QString();
    QTest::newRow("Documents") << "C:/Users/User/Documents" << own;
    QTest::newRow("Desktop, other separators") << "C:\\Users\\User\\Desktop\\" << own;
    QTest::newRow("Downloads") << "C:/Users/User/Downloads" << own;
    QTest::newRow("Pictures") << "C:/Users/User/Pictures" << own;
    QTest::newRow("Music") << "C:/Users/User/Music" << own;
    QTest::newRow("Videos") << "C:/Users/User/Videos" << own;
    QTest::newRow("AppData") << "C:/Users/User/AppData" << own;
    QTest::newRow("AppData/Roaming") << "C:/Users/User/AppData/Roaming" << own;
    QTest::newRow("AppData/Local") << "C:/Users/User/AppData/Local" << own;
    QTest::newRow("folder in Documents") << "C:/Users/User/Documents/Lumivane" << QString();
    QTest::newRow("folder in ProgramData") << "C:/ProgramData/Lumivane" << QString();
    // With its trailing dots dropped, the name is empty and the path comes down to "C:/", hence
    // the root as the reason.
    QTest::newRow("name of three dots") << "C:/..." << root;
    QTest::newRow("folder on a share") << "//server/share/Lumivane" << QString();
    QTest::newRow("folder beyond ASCII") << "C:/Programme/B\u00fchne \u2603" << QString();
}

// Folders an install puts its files into loose are refused before anything changes, however
// the name is written.
void TestWinSetupManager::installFolderRefusal()
{
    QFETCH(QString, dir);
    QFETCH(QString, refusal);
    // The check goes by the path's text: none of these folders is created first, and the D: and
    // share rows have nothing behind them in the simulation.
    QCOMPARE(CWinInstallFolder::Refusal(dir), refusal);
    installer->installDir = dir;
    // The installer must agree with the bare check on whether a folder is refused, and its longer
    // message must carry the same reason.
    QCOMPARE(installer->InstallDirRefusal().isEmpty(), refusal.isEmpty());
    if (!refusal.isEmpty())
        QVERIFY(installer->InstallDirRefusal().contains(refusal));
}

void TestWinSetupManager::installFolderRefusalText_data()
{
    // The expected text is the whole sentence, so a reason left in English inside a translated
    // sentence fails the row. The path is shown with backslashes, whatever was typed.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("text");
    QTest::newRow("German")
        << 2 << "C:/Windows"
        << "Das Installationsverzeichnis darf nicht der Windows-Ordner sein ( C:\\Windows ): Wählen "
           "Sie einen eigenen Ordner.";
    // A drive given without a separator is shown as its root: "C:" becomes "C:\".
    QTest::newRow("Chinese") << 11 << "C:"
                             << "安装目录不能是 驱动器的根目录（C:\\）：请选择一个单独的文件夹。";
    QTest::newRow("Japanese")
        << 14 << "C:/Program Files (x86)"
        << "インストール フォルダーを Program Files フォルダーそのもの にすることはできません（C:\\Program "
           "Files (x86)）。専用のフォルダーを選択してください。";
    QTest::newRow("English") << 0 << "C:/Users/User"
                             << "The installation directory cannot be a user's profile folder ( C:\\Users\\User ): "
                                "choose a folder of its own.";
}

// The folder page speaks the wizard's language, reasons included.
void TestWinSetupManager::installFolderRefusalText()
{
    QFETCH(int, language);
    QFETCH(QString, dir);
    QFETCH(QString, text);
    // Must come before the message is requested, because the text is put together in the language
    // set at that moment.
    SetLanguage(language);
    installer->installDir = dir;
    const QString shown = installer->InstallDirRefusal();
    // A reason the table has no row for yet keeps its English words.
    const QString unknown = CWinInstallFolder::Text(dir, QStringLiteral("a folder of a new kind"));
    // Restored before the comparisons, as a failing QCOMPARE returns at once and init() doesn't
    // reset the language; later tests would otherwise run in this row's language.
    SetLanguage(0);
    QCOMPARE(shown, text);
    QVERIFY2(unknown.contains(QStringLiteral("a folder of a new kind")), qPrintable(unknown));
}

void TestWinSetupManager::olderInstall_data()
{
    QTest::addColumn<QString>("dir");
    // A trailing slash asks for a folder of that name instead of a file.
    QTest::addColumn<QStringList>("files"); // what the folder holds
    QTest::addColumn<bool>("older");
    const QStringList both = {"Versions.ini", "lumivane.cfg"};
    QTest::newRow("Versions.ini and brand file") << "C:/Tools/Lumivane" << both << true;
    QTest::newRow("in Documents") << "C:/Users/User/Documents/Lumivane" << both << true;
    // Both files are needed, and the .cfg must be the current brand's: each of the next rows takes
    // away or swaps one of them.
    QTest::newRow("Versions.ini alone") << "C:/Lumivane" << QStringList{"Versions.ini"} << false;
    QTest::newRow("brand file alone") << "C:/Lumivane" << QStringList{"lumivane.cfg"} << false;
    QTest::newRow("another brand's file") << "C:/Lumivane" << QStringList{"Versions.ini", "stagelab.cfg"} << false;
    QTest::newRow("folder named Versions.ini")
        << "C:/Lumivane" << QStringList{"Versions.ini/", "lumivane.cfg"} << false;
    QTest::newRow("nothing") << "C:/Lumivane" << QStringList() << false;
    // A folder that would be refused for installing never counts as an older install, even with
    // both files in it. This keeps the clean-up by name out of system and personal folders.
    QTest::newRow("drive root") << "C:/" << both << false;
    QTest::newRow("System32") << "C:/Windows/System32" << both << false;
    QTest::newRow("Documents itself") << "C:/Users/User/Documents" << both << false;
}

// Without an install record the clean-up goes by names, which is only safe in an install of
// this brand by an older version; the registry's word alone is not enough.
void TestWinSetupManager::olderInstall()
{
    QFETCH(QString, dir);
    QFETCH(QStringList, files);
    QFETCH(bool, older);
    // The files are created through C(), while the check below gets the Windows path and reaches
    // them through the simulated drive.
    for (const QString &file : files) {
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(C(dir) + QLatin1Char('/') + file));
        else
            QVERIFY(WriteFile(C(dir) + QLatin1Char('/') + file, "Tandem=1.0\n"));
    }
    // Recorded as the install path, which no longer makes a folder an install.
    installer->installDir = dir;
    installer->SaveInstallPath();
    QCOMPARE(CWinInstallFolder::HoldsOlderInstall(dir), older);
}

// Anywhere else, the files the clean-up would take by name stay, and so do the shortcuts.
void TestWinSetupManager::removePreviousOutsideEarlierInstall()
{
    // Records the brand folder, C:/Lumivane, as the install path; installDir is pointed at
    // Documents further down, after this call.
    installer->SaveInstallPath();
    const QString dir = C(QStringLiteral("C:/Users/User/Documents"));
    // Each name is one the clean-up takes in an older install, by its suffix, its program name or
    // its folder, so a missing check would show as a missing entry.
    for (const char *file : {"notes.txt", "settings.ini", "Tandem.exe", "Qt/q.dll", "Drivers/d.sys", "Manuals/m.pdf"})
        QVERIFY(WriteFile(dir + QLatin1Char('/') + QLatin1String(file), "mine"));
    QVERIFY(WriteFile(desktop + QStringLiteral("/Tandem.lnk"), "lnk"));
    const QStringList before = Tree(dir);
    // Tandem must be chosen, or its program and shortcut would stay for that reason alone and the
    // test would prove nothing about the folder.
    SetupChoices.tandemName = QStringLiteral("Tandem");
    installer->installDir = QStringLiteral("C:/Users/User/Documents");
    installer->RemovePrevious();
    QCOMPARE(Tree(dir), before);
    // The listing compares names only; this also shows that the content wasn't replaced.
    QCOMPARE(ReadFile(dir + QStringLiteral("/notes.txt")), QByteArray("mine"));
    QCOMPARE(Tree(desktop), QStringList{"Tandem.lnk"});
}

void TestWinSetupManager::makeAndRemoveDir()
{
    installer->MakeDir(QStringLiteral("C:/Lumivane"));
    QVERIFY(QFileInfo(C(QStringLiteral("C:/Lumivane"))).isDir());
    // One level only, as the system's call does.
    installer->MakeDir(QStringLiteral("C:/Deep/Er"));
    QVERIFY(!QFileInfo::exists(C(QStringLiteral("C:/Deep"))));

    QVERIFY(WriteFile(C(QStringLiteral("C:/Lumivane/Qt/plugins/a.dll")), "x"));
    // Creating a folder that already exists must leave its contents alone.
    installer->MakeDir(QStringLiteral("C:/Lumivane/Qt"));
    QVERIFY(QFileInfo::exists(C(QStringLiteral("C:/Lumivane/Qt/plugins/a.dll"))));
    // Removal takes the whole tree, including the nested plugins folder.
    installer->RemoveDir(QStringLiteral("C:/Lumivane/Qt"));
    QVERIFY(!QFileInfo::exists(C(QStringLiteral("C:/Lumivane/Qt"))));
    // A second removal finds nothing and must not fall back on the parent folder.
    installer->RemoveDir(QStringLiteral("C:/Lumivane/Qt"));
    QVERIFY(QFileInfo(C(QStringLiteral("C:/Lumivane"))).isDir());
}

void TestWinSetupManager::placeFileKeepsExistingTarget()
{
    const QString from = installer->tempDir + QStringLiteral("/Versions.ini");
    QVERIFY(WriteFile(from, "new"));
    installer->MakeDir(QStringLiteral("C:/Lumivane"));
    installer->PlaceFile(from, QStringLiteral("C:/Lumivane/Versions.ini"));
    QCOMPARE(ReadFile(C(QStringLiteral("C:/Lumivane/Versions.ini"))), QByteArray("new"));
    // The source is written anew with other content, so the final comparison can tell a kept
    // target from a replaced one. An old file therefore has to be removed before a new one can
    // take its place.
    QVERIFY(WriteFile(from, "newer"));
    installer->PlaceFile(from, QStringLiteral("C:/Lumivane/Versions.ini"));
    QCOMPARE(ReadFile(C(QStringLiteral("C:/Lumivane/Versions.ini"))), QByteArray("new"));
}

void TestWinSetupManager::runElevated_data()
{
    // Whether the file exists and what the signature check answers are set separately, so a row
    // can combine a good verdict with a missing file.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<qint64>("verdict"); // -1: none set
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QString>("warning");
    const QString file = QStringLiteral("C:/Lumivane/Drivers/usb dmx drivers.exe");
    // The check comes first and the start with "runas" follows only after result 0. The parameters
    // must arrive unchanged, inner quotes included.
    QTest::newRow("signed") << true << qint64(0)
                            << QStringList{"trust " + file + " 0", "runas " + file + " [/S /D=\"x y\"]"} << QString();
    // With no verdict set, the simulated layer reports an existing file as unsigned. The journal
    // ends after the check, and the warning repeats the code in eight digits.
    QTest::newRow("unsigned") << true << qint64(-1) << QStringList{"trust " + file + " 800b0100"}
                              << "Not started: \"" + file + "\" failed the signature check (0x800b0100)";
    QTest::newRow("altered after signing")
        << true << qint64(Win32::TrustEBadDigest) << QStringList{"trust " + file + " 80096010"}
        << "Not started: \"" + file + "\" failed the signature check (0x80096010)";
    QTest::newRow("missing") << false << qint64(-1) << QStringList{"trust " + file + " 2"}
                             << "Not started: \"" + file + "\" failed the signature check (0x00000002)";
    // Started but declined or failed: nothing more happens, nothing is reported.
    QTest::newRow("signed but gone when started")
        << false << qint64(0) << QStringList{"trust " + file + " 0", "runas " + file + " [/S /D=\"x y\"]"} << QString();
}

void TestWinSetupManager::runElevated()
{
    QFETCH(bool, exists);
    QFETCH(qint64, verdict);
    QFETCH(QStringList, journal);
    QFETCH(QString, warning);
    const QString file = QStringLiteral("C:/Lumivane/Drivers/usb dmx drivers.exe");
    if (exists)
        QVERIFY(WriteFile(C(file), "MZ"));
    // Verdict -1 leaves the layer's own answer in force: 800b0100 for an existing file, 2 for a
    // missing one.
    if (verdict != -1)
        Win32Sim::SetTrust(file.toStdString(), long(verdict));
    int runs = 0;
    // The handler runs when the simulated process starts, so the counter tells a start that was
    // merely requested from one that took place. In the last row the journal has the "runas" line,
    // yet the count stays 0.
    Win32Sim::SetProcessHandler([&runs](const Win32Sim::Event &) {
        ++runs;
        return 0u;
    });
    installer->RunElevated(file, QStringLiteral("/S /D=\"x y\""));
    QCOMPARE(JournalLines(), journal);
    QCOMPARE(runs, exists && verdict == 0 ? 1 : 0);
    QCOMPARE(warnings->Lines(), warning.isEmpty() ? QStringList() : QStringList{warning});
    // The second entry, if there is one, is the start, and it must be marked as elevated. The size
    // test comes first so that a journal with a single entry isn't read past its end.
    QVERIFY(Win32Sim::Journal().size() < 2 || Win32Sim::Journal()[1].elevated);
}

void TestWinSetupManager::loopMidiInstallerDeletedAfterItsRun_data()
{
    QTest::addColumn<bool>("isSigned");
    QTest::newRow("signed") << true;
    QTest::newRow("unsigned") << false;
}

void TestWinSetupManager::loopMidiInstallerDeletedAfterItsRun()
{
    QFETCH(bool, isSigned);
    const QString file = QStringLiteral("C:/Lumivane/loopMIDISetup.exe");
    QVERIFY(WriteFile(C(file), "MZ"));
    if (isSigned)
        Win32Sim::SetTrust(file.toStdString(), 0);
    // Stays false if the handler never runs, so one comparison covers both cases: a signed
    // installer ran while its file was still there, an unsigned one didn't run.
    bool existedWhileRunning = false;
    Win32Sim::SetProcessHandler([&](const Win32Sim::Event &) {
        existedWhileRunning = QFileInfo::exists(C(file));
        return 0u;
    });
    installer->InstallLoopMidi();
    QCOMPARE(existedWhileRunning, isSigned);
    // The file must be gone either way, so a refused installer isn't left behind in the install
    // folder.
    QVERIFY(!QFileInfo::exists(C(file)));
    // Two entries are the check and the start; a single one is the check that failed.
    QCOMPARE(JournalLines().size(), isSigned ? 2 : 1);
}

void TestWinSetupManager::finishWithoutExtrasNeitherHidesNorShows()
{
    // With no application, drivers or MIDI chosen there is no outside program to run, so the
    // wizard's window has no reason to disappear and come back.
    SetupChoices.anyApp = false;
    SetupChoices.withDrivers = false;
    SetupChoices.withMidi = false;
    QSignalSpy hide(installer.get(), &CSetupManager::hide);
    QSignalSpy show(installer.get(), &CSetupManager::show);
    QSignalSpy messages(installer.get(), &CSetupManager::message);
    QSignalSpy done(installer.get(), &CSetupManager::done);
    installer->Finish(true);
    QCOMPARE(hide.count(), 0);
    QCOMPARE(show.count(), 0);
    QCOMPARE(done.count(), 1);
    // The order matters: first the general closing message, then the one naming the install
    // folder. done() must be emitted exactly once.
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages[0][0].toString(), Tr(731));
    QCOMPARE(messages[1][0].toString(), Tr(737) + QStringLiteral(" ( C:/Lumivane )."));
    QVERIFY(Win32Sim::Journal().empty());
}

void TestWinSetupManager::cancelledFinishRunsNoWindowsStep()
{
    // Everything a completed install would act on is chosen here, and the files below exist with a
    // good signature, so the cancellation alone can hold the steps back.
    SetupChoices.tandemName = QStringLiteral("Tandem");
    SetupChoices.mosaiqName = QStringLiteral("Mosaiq");
    SetupChoices.withMidi = true;
    for (const char *file :
         {"C:/Lumivane/Setup.exe", "C:/Lumivane/Drivers/usb dmx drivers.exe", "C:/Lumivane/loopMIDISetup.exe"}) {
        QVERIFY(WriteFile(C(QLatin1String(file)), "MZ"));
        Win32Sim::SetTrust(file, 0);
    }
    QSignalSpy hide(installer.get(), &CSetupManager::hide);
    QSignalSpy messages(installer.get(), &CSetupManager::message);
    installer->Finish(false);
    QCOMPARE(hide.count(), 0);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages[0][0].toString(), Tr(738));
    QVERIFY(Win32Sim::Journal().empty());
    QVERIFY(QFileInfo::exists(C(QStringLiteral("C:/Lumivane/Setup.exe"))));
    QVERIFY(QFileInfo::exists(C(QStringLiteral("C:/Lumivane/loopMIDISetup.exe"))));
    Win32::Key key = 0;
    // The first open looks for a file association and the second for any per-user entry; the
    // parent key itself must be missing. Failed opens leave no key to close, which the count in
    // cleanup() depends on.
    QCOMPARE(Win32::RegOpenKeyExW(Win32::HKeyLocalMachine, u"SOFTWARE\\Classes\\tandem.lm2", &key),
             Win32::ErrorFileNotFound);
    QCOMPARE(Win32::RegOpenKeyExW(Win32::HKeyCurrentUser, u"SOFTWARE", &key), Win32::ErrorFileNotFound);
    // The versions record is still written, as the core does for a cancelled install.
    QVERIFY(QFileInfo::exists(C(QStringLiteral("C:/Lumivane/Versions.ini"))));
}

void TestWinSetupManager::createShortcut()
{
    // Read from inside the process handler, so it holds what the script host would find at its
    // start. A script that was still unwritten or incomplete at that moment would differ from the
    // expected text.
    QByteArray scriptWhenRun;
    Win32Sim::SetProcessHandler([&](const Win32Sim::Event &) {
        scriptWhenRun = ReadFile(installer->tempDir + QStringLiteral("/CreateShortcut.vbs"));
        return 0u;
    });
    installer->CreateShortcut(QStringLiteral("C:/Lumivane/Tandem.exe"), desktop, QStringLiteral("Tandem"), 11);
    // The script's path is quoted because the temporary directory's name has a space in it.
    QCOMPARE(JournalLines(), QStringList{QStringLiteral("cscript /nologo \"") + installer->tempDir +
                                         QStringLiteral("/CreateShortcut.vbs\" 100 200")});
    const QByteArray expected = "Set oWS = CreateObject(\"Wscript.Shell\")\n"
                                "sLinkFile = \"" +
                                desktop.toUtf8() +
                                "/Tandem.lnk\"\n"
                                "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                                "oLink.TargetPath = \"C:/Lumivane/Tandem.exe\"\n"
                                "oLink.IconLocation = \"C:/Lumivane/Tandem.exe, 11\"\n"
                                "oLink.Save\n";
    QCOMPARE(scriptWhenRun, expected);
    // Left in place for the next shortcut, which overwrites it.
    QCOMPARE(ReadFile(installer->tempDir + QStringLiteral("/CreateShortcut.vbs")), expected);

    // Icon -1 leaves out the IconLocation line. Both quotes and the colon each become an
    // underscore in the file name, so Mosaiq "X": 2 turns into "Mosaiq _X__ 2.lnk".
    installer->CreateShortcut(QStringLiteral("C:/Lumivane/MOSAIQ.exe"), desktop, QStringLiteral("Mosaiq \"X\": 2"), -1);
    QCOMPARE(scriptWhenRun, "Set oWS = CreateObject(\"Wscript.Shell\")\n"
                            "sLinkFile = \"" +
                                desktop.toUtf8() +
                                "/Mosaiq _X__ 2.lnk\"\n"
                                "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                                "oLink.TargetPath = \"C:/Lumivane/MOSAIQ.exe\"\n"
                                "oLink.Save\n");
}

void TestWinSetupManager::createShortcutWithoutTempDir()
{
    // With nowhere to write the script, the call must give up quietly: the script host isn't
    // started for a missing file, and the folder isn't created again.
    QVERIFY(QDir(installer->tempDir).removeRecursively());
    installer->CreateShortcut(QStringLiteral("C:/Lumivane/Tandem.exe"), desktop, QStringLiteral("Tandem"), 11);
    QVERIFY(Win32Sim::Journal().empty());
    QVERIFY(!QFileInfo::exists(installer->tempDir));
}

void TestWinSetupManager::shortcutIcons_data()
{
    QTest::addColumn<int>("brand");
    QTest::addColumn<QStringList>("iconLines");
    // Expected lines are in the order the shortcuts are made: Tandem, Ardent 2, AeroLink. The icon
    // index depends on both the brand and the program.
    QTest::newRow("maker's edition") << 1
                                     << QStringList{"oLink.IconLocation = \"C:/Lumivane/Tandem.exe, 11\"",
                                                    "oLink.IconLocation = \"C:/Lumivane/Ardent2.exe, 11\"",
                                                    "oLink.IconLocation = \"C:/Lumivane/AeroLink.exe, 0\""};
    // %1 stands for the brand name, which is filled in by the test because this row's brand isn't
    // set yet when the data is built.
    QTest::newRow("edition 15") << 15
                                << QStringList{"oLink.IconLocation = \"C:/%1/Tandem.exe, 7\"",
                                               "oLink.IconLocation = \"C:/%1/Ardent2.exe, 7\"",
                                               "oLink.IconLocation = \"C:/%1/AeroLink.exe, 1\""};
}

void TestWinSetupManager::shortcutIcons()
{
    QFETCH(int, brand);
    QFETCH(QStringList, iconLines);
    SetBrand(brand, 0);
    DeriveBrandStrings();
    // A new installer is needed because the one from init() has already taken its folder from
    // brand 1. It borrows that one's temporary directory, which exists.
    CWinSetupManager m;
    m.tempDir = installer->tempDir;
    SetupChoices.tandemName = QStringLiteral("T");
    SetupChoices.ardent2Name = QStringLiteral("A2");
    SetupChoices.aerolinkName = QStringLiteral("AL");
    // Vizor and RigKit are chosen, but their programs aren't written below, so they must add no
    // line to the result.
    SetupChoices.vizorName = QStringLiteral("V");
    SetupChoices.rigkitName = QStringLiteral("R");
    // The programs are in place, as at the end of an install; shortcuts are made only for them.
    for (const char *exe : {"Tandem.exe", "Ardent2.exe", "AeroLink.exe"})
        QVERIFY(WriteFile(C(m.installDir + QLatin1Char('/') + QLatin1String(exe)), "MZ"));
    QStringList seen;
    Win32Sim::SetProcessHandler([&](const Win32Sim::Event &) {
        const QList<QByteArray> lines = ReadFile(m.tempDir + QStringLiteral("/CreateShortcut.vbs")).split('\n');
        seen << QString::fromUtf8(lines.value(4));
        return 0u;
    });
    m.CreateShortcuts();
    // Rows without %1 pass through unchanged. Comparing whole lists also catches an extra shortcut
    // or a different order.
    QCOMPARE(seen, iconLines.replaceInStrings(QStringLiteral("%1"), BrandName));
}

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(TestWinSetupManager)
#include "tst_winsetupmanager.moc"
