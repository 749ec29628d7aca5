/*
 * Checks the Windows installer's text and list builders against expected values written out in
 * full: the package plan, folder spellings, registry values, shortcut script, file names and
 * script host command. Most checks come in pairs, where a slot ending in _data fills a table and
 * Qt Test runs its partner once per row, with QFETCH reading the columns by name. A column name or
 * type must therefore match in both halves. The expected values fix order, quoting and separators
 * as well as content, so a harmless-looking change in a builder shows up here.
 */
#include "config/SetupChoices.h"
#include "installer/windows/WinFiles.h"

#include <QtTest>

namespace {

// Builds a choice from executable names instead of ticked boxes. A listed application gets a
// placeholder name and the others keep an empty one, because a filled name is how the record marks
// an application as chosen.
SetupChoicesRecord Choices(const QStringList &apps, bool drivers = false, bool midi = false)
{
    SetupChoicesRecord c;
    c.withDrivers = drivers;
    c.withMidi = midi;
    for (const AppRow &app : WinApps) {
        // app.name is a pointer to a member of the record, so one loop can fill a different name
        // field for each table row. The comparison is case-sensitive: "MOSAIQ.exe" has to be
        // spelled as in WinApps.
        if (apps.contains(QLatin1String(app.win.exe)))
            c.*app.name = QStringLiteral("name");
    }
    // Taken from the list and not from the names set above, so a misspelt executable would set
    // anyApp while choosing nothing.
    c.anyApp = !apps.isEmpty();
    // True for exactly this one-element list; an empty list or RigKit beside another application
    // gives false.
    c.rigKitOnly = apps == QStringList{QStringLiteral("RigKit.exe")};
    return c;
}

} // namespace

// Lets the record travel through a test table column as a QVariant. It has to stand at global
// scope, outside the unnamed namespace, and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(SetupChoicesRecord)

// What the Windows installer fetches and generates, as text.
class TestWinFiles : public QObject
{
    Q_OBJECT

private slots:
    void packages_data();
    void packages();
    void windowsDir_data();
    void windowsDir();
    void uninstallValues();
    void shortcutScript_data();
    void shortcutScript();
    void vbsString_data();
    void vbsString();
    void shortcutFileName_data();
    void shortcutFileName();
    void scriptHostCommand();
};

// plan holds archive names without their folder, and appKeys runs parallel to it, one key per
// archive. An empty key marks an archive that is not tied to an application key.
void TestWinFiles::packages_data()
{
    QTest::addColumn<SetupChoicesRecord>("choices");
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<QStringList>("appKeys");
    const QStringList all = {"Tandem.exe",   "Ardent.exe", "Ardent2.exe", "MOSAIQ.exe",
                             "AeroLink.exe", "Vizor.exe",  "RigKit.exe"};
    // Fixes the order as well: shared archives first, then the applications, then Setup, Drivers
    // and the MIDI installer. Vizor brings two archives under the same key, while RigKit has an
    // archive but an empty key.
    QTest::newRow("everything") << Choices(all, true, true)
                                << QStringList{"Qt.zip",           "Misc.zip",   "Tandem.zip",   "Ardent.zip",
                                               "Ardent2.zip",      "MOSAIQ.zip", "AeroLink.zip", "Vizor.zip",
                                               "Vizor_Data.zip",   "RigKit.zip", "Setup.zip",    "Drivers.zip",
                                               "loopMIDISetup.zip"}
                                << QStringList{"",      "",      "Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink",
                                               "Vizor", "Vizor", "",       "",       "",        ""};
    // One ordinary application is enough to pull in Qt, Misc and Setup.
    QTest::newRow("Tandem alone") << Choices({"Tandem.exe"})
                                  << QStringList{"Qt.zip", "Misc.zip", "Tandem.zip", "Setup.zip"}
                                  << QStringList{"", "", "Tandem", ""};
    // RigKit by itself needs none of the shared archives, so Qt, Misc and Setup stay out even
    // though an application is chosen.
    QTest::newRow("RigKit only") << Choices({"RigKit.exe"}, true) << QStringList{"RigKit.zip", "Drivers.zip"}
                                 << QStringList{"", ""};
    QTest::newRow("virtual MIDI alone") << Choices({}, false, true) << QStringList{"loopMIDISetup.zip"}
                                        << QStringList{""};
    // The name is set by hand after Choices has left anyApp false. The expected plan has no
    // Tandem.zip, so a leftover name must not count without anyApp.
    SetupChoicesRecord stale = Choices({}, true);
    stale.tandemName = QStringLiteral("left from an earlier choice");
    QTest::newRow("names without an application") << stale << QStringList{"Drivers.zip"} << QStringList{""};
}

void TestWinFiles::packages()
{
    QFETCH(SetupChoicesRecord, choices);
    QFETCH(QStringList, plan);
    QFETCH(QStringList, appKeys);
    QStringList paths;
    QStringList keys;
    for (const WinPackage &package : WinPackages(choices)) {
        paths << package.path;
        keys << package.appKey;
    }
    // The pattern matches the empty position at the start of each string, so this puts the folder
    // in front: "Qt.zip" becomes "Win/Qt.zip". It edits the fetched local copy in place.
    QCOMPARE(paths, plan.replaceInStrings(QRegularExpression(QStringLiteral("^")), QStringLiteral("Win/")));
    QCOMPARE(keys, appKeys);
}

void TestWinFiles::windowsDir_data()
{
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("withSlash");
    QTest::newRow("default") << "C:/Lumivane"
                             << "C:\\Lumivane"
                             << "C:\\Lumivane\\";
    QTest::newRow("nested with spaces") << "D:/Program Files/Licht Pult"
                                        << "D:\\Program Files\\Licht Pult"
                                        << "D:\\Program Files\\Licht Pult\\";
    // Input already in Windows form must come out unchanged, with no doubled separators.
    QTest::newRow("already backslashes") << "C:\\Lumivane"
                                         << "C:\\Lumivane"
                                         << "C:\\Lumivane\\";
    // The root keeps its backslash even in the plain form, since "C:" alone means the current
    // folder of that drive. The other form must not add a second one.
    QTest::newRow("drive root") << "C:/"
                                << "C:\\"
                                << "C:\\";
}

void TestWinFiles::windowsDir()
{
    QFETCH(QString, installDir);
    QFETCH(QString, plain);
    QFETCH(QString, withSlash);
    QCOMPARE(WindowsDir(installDir), plain);
    QCOMPARE(WindowsDirWithSlash(installDir), withSlash);
}

void TestWinFiles::uninstallValues()
{
    QCOMPARE(UninstallKey(QStringLiteral("Lumivane")),
             QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumivane"));
    QCOMPARE(InstallPathKey(QStringLiteral("Lumivane")), QStringLiteral("SOFTWARE\\Classes\\Lumivane"));
    // A list of pairs and not a map, so the order of the values is compared too. Paths given with
    // '/' are expected with backslashes. The quotes enclose only the program's path: the icon
    // index and the --uninstall switch stand outside them.
    const QList<QPair<QString, QString>> expected = {
        {"DisplayIcon", "\"C:\\Lumivane\\setup_win_lumivane.exe\",0"},
        {"DisplayName", "Lumivane"},
        {"DisplayVersion", "v1.1.1"},
        {"InstallDir", "C:\\Lumivane"},
        {"Publisher", "Lumivane"},
        {"UninstallDirectory", "C:\\Lumivane"},
        {"UninstallString", "\"C:\\Lumivane\\setup_win_lumivane.exe\""},
        {"QuietUninstallString", "\"C:\\Lumivane\\setup_win_lumivane.exe\" --uninstall"},
    };
    // The program name is passed without its extension; the expected values carry ".exe".
    QCOMPARE(UninstallValues(QStringLiteral("C:/Lumivane"), QStringLiteral("Lumivane"),
                             QStringLiteral("setup_win_lumivane")),
             expected);
}

void TestWinFiles::shortcutScript_data()
{
    QTest::addColumn<QString>("lnk");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QByteArray>("script");
    // Paths keep their forward slashes in the script, and the icon index follows the target inside
    // the same literal, after a comma and a space.
    QTest::newRow("ordinary values, byte for byte")
        << "C:/Users/Ann/Desktop/Tandem.lnk"
        << "C:/Lumivane/Tandem.exe" << 11
        << QByteArray("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                      "sLinkFile = \"C:/Users/Ann/Desktop/Tandem.lnk\"\n"
                      "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                      "oLink.TargetPath = \"C:/Lumivane/Tandem.exe\"\n"
                      "oLink.IconLocation = \"C:/Lumivane/Tandem.exe, 11\"\n"
                      "oLink.Save\n");
    // A negative index leaves out the whole IconLocation line.
    QTest::newRow("no icon") << "C:/D/x.lnk"
                             << "C:/x.exe" << -1
                             << QByteArray("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                                           "sLinkFile = \"C:/D/x.lnk\"\n"
                                           "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                                           "oLink.TargetPath = \"C:/x.exe\"\n"
                                           "oLink.Save\n");
    // Zero is a real icon index, so the line must be there; a test for non-zero in the builder
    // would lose it.
    QTest::newRow("icon 0") << "C:/D/x.lnk"
                            << "C:/x.exe" << 0
                            << QByteArray("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                                          "sLinkFile = \"C:/D/x.lnk\"\n"
                                          "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                                          "oLink.TargetPath = \"C:/x.exe\"\n"
                                          "oLink.IconLocation = \"C:/x.exe, 0\"\n"
                                          "oLink.Save\n");
    // A name that would close the literal and run a command of its own stays one string.
    QTest::newRow("quotes") << "C:/D/Pro\"\" : CreateObject(\"WScript.Shell\").Run \"calc\" : x = \".lnk"
                            << "C:/Pro \"X\"/Tandem.exe" << 1
                            << QByteArray("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                                          "sLinkFile = \"C:/D/Pro\"\"\"\" : CreateObject(\"\"WScript.Shell\"\").Run "
                                          "\"\"calc\"\" : x = \"\".lnk\"\n"
                                          "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                                          "oLink.TargetPath = \"C:/Pro \"\"X\"\"/Tandem.exe\"\n"
                                          "oLink.IconLocation = \"C:/Pro \"\"X\"\"/Tandem.exe, 1\"\n"
                                          "oLink.Save\n");
    // A line end would start a statement of its own; letters beyond ASCII would depend on the
    // script host's code page.
    QTest::newRow("line end and letters beyond ASCII")
        << QString::fromUtf8("C:/Users/J\xc3\xbcrgen/Desktop/a\nb.lnk") << "C:/x.exe" << -1
        << QByteArray("Set oWS = CreateObject(\"Wscript.Shell\")\n"
                      "sLinkFile = \"C:/Users/J\" & ChrW(252) & \"rgen/Desktop/a\" & Chr(10) & \"b.lnk\"\n"
                      "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                      "oLink.TargetPath = \"C:/x.exe\"\n"
                      "oLink.Save\n");
}

void TestWinFiles::shortcutScript()
{
    QFETCH(QString, lnk);
    QFETCH(QString, target);
    QFETCH(int, icon);
    QFETCH(QByteArray, script);
    QCOMPARE(ShortcutScriptText(lnk, target, icon).toUtf8(), script);
}

// The expected values are the inside of a VBScript literal, without the outer quotes. A character
// that needs Chr or ChrW closes the literal, is joined with & and opens it again, which only
// balances once the caller has put quotes around the result.
void TestWinFiles::vbsString_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("literal");
    // Characters that are special to a command shell mean nothing inside a VBScript string and
    // pass unchanged.
    QTest::newRow("plain") << "C:/Program Files (x86)/A&B $x `y` %1'"
                           << "C:/Program Files (x86)/A&B $x `y` %1'";
    QTest::newRow("quote") << "a\"b"
                           << "a\"\"b";
    // Each quote is doubled on its own, so two become four.
    QTest::newRow("only quotes") << "\"\""
                                 << "\"\"\"\"";
    // Two replaced characters in a row leave an empty literal between them: in quotes this reads
    // "a" & Chr(13) & "" & Chr(9) & "b".
    QTest::newRow("carriage return and tab") << "a\r\tb"
                                             << "a\" & Chr(13) & \"\" & Chr(9) & \"b";
    // The four UTF-8 bytes are U+1F4A1, which QString holds as two UTF-16 units, 0xD83D and
    // 0xDCA1. Each unit gets its own ChrW, with the decimal values 55357 and 56481.
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xf0\x9f\x92\xa1")
                                    << "\" & ChrW(55357) & \"\" & ChrW(56481) & \"";
    QTest::newRow("empty") << ""
                           << "";
}

void TestWinFiles::vbsString()
{
    QFETCH(QString, value);
    QFETCH(QString, literal);
    QCOMPARE(VbsString(value), literal);
}

void TestWinFiles::shortcutFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("ordinary") << "Tandem Pro 2"
                              << "Tandem Pro 2";
    // Nine forbidden characters give nine underscores, one for one.
    QTest::newRow("every forbidden character") << "a\\b/c:d*e?f\"g<h>i|j"
                                               << "a_b_c_d_e_f_g_h_i_j";
    // The dots may stay: once the separators are replaced, the name can no longer lead to another
    // folder.
    QTest::newRow("climbing out") << "../../Windows/x"
                                  << ".._.._Windows_x";
    QTest::newRow("control characters") << "a\nb\tc"
                                        << "a_b_c";
    QTest::newRow("allowed punctuation") << "A&B (1) 'x' $y %1 [z]"
                                         << "A&B (1) 'x' $y %1 [z]";
    // Letters beyond ASCII stay in the file name, unlike in the script text, where they become
    // ChrW calls. The C++ literal is split after \xbc because the following 'f' would otherwise be
    // read as another hex digit.
    QTest::newRow("beyond ASCII") << QString::fromUtf8("L\xc3\xbc"
                                                       "ftung \xe2\x9c\x93")
                                  << QString::fromUtf8("L\xc3\xbc"
                                                       "ftung \xe2\x9c\x93");
    // Windows reserves this name in any letter case, so the lower-case spelling must be caught
    // too.
    QTest::newRow("device name") << "con"
                                 << "con_";
    QTest::newRow("device name with extension") << "LPT1.x"
                                                << "LPT1.x_";
    // Only the whole name counts as a device name; merely beginning with "CON" changes nothing.
    QTest::newRow("longer than a device name") << "CONSOLE"
                                               << "CONSOLE";
}

void TestWinFiles::shortcutFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QCOMPARE(ShortcutFileName(name), fileName);
}

void TestWinFiles::scriptHostCommand()
{
    // The script's path contains a space, so it has to be quoted to reach cscript as one argument.
    QCOMPARE(ScriptHostCommand(QStringLiteral("C:/Users/Ann Lee/AppData/Local/Temp/LmSetupTemp/CreateShortcut.vbs")),
             QStringLiteral(
                 "cscript /nologo \"C:/Users/Ann Lee/AppData/Local/Temp/LmSetupTemp/CreateShortcut.vbs\" 100 200"));
}

// Creates no application object, so code tested here must not rely on QCoreApplication or an event
// loop.
QTEST_APPLESS_MAIN(TestWinFiles)
#include "tst_winfiles.moc"
