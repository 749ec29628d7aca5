/*
 * Signs small checksum lists with test keys and checks which combinations of list, signature and
 * key are accepted. Key texts are parsed on their own, then whole lists go through
 * CSignedList::Verify, which reads the static list of trusted keys, and last
 * CSignatureCheck::Verify gets raw keys and signatures with one defect each. The key files come
 * from a directory set at build time.
 */
#include "net/SignatureCheck.h"
#include "net/SignedList.h"
#include "support/TestPaths.h"

#include "ServerSigning.h"

#include <QtTest>

namespace {

const QString SigningKey = QStringLiteral(LMSETUP_TEST_KEY_DIR "/signing.pem");
const QString OtherKey = QStringLiteral(LMSETUP_TEST_KEY_DIR "/other.pem");

// Gives the raw public point, 65 bytes: a leading 04, then X and Y of 32 bytes each. The error
// text is dropped, so a key that can't be read shows only as a failing comparison later.
QByteArray PointOf(const QString &keyFile)
{
    QString error;
    return QByteArray::fromHex(CServerSigning::PublicKeyHex(keyFile, &error).toLatin1());
}

QByteArray SignatureOf(const QString &keyFile, const QByteArray &data)
{
    QString error;
    return CServerSigning::Sign(keyFile, data, &error);
}

} // namespace

class TestSignedList : public QObject
{
    Q_OBJECT

private slots:
    void parseKeys_data();
    void parseKeys();
    void verify_data();
    void verify();
    void malformedInputsRefused_data();
    void malformedInputsRefused();
};

void TestSignedList::parseKeys_data()
{
    const QString point = QStringLiteral(LMSETUP_TEST_SIGNING_KEY_HEX);
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<int>("keys");
    // An empty text is valid and means no keys, which differs from a text that fails to parse.
    QTest::newRow("none") << QString() << true << 0;
    QTest::newRow("one") << point << true << 1;
    // Comma and semicolon both separate keys, and hexadecimal digits count in either case.
    QTest::newRow("two, as CMake passes them") << point + QLatin1Char(',') + point.toUpper() << true << 2;
    QTest::newRow("two, as a maker writes them") << point + QLatin1Char(';') + point << true << 2;
    QTest::newRow("compressed point") << QStringLiteral("02") + point.mid(2, 64) << false << 0;
    QTest::newRow("one digit short") << point.left(129) << false << 0;
    // The length is the right 130 digits, so only a check of the digits catches this.
    // QByteArray::fromHex alone would skip the two letters silently.
    QTest::newRow("not hexadecimal") << point.left(128) + QStringLiteral("zz") << false << 0;
    QTest::newRow("not uncompressed") << QStringLiteral("05") + point.mid(2) << false << 0;
}

void TestSignedList::parseKeys()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(int, keys);
    QList<QByteArray> parsed;
    QCOMPARE(CSignedList::ParseKeys(text, &parsed), parses);
    if (parses)
        QCOMPARE(parsed.size(), keys);
}

void TestSignedList::verify_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("otherListed");  // the program trusts the other key before the signing one
    QTest::addColumn<QByteArray>("change"); // appended to the list after it was signed
    QTest::addColumn<int>("failure");
    QTest::newRow("signed") << SigningKey << false << QByteArray() << int(CSignedList::Failure::None);
    QTest::newRow("signed, the second of two keys")
        << SigningKey << true << QByteArray() << int(CSignedList::Failure::None);
    QTest::newRow("one byte added") << SigningKey << false << QByteArray("\n")
                                    << int(CSignedList::Failure::BadSignature);
    // The signature itself is correct, but its key isn't listed; the result is the same as for a
    // changed list.
    QTest::newRow("an untrusted key") << OtherKey << false << QByteArray() << int(CSignedList::Failure::BadSignature);
}

void TestSignedList::verify()
{
    QFETCH(QString, signer);
    QFETCH(bool, otherListed);
    QFETCH(QByteArray, change);
    QFETCH(int, failure);
    const QByteArray list = "# valid-until: 2099-01-01T00:00:00Z\n" + QByteArray(64, 'a') + "  A.zip\n";
    const QByteArray signature = SignatureOf(signer, list);
    // Stops here if signing failed, before a missing signature could pass for the refusal some
    // rows expect.
    QCOMPARE(signature.size(), CSignatureCheck::SignatureSize);
    // The trusted keys are static and shared by the whole process, so each row sets its own.
    CSignedList::trustedKeys = otherListed ? QList<QByteArray>{PointOf(OtherKey), PointOf(SigningKey)}
                                           : QList<QByteArray>{PointOf(SigningKey)};
    CChecksumManifest manifest;
    QString detail;
    // The signature is passed as Base64 text with a line end, as a text file would hold it; the
    // line end must not matter.
    const CSignedList::Failure result = CSignedList::Verify(list + change, signature.toBase64() + "\r\n",
                                                            QDateTime::currentDateTimeUtc(), &manifest, &detail);
    // Cleared before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the keys set for the next row.
    CSignedList::trustedKeys.clear();
    QCOMPARE(int(result), failure);
    // The manifest is filled only on success, so a refused list hands no checksums to its caller.
    QCOMPARE(manifest.IsEmpty(), failure != int(CSignedList::Failure::None));
}

void TestSignedList::malformedInputsRefused_data()
{
    const QByteArray list = "# valid-until: 2099-01-01T00:00:00Z\n";
    // Signed over exactly the text that malformedInputsRefused passes; if one is changed, the
    // other has to follow, or the valid row fails.
    const QByteArray signature = SignatureOf(SigningKey, list);
    const QByteArray point = PointOf(SigningKey);
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");
    QTest::newRow("as made") << point << signature << true;
    // The signature is r and then s, 32 bytes each. Both have to lie between 1 and the curve's
    // order minus 1, so zero and 32 bytes of ff are refused.
    QTest::newRow("r zero") << point << QByteArray(32, '\0') + signature.mid(32) << false;
    QTest::newRow("s zero") << point << signature.left(32) + QByteArray(32, '\0') << false;
    QTest::newRow("r beyond the order") << point << QByteArray(32, '\xff') + signature.mid(32) << false;
    QTest::newRow("one byte short") << point << signature.left(63) << false;
    QByteArray offCurve = point;
    // Flips the lowest bit of Y, the last of the 65 bytes. Length and leading 04 stay right, so
    // only a check of the curve equation can refuse the point.
    offCurve[64] = char(offCurve[64] ^ 1);
    QTest::newRow("a point off the curve") << offCurve << signature << false;
    QTest::newRow("a compressed key") << QByteArray(1, '\x02') + point.mid(1, 32) << signature << false;
}

void TestSignedList::malformedInputsRefused()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, signature);
    QFETCH(bool, valid);
    QCOMPARE(CSignatureCheck::Verify(key, "# valid-until: 2099-01-01T00:00:00Z\n", signature), valid);
}

QTEST_GUILESS_MAIN(TestSignedList)
#include "tst_signedlist.moc"
