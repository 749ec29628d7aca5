/*
 * Runs the download manager against local HTTP and TLS servers and checks its signals, its public
 * fields, the files it leaves and the requests the servers saw. Each row starts with a fresh
 * directory, server, manager and pair of signal spies. A test first sets up the server's answers,
 * then sets target to an address and starts the transfer, which proceeds only while the event loop
 * runs. On success target becomes the path of the stored file; on failure it keeps the address,
 * which the retry and resume tests rely on.
 */
#include "net/DlProgressBarWnd.h"
#include "net/DownloadManager.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

// Qt Test calls init() and cleanup() around each data row, not just around each function, so the
// members below never carry state from one row to the next.
class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialState();
    void naming_data();
    void naming();
    void urlEndingInSlash();
    void failures_data();
    void failures();
    void slowButSteadyTransfer();
    void redirects_data();
    void redirects();
    void tlsCertificateMustVerify();
    void tlsCertificateForAnotherHost();
    void redirectToLessSafeScheme();
    void secondStartIgnored();
    void retryAfterFailure();
    void resume_data();
    void resume();
    void keptPartGoesWhenNotResumed_data();
    void keptPartGoesWhenNotResumed();
    void cancelDuringTransfer_data();
    void cancelDuringTransfer();
    void cancelWithNothingRunning();
    void cancelBeforeTheStartRuns();
    void destroyedDuringTransfer();
    void unwritableTarget_data();
    void unwritableTarget();
    void shortWrite();
    void progressWindowIsFedAndCleared();
    void resumedProgressCountsFromTheStart();
    void speedText_data();
    void speedText();

private:
    // Starts a transfer of url and waits for finished() or canceled().
    bool Run(const QString &url);
    QStringList Entries() const;

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<TestHttpServer> server;
    QScopedPointer<CDownloadManager> manager;
    QScopedPointer<QSignalSpy> finishedSpy;
    QScopedPointer<QSignalSpy> canceledSpy;
};

void TestDownloadManager::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    server.reset(new TestHttpServer);
    QVERIFY(server->isListening());
    manager.reset(new CDownloadManager);
    manager->targetDir = dir->path() + "/";
    finishedSpy.reset(new QSignalSpy(manager.data(), &CDownloadManager::finished));
    canceledSpy.reset(new QSignalSpy(manager.data(), &CDownloadManager::canceled));
}

// The order matters: the manager goes while the directory still exists, so its destructor can
// remove a part file, and before the server it may still be connected to. Resetting an empty
// pointer does nothing, so tests may drop the manager and the spies early.
void TestDownloadManager::cleanup()
{
    finishedSpy.reset();
    canceledSpy.reset();
    manager.reset();
    server.reset();
    dir.reset();
}

bool TestDownloadManager::Run(const QString &url)
{
    // The spies count over the whole test, so the wait compares with the count before this start.
    // That lets a test call Run() several times.
    const int before = finishedSpy->count() + canceledSpy->count();
    manager->target = url;
    manager->start();
    // Waits at most 100 times 100 ms, about ten seconds. Only finished() ends a wait early;
    // canceled() is noticed when the current 100 ms are over. A transfer that never reports makes
    // the function return false, not hang.
    for (int i = 0; i < 100 && finishedSpy->count() + canceledSpy->count() == before; ++i)
        finishedSpy->wait(100);
    return finishedSpy->count() + canceledSpy->count() > before;
}

// Includes hidden files and directories, so a leftover part file shows up whatever its name. The
// result is sorted by name, and the expected lists must be in that order too.
QStringList TestDownloadManager::Entries() const
{
    return QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void TestDownloadManager::initialState()
{
    CDownloadManager fresh;
    QVERIFY(fresh.idle);
    QVERIFY(fresh.finishPending);
    QVERIFY(!fresh.succeeded);
    QVERIFY(fresh.target.isEmpty());
    QVERIFY(fresh.targetDir.isEmpty());
    QVERIFY(!fresh.progressWindow);
    QVERIFY(!fresh.reply);
    // One minute is longer than Run() waits, so a test that makes the server fall silent has to
    // lower this limit first.
    QCOMPARE(fresh.inactivityLimitMs, 60000);
}

void TestDownloadManager::naming_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("stored");

    QTest::newRow("free name") << "/Setup_install/Versions.ini" << QStringList() << "Versions.ini";
    // The number goes before the last suffix and counts up until a name is free: Versions.ini,
    // Versions.1.ini, Versions.2.ini. Without a suffix it goes at the end, as in README.1.
    QTest::newRow("taken name") << "/Versions.ini" << QStringList{"Versions.ini"} << "Versions.1.ini";
    QTest::newRow("two taken names") << "/Versions.ini" << QStringList{"Versions.ini", "Versions.1.ini"}
                                     << "Versions.2.ini";
    QTest::newRow("taken name without suffix") << "/README" << QStringList{"README"} << "README.1";
    QTest::newRow("number before the last suffix") << "/a.b.zip" << QStringList{"a.b.zip"} << "a.b.1.zip";
    QTest::newRow("decoded name") << "/Win/Tandem Manual.pdf" << QStringList() << "Tandem Manual.pdf";
    QTest::newRow("name taken by a directory") << "/Lin" << QStringList{"Lin/"} << "Lin.1";
    // A foreign file that merely looks like a part file does not change the final name. naming()
    // also checks that it still holds its old content, so the transfer has to write its own part
    // under another name.
    QTest::newRow("part file name taken") << "/Versions.ini" << QStringList{"Versions.ini.part"} << "Versions.ini";
}

void TestDownloadManager::naming()
{
    QFETCH(QString, path);
    QFETCH(QStringList, existing);
    QFETCH(QString, stored);

    for (const QString &name : existing) {
        if (name.endsWith('/'))
            QVERIFY(QDir(dir->path()).mkdir(name));
        else
            QVERIFY(TestEnvironment::WriteFile(dir->filePath(name), "old"));
    }
    // The distinct tail shows a body whose last bytes were lost, which a run of equal bytes would
    // reveal by length alone.
    const QByteArray body = QByteArray(300000, 'p') + "end";
    server->setBody(path, body);
    const QString url = server->url(path);

    QVERIFY(Run(url));
    QCOMPARE(finishedSpy->count(), 1);
    QVERIFY(manager->succeeded);
    QVERIFY(manager->idle);
    QCOMPARE(manager->target, dir->filePath(stored));
    QCOMPARE(TestEnvironment::ReadFile(manager->target), body);
    for (const QString &name : existing) {
        if (!name.endsWith('/'))
            QCOMPARE(TestEnvironment::ReadFile(dir->filePath(name)), QByteArray("old"));
    }
    QStringList expected = existing;
    // The slash only tells the loop above to create a directory; a directory listing gives the
    // bare name, so Lin/ has to become Lin before the comparison.
    expected.replaceInStrings("/", "");
    expected << stored;
    expected.sort();
    QCOMPARE(Entries(), expected); // no part file left
}

void TestDownloadManager::urlEndingInSlash()
{
    const QString previous = QDir::currentPath();
    // With targetDir empty the file lands in the current directory, so that is moved into the
    // temporary one for the test. The current directory belongs to the whole process and must be
    // put back before cleanup() deletes the temporary one.
    QVERIFY(QDir::setCurrent(dir->path()));
    manager->targetDir.clear();
    server->setBody("/folder/", "index");

    QVERIFY(Run(server->url("/folder/")));
    QVERIFY(manager->succeeded);
    // The address has no file name after its last slash, so a fixed name is used. It is numbered
    // like other names when it is taken, as the second transfer shows.
    QCOMPARE(manager->target, QStringLiteral("download"));
    QVERIFY(Run(server->url("/folder/")));
    QVERIFY(manager->succeeded);
    QCOMPARE(manager->target, QStringLiteral("download.1"));
    QCOMPARE(Entries(), QStringList({"download", "download.1"}));
    QVERIFY(QDir::setCurrent(previous));
}

void TestDownloadManager::failures_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("not found") << "404";
    QTest::newRow("server error with a body") << "500";
    QTest::newRow("redirect without a location") << "3xx";
    QTest::newRow("multiple choices, not followed") << "300";
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("connection dropped early") << "drop-early";
    // Qt mostly reports no error for this one; only the announced length shows the loss.
    QTest::newRow("connection dropped late") << "drop-late";
    QTest::newRow("stall before any answer") << "stall";
    QTest::newRow("stall in the middle of the body") << "stall-body";
    QTest::newRow("redirect to a file") << "file";
    QTest::newRow("redirect to another scheme") << "ftp";
    QTest::newRow("endless redirects") << "loop";
    QTest::newRow("partial content never asked for") << "206";
}

void TestDownloadManager::failures()
{
    QFETCH(QString, fault);

    const QString path = "/Tandem.zip";
    server->setBody(path, QByteArray(200000, 'z'));
    QString url = server->url(path);
    // Makes the stall rows fail after 300 ms of silence, well within the ten seconds Run() allows.
    manager->inactivityLimitMs = 300;
    if (fault == "404") {
        server->clearRules(path);
    } else if (fault == "500") {
        server->setStatus(path, 500, "internal trouble");
    } else if (fault == "3xx") {
        server->setStatus(path, 302);
    } else if (fault == "300") {
        // The location offered is real and would deliver a body, so the row fails only if the
        // manager follows a status of 300.
        server->setBody("/other.zip", "other");
        server->setRedirect(path, server->url("/other.zip"), 300);
    } else if (fault == "refused") {
        // Listening picks a free port, and the socket closes at the end of this block. Run()
        // therefore connects to a port on which nothing listens any more.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/Tandem.zip").arg(closed.serverPort());
    } else if (fault == "drop-early") {
        server->setDropAfter(path, 100);
    } else if (fault == "drop-late") {
        server->setDropAfter(path, 150000);
    } else if (fault == "stall") {
        server->setStall(path);
    } else if (fault == "stall-body") {
        server->setStall(path, 1000);
    } else if (fault == "file") {
        // The file exists and could be read, so a manager that followed the redirect would succeed
        // and store a copy. It lies in the target directory and is therefore part of the listing
        // taken before the transfer.
        QVERIFY(TestEnvironment::WriteFile(dir->filePath("secret"), "local"));
        server->setRedirect(path, QUrl::fromLocalFile(dir->filePath("secret")).toString());
    } else if (fault == "ftp") {
        server->setRedirect(path, "ftp://127.0.0.1:1/Tandem.zip");
    } else if (fault == "loop") {
        server->setRedirect(path, url);
    } else if (fault == "206") {
        // The manager sent no Range header, so a partial answer cannot be the whole file and must
        // not be stored as one, although the status is in the 2xx range.
        server->setStatus(path, 206, "the middle of something");
    }
    const QStringList before = Entries();

    QVERIFY(Run(url));
    QCOMPARE(finishedSpy->count(), 1);
    QCOMPARE(canceledSpy->count(), 0);
    QVERIFY(!manager->succeeded);
    QVERIFY(manager->idle);
    QCOMPARE(manager->target, url);
    // No row here sets an ETag or Last-Modified header, so there is nothing to resume by, and even
    // a transfer cut off after 150000 bytes must leave no part file.
    QCOMPARE(Entries(), before);
}

void TestDownloadManager::slowButSteadyTransfer()
{
    // The limit is on silence, not on the length of the transfer.
    manager->inactivityLimitMs = 1000;
    const QByteArray body(1500, 's');
    server->setBody("/slow.bin", body);
    // Sent as 15 pieces of 100 bytes, 120 ms apart, the body takes about 1.8 seconds. That exceeds
    // the limit of one second as a whole, while each pause stays far below it.
    server->setTrickle("/slow.bin", 100, 120);

    QVERIFY(Run(server->url("/slow.bin")));
    QVERIFY(manager->succeeded);
    QCOMPARE(TestEnvironment::ReadFile(manager->target), body);
}

void TestDownloadManager::redirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("one hop") << 1 << true;
    QTest::newRow("five hops") << 5 << true;
    // Five redirects are the most that are followed; the sixth must end the transfer as failed.
    QTest::newRow("six hops") << 6 << false;
}

void TestDownloadManager::redirects()
{
    QFETCH(int, hops);
    QFETCH(bool, succeeds);

    // /hop0.zip -> /hop1 -> ... -> /final.dat
    const int statuses[] = {301, 302, 303, 307, 308};
    // With two hops the chain is /hop0.zip to /hop1 to /final.dat. The statuses are used in turn,
    // so the row with five hops goes through each of the five redirect codes once.
    for (int i = 0; i < hops; ++i) {
        const QString next = i + 1 == hops ? QStringLiteral("/final.dat") : QStringLiteral("/hop%1").arg(i + 1);
        server->setRedirect(i == 0 ? QStringLiteral("/hop0.zip") : QStringLiteral("/hop%1").arg(i), server->url(next),
                            statuses[i % 5]);
    }
    server->setBody("/final.dat", "payload");
    const QString url = server->url("/hop0.zip");

    QVERIFY(Run(url));
    QCOMPARE(finishedSpy->count(), 1);
    QCOMPARE(manager->succeeded, succeeds);
    if (succeeds) {
        // Stored under the name that was asked for.
        QCOMPARE(manager->target, dir->filePath("hop0.zip"));
        QCOMPARE(TestEnvironment::ReadFile(manager->target), QByteArray("payload"));
        QCOMPARE(Entries(), QStringList{"hop0.zip"});
    } else {
        QCOMPARE(manager->target, url);
        // The chain must be given up before the last address is asked for, not after its body has
        // arrived.
        QCOMPARE(server->requestCount("/final.dat"), 0);
        QVERIFY(Entries().isEmpty());
    }
}

namespace {

QSslCertificate LoopbackCertificate()
{
    // value(0) gives a null certificate when the file is missing or holds none, where indexing the
    // empty list would be invalid.
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(LMSETUP_TEST_DATA_DIR "/net/loopback.crt", QSsl::Pem);
    return certificates.value(0);
}

QSslKey LoopbackKey()
{
    return QSslKey(TestEnvironment::ReadFile(LMSETUP_TEST_DATA_DIR "/net/loopback.key"), QSsl::Rsa);
}

// Trusts the loopback certificate for the lifetime of the object.
class TrustLoopback
{
public:
    TrustLoopback()
        : saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = saved;
        trusting.addCaCertificate(LoopbackCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // The default configuration applies to the whole process. Restoring it in the destructor also
    // covers the early returns inside QVERIFY and QSKIP, so later tests start with the certificate
    // unknown again.
    ~TrustLoopback() { QSslConfiguration::setDefaultConfiguration(saved); }

private:
    QSslConfiguration saved;
};

} // namespace

void TestDownloadManager::tlsCertificateMustVerify()
{
    TestHttpServer tls;
    // A Qt build or system without a working TLS backend cannot run this test, so it is skipped
    // here. The second server below uses QVERIFY instead, because by then TLS has been shown to
    // work.
    if (!tls.enableTls(LoopbackCertificate(), LoopbackKey()))
        QSKIP("TLS is not available");
    tls.setBody("/Versions.ini", "[Versions]\n");

    // Not trusted: a failed transfer, which says why and with whom.
    QVERIFY(Run(tls.url("/Versions.ini")));
    QVERIFY(!manager->succeeded);
    QVERIFY(Entries().isEmpty());
    QCOMPARE(manager->tlsHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(manager->tlsReason, QStringLiteral("The certificate is self-signed, and untrusted"));

    // A server with the same certificate once that is trusted: the check above failed for
    // the certificate alone. (Another port, so no connection of the failed attempt is reused.)
    TrustLoopback trust;
    TestHttpServer trusted;
    QVERIFY(trusted.enableTls(LoopbackCertificate(), LoopbackKey()));
    trusted.setBody("/Versions.ini", "[Versions]\n");
    QVERIFY(Run(trusted.url("/Versions.ini")));
    QVERIFY(manager->succeeded);
    QCOMPARE(TestEnvironment::ReadFile(manager->target), QByteArray("[Versions]\n"));
    // Both fields describe the latest transfer only: a success must clear what the failed one
    // before it left there.
    QVERIFY(manager->tlsReason.isEmpty() && manager->tlsHost.isEmpty());
}

// A trusted certificate for another name: refused, for that reason alone.
void TestDownloadManager::tlsCertificateForAnotherHost()
{
    const QSslCertificate certificate =
        QSslCertificate::fromPath(QStringLiteral(LMSETUP_TEST_KEY_DIR "/tls-localhost.crt")).value(0);
    const QSslKey key(TestEnvironment::ReadFile(QStringLiteral(LMSETUP_TEST_KEY_DIR "/tls-localhost.key")), QSsl::Ec);
    TestHttpServer tls;
    if (!tls.enableTls(certificate, key))
        QSKIP("TLS is not available");
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    tls.setBody("/Versions.ini", "[Versions]\n");
    // The result is kept, not checked at once: a failing QVERIFY would return before the
    // process-wide configuration is put back.
    const bool ran = Run(tls.url("/Versions.ini"));
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY(ran);
    QVERIFY(!manager->succeeded);
    QVERIFY(Entries().isEmpty());
    QCOMPARE(manager->tlsHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(manager->tlsReason,
             QStringLiteral("The host name did not match any of the valid hosts for this certificate"));
}

void TestDownloadManager::redirectToLessSafeScheme()
{
    TestHttpServer tls;
    if (!tls.enableTls(LoopbackCertificate(), LoopbackKey()))
        QSKIP("TLS is not available");
    TrustLoopback trust;
    // Two servers take part: the member speaks plain HTTP, the local one HTTPS. Both targets exist
    // and would deliver, so only the change of scheme decides the outcome.
    server->setBody("/plain.zip", "over plain http");
    tls.setBody("/secure.zip", "over https");
    tls.setRedirect("/to-plain.zip", server->url("/plain.zip"));
    tls.setRedirect("/to-secure.zip", tls.url("/secure.zip"));

    const QString downgrade = tls.url("/to-plain.zip");
    QVERIFY(Run(downgrade));
    QVERIFY(!manager->succeeded);
    QCOMPARE(manager->target, downgrade);
    // The plain server must not even be contacted, since the request itself would already travel
    // unencrypted.
    QCOMPARE(server->requestCount("/plain.zip"), 0);
    QVERIFY(Entries().isEmpty());

    // A redirect from https to https works on the same server, which shows that the first transfer
    // failed for the downgrade and not for the redirect.
    QVERIFY(Run(tls.url("/to-secure.zip")));
    QVERIFY(manager->succeeded);
    QCOMPARE(TestEnvironment::ReadFile(manager->target), QByteArray("over https"));

    // Upgrading from http to https is not less safe.
    server->setRedirect("/up.zip", tls.url("/secure.zip"));
    QVERIFY(Run(server->url("/up.zip")));
    QVERIFY(manager->succeeded);
}

void TestDownloadManager::secondStartIgnored()
{
    server->setBody("/first.zip", QByteArray(10000, 'f'));
    // 10000 bytes in pieces of 500, 20 ms apart, take about 400 ms. That leaves time for the
    // second start to be handled while the first transfer is still running.
    server->setTrickle("/first.zip", 500, 20);
    server->setBody("/second.zip", "second");
    QSignalSpy requests(server.data(), &TestHttpServer::requestReceived);

    manager->target = server->url("/first.zip");
    manager->start();
    QVERIFY(requests.wait(5000));
    QVERIFY(!manager->idle);
    // Overwrites target in the middle of the transfer. The first transfer must keep its own
    // address and, at its end, still put its own stored path here.
    manager->target = server->url("/second.zip");
    manager->start(); // runs while the first transfer is going: dropped
    QVERIFY(finishedSpy->wait(5000));
    QCOMPARE(finishedSpy->count(), 1);
    QVERIFY(manager->succeeded);
    QCOMPARE(manager->target, dir->filePath("first.zip"));
    QCOMPARE(server->requestCount("/second.zip"), 0);

    // A later transfer brings exactly one more finished(), nothing stale.
    QVERIFY(Run(server->url("/second.zip")));
    QCOMPARE(finishedSpy->count(), 2);
    QCOMPARE(server->requestedPaths(), QStringList({"/first.zip", "/second.zip"}));
}

void TestDownloadManager::retryAfterFailure()
{
    server->setStatus("/Tandem.zip", 503);
    const QString url = server->url("/Tandem.zip");
    QVERIFY(Run(url));
    QVERIFY(!manager->succeeded);

    // Setting a body alone might leave the status of 503 in force, so the old rules go first.
    server->clearRules("/Tandem.zip");
    server->setBody("/Tandem.zip", "zip");
    manager->start(); // target still holds the address
    QVERIFY(finishedSpy->wait(5000));
    QCOMPARE(finishedSpy->count(), 2);
    QVERIFY(manager->succeeded);
    QCOMPARE(manager->target, dir->filePath("Tandem.zip"));
    QCOMPARE(server->requestedPaths(), QStringList({"/Tandem.zip", "/Tandem.zip"}));
}

void TestDownloadManager::resume_data()
{
    // The validator decides whether a part is kept at all. A strong entity tag or a modification
    // date can go into If-Range; a weak tag cannot, because it does not promise identical bytes.
    QTest::addColumn<QString>("validators"); // "etag", "date", "weak", "none"
    QTest::addColumn<QString>("fault");      // how the first try breaks: "drop", "stall"
    QTest::addColumn<QString>("change");     // what the server does before the retry
    QTest::addColumn<bool>("askedForRest");  // the retry carried Range and If-Range
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("lastStatus");

    QTest::newRow("drop at 60 %, the rest as 206") << "etag"
                                                   << "drop"
                                                   << "same" << true << 2 << 206;
    QTest::newRow("stall at 60 %, the rest as 206") << "etag"
                                                    << "stall"
                                                    << "same" << true << 2 << 206;
    QTest::newRow("last modification date as validator") << "date"
                                                         << "drop"
                                                         << "same" << true << 2 << 206;
    QTest::newRow("weak entity tag only: starts over") << "weak"
                                                       << "drop"
                                                       << "same" << false << 2 << 200;
    QTest::newRow("no validator: starts over") << "none"
                                               << "drop"
                                               << "same" << false << 2 << 200;
    // A status of 200 in answer to a range request carries the whole file, so it must replace the
    // kept part and not be appended to it. No further request is needed for that.
    QTest::newRow("server ignores Range") << "etag"
                                          << "drop"
                                          << "ignores range" << true << 2 << 200;
    // The retry sends the old tag in If-Range. The server finds another one and answers with the
    // complete new file, again within the second request.
    QTest::newRow("changed entity tag") << "etag"
                                        << "drop"
                                        << "new file" << true << 2 << 200;
    // A server that sends the range of the new file anyway still names the new tag.
    QTest::newRow("206 from a changed file") << "etag"
                                             << "drop"
                                             << "new file, If-Range ignored" << true << 3 << 200;
    // The same tag on a shorter file: the rest lies past its end.
    QTest::newRow("416 starts over without Range") << "etag"
                                                   << "drop"
                                                   << "shorter file" << true << 3 << 200;
}

// Breaks a first transfer at a known byte, checks what was kept, changes the server as the row
// says and then starts again without touching target. The file, the number of requests and the
// headers of the last one show whether the rest was fetched or the transfer started over.
void TestDownloadManager::resume()
{
    QFETCH(QString, validators);
    QFETCH(QString, fault);
    QFETCH(QString, change);
    QFETCH(bool, askedForRest);
    QFETCH(int, requests);
    QFETCH(int, lastStatus);

    const QString path = "/Tandem.zip";
    QByteArray body(100000, Qt::Uninitialized);
    // The bytes depend on their position and repeat only every 2048, so a rest joined at a
    // slightly wrong offset gives a different file. The largest product, 99999 * 7919, still fits
    // a 32-bit int.
    for (int i = 0; i < body.size(); ++i)
        body[i] = char((i * 7919) >> 3);
    // 60000 of the 100000 bytes arrive in the first try, which leaves 40000 for the second.
    const qint64 cut = body.size() * 6 / 10;
    server->setBody(path, body);
    if (validators == "etag")
        server->setHeader(path, "ETag", "\"v1\"");
    else if (validators == "weak")
        server->setHeader(path, "ETag", "W/\"v1\"");
    if (validators == "etag" || validators == "date")
        server->setHeader(path, "Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
    manager->inactivityLimitMs = 300;
    if (fault == "drop")
        server->setDropAfter(path, cut);
    else
        server->setStall(path, cut);
    // Only the first request meets the fault, so the retry finds a healthy server without any
    // change to the rules.
    server->setFaultyRequests(path, 1);
    const QString url = server->url(path);

    QVERIFY(Run(url));
    QVERIFY(!manager->succeeded);
    QCOMPARE(manager->target, url);
    // Qt may send the first request once more by itself when the close reaches it before it
    // began to read the answer, and still end the first reply as cut short: the manager never
    // reads that copy. Once Qt's connections are gone, every request that follows is the
    // manager's.
    manager->networkManager.clearConnectionCache(); // joins Qt's network thread
    QCoreApplication::processEvents();              // takes in a connection it made last
    QTRY_COMPARE(server->openConnections(), 0);
    const int firstTry = server->requestCount(path);
    QVERIFY(firstTry == 1 || (fault == "drop" && firstTry == 2));
    // Without a usable validator the part is deleted as soon as the transfer fails, because
    // nothing could prove later that the server still has the same file.
    const bool kept = validators == "etag" || validators == "date";
    QCOMPARE(Entries(), kept ? QStringList{"Tandem.zip.part"} : QStringList());
    if (kept)
        QCOMPARE(QFileInfo(dir->filePath("Tandem.zip.part")).size(), cut);

    QByteArray expected = body;
    if (change == "ignores range") {
        server->setIgnoreRange(path);
    } else if (change.startsWith("new file")) {
        // The new file differs from the old one in length and in its bytes, so anything left over
        // from the kept part would show in the comparison.
        expected = QByteArray(120000, 'n');
        server->setBody(path, expected);
        server->setHeader(path, "ETag", "\"v2\"");
        if (change.endsWith("If-Range ignored"))
            server->setIgnoreIfRange(path);
    } else if (change == "shorter file") {
        // The tag stays "v1", so If-Range holds, but the retry asks for bytes from 60000 on while
        // the file now ends at 1000. The server can only refuse that range, and a third request
        // fetches the whole file.
        expected = QByteArray(1000, 's');
        server->setBody(path, expected);
    }
    // The short limit was for the stalled transfer only: on a loaded machine a pause of the
    // good one must not count as another request.
    manager->inactivityLimitMs = 60000;
    manager->start(); // the queue's retry: target unchanged
    QVERIFY(finishedSpy->wait(60000));
    QVERIFY(manager->succeeded);
    QCOMPARE(manager->target, dir->filePath("Tandem.zip"));
    QCOMPARE(TestEnvironment::ReadFile(manager->target), expected);
    QCOMPARE(Entries(), QStringList{"Tandem.zip"});
    // Counts only what came after the first try, which may have taken one request or two. A row
    // with 3 in its column therefore expects two more requests, both from the single start()
    // above.
    QCOMPARE(server->requestCount(path) - firstTry, requests - 1);
    QCOMPARE(server->lastStatus(path), lastStatus);

    const auto headers = server->lastRequestHeaders(path);
    if (requests == 3) {
        QVERIFY(!headers.contains("range")); // asked again for the whole file
    } else if (askedForRest) {
        // The range is open at the end, here bytes=60000-, so it starts exactly at the size of the
        // kept part.
        QCOMPARE(headers.value("range"), "bytes=" + QByteArray::number(cut) + '-');
        QCOMPARE(headers.value("if-range"),
                 validators == "etag" ? QByteArray("\"v1\"") : QByteArray("Tue, 01 Dec 2026 10:00:00 GMT"));
    } else {
        QVERIFY(!headers.contains("range"));
        QVERIFY(!headers.contains("if-range"));
    }
    if (lastStatus == 206)
        QCOMPARE(server->lastBodyBytes(path), body.size() - cut); // only the rest travelled

    // The hash taken while the body was written is the stored file's, also where the body
    // started over; a body continued from a kept part is left to be hashed from the file.
    const QByteArray stored = manager->StoredSha256(manager->target);
    if (lastStatus == 206)
        QVERIFY(stored.isEmpty());
    else
        QCOMPARE(stored, QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    // A hash is given only for the path just stored; another path gets an empty result and cannot
    // be mistaken for a checked file.
    QVERIFY(manager->StoredSha256(dir->filePath("Other.zip")).isEmpty());
}

void TestDownloadManager::keptPartGoesWhenNotResumed_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("another address") << "other";
    QTest::newRow("the owner gives up") << "discard";
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("manager destroyed") << "destroy";
    QTest::newRow("part changed meanwhile") << "tamper";
}

// Leaves a part file of 20000 bytes from a broken transfer and then takes one of the ways in which
// it can lose its purpose. The tag makes the part resumable, so without the second step it would
// stay.
void TestDownloadManager::keptPartGoesWhenNotResumed()
{
    QFETCH(QString, next);
    const QByteArray body(50000, 'k');
    server->setBody("/a.zip", body);
    server->setHeader("/a.zip", "ETag", "\"a\"");
    server->setDropAfter("/a.zip", 20000);
    server->setFaultyRequests("/a.zip", 1);
    server->setBody("/b.zip", "b");
    QVERIFY(Run(server->url("/a.zip")));
    QCOMPARE(Entries(), QStringList{"a.zip.part"});

    if (next == "other") {
        QVERIFY(Run(server->url("/b.zip")));
        QCOMPARE(Entries(), QStringList{"b.zip"});
    } else if (next == "discard") {
        manager->DiscardPartFile();
        QCOMPARE(Entries(), QStringList());
    } else if (next == "cancel") {
        // No transfer is running any more, yet a cancel still has to remove the part that waits
        // for a retry.
        manager->downloadCanceled();
        QCOMPARE(Entries(), QStringList());
    } else if (next == "destroy") {
        manager.reset();
        finishedSpy.reset();
        canceledSpy.reset();
        QCOMPARE(Entries(), QStringList());
    } else if (next == "tamper") {
        QFile part(dir->filePath("a.zip.part"));
        QVERIFY(part.open(QIODevice::Append));
        // The part now has 20001 bytes, one more than the manager wrote. It can no longer be
        // continued, so the retry must ask for the whole file without a Range header.
        part.write("x");
        part.close();
        manager->start();
        QVERIFY(finishedSpy->wait(5000));
        QVERIFY(manager->succeeded);
        QVERIFY(!server->lastRequestHeaders("/a.zip").contains("range"));
        QCOMPARE(TestEnvironment::ReadFile(manager->target), body);
        QCOMPARE(Entries(), QStringList{"a.zip"});
    }
}

void TestDownloadManager::cancelDuringTransfer_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("without a progress window") << "direct";
    QTest::newRow("from inside a progress refresh") << "refresh";
    // The body is complete; the click arrives while the window is cleared.
    QTest::newRow("from inside the clearing at the end") << "clear";
}

void TestDownloadManager::cancelDuringTransfer()
{
    QFETCH(QString, when);

    CDlProgressBarWnd window;
    if (when != "direct")
        manager->progressWindow = &window;
    server->setBody("/big.zip", QByteArray(300000, 'b'));
    // In the clear row 15 large pieces finish the body in about 150 ms, as the cancel is to arrive
    // at the end. In the others 300 pieces take about three seconds, which leaves time to cancel
    // in the middle.
    server->setTrickle("/big.zip", when == "clear" ? 20000 : 1000, 10);
    server->setBody("/next.ini", "next");
    QSignalSpy requests(server.data(), &TestHttpServer::requestReceived);

    manager->target = server->url("/big.zip");
    manager->start();
    if (when == "clear") {
        QVERIFY(requests.wait(5000));
        // The reply exists once the server has seen the request; connecting to its signal earlier
        // would use a null pointer.
        QVERIFY(manager->reply);
        // Emitted right before finished(), so the queued click runs inside Clear().
        connect(manager->reply, &QNetworkReply::readChannelFinished, manager.data(),
                &CDownloadManager::downloadCanceled, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(canceledSpy->count(), 1, 10000);
    } else {
        // Waiting for a file with content makes sure the cancel has something to remove; an
        // earlier one would test only the start.
        QTRY_VERIFY(!Entries().isEmpty() && QFileInfo(dir->filePath(Entries().first())).size() > 0);
        // Until the transfer has succeeded only its part file exists, never the final name.
        QCOMPARE(Entries().size(), 1);
        QVERIFY(Entries().first() != "big.zip");
        if (when == "refresh") {
            // The wizard's buttons run inside Refresh(), which processes events.
            QTimer::singleShot(0, manager.data(), &CDownloadManager::downloadCanceled);
            QTRY_COMPARE(canceledSpy->count(), 1);
        } else {
            manager->downloadCanceled();
            QCOMPARE(canceledSpy->count(), 1);
        }
    }
    QCOMPARE(finishedSpy->count(), 0);
    QVERIFY(manager->idle);
    QVERIFY(!manager->succeeded);
    QVERIFY(Entries().isEmpty());

    // The next transfer's finished() is the only one; the cancelled one never reports.
    QVERIFY(Run(server->url("/next.ini")));
    QCOMPARE(finishedSpy->count(), 1);
    QVERIFY(manager->succeeded);
    QCOMPARE(Entries(), QStringList{"next.ini"});
    // The window is local and is destroyed when this function returns, whereas the manager lives
    // until cleanup(). The pointer is cleared so that it does not outlast the window.
    manager->progressWindow = nullptr;
}

void TestDownloadManager::cancelWithNothingRunning()
{
    manager->downloadCanceled();
    // The signal comes even when there is nothing to stop, so an owner that waits for canceled()
    // is not left waiting.
    QCOMPARE(canceledSpy->count(), 1);
    QVERIFY(manager->idle);

    server->setBody("/Versions.ini", "v");
    QVERIFY(Run(server->url("/Versions.ini")));
    QVERIFY(manager->succeeded);
    // The finished transfer's reply is gone; a cancel must not touch it or the stored file.
    manager->downloadCanceled();
    QCOMPARE(canceledSpy->count(), 2);
    // A late cancel resets the result of the transfer before it although the file stays. Code that
    // needs succeeded must read it before it cancels.
    QVERIFY(!manager->succeeded);
    QVERIFY(manager->idle);
    QCOMPARE(Entries(), QStringList{"Versions.ini"});
    QCOMPARE(finishedSpy->count(), 1);
}

void TestDownloadManager::cancelBeforeTheStartRuns()
{
    server->setBody("/a.zip", "a");
    server->setBody("/b.zip", "b");
    manager->target = server->url("/a.zip");
    manager->start();
    // start() has only queued the transfer, since the event loop has not run in between. The
    // cancel must also withdraw that queued start, or /a.zip would be requested as soon as Run()
    // processes events.
    manager->downloadCanceled();
    QCOMPARE(canceledSpy->count(), 1);

    QVERIFY(Run(server->url("/b.zip")));
    QCOMPARE(finishedSpy->count(), 1);
    QCOMPARE(server->requestedPaths(), QStringList{"/b.zip"});
}

void TestDownloadManager::destroyedDuringTransfer()
{
    // Closing the wizard deletes the installer, and its manager, in the middle of a transfer.
    server->setBody("/big.zip", QByteArray(300000, 'b'));
    server->setTrickle("/big.zip", 1000, 10);
    manager->target = server->url("/big.zip");
    manager->start();
    // A part file on disk proves that the transfer is under way, so the destructor has both an
    // open reply and a file to deal with.
    QTRY_VERIFY(!Entries().isEmpty());
    finishedSpy.reset();
    canceledSpy.reset();
    manager.reset();
    QVERIFY(Entries().isEmpty());
    // Run whatever the aborted reply left queued, under the sanitizers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void TestDownloadManager::unwritableTarget_data()
{
    QTest::addColumn<QString>("targetDir");
    // Permission bits do not stop root, so the directory is made impossible instead.
    QTest::newRow("missing directory") << "missing/";
    QTest::newRow("directory below a regular file") << "file/";
}

void TestDownloadManager::unwritableTarget()
{
    QFETCH(QString, targetDir);
    // Created for both rows, although only one uses it as a directory. That is why the same
    // listing is expected at the end of each.
    QVERIFY(TestEnvironment::WriteFile(dir->filePath("file"), "regular"));
    manager->targetDir = dir->filePath(targetDir);
    server->setBody("/Versions.ini", "v");
    const QString url = server->url("/Versions.ini");

    QVERIFY(Run(url));
    QCOMPARE(finishedSpy->count(), 1);
    QVERIFY(!manager->succeeded);
    QVERIFY(manager->idle);
    QCOMPARE(manager->target, url);
    QCOMPARE(Entries(), QStringList{"file"});
}

void TestDownloadManager::shortWrite()
{
    // A file size limit makes writes past 64 KiB fail the way a full disk does.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    struct rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    // By default the signal sent for a write past the limit ends the process. Ignored, it lets the
    // write fail with an error that the manager can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    server->setBody("/Ardent.zip", QByteArray(1024 * 1024, 'w'));
    const QString url = server->url("/Ardent.zip");
    // The result is checked only after the limit and the signal handler are restored. Both apply
    // to the whole process, and a failing check would return at once and leave later tests with
    // files of 64 KiB at most.
    const bool ended = Run(url);

    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(ended);
    QCOMPARE(finishedSpy->count(), 1);
    QVERIFY(!manager->succeeded);
    QCOMPARE(manager->target, url);
    QVERIFY(Entries().isEmpty());
}

void TestDownloadManager::progressWindowIsFedAndCleared()
{
    CDlProgressBarWnd window;
    manager->progressWindow = &window;
    server->setBody("/p.zip", QByteArray(3000, 'q'));
    // Six pieces 150 ms apart keep the transfer going for most of a second, so the window can be
    // looked at while it still shows progress.
    server->setTrickle("/p.zip", 500, 150);

    manager->target = server->url("/p.zip");
    manager->start();
    QTRY_VERIFY(window.bytesReceived > 0);
    QVERIFY(window.labelText.contains(QRegularExpression("^ *[0-9.]+ (bytes/sec|kB/s|MB/s)$")));
    QCOMPARE(window.bytesTotal, qint64(3000));
    QVERIFY(finishedSpy->wait(5000));
    QVERIFY(manager->succeeded);
    // The window was filled during the transfer, so the empty label and the bar at 0 show that the
    // end of the transfer cleared it.
    QCOMPARE(window.label->text(), QString());
    QCOMPARE(window.progressBar->value(), 0);
    manager->progressWindow = nullptr;
}

void TestDownloadManager::resumedProgressCountsFromTheStart()
{
    const QString path = "/p.zip";
    server->setBody(path, QByteArray(60000, 'r'));
    server->setHeader(path, "ETag", "\"r\"");
    server->setDropAfter(path, 36000);
    QVERIFY(Run(server->url(path)));
    QVERIFY(!manager->succeeded);

    // A negative value takes the drop away. The rest of 24000 bytes then comes in 12 pieces of
    // 2000, about 600 ms in all, so progress can be observed before the end.
    server->setDropAfter(path, -1);
    server->setTrickle(path, 2000, 50);
    CDlProgressBarWnd window;
    manager->progressWindow = &window;
    manager->start();
    QTRY_VERIFY(window.bytesReceived > 0);
    // The first value seen must already include the 36000 kept bytes, and the total below is the
    // whole file of 60000, not the 24000 still to come. Otherwise the bar would jump back to the
    // start on a retry.
    QVERIFY2(window.bytesReceived > 36000, QByteArray::number(window.bytesReceived).constData());
    QCOMPARE(window.bytesTotal, qint64(60000));
    QVERIFY(finishedSpy->wait(5000));
    QVERIFY(manager->succeeded);
    // Confirms that the server really sent only the rest. After a full answer with 200 the check
    // on the received bytes could also be met late in the transfer.
    QCOMPARE(server->lastStatus(path), 206);
    manager->progressWindow = nullptr;
}

void TestDownloadManager::speedText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");

    QTest::newRow("bytes per second") << qint64(100) << qint64(1000) << "100.0 bytes/sec";
    QTest::newRow("just below a kilobyte") << qint64(1023) << qint64(1000) << "1023.0 bytes/sec";
    QTest::newRow("exactly a kilobyte") << qint64(1024) << qint64(1000) << "1.0 kB/s";
    QTest::newRow("kilobytes") << qint64(2048) << qint64(1000) << "2.0 kB/s";
    QTest::newRow("fraction rounded") << qint64(1000) << qint64(3000) << "333.3 bytes/sec";
    // The unit is chosen before rounding: 1048575 bytes per second are still below a megabyte, and
    // 1023.999 kB then rounds to 1024.0.
    QTest::newRow("just below a megabyte") << qint64(1048575) << qint64(1000) << "1024.0 kB/s";
    QTest::newRow("exactly a megabyte") << qint64(1048576) << qint64(1000) << "1.0 MB/s";
    // 52428800 bytes in 2000 ms are 26214400 per second, which divided by 1048576 gives 25.0.
    QTest::newRow("fast") << qint64(52428800) << qint64(2000) << "25.0 MB/s";
    QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << "0.0 bytes/sec";
    // The division is done in floating point, so no elapsed time gives infinity and does not trap.
    // Infinity and the NaN of the next row both end up with the largest unit.
    QTest::newRow("no time elapsed") << qint64(5000) << qint64(0) << "inf MB/s";
    QTest::newRow("nothing in no time") << qint64(0) << qint64(0) << "nan MB/s";
}

void TestDownloadManager::speedText()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(CDownloadManager::SpeedText(bytes, ms), text);
}

// The progress window is a widget, so these tests need the application object this macro creates,
// unlike tests that run without a GUI.
QTEST_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
