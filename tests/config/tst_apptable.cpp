/*
 * Checks that each view of the application table yields the rows, order and values its users rely
 * on, and that lookup and the command line agree with the table. A view is turned into plain text,
 * one line per row, by a column function that picks the fields to compare, and the result is held
 * against literal lines. Fields that a row names through member pointers are read from records
 * filled with their own names, so a pointer to the wrong field shows up as the wrong word. Because
 * the expected lines are written out in full, a deliberate change to the table needs the same
 * change here.
 */
#include "app/CommandLine.h"
#include "config/AppTable.h"
#include "installer/unix/linux/LinuxFiles.h"
#include "installer/unix/macos/MacFiles.h"
#include "installer/windows/FileTypes.h"
#include "installer/windows/WinFiles.h"

#include <QCheckBox>
#include <QSet>
#include <QtTest>

#include <memory>

namespace {

// A null pointer becomes "-" while an empty string stays empty, so the expected lines tell "not
// set" from "set to nothing". RigKit's line in the "records" row starts with a space for that
// reason: its key is empty text, not null.
QString L(const char *text)
{
    return text ? QString::fromLatin1(text) : QStringLiteral("-");
}

QString Flag(bool value)
{
    // Spelled as a word so that a flag takes its place in a space-joined line like any other
    // column.
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Records whose every field holds its own name, so a row's member pointers read back as the
// fields they point to.
struct NamedFields
{
    // The rows hold pointers to members of these four record types, not values. Reading them needs
    // one object of each type, and these are those objects.
    SetupChoicesRecord choices;
    BrandSettingsRecord labels;
    VersionSet versions;
    AppBoxesRecord boxes;
    // Owns the check boxes, which have no parent widget to delete them. The pointers in boxes only
    // borrow them and are valid as long as this struct lives.
    std::vector<std::unique_ptr<QCheckBox>> owned;

    // Each text must equal the name of its field. Two fields sharing one text would let a row that
    // points to the wrong one of them pass.
    NamedFields()
    {
        choices.tandemName = QStringLiteral("tandemName");
        choices.ardentName = QStringLiteral("ardentName");
        choices.ardent2Name = QStringLiteral("ardent2Name");
        choices.mosaiqName = QStringLiteral("mosaiqName");
        choices.aerolinkName = QStringLiteral("aerolinkName");
        choices.vizorName = QStringLiteral("vizorName");
        choices.rigkitName = QStringLiteral("rigkitName");
        labels.tandemLabel = QStringLiteral("tandemLabel");
        labels.ardentLabel = QStringLiteral("ardentLabel");
        labels.ardent2Label = QStringLiteral("ardent2Label");
        labels.mosaiqLabel = QStringLiteral("mosaiqLabel");
        labels.aerolinkLabel = QStringLiteral("aerolinkLabel");
        labels.vizorLabel = QStringLiteral("vizorLabel");
        labels.rigkitLabel = QStringLiteral("rigkitLabel");
        // There is no version text for RigKit: its row has a null version pointer, which Records()
        // prints as "-".
        versions.tandemVersion = QStringLiteral("tandemVersion");
        versions.ardentVersion = QStringLiteral("ardentVersion");
        versions.ardent2Version = QStringLiteral("ardent2Version");
        versions.mosaiqVersion = QStringLiteral("mosaiqVersion");
        versions.aerolinkVersion = QStringLiteral("aerolinkVersion");
        versions.vizorVersion = QStringLiteral("vizorVersion");
        // Walks over the addresses of the box pointers, so that one expression creates a box,
        // stores it in its field and hands it to owned. This has to come before the object names
        // are set, since those calls go through the same pointers.
        for (QCheckBox **box : {&boxes.tandemBox, &boxes.ardentBox, &boxes.ardent2Box, &boxes.mosaiqBox,
                                &boxes.aerolinkBox, &boxes.vizorBox, &boxes.rigkitBox})
            owned.emplace_back(*box = new QCheckBox);
        boxes.tandemBox->setObjectName(QStringLiteral("tandemBox"));
        boxes.ardentBox->setObjectName(QStringLiteral("ardentBox"));
        boxes.ardent2Box->setObjectName(QStringLiteral("ardent2Box"));
        boxes.mosaiqBox->setObjectName(QStringLiteral("mosaiqBox"));
        boxes.aerolinkBox->setObjectName(QStringLiteral("aerolinkBox"));
        boxes.vizorBox->setObjectName(QStringLiteral("vizorBox"));
        boxes.rigkitBox->setObjectName(QStringLiteral("rigkitBox"));
    }

    // Resolves the member pointers of one row against the four records. For the Vizor row it gives
    // "Vizor vizorName vizorLabel vizorVersion vizorBox".
    QString Records(const AppRow &app) const
    {
        // The version pointer is tested first because applying a null member pointer is undefined
        // behaviour; the name, label and box pointers are used untested, so each row must set
        // them. The brackets around boxes.*app.box are needed, as -> binds tighter than .* does.
        return QStringList{L(app.key), choices.*app.name, labels.*app.label,
                           app.version ? versions.*app.version : QStringLiteral("-"), (boxes.*app.box)->objectName()}
            .join(QLatin1Char(' '));
    }
};

// Calls columns once for each row, in the order of the view, and joins the texts it returns with
// single spaces. A value that itself contains a space blurs the column borders, so a view with
// such values or with empty ones may need its own end marks, as the macOS row has.
template <typename Columns> QStringList Lines(const CAppTable &view, Columns columns)
{
    QStringList lines;
    for (const AppRow &app : view)
        lines << QStringList(columns(app)).join(QLatin1Char(' '));
    return lines;
}

} // namespace

// The one table of the applications, as each of its readers sees it.
class TestAppTable : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once for each
    // row added there. Renaming one of a pair means renaming the other.
    void views_data();
    void views();
    void find_data();
    void find();
    void commandLineTakesTheKeys();
};

// Each view keeps the rows, their order and their values that its place has always used.
void TestAppTable::views_data()
{
    // The column functions below hold a reference to this local object. That works because Lines()
    // calls them at once and the test rows keep only the finished strings.
    const NamedFields fields;
    QTest::addColumn<QStringList>("actual");
    QTest::addColumn<QStringList>("expected");

    // The whole table, including the row without a key. It is the widest check of the member
    // pointers: name, label, version and box must all belong to the same application.
    QTest::newRow("records") << Lines(AppTable,
                                      [&fields](const AppRow &app) { return QStringList{fields.Records(app)}; })
                             << QStringList{
                                    "Tandem tandemName tandemLabel tandemVersion tandemBox",
                                    "Ardent ardentName ardentLabel ardentVersion ardentBox",
                                    "Ardent2 ardent2Name ardent2Label ardent2Version ardent2Box",
                                    "Mosaiq mosaiqName mosaiqLabel mosaiqVersion mosaiqBox",
                                    "Aerolink aerolinkName aerolinkLabel aerolinkVersion aerolinkBox",
                                    "Vizor vizorName vizorLabel vizorVersion vizorBox",
                                    " rigkitName rigkitLabel - rigkitBox",
                                };
    // The same order as the whole table, but without RigKit, whose key is empty.
    QTest::newRow("keyed") << Lines(KeyedApps, [](const AppRow &app) { return QStringList{L(app.key)}; })
                           << QStringList{"Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink", "Vizor"};

    // Windows takes all seven applications, RigKit included.
    QTest::newRow("Windows") << Lines(WinApps,
                                      [&fields](const AppRow &app) {
                                          // Vizor is the one row here with a second package and a
                                          // data folder; the others show "-" for both, which means
                                          // null pointers. The two flags are separate columns
                                          // because they can differ: Aerolink has "yes no".
                                          return QStringList{L(app.key),
                                                             fields.choices.*app.name,
                                                             L(app.package),
                                                             L(app.dataPackage),
                                                             L(app.win.dataDir),
                                                             L(app.win.exe),
                                                             Flag(app.win.shortcut),
                                                             Flag(app.win.shortcutRemovedByUninstall)};
                                      })
                             << QStringList{
                                    "Tandem tandemName Tandem.zip - - Tandem.exe yes yes",
                                    "Ardent ardentName Ardent.zip - - Ardent.exe yes yes",
                                    "Ardent2 ardent2Name Ardent2.zip - - Ardent2.exe yes yes",
                                    "Mosaiq mosaiqName MOSAIQ.zip - - MOSAIQ.exe yes yes",
                                    "Aerolink aerolinkName AeroLink.zip - - AeroLink.exe yes no",
                                    "Vizor vizorName Vizor.zip Vizor_Data.zip /Vizor_Data Vizor.exe no no",
                                    " rigkitName RigKit.zip - - RigKit.exe no no",
                                };
    // Only the four applications with a file extension belong here. They follow the order of the
    // table and not of the extensions, so .lm5 comes before .lm4.
    QTest::newRow("file types") << Lines(FileTypes,
                                         [&fields](const AppRow &app) {
                                             // The description comes last because it contains
                                             // spaces, as in "Ardent 2 files"; at the end of the
                                             // line it cannot be confused with a following column.
                                             return QStringList{fields.choices.*app.name, L(app.win.fileExt),
                                                                L(app.win.exe), L(app.win.progId),
                                                                L(app.win.fileDescription)};
                                         })
                                << QStringList{
                                       "tandemName .lm2 Tandem.exe tandem.lm2 Tandem files",
                                       "ardentName .lm3 Ardent.exe ardent.lm3 Ardent files",
                                       "ardent2Name .lm5 Ardent2.exe ardent2.lm5 Ardent 2 files",
                                       "mosaiqName .lm4 MOSAIQ.exe mosaiq.lm4 Mosaiq files",
                                   };
    // Five applications: Vizor and RigKit are not part of this view.
    QTest::newRow("Linux") << Lines(LinuxApps,
                                    [&fields](const AppRow &app) {
                                        // Title and key are both listed because they may be
                                        // spelled differently, as with "AeroLink" and "Aerolink".
                                        // The %1 in the server icon is compared as it stands in
                                        // the table, since nothing is filled in here.
                                        return QStringList{L(app.title),
                                                           L(app.key),
                                                           fields.choices.*app.name,
                                                           L(app.package),
                                                           L(app.lin.serverIcon),
                                                           L(app.lin.executable),
                                                           L(app.lin.launcher),
                                                           L(app.lin.icon),
                                                           L(app.lin.desktopEntry)};
                                    })
                           << QStringList{
                                  "Tandem Tandem tandemName Tandem.zip OEM/%1/Tandem.ico Tandem /Tandem.sh /Tandem.ico "
                                  "/tandem.desktop",
                                  "Ardent Ardent ardentName Ardent.zip OEM/%1/Ardent.ico Ardent /Ardent.sh /Ardent.ico "
                                  "/ardent.desktop",
                                  "Ardent2 Ardent2 ardent2Name Ardent2.zip OEM/%1/Ardent2.ico Ardent2 /Ardent2.sh "
                                  "/Ardent2.ico /ardent2.desktop",
                                  "Mosaiq Mosaiq mosaiqName MOSAIQ.zip OEM/%1/Mosaiq.ico MOSAIQ /Mosaiq.sh /Mosaiq.ico "
                                  "/mosaiq.desktop",
                                  "AeroLink Aerolink aerolinkName AeroLink.zip OEM/%1/AeroLink.ico AeroLink "
                                  "/AeroLink.sh /AeroLink.ico /aerolink.desktop",
                              };
    // The same five applications as on Linux, with the fields of the macOS part of each row.
    QTest::newRow("macOS") << Lines(MacApps,
                                    [&fields](const AppRow &app) {
                                        // The last three columns end in "|" because they can be
                                        // empty or hold several words. Tandem's extensions read
                                        // "lm1 lm2|", and AeroLink's empty document icon and
                                        // extensions leave "| |" before "aerolink|". A null
                                        // pointer would show as "-|" instead.
                                        return QStringList{L(app.title),
                                                           L(app.key),
                                                           fields.choices.*app.name,
                                                           L(app.package),
                                                           L(app.mac.serverIcon),
                                                           L(app.mac.bundle),
                                                           L(app.mac.executable),
                                                           L(app.mac.icon),
                                                           L(app.mac.documentIcon) + QLatin1Char('|'),
                                                           L(app.mac.extensions) + QLatin1Char('|'),
                                                           L(app.mac.identifierWord) + QLatin1Char('|')};
                                    })
                           << QStringList{
                                  "Tandem Tandem tandemName Tandem.zip OEM/%1/Tandem.icns /Tandem.app Tandem "
                                  "Tandem.icns Tandem.icns| lm1 lm2| |",
                                  "Ardent Ardent ardentName Ardent.zip OEM/%1/Ardent.icns /Ardent.app Ardent "
                                  "Ardent.icns Ardent.icns| lm3| |",
                                  // Ardent2's documents keep the Ardent icon.
                                  "Ardent2 Ardent2 ardent2Name Ardent2.zip OEM/%1/Ardent2.icns /Ardent2.app Ardent2 "
                                  "Ardent2.icns Ardent.icns| lm5| |",
                                  "Mosaiq Mosaiq mosaiqName MOSAIQ.zip OEM/%1/Mosaiq.icns /MOSAIQ.app MOSAIQ "
                                  "Mosaiq.icns Mosaiq.icns| lm4| |",
                                  "AeroLink Aerolink aerolinkName AeroLink.zip OEM/%1/AeroLink.icns /AeroLink.app "
                                  "AeroLink AeroLink.icns | | aerolink|",
                              };
}

// Compares whole lists, so a missing, additional or moved row fails as surely as a changed value.
void TestAppTable::views()
{
    QFETCH(QStringList, actual);
    QFETCH(QStringList, expected);
    QCOMPARE(actual, expected);
}

// Only an AppKey, spelled exactly, names a row; RigKit has no key, so no word finds it.
void TestAppTable::find_data()
{
    // A null title stands for "no row found".
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("title");
    QTest::newRow("Tandem") << "Tandem"
                            << "Tandem";
    QTest::newRow("Ardent2") << "Ardent2"
                             << "Ardent2";
    QTest::newRow("Aerolink") << "Aerolink"
                              << "AeroLink";
    QTest::newRow("Vizor, the last key") << "Vizor"
                                         << "Vizor";
    // "AeroLink" is the title of the row whose key is "Aerolink". Finding it would mean that the
    // lookup compares titles or ignores case.
    QTest::newRow("the title of a key spelled otherwise") << "AeroLink" << QString();
    QTest::newRow("lower case") << "tandem" << QString();
    // "Ardent" is also the beginning of "Ardent2", so a lookup that compares only the length of
    // the word could return the wrong row.
    QTest::newRow("a key that begins another") << "Ardent"
                                               << "Ardent";
    // The opposite case: the key "Ardent2" is the beginning of this word, which must not be enough
    // for a match.
    QTest::newRow("longer than a key") << "Ardent22" << QString();
    // RigKit's key is empty text, so a plain comparison over the whole table would find its row
    // for an empty word. The lookup has to leave that row out.
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("RigKit") << "RigKit" << QString();
}

void TestAppTable::find()
{
    QFETCH(QString, word);
    QFETCH(QString, title);
    // Find() returns a pointer that is null when no row matches, so it has to be tested before the
    // title is read.
    const AppRow *app = CAppTable::Find(word);
    QCOMPARE(app ? QString::fromLatin1(app->title) : QString(), title);
}

// The command line keeps its own order of the keys, but takes every key of the table and no
// other word.
void TestAppTable::commandLineTakesTheKeys()
{
    // The table's side of the comparison comes from KeyedApps, so a new application with a key
    // must also be accepted by the command line before this passes.
    QStringList keys;
    for (const AppRow &app : KeyedApps)
        keys << QString::fromLatin1(app.key);
    // A copy, because it is sorted below.
    QStringList taken = CCommandLine::ApplicationKeys();
    // The sizes are compared first so that a missing or additional word is reported as a count.
    // Lists are compared rather than sets, so a key given twice fails too.
    QCOMPARE(taken.size(), keys.size());
    taken.sort();
    keys.sort();
    QCOMPARE(taken, keys);
}

// The QCheckBox objects in NamedFields need a QApplication, so the variant of this macro without a
// GUI would not do.
QTEST_MAIN(TestAppTable)
#include "tst_apptable.moc"
