/*
 * Checks the two conversions with tables of exact pairs, one test for each direction. The rows
 * take the borders where the number of bytes changes, zeros inside a text, and input that is not
 * well formed. Such input must give U+FFFD in a fixed number, so the tables also settle how many
 * bytes one replacement stands for. Neither function keeps state between rows.
 */
#include "installer/windows/Utf8.h"

#include <QtTest>

// The hand-written conversions between UTF-16 and UTF-8 of the Windows layer's simulation and checks.
class TestUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void utf8_data();
    void utf8();
    void utf16_data();
    void utf16();
};

void TestUtf8::utf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    // The length 3 is given on both sides, as the zero would otherwise end the text after "a".
    QTest::newRow("ASCII with a zero inside") << QString::fromUtf16(u"a\0b", 3) << QByteArray("a\0b", 3);
    // U+07FF is the last code point that fits into two bytes. The next row begins with U+0800, the
    // first that needs three, and ends with U+FFFF, the last that does.
    QTest::newRow("two bytes") << QString::fromUtf16(u"\u00fc\u07ff") << QByteArray("\xc3\xbc\xdf\xbf");
    QTest::newRow("three bytes") << QString::fromUtf16(u"\u0800\u2713\uffff")
                                 << QByteArray("\xe0\xa0\x80\xe2\x9c\x93\xef\xbf\xbf");
    // U+1F4A1 is stored as the units D83D DCA1. They must be joined into one code point and give
    // four bytes, not three bytes for each half.
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"x\U0001F4A1y") << QByteArray("x\xf0\x9f\x92\xa1y");
    QTest::newRow("last code point") << QString::fromUtf16(u"\U0010FFFF") << QByteArray("\xf4\x8f\xbf\xbf");
    // A high surrogate joins only a low one; a surrogate without its partner is replaced.
    QTest::newRow("high surrogate before a letter") << QString::fromUtf16(u"\xD83D"
                                                                          u"A",
                                                                          2)
                                                    << QByteArray("\xef\xbf\xbd"
                                                                  "A");
    // Here the text ends where the partner should be, so the conversion must look at the length
    // before it looks at the next unit.
    QTest::newRow("high surrogate at the end") << QString::fromUtf16(u"a\xD83D", 2) << QByteArray("a\xef\xbf\xbd");
    // Only the first high surrogate is replaced. The second must still be free to join the low one
    // after it.
    QTest::newRow("two high surrogates then a low one")
        << QString::fromUtf16(u"\xD83D\xD83D\xDCA1", 3) << QByteArray("\xef\xbf\xbd\xf0\x9f\x92\xa1");
    // The literal is split because "b" is also a hexadecimal digit and would be taken as part of
    // the escape before it.
    QTest::newRow("low surrogate alone") << QString::fromUtf16(u"\xDCA1"
                                                               u"b",
                                                               2)
                                         << QByteArray("\xef\xbf\xbd"
                                                       "b");
}

void TestUtf8::utf8()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Built from pointer and size, so zeros inside the text are kept. The same holds for the way
    // back to a QByteArray below.
    const std::u16string utf16(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
    const std::string utf8 = Win32::Utf8(utf16);
    QCOMPARE(QByteArray(utf8.data(), int(utf8.size())), bytes);
}

void TestUtf8::utf16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("a path beyond ASCII") << QByteArray("C:\\Programme\\B\xc3\xbchne \xe2\x98\x83\\Tandem.exe")
                                         << QString::fromUtf16(u"C:\\Programme\\B\u00fchne \u2603\\Tandem.exe");
    QTest::newRow("ASCII with a zero inside") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("four bytes become a surrogate pair")
        << QByteArray("x\xf0\x9f\x92\xa1y") << QString::fromUtf16(u"x\U0001F4A1y");
    // U+10FFFF, the end of the Unicode range, is still valid. The last row has the code just after
    // it, which is not.
    QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf") << QString::fromUtf16(u"\U0010FFFF");
    // What is not UTF-8 is replaced, never passed on as a lone surrogate or a wrong letter.
    QTest::newRow("stray continuation byte") << QByteArray("a\x80z") << QString::fromUtf16(u"a\uFFFDz");
    // The two bytes begin one sequence of three, so they are replaced together by a single U+FFFD.
    QTest::newRow("cut off at the end") << QByteArray("a\xe2\x98") << QString::fromUtf16(u"a\uFFFD");
    // The letter that breaks the sequence off is not swallowed: it is read again as a character of
    // its own.
    QTest::newRow("cut off before a letter") << QByteArray("\xe2\x98z") << QString::fromUtf16(u"\uFFFDz");
    // C0 can never begin a sequence, so it is replaced alone, and AF is then a stray byte with a
    // replacement of its own: two in all.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xafx") << QString::fromUtf16(u"\uFFFD\uFFFDx");
    // A sequence of full length with a forbidden value counts as one mistake. The three bytes
    // would give the slash, which needs only one; the next two rows would give D800 and 110000.
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << QString::fromUtf16(u"\uFFFD");
    QTest::newRow("surrogate's code") << QByteArray("\xed\xa0\x80") << QString::fromUtf16(u"\uFFFD");
    QTest::newRow("beyond the last code point") << QByteArray("\xf4\x90\x80\x80") << QString::fromUtf16(u"\uFFFD");
}

void TestUtf8::utf16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::u16string utf16 = Win32::Utf16(std::string(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(QString::fromUtf16(utf16.data(), int(utf16.size())), text);
}

QTEST_APPLESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
