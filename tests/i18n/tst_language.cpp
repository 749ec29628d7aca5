/*
 * Checks how text tables with "~" between the fields are read, how Tr() and LanguageName() look
 * texts up, and which language index a system locale gets. A line of a table holds one text, with
 * a field per language and English first. The reading tests fill arrays of their own, while the
 * lookup tests go through the global TranslationTables, which init() empties, so each of those
 * loads or sets what it needs.
 */
#include "i18n/Language.h"

#include <QtTest>

namespace {

// The closing slash is needed, since file names are appended directly.
const QString BuiltInDir = QStringLiteral(":/Setup/Resources/");

// Reading appends to the lists, so rows from an earlier test would otherwise stay in front of the
// new ones.
void ClearTables()
{
    for (QStringList &list : TranslationTables)
        list.clear();
}

// Gives an empty array when the file cannot be opened, which the caller's check of the first bytes
// then catches.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readTextTable_data();
    void readTextTable();
    void utf8TableReadsLikeBuiltIn_data();
    void utf8TableReadsLikeBuiltIn();
    void trBeforeLoading();
    void tr_data();
    void tr();
    void trOnShortLists();
    void languageName_data();
    void languageName();
    void languageForLocale_data();
    void languageForLocale();
};

void TestLanguage::init()
{
    ClearTables();
    SetLanguage(0);
}

void TestLanguage::readTextTable_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QStringList>>("lists"); // the first lists; the rest must stay empty

    // The missing fields add nothing, so the third list and those after it stay empty.
    QTest::newRow("short line") << QByteArray("A~B\n") << QList<QStringList>{{"A"}, {"B"}};
    // Lists are not padded: E is on the second line but becomes row 0 of the third list, beside A
    // and B.
    QTest::newRow("short line moves later rows up")
        << QByteArray("A~B\nC~D~E\n") << QList<QStringList>{{"A", "C"}, {"B", "D"}, {"E"}};
    QTest::newRow("empty fields kept") << QByteArray("~x~\n") << QList<QStringList>{{""}, {"x"}, {""}};
    QTest::newRow("empty line adds an empty English text")
        << QByteArray("A\n\nB\n") << QList<QStringList>{{"A", "", "B"}};
    QTest::newRow("CR LF and LF line ends, no final line end")
        << QByteArray("A~a\r\nB~b\nC~c") << QList<QStringList>{{"A", "B", "C"}, {"a", "b", "c"}};
    // Seventeen fields, 0 to 16; the last two have no list to go to and are dropped.
    QTest::newRow("fields beyond fifteen ignored")
        << QByteArray("0~1~2~3~4~5~6~7~8~9~10~11~12~13~14~15~16\n")
        << QList<QStringList>{{"0"}, {"1"}, {"2"},  {"3"},  {"4"},  {"5"},  {"6"}, {"7"},
                              {"8"}, {"9"}, {"10"}, {"11"}, {"12"}, {"13"}, {"14"}};
    QTest::newRow("spaces kept") << QByteArray(" A ~B \n") << QList<QStringList>{{" A "}, {"B "}};
    QTest::newRow("UTF-8 without byte-order mark")
        << QByteArray("Français~日本語\n") << QList<QStringList>{{"Français"}, {"日本語"}};
    // The mark must not end up in the first text. In the literal, the escape \xBF ends because É
    // is no hex digit; a text starting with A to F would be taken into it.
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("\xEF\xBB\xBFÉchec~x\n") << QList<QStringList>{{"Échec"}, {"x"}};
    QTest::newRow("empty file") << QByteArray() << QList<QStringList>{};
}

void TestLanguage::readTextTable()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QStringList>, lists);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("table.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what is still buffered, so that ReadTextTable() sees the whole content.
    file.close();

    QStringList tables[LanguageCount];
    ReadTextTable(file.fileName(), tables);
    // value(i) gives an empty list past the end of the expected ones, which checks that the
    // remaining languages stay empty.
    for (int i = 0; i < LanguageCount; ++i)
        QCOMPARE(tables[i], lists.value(i));

    // Reading again appends: the lists only grow.
    ReadTextTable(file.fileName(), tables);
    for (int i = 0; i < LanguageCount; ++i)
        QCOMPARE(tables[i], lists.value(i) + lists.value(i));

    QStringList untouched[LanguageCount];
    untouched[0] << QStringLiteral("kept");
    // A file that cannot be opened leaves the lists as they were, neither cleared nor extended.
    ReadTextTable(dir.filePath(QStringLiteral("missing.csv")), untouched);
    QCOMPARE(untouched[0], QStringList{QStringLiteral("kept")});
    QVERIFY(untouched[1].isEmpty());
}

// The built-in table re-encoded must read exactly as the original.
void TestLanguage::utf8TableReadsLikeBuiltIn_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("UTF-8, LF, no byte-order mark") << QByteArray() << QStringLiteral("\n");
    QTest::newRow("UTF-8, CR LF, byte-order mark") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("\r\n");
}

void TestLanguage::utf8TableReadsLikeBuiltIn()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QString, lineEnd);

    const QByteArray original = ReadAll(BuiltInDir + QStringLiteral("translation.csv"));
    // The byte-order mark of little-endian UTF-16; the conversion below relies on it being there.
    QVERIFY(original.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark and counts in units of two bytes: 10 bytes give (10 - 2) / 2
    // = 4 units.
    QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(original.constData() + 2), (original.size() - 2) / 2);
    // Changes the line ends in the first row only; in the second, CR LF stays and just the
    // encoding differs.
    text.replace(QStringLiteral("\r\n"), lineEnd);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile copy(dir.filePath(QStringLiteral("translation.csv")));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(prefix + text.toUtf8());
    copy.close();

    QStringList builtIn[LanguageCount];
    QStringList utf8[LanguageCount];
    ReadTextTable(BuiltInDir + QStringLiteral("translation.csv"), builtIn);
    ReadTextTable(copy.fileName(), utf8);
    for (int i = 0; i < LanguageCount; ++i) {
        // Every language has the same number of rows, so a line added to the table or one with a
        // missing field shows up here. The number has to change along with the table.
        QCOMPARE(builtIn[i].size(), 980);
        QCOMPARE(utf8[i], builtIn[i]);
    }
}

// Without tables, lookups give an empty text in any language tried instead of reading past the end
// of a list.
void TestLanguage::trBeforeLoading()
{
    QCOMPARE(Tr(0), QString());
    QCOMPARE(Tr(3), QString());
    SetLanguage(1);
    QCOMPARE(Tr(3), QString());
    QCOMPARE(LanguageName(1), QString());
}

void TestLanguage::tr_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");

    QTest::newRow("English") << 0 << 3 << "Next";
    QTest::newRow("French") << 1 << 3 << "Suivant";
    QTest::newRow("trailing space kept") << 2 << 730 << "deinstallieren ";
    // The built-in table has 980 rows for every language, so English appears here because of the
    // entry itself and not because the list is too short, as in trOnShortLists().
    QTest::newRow("Russian falls back to English") << 9 << 737 << "Successfull";
    QTest::newRow("German falls back to English") << 2 << 728 << "Profiles";
    QTest::newRow("traditional Chinese falls back to English") << 12 << 404 << "Previous";
    QTest::newRow("Japanese has its own text") << 14 << 758 << "ﾃﾞﾌｫﾙﾄ ";
    // Past the end of the English list there is nothing left to fall back on, so the text is
    // empty.
    QTest::newRow("English beyond the end") << 0 << 10000 << QString();
    QTest::newRow("French beyond the end") << 1 << 5000 << QString();
}

void TestLanguage::tr()
{
    QFETCH(int, language);
    QFETCH(int, row);
    QFETCH(QString, text);

    LoadLanguageTables(BuiltInDir);
    SetLanguage(language);
    QCOMPARE(GetLanguage(), language);
    QCOMPARE(Tr(row), text);
}

// A language whose list ends early shows English for the rows beyond it.
void TestLanguage::trOnShortLists()
{
    // Set directly, because the built-in table has no list that ends early.
    TranslationTables[0] = QStringList{"One", "Two", "Three"};
    TranslationTables[1] = QStringList{"Un"};
    SetLanguage(1);
    QCOMPARE(Tr(0), QStringLiteral("Un"));
    QCOMPARE(Tr(2), QStringLiteral("Three"));
    QCOMPARE(Tr(3), QString());
    // This list is entirely empty, so even an early row comes from English.
    SetLanguage(2);
    QCOMPARE(Tr(1), QStringLiteral("Two"));
}

void TestLanguage::languageName_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("English") << 0 << "English";
    QTest::newRow("French") << 1 << "Français";
    QTest::newRow("Portuguese") << 6 << "Português (Brasil)";
    QTest::newRow("Greek, trailing space") << 10 << "Ελληνικά ";
    QTest::newRow("Japanese") << 14 << "日本語";
    // 14 is the last index, so 15 is the first one out of range.
    QTest::newRow("beyond the languages") << 15 << QString();
}

void TestLanguage::languageName()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    LoadLanguageTables(BuiltInDir);
    QCOMPARE(LanguageName(index), name);
}

void TestLanguage::languageForLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("index");

    QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates) << 0;
    QTest::newRow("French (France)") << QLocale(QLocale::French, QLocale::France) << 1;
    QTest::newRow("French (Canada)") << QLocale(QLocale::French, QLocale::Canada) << 1;
    QTest::newRow("German (Austria)") << QLocale(QLocale::German, QLocale::Austria) << 2;
    QTest::newRow("Dutch (Belgium)") << QLocale(QLocale::Dutch, QLocale::Belgium) << 3;
    QTest::newRow("Spanish (Mexico)") << QLocale(QLocale::Spanish, QLocale::Mexico) << 4;
    QTest::newRow("Italian") << QLocale(QLocale::Italian, QLocale::Italy) << 5;
    // Portuguese has a table, at index 6, but is not chosen from the locale; it gets English, as
    // do Czech, Polish, Russian and Greek below.
    QTest::newRow("Portuguese (Brazil)") << QLocale(QLocale::Portuguese, QLocale::Brazil) << 0;
    QTest::newRow("Portuguese (Portugal)") << QLocale(QLocale::Portuguese, QLocale::Portugal) << 0;
    QTest::newRow("Czech") << QLocale(QLocale::Czech, QLocale::CzechRepublic) << 0;
    QTest::newRow("Polish") << QLocale(QLocale::Polish, QLocale::Poland) << 0;
    QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia) << 0;
    QTest::newRow("Greek") << QLocale(QLocale::Greek, QLocale::Greece) << 0;
    QTest::newRow("Chinese (simplified)")
        << QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China) << 11;
    // Script and territory make no difference: every Chinese locale here gives 11, and 12 is not
    // chosen from a locale.
    QTest::newRow("Chinese (traditional, Taiwan)")
        << QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan) << 11;
    QTest::newRow("Chinese (Hong Kong)") << QLocale(QLocale::Chinese, QLocale::HongKong) << 11;
    QTest::newRow("Korean") << QLocale(QLocale::Korean, QLocale::SouthKorea) << 13;
    QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan) << 14;
    // A locale that names no real language ends at English.
    QTest::newRow("C locale") << QLocale::c() << 0;
}

void TestLanguage::languageForLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(int, index);
    QCOMPARE(LanguageForLocale(locale), index);
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
