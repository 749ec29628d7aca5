#include "installer/windows/Utf8.h"

#include <QtTest>

// The hand-written UTF-16 to UTF-8 conversion of the Windows layer's simulation and checks.
class TestUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void utf8_data();
    void utf8();
};

void TestUtf8::utf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ASCII with a zero inside") << QString::fromUtf16(u"a\0b", 3) << QByteArray("a\0b", 3);
    QTest::newRow("two bytes") << QString::fromUtf16(u"\u00fc\u07ff") << QByteArray("\xc3\xbc\xdf\xbf");
    QTest::newRow("three bytes") << QString::fromUtf16(u"\u0800\u2713\uffff")
                                 << QByteArray("\xe0\xa0\x80\xe2\x9c\x93\xef\xbf\xbf");
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"x\U0001F4A1y") << QByteArray("x\xf0\x9f\x92\xa1y");
    QTest::newRow("last code point") << QString::fromUtf16(u"\U0010FFFF") << QByteArray("\xf4\x8f\xbf\xbf");
    // A high surrogate joins only a low one; a surrogate without its partner is replaced.
    QTest::newRow("high surrogate before a letter") << QString::fromUtf16(u"\xD83D"
                                                                          u"A",
                                                                          2)
                                                    << QByteArray("\xef\xbf\xbd"
                                                                  "A");
    QTest::newRow("high surrogate at the end") << QString::fromUtf16(u"a\xD83D", 2) << QByteArray("a\xef\xbf\xbd");
    QTest::newRow("two high surrogates then a low one")
        << QString::fromUtf16(u"\xD83D\xD83D\xDCA1", 3) << QByteArray("\xef\xbf\xbd\xf0\x9f\x92\xa1");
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
    const std::u16string utf16(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
    const std::string utf8 = Win32::Utf8(utf16);
    QCOMPARE(QByteArray(utf8.data(), int(utf8.size())), bytes);
}

QTEST_APPLESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
