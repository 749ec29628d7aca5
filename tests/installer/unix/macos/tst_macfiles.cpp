/*
 * Feeds fixed install values and application table rows to the functions that build Info.plist
 * files, the clean-up script, the post-install script and the package plan, and compares their
 * results with text written out here. Most checks come in pairs: a slot ending in _data fills
 * rows, and the slot of the same name fetches one row at a time and compares. Rich() supplies the
 * values for the whole-script checks, and App() picks a table row by its title. None of the
 * scripts is run, but plistReadBack writes real files and starts python3. A change to a
 * generator's wording or order has to be matched in the expected text.
 */
#include "installer/unix/ShellQuote.h"
#include "installer/unix/macos/MacFiles.h"
#include "support/ChoicesNamed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The files the macOS installer generates, byte for byte; every property list read back by
// a real property-list parser.
class tst_MacFiles : public QObject
{
    Q_OBJECT

private:
    // The flags of the choices (anyApp, rigKitOnly, withManuals) are not set here, so they keep
    // the record's defaults. The expected texts of the whole-script checks rest on those defaults:
    // cleanupScriptRich expects both the common files and the Manuals folder to be removed.
    static MacInstallValues Rich()
    {
        MacInstallValues v;
        v.installDir = QStringLiteral("/Users/ann/Documents/Lumivane");
        v.tempDir = QStringLiteral("/tmp/LmSetupTemp");
        v.brandKey = QStringLiteral("lumivane");
        v.setupExeName = QStringLiteral("setup_win_lumivane");
        v.choices.tandemName = QStringLiteral("Lumivane Tandem");
        v.choices.ardentName = QStringLiteral("Ardent");
        v.choices.ardent2Name = QStringLiteral("Ardent 2");
        v.choices.mosaiqName = QStringLiteral("Mosaiq");
        v.choices.aerolinkName = QStringLiteral("AeroLink");
        v.choices.vizorName = QStringLiteral("Vizor");
        v.choices.rigkitName = QStringLiteral("RigKit");
        // The names stand for what the packages put at the top of the install folder. Two of them
        // come out changed in the permission lines: Setup.app appears there under setupExeName,
        // because the script has renamed it by then, and My Presets gains quotes because of its
        // space.
        v.placed =
            QStringList{QStringLiteral("Fixtures.aeb"), QStringLiteral("System"),    QStringLiteral("Tools"),
                        QStringLiteral("Tandem.app"),   QStringLiteral("Setup.app"), QStringLiteral("My Presets")};
        return v;
    }

    // Returns a reference into MacApps after an exact, case-sensitive match on the title. qFatal
    // ends the process, so an unknown title in a data row stops the run at once, and no return is
    // needed after the loop.
    static const AppRow &App(const char *title)
    {
        for (const AppRow &app : MacApps) {
            if (qstrcmp(app.title, title) == 0)
                return app;
        }
        qFatal("no application %s", title);
    }

private slots:
    void infoPlist_data();
    void infoPlist();
    void cleanupScriptRich();
    void postInstallScriptRich();
    void conditionalBlocks_data();
    void conditionalBlocks();
    void packagePlan_data();
    void packagePlan();
    void plistReadBack_data();
    void plistReadBack();
    void escapes_data();
    void escapes();
    void oddValuesStayLiteral();
};

// The title selects the table row and the name is the display name handed in beside it. They are
// separate columns because the table fixes the executable and icons, while the name can differ, as
// in Tandem against Lumivane Tandem.
void tst_MacFiles::infoPlist_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // The shared opening stops right after the dict tag and its line break, so each raw string
    // below starts with the four spaces of its first key.
    const QString head = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n");
    // The identifier joins the brand key and the name in small letters without spaces: lumivane
    // and Lumivane Tandem give lumivane.lumivanetandem. The two extensions become two string
    // elements of one array, not one element holding both.
    QTest::newRow("Tandem: two document extensions")
        << "Tandem"
        << "Lumivane Tandem" << head + QStringLiteral(R"(    <key>CFBundleName</key>
    <string>Lumivane Tandem</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>Tandem</string>
    <key>CFBundleIdentifier</key>
    <string>lumivane.lumivanetandem</string>
    <key>CFBundleIconFile</key>
    <string>Tandem.icns</string>
    <key>CFBundleDocumentTypes</key>
    <array>
        <dict>
            <key>CFBundleTypeName</key>
            <string>show</string>
            <key>CFBundleTypeIconFile</key>
            <string>Tandem.icns</string>
            <key>CFBundleTypeRole</key>
            <string>Editor</string>
            <key>CFBundleTypeExtensions</key>
            <array>
                <string>lm1</string>
                <string>lm2</string>
            </array>
        </dict>
    </array>
    <key>NSMicrophoneUsageDescription</key>
    <string>The application wants to access the microphone</string>
</dict>
</plist>)");
    // With a one-word name the identifier is just lumivane.ardent, and the extensions array holds
    // a single entry.
    QTest::newRow("Ardent") << "Ardent"
                            << "Ardent" << head + QStringLiteral(R"(    <key>CFBundleName</key>
    <string>Ardent</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>Ardent</string>
    <key>CFBundleIdentifier</key>
    <string>lumivane.ardent</string>
    <key>CFBundleIconFile</key>
    <string>Ardent.icns</string>
    <key>CFBundleDocumentTypes</key>
    <array>
        <dict>
            <key>CFBundleTypeName</key>
            <string>show</string>
            <key>CFBundleTypeIconFile</key>
            <string>Ardent.icns</string>
            <key>CFBundleTypeRole</key>
            <string>Editor</string>
            <key>CFBundleTypeExtensions</key>
            <array>
                <string>lm3</string>
            </array>
        </dict>
    </array>
    <key>NSMicrophoneUsageDescription</key>
    <string>The application wants to access the microphone</string>
</dict>
</plist>)");
    // The bundle icon and the document icon differ here: Ardent2.icns for the application,
    // Ardent.icns for its documents. A generator that used the bundle icon in both places would
    // pass the other rows and fail this one.
    QTest::newRow("Ardent2: documents keep the Ardent icon")
        << "Ardent2"
        << "Ardent 2" << head + QStringLiteral(R"(    <key>CFBundleName</key>
    <string>Ardent 2</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>Ardent2</string>
    <key>CFBundleIdentifier</key>
    <string>lumivane.ardent2</string>
    <key>CFBundleIconFile</key>
    <string>Ardent2.icns</string>
    <key>CFBundleDocumentTypes</key>
    <array>
        <dict>
            <key>CFBundleTypeName</key>
            <string>show</string>
            <key>CFBundleTypeIconFile</key>
            <string>Ardent.icns</string>
            <key>CFBundleTypeRole</key>
            <string>Editor</string>
            <key>CFBundleTypeExtensions</key>
            <array>
                <string>lm5</string>
            </array>
        </dict>
    </array>
    <key>NSMicrophoneUsageDescription</key>
    <string>The application wants to access the microphone</string>
</dict>
</plist>)");
    // The executable is MOSAIQ while the icon stays Mosaiq.icns and the identifier
    // lumivane.mosaiq, so the executable can't be derived from the title or the name.
    QTest::newRow("Mosaiq: the executable in capitals")
        << "Mosaiq"
        << "Mosaiq" << head + QStringLiteral(R"(    <key>CFBundleName</key>
    <string>Mosaiq</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>MOSAIQ</string>
    <key>CFBundleIdentifier</key>
    <string>lumivane.mosaiq</string>
    <key>CFBundleIconFile</key>
    <string>Mosaiq.icns</string>
    <key>CFBundleDocumentTypes</key>
    <array>
        <dict>
            <key>CFBundleTypeName</key>
            <string>show</string>
            <key>CFBundleTypeIconFile</key>
            <string>Mosaiq.icns</string>
            <key>CFBundleTypeRole</key>
            <string>Editor</string>
            <key>CFBundleTypeExtensions</key>
            <array>
                <string>lm4</string>
            </array>
        </dict>
    </array>
    <key>NSMicrophoneUsageDescription</key>
    <string>The application wants to access the microphone</string>
</dict>
</plist>)");
    // Derived the way Tandem's is, the identifier for this name would be
    // lumivane.lumivaneaerolink; the expected one is lumivane.aerolink whatever the name. Without
    // document types the microphone text is left out too, which leaves five keys.
    QTest::newRow("AeroLink: no document types, a fixed identifier")
        << "AeroLink"
        << "Lumivane Aero Link" << head + QStringLiteral(R"(    <key>CFBundleName</key>
    <string>Lumivane Aero Link</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleExecutable</key>
    <string>AeroLink</string>
    <key>CFBundleIdentifier</key>
    <string>lumivane.aerolink</string>
    <key>CFBundleIconFile</key>
    <string>AeroLink.icns</string>
</dict>
</plist>)");
}

// The text from qPrintable lives until the end of the full expression, which covers the lookup in
// App(). The row that App() returns belongs to the table, so nothing points at the temporary text
// afterwards.
void tst_MacFiles::infoPlist()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(InfoPlistText(App(qPrintable(title)), name, QStringLiteral("lumivane")), expected);
}

// The folder is quoted but the patterns after it are not, so the shell still expands *.aeb inside
// a path that may hold spaces. $USER stays unquoted and is filled in when the script runs. Vizor
// and RigKit have no Desktop line, since no alias is made for them.
void tst_MacFiles::cleanupScriptRich()
{
    // The fixed script; the aliases are named as the Finder names their files.
    const QString expected = QStringLiteral(R"(#!/bin/sh

rm "/Users/ann/Documents/Lumivane"/*.aeb
rm "/Users/ann/Documents/Lumivane"/*.ini
rm "/Users/ann/Documents/Lumivane"/*.txt
rm "/Users/ann/Documents/Lumivane"/*.eff
rm "/Users/ann/Documents/Lumivane"/*.cfg
rm "/Users/ann/Documents/Lumivane"/*.dylib

rm -r "/Users/ann/Documents/Lumivane"/System
rm -r "/Users/ann/Documents/Lumivane"/Tools
rm -r "/Users/ann/Documents/Lumivane"/Tandem.app
rm /Users/$USER/Desktop/"Lumivane Tandem"
rm -r "/Users/ann/Documents/Lumivane"/Ardent.app
rm /Users/$USER/Desktop/"Ardent"
rm -r "/Users/ann/Documents/Lumivane"/Ardent2.app
rm /Users/$USER/Desktop/"Ardent 2"
rm -r "/Users/ann/Documents/Lumivane"/MOSAIQ.app
rm /Users/$USER/Desktop/"Mosaiq"
rm -r "/Users/ann/Documents/Lumivane"/AeroLink.app
rm /Users/$USER/Desktop/"AeroLink"
rm -r "/Users/ann/Documents/Lumivane"/Vizor.app
rm -r "/Users/ann/Documents/Lumivane"/RigKit.app
rm -r "/Users/ann/Documents/Lumivane"/Manuals

exit 0)");
    QCOMPARE(MacCleanupScriptText(Rich()), expected);
}

void tst_MacFiles::postInstallScriptRich()
{
    // The fixed script with three changes: an earlier setup program is replaced instead of
    // receiving the new one inside it; permissions are opened on what the install put there
    // only, with programs, libraries and bundles kept writable by their owner alone; the alias blocks
    // pass their text to osascript as it stands.
    const QString q = QStringLiteral("\"/Users/ann/Documents/Lumivane\"");
    // The targets of the recursive permission commands, in the order of v.placed. Firmwares.ini is
    // not in that list; it comes last because the script itself moves it in from the temporary
    // folder. Names made of plain characters stay unquoted, and only My Presets is quoted.
    const QString items = q + QStringLiteral("/Fixtures.aeb ") + q + QStringLiteral("/System ") + q +
                          QStringLiteral("/Tools ") + q + QStringLiteral("/Tandem.app ") + q +
                          QStringLiteral("/setup_win_lumivane.app ") + q + QStringLiteral("/\"My Presets\" ") + q +
                          QStringLiteral("/Firmwares.ini");
    // The three markers are the heading, the bundle and the display name. The quotes around
    // END_SCRIPT in the first line stop the shell from expanding anything in the block, so the
    // text reaches osascript unchanged.
    const QString alias = QStringLiteral(R"(# %1
osascript <<'END_SCRIPT'
tell application "Finder"
    set targetFile to POSIX file "/Users/ann/Documents/Lumivane/%2"
    set desktopFolder to path to desktop
    make new alias file to targetFile at desktopFolder with properties {name:"%3"}
end tell
END_SCRIPT

)");
    // The order matters. Both moves come before the permissions because ITEMS names their results.
    // Then a+rwX opens everything and the find lines narrow it again: a program goes from 0755 to
    // 0777 and back to 0755, a data file from 0644 to 0666 and stays there. The capital X adds
    // execute to folders and to files that already have it, so data files do not become programs.
    // With -prune, find does not walk into a bundle, since chmod -R already covers it.
    const QString expected =
        QStringLiteral(R"(#!/bin/sh

# Applications

# Setup
test -d "/Users/ann/Documents/Lumivane"/Setup.app && rm -r "/Users/ann/Documents/Lumivane"/"setup_win_lumivane.app"
mv "/Users/ann/Documents/Lumivane"/Setup.app "/Users/ann/Documents/Lumivane"/"setup_win_lumivane.app"

mv "/tmp/LmSetupTemp"/Firmwares.ini "/Users/ann/Documents/Lumivane"/Firmwares.ini

# Permissions
chmod a+rwx,+t "/Users/ann/Documents/Lumivane"
chgrp staff "/Users/ann/Documents/Lumivane"
chmod -R a+rwX ITEMS
chgrp -R staff ITEMS
find ITEMS -type f \( -perm -100 -o -perm -010 -o -perm -001 -o -name "*.dylib" \) -exec chmod go-w {} +
find ITEMS -type d -exec chmod +t {} +
find ITEMS -type d -name "*.app" -prune -exec chmod -R go-w {} +

# Shortcuts
)")
            .replace(QStringLiteral("ITEMS"), items) +
        alias.arg(QStringLiteral("Tandem"), QStringLiteral("Tandem.app"), QStringLiteral("Lumivane Tandem")) +
        alias.arg(QStringLiteral("Ardent"), QStringLiteral("Ardent.app"), QStringLiteral("Ardent")) +
        alias.arg(QStringLiteral("Ardent2"), QStringLiteral("Ardent2.app"), QStringLiteral("Ardent 2")) +
        alias.arg(QStringLiteral("Mosaiq"), QStringLiteral("MOSAIQ.app"), QStringLiteral("Mosaiq")) +
        alias.arg(QStringLiteral("AeroLink"), QStringLiteral("AeroLink.app"), QStringLiteral("AeroLink")) +
        QStringLiteral("exit 0");
    // The text ends in exit 0 without a line break, so a generator that adds one fails the
    // comparison.
    QCOMPARE(MacPostInstallScriptText(Rich()), expected);
}

// Small configurations, whole clean-up scripts and the postinstall.sh alias section.
void tst_MacFiles::conditionalBlocks_data()
{
    // The two expected columns cover different spans: cleanup is the whole script, while shortcuts
    // is just the part between the Shortcuts heading and the final exit 0. It is empty when no
    // alias is made.
    QTest::addColumn<QString>("tandem");
    QTest::addColumn<QString>("rigkit");
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("rigKitOnly");
    QTest::addColumn<bool>("manuals");
    QTest::addColumn<QString>("cleanup");
    QTest::addColumn<QString>("shortcuts");

    const QString head = QStringLiteral("#!/bin/sh\n\n");
    // These lines are expected when anyApp is set and rigKitOnly is not. The rows that switch
    // either way leave the whole block out, not single lines of it.
    const QString common =
        QStringLiteral("rm \"/D\"/*.aeb\nrm \"/D\"/*.ini\nrm \"/D\"/*.txt\nrm \"/D\"/*.eff\n"
                       "rm \"/D\"/*.cfg\nrm \"/D\"/*.dylib\n\nrm -r \"/D\"/System\nrm -r \"/D\"/Tools\n");

    // With anyApp off the script shrinks to its first line and exit 0, and the common files are
    // left alone.
    QTest::newRow("no application") << QString() << QString() << false << false << false
                                    << head + QStringLiteral("exit 0") << QString();
    QTest::newRow("no application, manuals") << QString() << QString() << false << false << true
                                             << head + QStringLiteral("rm -r \"/D\"/Manuals\n\nexit 0") << QString();
    // anyApp is true here as well, so this row shows that rigKitOnly overrides it: the common
    // files stay, and only the bundle goes.
    QTest::newRow("RigKit only: its bundle alone")
        << QString() << QStringLiteral("RigKit") << true << true << false
        << head + QStringLiteral("rm -r \"/D\"/RigKit.app\nexit 0") << QString();
    // The Manuals line brings a blank line after it. Without manuals, exit 0 follows the bundle's
    // line directly, as in the row above.
    QTest::newRow("RigKit only, manuals")
        << QString() << QStringLiteral("RigKit") << true << true << true
        << head + QStringLiteral("rm -r \"/D\"/RigKit.app\nrm -r \"/D\"/Manuals\n\nexit 0") << QString();
    // RigKit loses its bundle but gets no alias, so the clean-up has a single Desktop line and the
    // Shortcuts section a single block, both for Tandem.
    QTest::newRow("RigKit beside an application")
        << QStringLiteral("T") << QStringLiteral("RigKit") << true << false << false
        << head + common +
               QStringLiteral("rm -r \"/D\"/Tandem.app\nrm /Users/$USER/Desktop/\"T\"\nrm -r \"/D\"/RigKit.app\nexit 0")
        << QStringLiteral("# Tandem\nosascript <<'END_SCRIPT'\ntell application \"Finder\"\n"
                          "    set targetFile to POSIX file \"/D/Tandem.app\"\n"
                          "    set desktopFolder to path to desktop\n"
                          "    make new alias file to targetFile at desktopFolder with properties {name:\"T\"}\n"
                          "end tell\nEND_SCRIPT\n\n");
    // The flag alone brings in the common files. Empty names add no bundle or alias lines, so no
    // application name is needed for this part of the script.
    QTest::newRow("the common files without a named application")
        << QString() << QString() << true << false << true
        << head + common + QStringLiteral("rm -r \"/D\"/Manuals\n\nexit 0") << QString();
    // One name takes two forms. The file system stores a slash typed in the Finder as a colon, so
    // the shell line removes A:B with its dollar sign escaped, while the AppleScript text keeps
    // A/B $x because the quoted here-document expands nothing.
    QTest::newRow("an alias named with a slash is the file with a colon")
        << QStringLiteral("A/B $x") << QString() << true << false << false
        << head + common + QStringLiteral("rm -r \"/D\"/Tandem.app\nrm /Users/$USER/Desktop/\"A:B \\$x\"\nexit 0")
        << QStringLiteral("# Tandem\nosascript <<'END_SCRIPT'\ntell application \"Finder\"\n"
                          "    set targetFile to POSIX file \"/D/Tandem.app\"\n"
                          "    set desktopFolder to path to desktop\n"
                          "    make new alias file to targetFile at desktopFolder with properties {name:\"A/B $x\"}\n"
                          "end tell\nEND_SCRIPT\n\n");
}

// Checks one set of choices three ways: the clean-up script as a whole, the list of clean-up items
// against the script's rm lines, and the alias section of the post-install script.
void tst_MacFiles::conditionalBlocks()
{
    QFETCH(QString, tandem);
    QFETCH(QString, rigkit);
    QFETCH(bool, anyApp);
    QFETCH(bool, rigKitOnly);
    QFETCH(bool, manuals);
    QFETCH(QString, cleanup);
    QFETCH(QString, shortcuts);

    // The one-letter folders need no quoting of their own and keep the rows short. v.placed stays
    // empty, which is of no concern here because the permission lines are not compared.
    MacInstallValues v;
    v.installDir = QStringLiteral("/D");
    v.tempDir = QStringLiteral("/T");
    v.brandKey = QStringLiteral("oem");
    v.setupExeName = QStringLiteral("setup_win_oem");
    v.choices.tandemName = tandem;
    v.choices.rigkitName = rigkit;
    v.choices.anyApp = anyApp;
    v.choices.rigKitOnly = rigKitOnly;
    v.choices.withManuals = manuals;
    QCOMPARE(MacCleanupScriptText(v), cleanup);
    // An update sets aside exactly what the script removes.
    QStringList removed;
    for (const MacCleanupItem &item : MacCleanupItems(v.choices)) {
        if (item.onDesktop)
            removed << QStringLiteral("rm /Users/$USER/Desktop/") + ShellQuote(item.pattern);
        else
            removed << (item.pattern.contains(QLatin1Char('*')) ? QStringLiteral("rm \"/D\"/")
                                                                : QStringLiteral("rm -r \"/D\"/")) +
                           item.pattern;
    }
    // The filter drops the first line, the blank lines and exit 0. What is left must agree in
    // order and number, so an item added to the list but not to the script, or the reverse, fails
    // here. A name with a line break would not survive the split.
    QCOMPARE(removed, cleanup.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^rm "))));

    const QString post = MacPostInstallScriptText(v);
    const QString marker = QStringLiteral("\n# Shortcuts\n");
    const int from = post.indexOf(marker);
    // indexOf gives -1 when the heading is missing, and 0 would mean that nothing comes before it.
    // Both fail here, before mid() would cut at a wrong place.
    QVERIFY(from > 0);
    QCOMPARE(post.mid(from + marker.size()), shortcuts + QStringLiteral("exit 0"));
}

void tst_MacFiles::packagePlan_data()
{
    QTest::addColumn<QStringList>("names"); // tandem, ardent, ardent2, mosaiq, aerolink, vizor, rigkit
    QTest::addColumn<bool>("anyApp");
    QTest::addColumn<bool>("rigKitOnly");
    QTest::addColumn<QStringList>("expected");

    // The list has seven places, one for each application in the order noted above, so a row that
    // leaves an application out still needs its empty string.
    const QStringList none{QString(), QString(), QString(), QString(), QString(), QString(), QString()};
    QTest::newRow("nothing") << none << false << false << QStringList();
    // An empty key leaves the line ending in the separator. Neither Tools, Misc nor Setup is
    // planned for RigKit alone.
    QTest::newRow("RigKit only") << QStringList{"", "", "", "", "", "", "R"} << true << true
                                 << QStringList{"Mac/RigKit.zip|"};
    // Tools and Misc lead and Setup closes the plan, with each icon right after its application's
    // archive. Spelling differs between the parts: MOSAIQ.zip goes with Mosaiq.icns and the key
    // Mosaiq, and AeroLink.zip with the key Aerolink. RigKit has no key and no icon.
    QTest::newRow("everything") << QStringList{"t", "a", "a2", "m", "al", "v", "r"} << true << false
                                << QStringList{"Mac/Tools.zip|",
                                               "Mac/Misc.zip|",
                                               "Mac/Tandem.zip|Tandem",
                                               "OEM/lumivane/Tandem.icns|Tandem",
                                               "Mac/Ardent.zip|Ardent",
                                               "OEM/lumivane/Ardent.icns|Ardent",
                                               "Mac/Ardent2.zip|Ardent2",
                                               "OEM/lumivane/Ardent2.icns|Ardent2",
                                               "Mac/MOSAIQ.zip|Mosaiq",
                                               "OEM/lumivane/Mosaiq.icns|Mosaiq",
                                               "Mac/AeroLink.zip|Aerolink",
                                               "OEM/lumivane/AeroLink.icns|Aerolink",
                                               "Mac/Vizor.zip|Vizor",
                                               "Mac/RigKit.zip|",
                                               "Mac/Setup.zip|"};
    // Vizor has a key but no icon line, unlike the five applications above it in the full plan.
    // The three common archives still come with it.
    QTest::newRow("Vizor alone: no icon")
        << QStringList{"", "", "", "", "", "v", ""} << true << false
        << QStringList{"Mac/Tools.zip|", "Mac/Misc.zip|", "Mac/Vizor.zip|Vizor", "Mac/Setup.zip|"};
    // The flag decides before the names do: three names are given and the plan is still empty.
    QTest::newRow("names without anyApp plan nothing")
        << QStringList{"t", "", "", "", "", "v", "r"} << false << false << QStringList();
}

void tst_MacFiles::packagePlan()
{
    QFETCH(QStringList, names);
    QFETCH(bool, anyApp);
    QFETCH(bool, rigKitOnly);
    QFETCH(QStringList, expected);

    // The flags are set after the names so that the row's values stand, whatever the helper puts
    // there.
    SetupChoicesRecord c = ChoicesNamed(names);
    c.anyApp = anyApp;
    c.rigKitOnly = rigKitOnly;
    QStringList plan;
    for (const MacPackage &p : MacPackages(c, QStringLiteral("lumivane")))
        plan << p.path + QLatin1Char('|') + p.appKey;
    QCOMPARE(plan, expected);
}

// The same name goes into each application's property list, so a row tests escaping across the
// whole table.
void tst_MacFiles::plistReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("brandKey");

    QTest::newRow("ordinary") << "Lumivane Tandem"
                              << "lumivane";
    QTest::newRow("letters beyond ASCII") << "Mosaïq Lumière 光"
                                          << "lumivane";
    // The last part already looks like an entity and has to come back as those five characters, so
    // its ampersand must be escaped again on the way out.
    QTest::newRow("XML special characters") << "A & B <Pro> \"x\" 'y' ]]> &amp;"
                                            << "lumivane";
    // Written unescaped, this name would end its string and add a second executable key. Read
    // back, it must be the whole text, and the executable must still be the table's.
    QTest::newRow("markup that would close the string") << "</string><key>CFBundleExecutable</key><string>evil"
                                                        << "lumivane";
    QTest::newRow("shell characters") << "$(touch x) `id` \\ ; |"
                                      << "lumivane";
    // An XML parser turns a bare carriage return, or one before a line feed, into a line feed. The
    // carriage returns come back only if they are written as character references.
    QTest::newRow("line breaks and a tab") << "a\nb\r\nc\td\r"
                                           << "lumivane";
    // The brand key reaches the file through the identifier, which therefore needs the same
    // escaping as the name.
    QTest::newRow("a brand key with markup") << "Tandem"
                                             << "a<b>&c";
}

// Every application's Info.plist, parsed by Python's plistlib, gives every value back.
void tst_MacFiles::plistReadBack()
{
    QFETCH(QString, name);
    QFETCH(QString, brandKey);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const AppRow &app : MacApps) {
        const QString path = dir.filePath(QLatin1String(app.title) + QStringLiteral(".plist"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The header declares UTF-8, so the bytes must be written that way for the letters beyond
        // ASCII to come back. The file is closed before python3 opens it, so that nothing is still
        // buffered.
        file.write(InfoPlistText(app, name, brandKey).toUtf8());
        file.close();

        QProcess python;
        // The small script turns the property list into JSON, which Qt can read. The check thus
        // rests on a parser that shares no code with the generator.
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                                 QStringLiteral("import json, plistlib, sys\n"
                                                                "with open(sys.argv[1], 'rb') as f:\n"
                                                                "    sys.stdout.write(json.dumps(plistlib.load(f)))\n"),
                                                 path});
        // This is also false when python3 can't be started, so a machine without it fails the
        // check rather than passing it unnoticed.
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QJsonObject plist = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

        QCOMPARE(plist.value(QStringLiteral("CFBundleName")).toString(), name);
        QCOMPARE(plist.value(QStringLiteral("CFBundlePackageType")).toString(), QStringLiteral("APPL"));
        QCOMPARE(plist.value(QStringLiteral("CFBundleExecutable")).toString(), QLatin1String(app.mac.executable));
        // The expected value comes from the same function family, so this shows that the
        // identifier survives the file. Its actual spelling is fixed by the literal texts in
        // infoPlist_data.
        QCOMPARE(plist.value(QStringLiteral("CFBundleIdentifier")).toString(), BundleIdentifier(app, name, brandKey));
        QCOMPARE(plist.value(QStringLiteral("CFBundleIconFile")).toString(), QLatin1String(app.mac.icon));
        // An application without documents has an empty string here, not a null pointer, since the
        // first character is read without a check.
        const bool documents = *app.mac.documentIcon;
        QCOMPARE(plist.contains(QStringLiteral("CFBundleDocumentTypes")), documents);
        QCOMPARE(plist.contains(QStringLiteral("NSMicrophoneUsageDescription")), documents);
        // Five keys are common to all: name, package type, executable, identifier and icon.
        // Documents add the document types and the microphone text, which makes seven. The count
        // also catches a key that no other line looks for.
        QCOMPARE(plist.size(), documents ? 7 : 5);
        if (documents) {
            const QJsonObject type = plist.value(QStringLiteral("CFBundleDocumentTypes")).toArray().at(0).toObject();
            QCOMPARE(type.value(QStringLiteral("CFBundleTypeIconFile")).toString(),
                     QLatin1String(app.mac.documentIcon));
            QCOMPARE(type.value(QStringLiteral("CFBundleTypeRole")).toString(), QStringLiteral("Editor"));
            QStringList extensions;
            for (const QJsonValue &e : type.value(QStringLiteral("CFBundleTypeExtensions")).toArray())
                extensions << e.toString();
            // The table keeps the extensions in one string parted by single spaces, so joining the
            // array the same way checks both the entries and their order, as in lm1 lm2.
            QCOMPARE(extensions.join(QLatin1Char(' ')), QLatin1String(app.mac.extensions));
        }
    }
}

// Each value goes through both escapers, because the two formats protect different characters. The
// AppleScript result includes its surrounding quotes; the property-list result is bare text.
void tst_MacFiles::escapes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("plist");
    QTest::addColumn<QString>("appleScript");

    QTest::newRow("ordinary") << "Lumivane Tandem"
                              << "Lumivane Tandem"
                              << "\"Lumivane Tandem\"";
    // The double quote becomes an entity in XML and gets a backslash in AppleScript. The
    // apostrophe is left alone in both.
    QTest::newRow("XML characters") << "a&b<c>\"d'"
                                    << "a&amp;b&lt;c&gt;&quot;d'"
                                    << "\"a&b<c>\\\"d'\"";
    QTest::newRow("backslash") << "a\\b"
                               << "a\\b"
                               << "\"a\\\\b\"";
    // In AppleScript both breaks turn into a backslash and a letter, so a literal stays on one
    // line. In XML the line feed may stay as it is.
    QTest::newRow("line breaks: a carriage return survives XML's line-end handling") << "a\nb\rc"
                                                                                     << "a\nb&#13;c"
                                                                                     << "\"a\\nb\\rc\"";
    // XML 1.0 allows just tab, line feed and carriage return below the space character. The tab is
    // therefore kept while 0x01 and 0x1f are dropped, and AppleScript keeps them all.
    QTest::newRow("control characters XML cannot carry are left out")
        << QString::fromLatin1("a\x01\x1f b\tc") << "a b\tc" << QString::fromLatin1("\"a\x01\x1f b\tc\"");
    QTest::newRow("shell characters stay as they are") << "$(x) `y`"
                                                       << "$(x) `y`"
                                                       << "\"$(x) `y`\"";
}

void tst_MacFiles::escapes()
{
    QFETCH(QString, value);
    QFETCH(QString, plist);
    QFETCH(QString, appleScript);
    QCOMPARE(PlistString(value), plist);
    QCOMPARE(AppleScriptString(value), appleScript);
}

// No value can end a here-document, leave its quotes, or add lines to a script.
void tst_MacFiles::oddValuesStayLiteral()
{
    // Starting from the full values keeps five applications that get an alias, which the count
    // below relies on.
    MacInstallValues v = Rich();
    // The final backslash matters: left unescaped, it would take away the meaning of the quote
    // that closes the folder's name.
    v.installDir = QStringLiteral("/Users/a b/Documents/x$(b)`c`\"d\"\\");
    v.tempDir = QStringLiteral("/tmp/a$(b)");
    // Written with real line breaks, the middle line would end the here-document and the last one
    // would become a shell command. The next name tries to leave the AppleScript string instead.
    v.choices.tandemName = QStringLiteral("T\nEND_SCRIPT\ntouch x");
    v.choices.ardentName = QStringLiteral("\" & (do shell script \"touch x\") & \"");
    // A name at the top of a package.
    v.placed << QStringLiteral("p$(b) `c` \"d\"\ne");
    const QString post = MacPostInstallScriptText(v);
    // One end line for each alias: Tandem, Ardent, Ardent 2, Mosaiq and AeroLink. A sixth would
    // mean that the one inside Tandem's name had become a line of its own.
    QCOMPARE(post.count(QStringLiteral("\nEND_SCRIPT\n")), 5);
    QVERIFY(post.contains(QStringLiteral("{name:\"T\\nEND_SCRIPT\\ntouch x\"}\n")));
    QVERIFY(post.contains(QStringLiteral("{name:\"\\\" & (do shell script \\\"touch x\\\") & \\\"\"}\n")));
    // In shell text the line break stays a real one. Inside double quotes it is part of the name,
    // while the dollar sign, backquotes and quotes each need a backslash.
    QVERIFY(post.contains(QStringLiteral("/\"p\\$(b) \\`c\\` \\\"d\\\"\ne\" ")));
    for (const QString &script : {MacCleanupScriptText(v), post}) {
        // Outside the quoted here-documents every "$" of a value is escaped.
        QString shell = script;
        // The blocks hold the folder with its dollar sign bare, which is right inside a quoted
        // here-document, so they are cut out before counting. The match is lazy because a greedy
        // one would run to the last end line and swallow the shell lines between the blocks.
        shell.remove(QRegularExpression(QStringLiteral("<<'END_SCRIPT'\n.*?\nEND_SCRIPT\n"),
                                        QRegularExpression::DotMatchesEverythingOption));
        // An escaped occurrence also contains the bare text, so it counts on both sides. Three
        // escaped ones give 3 and 3; one left bare among them gives 3 and 2.
        QCOMPARE(shell.count(QStringLiteral("$(b)")), shell.count(QStringLiteral("\\$(b)")));
        QVERIFY(script.endsWith(QStringLiteral("\nexit 0")));
    }
}

// No window system is needed, since nothing here shows a widget.
QTEST_GUILESS_MAIN(tst_MacFiles)
#include "tst_macfiles.moc"
