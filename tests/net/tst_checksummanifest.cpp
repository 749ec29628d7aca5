/*
 * Feeds SHA-256 lists in the sha256sum text layout to the manifest class and checks what it
 * accepts and how it judges files. Two tables drive most of it: one varies the list text and uses
 * a file check to see what was read, the other keeps a fixed list and varies the path and the
 * file. The remaining tests cover the size limit, the expiry line and the error message. Manifests
 * and temporary directories are local to the test functions, so no test depends on another.
 */
#include "net/ChecksumManifest.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives 64 lower-case hexadecimal digits, the form a list line starts with, so a test only has to
// append the separator and the name.
QByteArray Sum(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestChecksumManifest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void check_data();
    void check();
    void oversizedFileIsRefused();
    void expiryAndFailingLine();
};

void TestChecksumManifest::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("listed"); // a path the list must name with the hash of "x"; empty: none

    const QByteArray x = Sum("x");
    QTest::newRow("two spaces") << x + "  Win/Tandem.zip\n" << true << "Win/Tandem.zip";
    QTest::newRow("binary marker") << x + " *Win/Tandem.zip\n" << true << "Win/Tandem.zip";
    QTest::newRow("upper-case hash") << x.toUpper() + "  Common.zip\n" << true << "Common.zip";
    QTest::newRow("leading ./") << x + "  ./Win/Tandem.zip\n" << true << "Win/Tandem.zip";
    QTest::newRow("CRLF, byte-order mark, empty lines") << "\xEF\xBB\xBF\r\n" + x + "  Common.zip\r\n\r\n"
                                                        << true << "Common.zip";
    QTest::newRow("no final line feed") << x + "  Common.zip" << true << "Common.zip";
    QTest::newRow("space in the name") << x + "  Win/Tandem Manual.pdf\n" << true << "Win/Tandem Manual.pdf";
    // The leading backslash marks a line whose name is escaped. After the C++ literal is decoded
    // the text holds a\\b, which the parser must turn into a\b.
    QTest::newRow("escaped name") << "\\" + x + "  Win/a\\\\b.zip\n" << true << "Win/a\\b.zip";
    QTest::newRow("same path twice, same hash") << x + "  A.zip\n" + x + " *A.zip\n" << true << "A.zip";
    // Empty text is a valid list without entries, so true from Parse() does not by itself mean
    // that anything is listed.
    QTest::newRow("empty file") << QByteArray() << true << QString();
    QTest::newRow("expiry first") << "# valid-until: 2031-02-03T04:05:06Z\n" + x + "  A.zip\n" << true << "A.zip";
    QTest::newRow("expiry after a byte-order mark")
        << "\xEF\xBB\xBF# valid-until: 2031-02-03T04:05:06Z\r\n" + x + "  A.zip\r\n"
        << true << "A.zip";

    QTest::newRow("one space") << x + " Common.zip\n" << false << QString();
    QTest::newRow("short hash") << x.left(63) + "  Common.zip\n" << false << QString();
    // Replacing the first digit keeps the length at 64, so only the check of the digits themselves
    // can refuse this line.
    QTest::newRow("not hexadecimal") << "g" + x.mid(1) + "  Common.zip\n" << false << QString();
    QTest::newRow("no name") << x + "  \n" << false << QString();
    QTest::newRow("BSD tag format") << "SHA256 (Common.zip) = " + x + "\n" << false << QString();
    QTest::newRow("a page instead of a list")
        << QByteArray("<html><body>Not here</body></html>\n") << false << QString();
    // A repeated path is accepted only while the hashes agree, as in the row with the same hash
    // twice; here nothing could decide which one counts.
    QTest::newRow("same path, two hashes") << x + "  A.zip\n" + Sum("y") + "  A.zip\n" << false << QString();
    QTest::newRow("bad escape") << "\\" + x + "  a\\tb\n" << false << QString();
    QTest::newRow("expiry not first") << x + "  A.zip\n# valid-until: 2031-02-03T04:05:06Z\n" << false << QString();
    QTest::newRow("other comment") << "# made by hand\n" + x + "  A.zip\n" << false << QString();
    QTest::newRow("expiry without zone") << "# valid-until: 2031-02-03T04:05:06\n" + x + "  A.zip\n"
                                         << false << QString();
    // The text has the right shape, but February has no day 30, so the date must be checked
    // against the calendar too.
    QTest::newRow("expiry on no day") << "# valid-until: 2031-02-30T04:05:06Z\n" + x + "  A.zip\n"
                                      << false << QString();
    QTest::newRow("expiry with more") << "# valid-until: 2031-02-03T04:05:06Z x\n" + x + "  A.zip\n"
                                      << false << QString();
}

void TestChecksumManifest::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);
    QFETCH(QString, listed);
    QTemporaryDir dir;
    const QString file = dir.filePath("x");
    QVERIFY(TestEnvironment::WriteFile(file, "x"));

    CChecksumManifest manifest;
    QCOMPARE(manifest.Parse(text), parses);
    // The refused rows leave listed empty, so for them this checks that a failed parse keeps no
    // entries, not even the good line before a bad one.
    QCOMPARE(manifest.IsEmpty(), listed.isEmpty());
    if (!listed.isEmpty())
        QCOMPARE(manifest.Check(listed, file), CChecksumManifest::Verdict::Match);
}

void TestChecksumManifest::check_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content"); // of the file checked; "-": no file
    QTest::addColumn<int>("verdict");

    QTest::newRow("matching") << "Win/Tandem.zip" << QByteArray("published") << int(CChecksumManifest::Verdict::Match);
    QTest::newRow("altered") << "Win/Tandem.zip" << QByteArray("published!")
                             << int(CChecksumManifest::Verdict::Mismatch);
    QTest::newRow("empty file") << "Win/Tandem.zip" << QByteArray() << int(CChecksumManifest::Verdict::Mismatch);
    // A file that cannot be read counts as a mismatch, not as a verdict of its own, so a listed
    // file that is missing never passes.
    QTest::newRow("unreadable") << "Win/Tandem.zip" << QByteArray("-") << int(CChecksumManifest::Verdict::Mismatch);
    QTest::newRow("not listed") << "Win/Ardent.zip" << QByteArray("anything")
                                << int(CChecksumManifest::Verdict::Unlisted);
    // Paths are compared as written: another folder is another file.
    QTest::newRow("same name, other folder")
        << "Lin/Tandem.zip" << QByteArray("published") << int(CChecksumManifest::Verdict::Unlisted);
    QTest::newRow("case matters") << "win/tandem.zip" << QByteArray("published")
                                  << int(CChecksumManifest::Verdict::Unlisted);
}

void TestChecksumManifest::check()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(int, verdict);
    QTemporaryDir dir;
    const QString file = dir.filePath("Tandem.zip");
    if (content != "-")
        QVERIFY(TestEnvironment::WriteFile(file, content));

    CChecksumManifest manifest;
    QVERIFY(manifest.Parse(Sum("published") + "  Win/Tandem.zip\n" + Sum("other") + "  Common.zip\n"));
    QByteArray expected;
    QByteArray actual;
    QCOMPARE(int(manifest.Check(path, file, &expected, &actual)), verdict);
    if (verdict == int(CChecksumManifest::Verdict::Mismatch)) {
        QCOMPARE(expected, Sum("published"));
        // No file gives an empty hash, while a file of zero bytes gives the hash of empty input.
        // This is how a caller can tell the two mismatches apart.
        QCOMPARE(actual, content == "-" ? QByteArray() : Sum(content));
    }
}

void TestChecksumManifest::oversizedFileIsRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("SHA256SUMS");
    const QByteArray line = Sum("x") + "  Common.zip\n";
    QByteArray text;
    // Each line is valid and repeats the same path with the same hash, so the size is the only
    // reason to refuse the file. A line has 64 + 2 + 10 + 1 = 77 bytes, so the text ends at most
    // 77 bytes above the limit.
    while (text.size() <= CChecksumManifest::MaxSize)
        text += line;
    QVERIFY(TestEnvironment::WriteFile(file, text));
    CChecksumManifest manifest;
    QVERIFY(!manifest.ParseFile(file));
    QVERIFY(manifest.IsEmpty());
    QVERIFY(TestEnvironment::WriteFile(file, line));
    QVERIFY(manifest.ParseFile(file));
    QVERIFY(!manifest.IsEmpty());
}

void TestChecksumManifest::expiryAndFailingLine()
{
    const QByteArray x = Sum("x");
    CChecksumManifest manifest;
    QVERIFY(manifest.Parse("# valid-until: 2031-02-03T04:05:06Z\n" + x + "  A.zip\n"));
    QCOMPARE(manifest.ValidUntil(), QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC));
    // The same object parses again without an expiry line: the date of the earlier list must not
    // carry over.
    QVERIFY(manifest.Parse(x + "  A.zip\n"));
    QVERIFY(manifest.ValidUntil().isNull());

    // The line the server got wrong is named, its control characters made harmless.
    QVERIFY(!manifest.Parse(x + "  A.zip\r\n\r\n" + x + "\x1b[2J  B.zip\n"));
    QCOMPARE(manifest.error,
             QStringLiteral("line 3: not a checksum line (\"%1?[2J  B.zip\")").arg(QString::fromLatin1(x)));
    QVERIFY(manifest.IsEmpty());
    QVERIFY(manifest.ValidUntil().isNull());
}

QTEST_GUILESS_MAIN(TestChecksumManifest)
#include "tst_checksummanifest.moc"
