/*
 * Checks how CServerChoice switches a download from one server to the other. SetServers gives it
 * the folder in use, the main one and the mirror; Begin takes a file's address and allows one
 * FailOver for it, which returns the same file on the other server or an empty string. The address
 * in use stays readable in current.
 */
#include "net/ServerChoice.h"

#include <QtTest>

class TestServerChoice : public QObject
{
    Q_OBJECT

private slots:
    void failOver_data();
    void failOver();
};

void TestServerChoice::failOver_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("mirror");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("other"); // empty: no fail-over
    QTest::addColumn<QString>("described");

    const QString main = QStringLiteral("http://main.test/Setup_install/");
    const QString mirror = QStringLiteral("http://mirror.test/Setup_install/");
    QTest::newRow("main to mirror") << main << main << mirror << main + "Win/Tandem.zip" << mirror + "Win/Tandem.zip"
                                    << "main server";
    QTest::newRow("mirror to main") << mirror << main << mirror << mirror + "OEM/a/a.ini" << main + "OEM/a/a.ini"
                                    << "mirror server";
    // With one folder for both, or a run from a third one, there is nowhere to switch to.
    QTest::newRow("both the same") << main << main << main << main + "Common.zip" << QString() << "main server";
    QTest::newRow("run on neither") << "http://other.test/Setup_install/" << main << mirror
                                    << "http://other.test/Setup_install/Common.zip" << QString()
                                    << "server http://other.test/Setup_install/";
    // The mirror's folder lies below the main server's: the longer folder names the server.
    const QString nested = main + "Mirror/Setup_install/";
    // These addresses begin with both folders. Matched against main, the file would be called the
    // main server's and swapped to nested + "Mirror/Setup_install/Common.zip".
    QTest::newRow("mirror below main") << nested << main << nested << nested + "Common.zip" << main + "Common.zip"
                                       << "mirror server";
}

void TestServerChoice::failOver()
{
    QFETCH(QString, run);
    QFETCH(QString, main);
    QFETCH(QString, mirror);
    QFETCH(QString, url);
    QFETCH(QString, other);
    QFETCH(QString, described);

    CServerChoice choice;
    choice.SetServers(run, main, mirror);
    choice.Begin(url);
    QCOMPARE(choice.Describe(url), described);
    QCOMPARE(choice.FailOver(), other);
    // A refused fail-over leaves the address as Begin set it.
    QCOMPARE(choice.current, other.isEmpty() ? url : other);
    // Once per file; the next file may fail over again.
    QCOMPARE(choice.FailOver(), QString());
    // Begin lifts the limit even for the same address.
    choice.Begin(url);
    QCOMPARE(choice.FailOver(), other);
}

QTEST_GUILESS_MAIN(TestServerChoice)
#include "tst_serverchoice.moc"
