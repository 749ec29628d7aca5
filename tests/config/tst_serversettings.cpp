/*
 * Checks how the server addresses follow the environment and the chosen language. MainServerUrl()
 * is compared directly, while SelectServer() is judged by what it leaves in the global
 * PackageBaseUrl, so SetLanguage() has to come before it.
 */
#include "config/ServerSettings.h"
#include "i18n/Language.h"

#include <QtTest>

class TestServerSettings : public QObject
{
    Q_OBJECT

private slots:
    void environmentOverridesDefaults_data();
    void environmentOverridesDefaults();
    void selectServerFollowsLanguage_data();
    void selectServerFollowsLanguage();
};

void TestServerSettings::environmentOverridesDefaults_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    // A null value tells the test to remove the variable, so the address set by the build must
    // come back.
    QTest::newRow("unset gives the build default") << QByteArray() << QStringLiteral(LMSETUP_TEST_DEFAULT_SERVER);
    QTest::newRow("value with slash") << QByteArray("http://127.0.0.1:8080/Setup_install/")
                                      << QStringLiteral("http://127.0.0.1:8080/Setup_install/");
    QTest::newRow("value without slash gets one")
        << QByteArray("http://127.0.0.1:8080/Setup_install") << QStringLiteral("http://127.0.0.1:8080/Setup_install/");
}

void TestServerSettings::environmentOverridesDefaults()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    if (value.isNull())
        qunsetenv("LMSETUP_SERVER_URL");
    else
        qputenv("LMSETUP_SERVER_URL", value);
    QCOMPARE(MainServerUrl(), expected);
    qunsetenv("LMSETUP_SERVER_URL");
}

void TestServerSettings::selectServerFollowsLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("mirror");
    QTest::newRow("English") << 0 << false;
    QTest::newRow("Japanese") << 14 << false;
    QTest::newRow("Korean") << 13 << false;
    // Both Chinese languages, 11 and 12, use the mirror; the other languages listed stay on the
    // main server.
    QTest::newRow("simplified Chinese") << 11 << true;
    QTest::newRow("traditional Chinese") << 12 << true;
}

void TestServerSettings::selectServerFollowsLanguage()
{
    QFETCH(int, language);
    QFETCH(bool, mirror);
    qputenv("LMSETUP_SERVER_URL", "http://main.test/Setup_install/");
    // Written without the final slash, which the expected address has, so the mirror's address
    // must be completed too.
    qputenv("LMSETUP_MIRROR_URL", "http://mirror.test/Setup_install");
    SetLanguage(language);
    SelectServer();
    QCOMPARE(PackageBaseUrl, mirror ? QStringLiteral("http://mirror.test/Setup_install/")
                                    : QStringLiteral("http://main.test/Setup_install/"));
    // Going back to language 0 shows that a mirror chosen earlier does not stick.
    SetLanguage(0);
    SelectServer();
    QCOMPARE(PackageBaseUrl, QStringLiteral("http://main.test/Setup_install/"));
}

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
