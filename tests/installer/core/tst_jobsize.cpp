#include "installer/core/JobSize.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The lengths of a plan of packages, asked of a real server on loopback before anything is fetched.
class TestJobSize : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void totals_data();
    void totals();
    void localCopyIsNotAsked();
    void emptyPlan();
    void abortDropsTheAnswer();
    void silentServerIsGivenUpOnAsAWhole();

private:
    QScopedPointer<TestHttpServer> server;
    QScopedPointer<QTemporaryDir> cwd;
    QString savedCwd;
};

void TestJobSize::init()
{
    server.reset(new TestHttpServer);
    cwd.reset(new QTemporaryDir);
    savedCwd = QDir::currentPath();
    QDir::setCurrent(cwd->path());
}

void TestJobSize::cleanup()
{
    QDir::setCurrent(savedCwd);
    server.reset();
    cwd.reset();
}

void TestJobSize::totals_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("knownTotal");
    // Three packages of 100 bytes, 2 kB and 3 MB; the rule applies to the second.
    const qint64 big = 3 * 1024 * 1024;
    QTest::newRow("every length known") << QString() << QList<qint64>{100, 2048, big} << 100 + 2048 + big
                                        << 100 + 2048 + big;
    QTest::newRow("server without a length")
        << QStringLiteral("omit") << QList<qint64>{100, -1, big} << qint64(-1) << 100 + big;
    QTest::newRow("package missing on the server")
        << QStringLiteral("404") << QList<qint64>{100, -1, big} << qint64(-1) << 100 + big;
    QTest::newRow("server that does not answer")
        << QStringLiteral("stall") << QList<qint64>{100, -1, big} << qint64(-1) << 100 + big;
    // A server's word past any disk counts as the largest length, without overflowing the sum.
    QTest::newRow("absurd length") << QStringLiteral("absurd") << QList<qint64>{100, CJobSize::MaxLength, big}
                                   << 100 + CJobSize::MaxLength + big << 100 + CJobSize::MaxLength + big;
    // The length of the final answer, not of the redirect.
    QTest::newRow("redirected") << QStringLiteral("redirect") << QList<qint64>{100, 2048, big} << 100 + 2048 + big
                                << 100 + 2048 + big;
}

void TestJobSize::totals()
{
    QFETCH(QString, rule);
    QFETCH(QList<qint64>, expected);
    QFETCH(qint64, total);
    QFETCH(qint64, knownTotal);

    const QStringList paths = {QStringLiteral("/p/Common.zip"), QStringLiteral("/p/Firmwares.ini"),
                               QStringLiteral("/p/Tandem.zip")};
    server->setBody(paths[0], QByteArray(100, 'a'));
    server->setBody(paths[1], QByteArray(2048, 'b'));
    server->setBody(paths[2], QByteArray(int(expected[2]), 'c'));
    if (rule == QLatin1String("omit"))
        server->setOmitLength(paths[1]);
    else if (rule == QLatin1String("404"))
        server->setStatus(paths[1], 404);
    else if (rule == QLatin1String("stall"))
        server->setStall(paths[1]);
    if (rule == QLatin1String("absurd")) {
        server->setOmitLength(paths[1]);
        server->setHeader(paths[1], "Content-Length", "9223372036854775807");
    }
    if (rule == QLatin1String("redirect")) {
        server->setBody(QStringLiteral("/elsewhere/Firmwares.ini"), QByteArray(2048, 'b'));
        server->setRedirect(paths[1], server->url(QStringLiteral("/elsewhere/Firmwares.ini")));
    }

    CJobSize sizes;
    sizes.timeoutMs = 1000;
    QSignalSpy measured(&sizes, &CJobSize::measured);
    QStringList urls;
    for (const QString &path : paths)
        urls.append(server->url(path));
    sizes.Measure(urls);
    QCOMPARE(measured.count(), 0);
    QVERIFY(sizes.Running());
    QVERIFY(measured.wait(10000));
    QCOMPARE(measured.count(), 1);
    QVERIFY(!sizes.Running());
    for (int i = 0; i < urls.size(); ++i)
        QCOMPARE(sizes.lengths.value(urls[i]), expected[i]);
    QCOMPARE(sizes.Total(), total);
    QCOMPARE(sizes.KnownTotal(), knownTotal);
    // Lengths only: no body was fetched.
    for (const QString &path : paths)
        QCOMPARE(server->lastMethod(path), QByteArray("HEAD"));
}

void TestJobSize::localCopyIsNotAsked()
{
    // The queue takes a package lying in the working directory from there; so does the count.
    QFile local(cwd->path() + QStringLiteral("/Tandem.zip"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(QByteArray(777, 'x'));
    local.close();
    server->setBody(QStringLiteral("/p/Tandem.zip"), QByteArray(5, 'y'));

    CJobSize sizes;
    QSignalSpy measured(&sizes, &CJobSize::measured);
    sizes.Measure({server->url(QStringLiteral("/p/Tandem.zip"))});
    QVERIFY(measured.wait(10000));
    QCOMPARE(sizes.Total(), qint64(777));
    QCOMPARE(server->totalRequests(), 0);
    // Read where it lies: nothing of it is downloaded.
    QCOMPARE(sizes.DownloadTotal(), qint64(0));
}

void TestJobSize::emptyPlan()
{
    CJobSize sizes;
    QSignalSpy measured(&sizes, &CJobSize::measured);
    sizes.Measure({});
    QCOMPARE(measured.count(), 0);
    QVERIFY(measured.wait(5000));
    QCOMPARE(sizes.Total(), qint64(0));
}

void TestJobSize::abortDropsTheAnswer()
{
    server->setStall(QStringLiteral("/p/Common.zip"));
    CJobSize sizes;
    QSignalSpy measured(&sizes, &CJobSize::measured);
    sizes.Measure({server->url(QStringLiteral("/p/Common.zip"))});
    QTRY_COMPARE(server->requestCount(QStringLiteral("/p/Common.zip")), 1);
    sizes.Abort();
    QVERIFY(!sizes.Running());
    QVERIFY(!measured.wait(300));
}

// Twenty packages on a server that never answers: one time limit for all of them, not one
// after another as the connections free up.
void TestJobSize::silentServerIsGivenUpOnAsAWhole()
{
    QStringList urls;
    for (int i = 0; i < 20; ++i) {
        const QString path = QStringLiteral("/p/%1.zip").arg(i);
        server->setStall(path);
        urls.append(server->url(path));
    }
    server->setBody(QStringLiteral("/p/ok.zip"), QByteArray(10, 'x'));
    urls.append(server->url(QStringLiteral("/p/ok.zip")));
    CJobSize sizes;
    sizes.timeoutMs = 500;
    QSignalSpy measured(&sizes, &CJobSize::measured);
    sizes.Measure(urls);
    QVERIFY(measured.wait(10000));
    // The requests queued behind the stalled connections were never sent.
    QVERIFY2(server->totalRequests() < urls.size(), qPrintable(QString::number(server->totalRequests())));
    QCOMPARE(sizes.Total(), qint64(-1));
    QVERIFY(sizes.KnownTotal() == 0 || sizes.KnownTotal() == 10);
    QVERIFY(!measured.wait(700));
}

QTEST_GUILESS_MAIN(TestJobSize)
#include "tst_jobsize.moc"
