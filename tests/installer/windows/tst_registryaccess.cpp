/*
 * Tests the functions that read, write and delete registry text and log what they did, then the
 * setup manager's install path and the journal that undoes writes. A typical test prepares the
 * simulated registry with SetRaw, calls the function under test, compares the captured log through
 * Expect and reads the bytes back with Stored. SetRaw and Stored go straight to the wide
 * functions, so a mistake in the tested layer can't hide itself. The tests share the simulated
 * registry and one log capture, and init clears both before each test and each data row. Expect
 * empties the log as it checks it, so the order of calls and Expect lines within a test matters.
 */
#include "brand/Brand.h"
#include "installer/windows/RegistryAccess.h"
#include "installer/windows/RegistryJournal.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"
#include "installer/windows/WinSetupManager.h"
#include "support/LogCapture.h"
#include "support/RegistryDump.h"

#include <QLoggingCategory>
#include <QtTest>

#include <cstdint>
#include <memory>

namespace {

// Expected log lines take their error wording from here, so the tests pin which error is reported
// and not how its text is spelled.
QString Text(long code)
{
    return QString::fromStdString(Win32::ErrorText(code));
}

// The pointer leads into the string's own buffer, so it is valid only while that string lives and
// stays unmodified. A temporary passed straight into a call is fine, as it lives until the whole
// call expression ends; keeping the result in a variable would leave it dangling.
const char16_t *Wide(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

// A string's data as the wide functions store it: UTF-16 units, little-endian, and the zero.
QByteArray Sz(const QString &text)
{
    QByteArray bytes;
    // The zero is appended as a character, so it comes out as two bytes: "A" gives 41 00 00 00,
    // and an empty text gives two zero bytes, not an empty array.
    for (const QChar c : QString(text + QChar(0))) {
        bytes += char(c.unicode() & 0xff);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// Writes a value of any type the way another program would. Names are UTF-8.
void SetRaw(Win32::Key root, const char *subKey, const char *name, std::uint32_t type, const QByteArray &data)
{
    Win32::Key key = 0;
    QCOMPARE(Win32::RegCreateKeyExW(root, Wide(QString::fromUtf8(subKey)), &key, nullptr), Win32::ErrorSuccess);
    QCOMPARE(Win32::RegSetValueExW(key, name ? Wide(QString::fromUtf8(name)) : nullptr, type, data.constData(),
                                   std::uint32_t(data.size())),
             Win32::ErrorSuccess);
    Win32::RegCloseKey(key);
}

// A value as stored; a null array when it is missing.
QByteArray Stored(Win32::Key root, const char *subKey, const char *name, std::uint32_t *type = nullptr)
{
    // Room for the largest value stored here: 5000 characters and the zero take 10002 bytes. A
    // larger value would fail to read and look like a missing one.
    QByteArray data(16384, '\0');
    std::uint32_t size = std::uint32_t(data.size());
    std::uint32_t t = 0;
    // NoExpand hands out variables such as %ProgramFiles% as written, so an expandable string can
    // be compared byte for byte with what was stored.
    if (Win32::RegGetValueW(root, Wide(QString::fromUtf8(subKey)), name ? Wide(QString::fromUtf8(name)) : nullptr,
                            Win32::RrfRtAny | Win32::RrfNoExpand, &t, data.data(), &size) != Win32::ErrorSuccess)
        return QByteArray();
    if (type)
        *type = t;
    // The call has replaced the buffer size with the number of bytes read, which for a string
    // includes its closing zero. That is why results are compared with Sz.
    data.truncate(int(size));
    return data;
}

// Any failure to open counts as missing. The handle is closed at once, since cleanup fails a test
// that leaves one open.
bool KeyExists(Win32::Key root, const char *subKey)
{
    Win32::Key key = 0;
    if (Win32::RegOpenKeyExW(root, Wide(QString::fromUtf8(subKey)), &key) != Win32::ErrorSuccess)
        return false;
    Win32::RegCloseKey(key);
    return true;
}

// The same path twice: as plain characters for the raw helpers and as a QString for the functions
// under test.
const char Key[] = "SOFTWARE\\Classes\\tandem.lm2";
const QString KeyName = QString::fromLatin1(Key);

} // namespace

// The registry layer over the simulated registry: what it writes, what it refuses, and its
// log lines word for word.
class TestRegistryAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readDefault_data();
    void readDefault();
    void readDefaultLengthLimit_data();
    void readDefaultLengthLimit();
    void setUnnamedTwiceWritesOnce();
    void setChangesAnotherText();
    void setNamedValueComparesUnnamedOne();
    void setSkippedWhenUnnamedValueUnreadable_data();
    void setSkippedWhenUnnamedValueUnreadable();
    void setKeepsTextLiteral();
    void setTextBeyondAscii();
    void setCreatesIntermediateKeys();
    void setLogsCreateFailure();
    void deleteTree();
    void installPath_data();
    void installPath();
    void saveInstallPath();
    void journalPutsBackWhatItsWritesReplaced();

private:
    // Checks all lines logged since the last check, in order, then forgets them. An empty list
    // therefore states that nothing was logged.
    void Expect(const QStringList &lines);

    // The registry layer's log lines, as the debug log shows them.
    std::unique_ptr<LogCapture> registryLog;
};

void TestRegistryAccess::initTestCase()
{
    // The brand is set first and its strings derived after, both before any test makes a
    // CWinSetupManager. The install path tests spell the resulting folder and key name out.
    SetBrand(1, 0);
    DeriveBrandStrings();
    // Turns debug output on for this category explicitly, so that the lines compared below don't
    // depend on its default level.
    QLoggingCategory::setFilterRules(QStringLiteral("lm.registry.debug=true"));
    registryLog = std::make_unique<LogCapture>("lm.registry", QtDebugMsg);
}

void TestRegistryAccess::init()
{
    // Runs before each data row as well, so a row never sees keys left by the one before it.
    Win32Sim::Reset();
    registryLog->Clear();
}

void TestRegistryAccess::cleanup()
{
    // Every operation closes the handles it opened.
    QCOMPARE(Win32Sim::OpenKeyCount(), 0);
}

void TestRegistryAccess::Expect(const QStringList &lines)
{
    QCOMPARE(registryLog->Lines(), lines);
    registryLog->Clear();
}

// A type of 0 means that no unnamed value is written. Together with keyExists it separates a
// missing key from a key that merely lacks the value. The log column holds each line without its
// common start, which the test puts in front.
void TestRegistryAccess::readDefault_data()
{
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("log");
    const QString unchanged = QStringLiteral("unchanged");
    // A missing key is no failure: the read returns true and leaves the caller's text alone. Only
    // a value that is there but can't be read gives false.
    QTest::newRow("no key") << false << 0 << QByteArray() << true << unchanged << QStringList();
    QTest::newRow("key without unnamed value") << true << 0 << QByteArray() << true << unchanged << QStringList();
    QTest::newRow("string") << true << int(Win32::RegSz) << Sz(QStringLiteral("C:/Lumivane")) << true
                            << QStringLiteral("C:/Lumivane") << QStringList();
    // An empty string is a value like any other and replaces the caller's text, unlike a missing
    // value, which leaves it.
    QTest::newRow("empty string") << true << int(Win32::RegSz) << Sz(QString()) << true << QString() << QStringList();
    // The system hands out a string with its zero also when it was stored without one.
    QTest::newRow("string stored without its zero") << true << int(Win32::RegSz) << Sz(QStringLiteral("C:/B")).left(8)
                                                    << true << QStringLiteral("C:/B") << QStringList();
    // The length of 9 is needed: four characters, the zero and "rest". Without it fromUtf16 would
    // stop at the first zero and the row would test a plain string.
    QTest::newRow("string up to its first zero")
        << true << int(Win32::RegSz) << Sz(QString::fromUtf16(u"C:/A\0rest", 9)) << true << QStringLiteral("C:/A")
        << QStringList();
    QTest::newRow("beyond ASCII") << true << int(Win32::RegSz) << Sz(QStringLiteral("C:/M\u00fcller \u2713")) << true
                                  << QStringLiteral("C:/M\u00fcller \u2713") << QStringList();
    // The system expands it and reports a plain string: the reader never sees the type.
    QTest::newRow("expandable string") << true << int(Win32::RegExpandSz) << Sz(QStringLiteral("%LMSETUP_TEST_DIR%/x"))
                                       << true << QStringLiteral("C:/Expanded/x") << QStringList();
    // The 4 at the end of the expected line is the value's type, not its size. The length passed
    // to QByteArray is needed because the data holds zeros, at which the constructor would
    // otherwise stop.
    QTest::newRow("number") << true << int(Win32::RegDword) << QByteArray("\1\0\0\0", 4) << false << unchanged
                            << QStringList{KeyName + QStringLiteral(" ) found type unhandled 4")};
    QTest::newRow("binary") << true << int(Win32::RegBinary) << QByteArray("ab") << false << unchanged
                            << QStringList{KeyName + QStringLiteral(" ) found type unhandled 3")};
    // Sz adds one more zero to the four units given, which makes the double zero that ends a
    // multi-string: a, 0, b, 0, 0.
    QTest::newRow("multi-string") << true << int(Win32::RegMultiSz) << Sz(QString::fromUtf16(u"a\0b\0", 4)) << false
                                  << unchanged << QStringList{KeyName + QStringLiteral(" ) found type unhandled 7")};
}

void TestRegistryAccess::readDefault()
{
    QFETCH(bool, keyExists);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QString, value);
    QFETCH(QStringList, log);
    // Gives the expandable row its variable: "%LMSETUP_TEST_DIR%/x" must be read as
    // "C:/Expanded/x".
    qputenv("LMSETUP_TEST_DIR", "C:/Expanded");
    // With type 0 a value called "named" is written instead, so that the key exists while its
    // unnamed value does not.
    if (keyExists)
        SetRaw(Win32::HKeyLocalMachine, Key, type ? nullptr : "named", type ? std::uint32_t(type) : Win32::RegSz,
               type ? data : Sz(QStringLiteral("x")));

    // Starts with a marker text, so that a read which clears or overwrites it without finding a
    // string is noticed.
    QString read = QStringLiteral("unchanged");
    QCOMPARE(RegReadDefault(Win32::HKeyLocalMachine, KeyName, read), ok);
    QCOMPARE(read, value);
    for (QString &line : log)
        line.prepend(QStringLiteral("RegGetValue( "));
    Expect(log);
}

// The limit is 1000 units including the zero: 999 characters still fit, and 1000 characters need
// 1001 units and are refused.
void TestRegistryAccess::readDefaultLengthLimit_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("ok");
    QTest::newRow("999 characters and the zero") << 999 << true;
    QTest::newRow("1000 characters and the zero") << 1000 << false;
    QTest::newRow("far beyond") << 5000 << false;
}

void TestRegistryAccess::readDefaultLengthLimit()
{
    QFETCH(int, length);
    QFETCH(bool, ok);
    const QString text(length, QLatin1Char('x'));
    SetRaw(Win32::HKeyLocalMachine, Key, nullptr, Win32::RegSz, Sz(text));

    QString read;
    QCOMPARE(RegReadDefault(Win32::HKeyLocalMachine, KeyName, read), ok);
    if (ok) {
        QCOMPARE(read, text);
        Expect({});
        return;
    }
    // The text was empty before the call, so this shows that a value too long is not handed out
    // cut short.
    QVERIFY(read.isEmpty());
    Expect({QStringLiteral("RegGetValue( %1 ) : %2").arg(KeyName, Text(Win32::ErrorMoreData))});

    // A key that cannot be read is not written either.
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QStringLiteral("short"));
    // Setting a named value reads the unnamed one first, so an unnamed value that is too long
    // blocks this write too.
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QStringLiteral("named"), QStringLiteral("short"));
    // One read error for each of the two sets and no RegSet line: both stopped before writing.
    Expect({QStringLiteral("RegGetValue( %1 ) : %2").arg(KeyName, Text(Win32::ErrorMoreData)),
            QStringLiteral("RegGetValue( %1 ) : %2").arg(KeyName, Text(Win32::ErrorMoreData))});
    // The long value is still complete: 1000 characters and the zero, at two bytes each, make 2002
    // bytes.
    QCOMPARE(Stored(Win32::HKeyLocalMachine, Key, nullptr).size(), (length + 1) * 2);
    QVERIFY(Stored(Win32::HKeyLocalMachine, Key, "named").isNull());
}

void TestRegistryAccess::setUnnamedTwiceWritesOnce()
{
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QStringLiteral("Tandem files"));
    QCOMPARE(Stored(Win32::HKeyLocalMachine, Key, nullptr), Sz(QStringLiteral("Tandem files")));
    // Changed behind the layer's back in a way its comparison cannot see: a second set must not write.
    SetRaw(Win32::HKeyLocalMachine, Key, "marker", Win32::RegSz, Sz(QStringLiteral("m")));
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QStringLiteral("Tandem files"));
    // The first set finds no value and says "set to"; the second finds equal text and says
    // "already correct". The wording is how the test tells a write from a skipped one, since the
    // stored bytes are the same either way.
    Expect({QStringLiteral("RegSet( %1 ): set to \"Tandem files\"").arg(KeyName),
            QStringLiteral("RegSet( \"%1\" \"Tandem files\" ): already correct").arg(KeyName)});

    std::uint32_t type = 0;
    QCOMPARE(Stored(Win32::HKeyLocalMachine, Key, nullptr, &type), Sz(QStringLiteral("Tandem files")));
    // The layer stores plain strings, never expandable ones, for this text.
    QCOMPARE(type, Win32::RegSz);
}

void TestRegistryAccess::setChangesAnotherText()
{
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QStringLiteral("old"));
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QStringLiteral("Tandem files"));
    // Case counts.
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QStringLiteral("tandem files"));
    // Each line quotes the text found before the write, so the three lines also prove that each
    // set saw the result of the one before it.
    Expect({QStringLiteral("RegSet( %1 ): set to \"old\"").arg(KeyName),
            QStringLiteral("RegSet( %1 ): changed \"old\" to \"Tandem files\"").arg(KeyName),
            QStringLiteral("RegSet( %1 ): changed \"Tandem files\" to \"tandem files\"").arg(KeyName)});
    QCOMPARE(Stored(Win32::HKeyLocalMachine, Key, nullptr), Sz(QStringLiteral("tandem files")));

    // An empty text over an existing one.
    RegSetLogged(Win32::HKeyLocalMachine, KeyName, QString(), QString());
    Expect({QStringLiteral("RegSet( %1 ): changed \"tandem files\" to \"\"").arg(KeyName)});
    // Setting an empty text stores an empty string, which is its two zero bytes. It does not
    // remove the value; Stored would then give a null array.
    QCOMPARE(Stored(Win32::HKeyLocalMachine, Key, nullptr), Sz(QString()));
}

// RegSetLogged decides whether to write by reading the key's unnamed value, even when it is asked
// to set a named one. This test pins that behaviour, and callers that set named values must reckon
// with it.
void TestRegistryAccess::setNamedValueComparesUnnamedOne()
{
    const QString uninstall = QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X");
    // Without an unnamed value every set writes, also the same text again.
    RegSetLogged(Win32::HKeyLocalMachine, uninstall, QStringLiteral("DisplayName"), QStringLiteral("X"));
    RegSetLogged(Win32::HKeyLocalMachine, uninstall, QStringLiteral("DisplayName"), QStringLiteral("X"));
    Expect({QStringLiteral("RegSet( %1 ): set to \"X\"").arg(uninstall),
            QStringLiteral("RegSet( %1 ): set to \"X\"").arg(uninstall)});
    QCOMPARE(Stored(Win32::HKeyLocalMachine, uninstall.toLatin1().constData(), "DisplayName"), Sz(QStringLiteral("X")));

    // With one, the comparison is against it, whatever the named value holds.
    SetRaw(Win32::HKeyLocalMachine, uninstall.toLatin1().constData(), nullptr, Win32::RegSz, Sz(QStringLiteral("Y")));
    // The unnamed value is "Y" and so is the new text, so nothing is written and DisplayName keeps
    // its "X".
    RegSetLogged(Win32::HKeyLocalMachine, uninstall, QStringLiteral("DisplayName"), QStringLiteral("Y"));
    // Publisher does not exist yet, but "Z" differs from the unnamed "Y". It is written, and the
    // log calls it a change from "Y" to "Z".
    RegSetLogged(Win32::HKeyLocalMachine, uninstall, QStringLiteral("Publisher"), QStringLiteral("Z"));
    Expect({QStringLiteral("RegSet( \"%1\" \"Y\" ): already correct").arg(uninstall),
            QStringLiteral("RegSet( %1 ): changed \"Y\" to \"Z\"").arg(uninstall)});
    QCOMPARE(Stored(Win32::HKeyLocalMachine, uninstall.toLatin1().constData(), "DisplayName"), Sz(QStringLiteral("X")));
    QCOMPARE(Stored(Win32::HKeyLocalMachine, uninstall.toLatin1().constData(), "Publisher"), Sz(QStringLiteral("Z")));
    // The unnamed value only serves for the comparison; setting named values leaves it as it was.
    QCOMPARE(Stored(Win32::HKeyLocalMachine, uninstall.toLatin1().constData(), nullptr), Sz(QStringLiteral("Y")));
}

void TestRegistryAccess::setSkippedWhenUnnamedValueUnreadable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("number") << int(Win32::RegDword) << QByteArray("\7\0\0\0", 4);
    QTest::newRow("binary") << int(Win32::RegBinary) << QByteArray("\1\2");
}

// A value of another type under the unnamed name makes the read fail, and a set that can't read
// does not write. This protects data that isn't text from being overwritten, and it holds for
// named values in that key as well.
void TestRegistryAccess::setSkippedWhenUnnamedValueUnreadable()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    SetRaw(Win32::HKeyCurrentUser, Key, nullptr, std::uint32_t(type), data);
    RegSetLogged(Win32::HKeyCurrentUser, KeyName, QString(), QStringLiteral("text"));
    RegSetLogged(Win32::HKeyCurrentUser, KeyName, QStringLiteral("named"), QStringLiteral("text"));
    const QString line = QStringLiteral("RegGetValue( %1 ) found type unhandled %2").arg(KeyName).arg(type);
    // The same line twice, once for each set, and nothing about writing.
    Expect({line, line});
    std::uint32_t stored = 0;
    // Both the bytes and the type must be untouched, as a rewrite could keep one and change the
    // other.
    QCOMPARE(Stored(Win32::HKeyCurrentUser, Key, nullptr, &stored), data);
    QCOMPARE(stored, std::uint32_t(type));
    QVERIFY(Stored(Win32::HKeyCurrentUser, Key, "named").isNull());
}

void TestRegistryAccess::setKeepsTextLiteral()
{
    // The open command carries a literal %1, and texts may carry quotes and any letters.
    const QString command = QStringLiteral("\"C:\\Lumivane\\Tandem.exe\" \"%1\"");
    const QString key = QStringLiteral("SOFTWARE\\Classes\\tandem.lm2\\shell\\open\\command");
    RegSetLogged(Win32::HKeyLocalMachine, key, QString(), command);
    RegSetLogged(Win32::HKeyLocalMachine, key, QString(), command);
    const QString unicode = QStringLiteral("C:/Pr\u00f6gramme %2 \u2713");
    RegSetLogged(Win32::HKeyLocalMachine, key, QString(), unicode);
    // The expected lines are joined with + because the texts themselves contain %1 and %2, which a
    // chained arg() would take for its own place markers.
    Expect({QStringLiteral("RegSet( ") + key + QStringLiteral(" ): set to \"") + command + QLatin1Char('"'),
            QStringLiteral("RegSet( \"") + key + QStringLiteral("\" \"") + command +
                QStringLiteral("\" ): already correct"),
            QStringLiteral("RegSet( ") + key + QStringLiteral(" ): changed \"") + command + QStringLiteral("\" to \"") +
                unicode + QLatin1Char('"')});
    QCOMPARE(Stored(Win32::HKeyLocalMachine, key.toLatin1().constData(), nullptr), Sz(unicode));
}

// Key paths, value names and texts beyond ASCII are stored as the letters they are and found
// again in any case, as the system compares names: a GPU preference named after a folder with
// an umlaut and a snowman, and an install path below a Cyrillic key.
void TestRegistryAccess::setTextBeyondAscii()
{
    const QString gpu = QStringLiteral("SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences");
    const QString exe = QStringLiteral("C:\\Programme\\B\u00fchne \u2603\\MOSAIQ.exe");
    RegSetLogged(Win32::HKeyCurrentUser, gpu, exe, QStringLiteral("GpuPreference=2;"));
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\B\u00fchne \u0436");
    RegSetLogged(Win32::HKeyLocalMachine, classes, QString(), exe);
    RegSetLogged(Win32::HKeyLocalMachine, classes, QString(), exe);
    Expect({QStringLiteral("RegSet( %1 ): set to \"GpuPreference=2;\"").arg(gpu),
            QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(classes, exe),
            QStringLiteral("RegSet( \"%1\" \"%2\" ): already correct").arg(classes, exe)});

    // The names are given in UTF-8 and in another case than they were written: \xc3\x9c is the
    // capital umlaut where the small one was stored. The escapes end where they should because the
    // h after them is no hex digit.
    QCOMPARE(Stored(Win32::HKeyCurrentUser, "software\\microsoft\\directx\\usergpupreferences",
                    "c:\\programme\\B\xc3\x9chne \xe2\x98\x83\\mosaiq.exe"),
             Sz(QStringLiteral("GpuPreference=2;")));
    QCOMPARE(Stored(Win32::HKeyLocalMachine, "SOFTWARE\\CLASSES\\B\xc3\x9cHNE \xd0\x96", nullptr), Sz(exe));
    QString read;
    QVERIFY(RegReadDefault(Win32::HKeyLocalMachine, classes, read));
    QCOMPARE(read, exe);
    // A dump line is key, value name and text with bars between them. It shows the names in the
    // case they were written, and that no second value was made.
    QCOMPARE(RegistryDump::Values(Win32::HKeyCurrentUser),
             QStringList{QStringLiteral("SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences|") + exe +
                         QStringLiteral("|GpuPreference=2;")});
    // Deletes through the upper-case spelling of both the umlaut and the Cyrillic letter; the key
    // must then be gone under its original spelling too.
    RegDeleteTreeLogged(Win32::HKeyLocalMachine, QStringLiteral("software\\classes\\B\u00dcHNE \u0416"));
    Expect({});
    QVERIFY(!KeyExists(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\B\xc3\xbchne \xd0\xb6"));
}

void TestRegistryAccess::setCreatesIntermediateKeys()
{
    // None of these levels exists, as init has emptied the registry, so one set has to create the
    // whole path.
    const QString key = QStringLiteral("SOFTWARE\\Classes\\Applications\\Tandem.exe\\SupportedTypes");
    RegSetLogged(Win32::HKeyLocalMachine, key, QStringLiteral(".lm2"), QString());
    Expect({QStringLiteral("RegSet( %1 ): set to \"\"").arg(key)});
    // The value has a name but an empty text. It must still be stored, as here the name alone
    // carries the information.
    QCOMPARE(Stored(Win32::HKeyLocalMachine, key.toLatin1().constData(), ".lm2"), Sz(QString()));
    // The same key as the merged classes view shows it.
    QCOMPARE(Stored(Win32::HKeyClassesRoot, "Applications\\Tandem.exe\\SupportedTypes", ".lm2"), Sz(QString()));
}

void TestRegistryAccess::setLogsCreateFailure()
{
    // A handle that stands for no key: nothing can be read, created or deleted through it.
    const Win32::Key stale = 0x7ff0;
    // The set reads first, and that read already fails on the bad handle. Its only line is
    // therefore a read error, and it never gets as far as creating the key.
    RegSetLogged(stale, KeyName, QString(), QStringLiteral("x"));
    RegDeleteTreeLogged(stale, KeyName);
    QString value;
    // Unlike a missing key, which counts as success with nothing found, a bad handle makes the
    // read return false.
    QVERIFY(!RegReadDefault(stale, KeyName, value));
    const QString readFailed = QStringLiteral("RegGetValue( %1 ) : %2").arg(KeyName, Text(Win32::ErrorInvalidHandle));
    // One line for each call, in call order: the set, the delete and the read.
    Expect({readFailed, QStringLiteral("RegDeleteTree( %1 ): %2").arg(KeyName, Text(Win32::ErrorInvalidHandle)),
            readFailed});
}

void TestRegistryAccess::deleteTree()
{
    SetRaw(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\tandem.lm2\\shell\\open\\command", nullptr, Win32::RegSz,
           Sz(QStringLiteral("x")));
    SetRaw(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\tandem.lm2", nullptr, Win32::RegSz, Sz(QStringLiteral("T")));
    // A sibling whose name begins with the deleted key's name. It must survive, which a deletion
    // by mere text prefix would not allow.
    SetRaw(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\tandem.lm20", nullptr, Win32::RegSz, Sz(QStringLiteral("K")));

    RegDeleteTreeLogged(Win32::HKeyLocalMachine, KeyName);
    // A successful delete logs nothing; only a failed one leaves a line.
    Expect({});
    QVERIFY(!KeyExists(Win32::HKeyLocalMachine, Key));
    QVERIFY(KeyExists(Win32::HKeyLocalMachine, "SOFTWARE\\Classes"));
    QVERIFY(KeyExists(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\tandem.lm20"));

    // Gone already: one line, nothing else.
    RegDeleteTreeLogged(Win32::HKeyLocalMachine, KeyName);
    RegDeleteTreeLogged(Win32::HKeyClassesRoot, QStringLiteral(".lm2"));
    Expect({QStringLiteral("RegDeleteTree( %1 ): %2").arg(KeyName, Text(Win32::ErrorFileNotFound)),
            QStringLiteral("RegDeleteTree( .lm2 ): %1").arg(Text(Win32::ErrorFileNotFound))});
    QVERIFY(KeyExists(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\tandem.lm20"));
}

// The before column is what previousDir holds ahead of the load. Where "kept" comes back, the load
// found nothing usable and left the field alone. A type of 0 means that no value is written at
// all.
void TestRegistryAccess::installPath_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("previousDir");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("never installed") << 0 << QByteArray() << QString() << QString() << QStringList();
    QTest::newRow("recorded") << int(Win32::RegSz) << Sz(QStringLiteral("D:/Licht Pult")) << QStringLiteral("kept")
                              << QStringLiteral("D:/Licht Pult") << QStringList();
    // Written by hand or by another tool: read as the Windows path it is.
    QTest::newRow("recorded with backslashes")
        << int(Win32::RegSz) << Sz(QStringLiteral("c:\\windows\\")) << QStringLiteral("kept")
        << QStringLiteral("c:/windows") << QStringList();
    // The closing slash goes from "c:\windows\" but stays on a root. "D:" without it would mean
    // the current folder on that drive and not its top.
    QTest::newRow("recorded root with a backslash") << int(Win32::RegSz) << Sz(QStringLiteral("D:\\"))
                                                    << QStringLiteral("kept") << QStringLiteral("D:/") << QStringList();
    // An empty text is read without an error but does not count as a path, so the earlier folder
    // stays.
    QTest::newRow("recorded empty") << int(Win32::RegSz) << Sz(QString()) << QStringLiteral("kept")
                                    << QStringLiteral("kept") << QStringList();
    QTest::newRow("not a string") << int(Win32::RegDword) << QByteArray("\1\0\0\0", 4) << QStringLiteral("kept")
                                  << QStringLiteral("kept")
                                  << QStringList{QStringLiteral(
                                         "RegGetValue( SOFTWARE\\Classes\\Lumivane ) found type unhandled 4")};
}

void TestRegistryAccess::installPath()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, before);
    QFETCH(QString, previousDir);
    QFETCH(QStringList, log);
    if (type)
        SetRaw(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\Lumivane", nullptr, std::uint32_t(type), data);
    CWinSetupManager installer;
    installer.previousDir = before;
    installer.LoadInstallPath();
    QCOMPARE(installer.previousDir, previousDir);
    Expect(log);
}

// Saving goes through the same compare-and-write steps as RegSetLogged, so three saves of two
// different folders give one first write, one change and one skip.
void TestRegistryAccess::saveInstallPath()
{
    CWinSetupManager installer;
    QCOMPARE(installer.installDir, QStringLiteral("C:/Lumivane"));
    installer.SaveInstallPath();
    installer.installDir = QStringLiteral("D:/Licht Pult");
    installer.SaveInstallPath();
    installer.SaveInstallPath();
    const QString key = QStringLiteral("SOFTWARE\\Classes\\Lumivane");
    Expect({QStringLiteral("RegSet( %1 ): set to \"C:/Lumivane\"").arg(key),
            QStringLiteral("RegSet( %1 ): changed \"C:/Lumivane\" to \"D:/Licht Pult\"").arg(key),
            QStringLiteral("RegSet( \"%1\" \"D:/Licht Pult\" ): already correct").arg(key)});
    QCOMPARE(Stored(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\Lumivane", nullptr),
             Sz(QStringLiteral("D:/Licht Pult")));

    // A second manager stands for the next run of setup: what one saved in installDir, the other
    // must find in previousDir. A read that works logs nothing.
    CWinSetupManager next;
    next.LoadInstallPath();
    QCOMPARE(next.previousDir, QStringLiteral("D:/Licht Pult"));
    Expect({});
}

// A failed install takes back its writes: earlier values of any type come back byte for
// byte, values it added go, and keys it made go with what is below them; keys that were there
// before stay.
void TestRegistryAccess::journalPutsBackWhatItsWritesReplaced()
{
    const QByteArray expand = Sz(QStringLiteral("%ProgramFiles%\\Other"));
    // An expandable string is replaced by plain text below, so putting it back has to restore the
    // type as well as the bytes.
    SetRaw(Win32::HKeyLocalMachine, "SOFTWARE\\Other", "Path", Win32::RegExpandSz, expand);
    SetRaw(Win32::HKeyLocalMachine, "SOFTWARE\\Classes\\Lumivane", nullptr, Win32::RegSz, Sz(QStringLiteral("D:/Old")));
    const QStringList before = RegistryDump::Values(Win32::HKeyLocalMachine);

    CRegistryJournal journal;
    QVERIFY(journal.Set(Win32::HKeyLocalMachine, QStringLiteral("SOFTWARE\\Other"), QStringLiteral("Path"),
                        QStringLiteral("C:\\Lumivane")));
    // A value that did not exist, in a key that did: restoring must remove the value and keep the
    // key.
    QVERIFY(journal.Set(Win32::HKeyLocalMachine, QStringLiteral("SOFTWARE\\Other"), QStringLiteral("Added"),
                        QStringLiteral("x")));
    QVERIFY(journal.Set(Win32::HKeyLocalMachine, QStringLiteral("SOFTWARE\\Classes\\Lumivane"), QString(),
                        QStringLiteral("C:/Lumivane")));
    // Neither .lm2 nor the key below it exists yet, while SOFTWARE\Classes does, through the
    // Lumivane key above. This covers keys the journal makes itself.
    QVERIFY(journal.Set(Win32::HKeyLocalMachine, QStringLiteral("SOFTWARE\\Classes\\.lm2\\OpenWithProgIds"),
                        QStringLiteral("tandem.lm2"), QString()));
    QVERIFY(journal.FailedKey().isEmpty());
    // Makes sure that the writes took effect. Otherwise the comparison after Restore would pass
    // without anything having been undone.
    QVERIFY(RegistryDump::Values(Win32::HKeyLocalMachine) != before);
    journal.Restore();
    QCOMPARE(RegistryDump::Values(Win32::HKeyLocalMachine), before);
    std::uint32_t type = 0;
    // Reads the raw bytes and the type on top of the dump, with the variable still unexpanded.
    QCOMPARE(Stored(Win32::HKeyLocalMachine, "SOFTWARE\\Other", "Path", &type), expand);
    QCOMPARE(type, Win32::RegExpandSz);
    // Checked here as well as in cleanup because the journal still exists at this point: it must
    // not hold handles between its operations.
    QCOMPARE(Win32Sim::OpenKeyCount(), 0);

    // A refused write is named, and what came before it is taken back as well.
    Win32Sim::SetMachineWritesRefused(true);
    // The same journal is used again after Restore. The refusal covers the machine's keys only, so
    // this write for the user succeeds and gives the later Restore something to take back.
    QVERIFY(
        journal.Set(Win32::HKeyCurrentUser, QStringLiteral("SOFTWARE\\Gpu"), QStringLiteral("a"), QStringLiteral("b")));
    QVERIFY(!journal.Set(Win32::HKeyLocalMachine, QStringLiteral("SOFTWARE\\Other"), QStringLiteral("Path"),
                         QStringLiteral("C:\\Lumivane")));
    // The failed key is named with its root spelled out in full, followed by the path but not the
    // value name.
    QCOMPARE(journal.FailedKey(), QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"));
    QCOMPARE(journal.FailedWhy(Reader::Script), QString::fromStdString(Win32::ErrorText(Win32::ErrorAccessDenied)));
    Win32Sim::SetMachineWritesRefused(false);
    // The failure itself undid nothing: the user's value stays until Restore is called, and that
    // remains the caller's step.
    journal.Restore();
    QCOMPARE(RegistryDump::Values(Win32::HKeyCurrentUser), QStringList());
    // The refused write must have left no trace, and undoing the second round must not disturb
    // what the first Restore put back.
    QCOMPARE(RegistryDump::Values(Win32::HKeyLocalMachine), before);
}

// Runs the tests with a core application only, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRegistryAccess)
#include "tst_registryaccess.moc"
