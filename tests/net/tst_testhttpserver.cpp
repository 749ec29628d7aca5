// The misbehaving test server is what every network test stands on, so its own
// behaviour is checked here with a plain QNetworkAccessManager.
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each test sets up its own server, so request counts start at zero and faults scripted for a path
// can't leak into the next test. The order is the same throughout: set the behaviour, fetch, then
// compare the reply with what is expected or what the server recorded.
class TestTestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void servesBodiesAndFiles();
    void keepAliveAndClose();
    void statusAndRedirect();
    void dropAfter();
    void stall_data();
    void stall();
    void trickle();
    void omitLength();
    void ranges_data();
    void ranges();
    void faultOnFirstRequestOnly();

private:
    // Runs one GET to its end; the reply is owned by the caller.
    QNetworkReply *Get(const QString &url, int transferTimeoutMs = 0,
                       const QList<QPair<QByteArray, QByteArray>> &headers = {});

    // Shared by the tests: it keeps connections open for further requests, which keepAliveAndClose
    // counts on.
    QNetworkAccessManager nam;
};

// Sends the request and runs the event loop until the reply finishes, for at most 10 s. After that
// limit the reply comes back unfinished, which is why some callers check isFinished first.
QNetworkReply *TestTestHttpServer::Get(const QString &url, int transferTimeoutMs,
                                       const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request{QUrl(url)};
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = nam.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(10000);
    return reply;
}

void TestTestHttpServer::servesBodiesAndFiles()
{
    QTemporaryDir dir;
    QVERIFY(TestEnvironment::WriteFile(dir.filePath("sub/a b.txt"), "from disk"));
    TestHttpServer server;
    QVERIFY(server.isListening());
    QCOMPARE(server.baseUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    server.setRoot(dir.path());
    server.setBody("/mem.ini", "x=1\n");

    // The blank travels percent-encoded; the server must decode it to find the file, and counts
    // the request under the decoded path.
    QScopedPointer<QNetworkReply> file(Get(server.url("/sub/a b.txt")));
    QCOMPARE(file->error(), QNetworkReply::NoError);
    QCOMPARE(file->readAll(), QByteArray("from disk"));

    // The query is cut off before the lookup, so this is a request for /mem.ini in the counts
    // below as well.
    QScopedPointer<QNetworkReply> mem(Get(server.baseUrl() + "mem.ini?query=1"));
    QCOMPARE(mem->readAll(), QByteArray("x=1\n"));

    QScopedPointer<QNetworkReply> missing(Get(server.url("/nothing")));
    QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    // The %2F stay encoded in QUrl, so the server gets the path with its dots and has to answer
    // one that leads out of the root like a missing file.
    QScopedPointer<QNetworkReply> escape(Get(server.baseUrl() + "..%2F..%2Fetc%2Fpasswd"));
    QCOMPARE(escape->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    QCOMPARE(server.requestCount("/sub/a b.txt"), 1);
    QCOMPARE(server.requestCount("/mem.ini"), 1);
    // The two 404 answers count too. Only the first three paths are compared next, which leaves
    // open how the fourth is recorded.
    QCOMPARE(server.totalRequests(), 4);
    QCOMPARE(server.requestedPaths().mid(0, 3), QStringList({"/sub/a b.txt", "/mem.ini", "/nothing"}));
    QCOMPARE(server.lastMethod("/mem.ini"), QByteArray("GET"));
    QVERIFY(server.lastRequestHeaders("/mem.ini").contains("host"));
}

void TestTestHttpServer::keepAliveAndClose()
{
    TestHttpServer server;
    server.setBody("/a", "1");
    server.setBody("/b", "2");
    QScopedPointer<QNetworkReply> a(Get(server.url("/a")));
    QScopedPointer<QNetworkReply> b(Get(server.url("/b")));
    QCOMPARE(b->readAll(), QByteArray("2"));
    // Both requests went over one connection, so the first answer must leave it open.
    QCOMPARE(server.connectionCount(), 1);

    server.setKeepAlive(false);
    server.resetCounts();
    QScopedPointer<QNetworkReply> c(Get(server.url("/a")));
    QScopedPointer<QNetworkReply> d(Get(server.url("/b")));
    QCOMPARE(c->readAll(), QByteArray("1"));
    QCOMPARE(d->readAll(), QByteArray("2"));
    QCOMPARE(d->rawHeader("Connection"), QByteArray("close"));
    QCOMPARE(server.requestCount("/a"), 1);
    // c may still use the connection kept from the first half, so the test asks for at least one
    // connection and no exact number.
    QVERIFY(server.connectionCount() >= 1);
}

void TestTestHttpServer::statusAndRedirect()
{
    TestHttpServer server;
    server.setStatus("/err", 503, "busy");
    server.setBody("/gone", "old");
    // Only the status changes: the body set before is still sent, as the check for "old" shows.
    server.setStatus("/gone", 410);
    server.setRedirect("/moved", "https://127.0.0.1:1/elsewhere", 301);

    QScopedPointer<QNetworkReply> err(Get(server.url("/err")));
    QCOMPARE(err->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    QCOMPARE(err->readAll(), QByteArray("busy"));

    QScopedPointer<QNetworkReply> gone(Get(server.url("/gone")));
    QCOMPARE(gone->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 410);
    QCOMPARE(gone->readAll(), QByteArray("old"));

    // Get would leave redirects to Qt's default policy, which may follow them. The manual policy
    // keeps the 301 itself as the reply, and the target is never contacted.
    QNetworkRequest request{QUrl(server.url("/moved"))};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QScopedPointer<QNetworkReply> moved(nam.get(request));
    QSignalSpy done(moved.data(), &QNetworkReply::finished);
    QVERIFY(done.wait(10000));
    QCOMPARE(moved->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 301);
    QCOMPARE(moved->rawHeader("Location"), QByteArray("https://127.0.0.1:1/elsewhere"));
}

void TestTestHttpServer::dropAfter()
{
    TestHttpServer server;
    server.setBody("/big", QByteArray(1000, 'x'));
    server.setDropAfter("/big", 100);
    QScopedPointer<QNetworkReply> reply(Get(server.url("/big")));
    QVERIFY(reply->isFinished());
    // Qt does not always report the early close as an error; the short body shows it.
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(1000));
    QCOMPARE(reply->readAll().size(), 100);
}

void TestTestHttpServer::stall_data()
{
    QTest::addColumn<qint64>("afterBytes");
    // -1 holds back even the status line, while 10 lets the header and ten of the 100 body bytes
    // through. Both must run into the client's timeout.
    QTest::newRow("before the status line") << qint64(-1);
    QTest::newRow("after some body bytes") << qint64(10);
}

void TestTestHttpServer::stall()
{
    QFETCH(qint64, afterBytes);
    TestHttpServer server;
    server.setBody("/slow", QByteArray(100, 'y'));
    server.setStall("/slow", afterBytes);
    // Without the 300 ms limit nothing would end the stalled request, and Get would return it
    // unfinished after 10 s.
    QScopedPointer<QNetworkReply> reply(Get(server.url("/slow"), 300));
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(server.requestCount("/slow"), 1);
}

void TestTestHttpServer::trickle()
{
    TestHttpServer server;
    const QByteArray body(64, 'z');
    server.setBody("/t", body);
    server.setTrickle("/t", 16, 20);
    // Sent without Get, which would wait before a spy on readyRead could be attached.
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(server.url("/t"))));
    QSignalSpy chunks(reply, &QNetworkReply::readyRead);
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), body);
    // One readyRead may announce several pieces, so the exact number is open; two or more show
    // that the body did not come all at once.
    QVERIFY(chunks.count() >= 2);
    delete reply;
}

void TestTestHttpServer::omitLength()
{
    TestHttpServer server;
    server.setBody("/n", "no length");
    server.setOmitLength("/n");
    QScopedPointer<QNetworkReply> reply(Get(server.url("/n")));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(!reply->hasRawHeader("Content-Length"));
    QCOMPARE(reply->readAll(), QByteArray("no length"));
}

void TestTestHttpServer::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("ifRange");
    QTest::addColumn<bool>("ignoreRange");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");

    // Offsets count from 0 and include both ends: bytes=2-4 gives three bytes, bytes=6- of ten
    // gives 6 to 9.
    const QByteArray all = "0123456789";
    QTest::newRow("open range") << QByteArray("bytes=6-") << QByteArray() << false << 206 << QByteArray("6789")
                                << QByteArray("bytes 6-9/10");
    QTest::newRow("closed range") << QByteArray("bytes=2-4") << QByteArray() << false << 206 << QByteArray("234")
                                  << QByteArray("bytes 2-4/10");
    QTest::newRow("matching entity tag") << QByteArray("bytes=6-") << QByteArray("\"v1\"") << false << 206
                                         << QByteArray("6789") << QByteArray("bytes 6-9/10");
    QTest::newRow("matching date") << QByteArray("bytes=6-") << QByteArray("Tue, 01 Dec 2026 10:00:00 GMT") << false
                                   << 206 << QByteArray("6789") << QByteArray("bytes 6-9/10");
    // A stale If-Range voids the range: the whole body comes with 200 instead of a part that would
    // not fit the client's older copy.
    QTest::newRow("changed entity tag") << QByteArray("bytes=6-") << QByteArray("\"v0\"") << false << 200 << all
                                        << QByteArray();
    QTest::newRow("range ignored") << QByteArray("bytes=6-") << QByteArray("\"v1\"") << true << 200 << all
                                   << QByteArray();
    // The last byte has offset 9, so 10 is the first that can't be served; the asterisk form tells
    // the client the real size.
    QTest::newRow("past the end") << QByteArray("bytes=10-") << QByteArray() << false << 416
                                  << QByteArray("416 Range Not Satisfiable\n") << QByteArray("bytes */10");
    // More than one range is answered as if none had been asked for.
    QTest::newRow("several ranges") << QByteArray("bytes=0-1,4-5") << QByteArray() << false << 200 << all
                                    << QByteArray();
}

void TestTestHttpServer::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, ifRange);
    QFETCH(bool, ignoreRange);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);
    TestHttpServer server;
    server.setBody("/r", "0123456789");
    server.setHeader("/r", "ETag", "\"v1\"");
    server.setHeader("/r", "Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
    if (ignoreRange)
        server.setIgnoreRange("/r");
    QList<QPair<QByteArray, QByteArray>> headers{{"Range", range}};
    if (!ifRange.isEmpty())
        headers.append({"If-Range", ifRange});

    QScopedPointer<QNetworkReply> reply(Get(server.url("/r"), 0, headers));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->readAll(), body);
    // rawHeader gives an empty array for a missing header, so rows with an empty column expect no
    // Content-Range.
    QCOMPARE(reply->rawHeader("Content-Range"), contentRange);
    QCOMPARE(server.lastStatus("/r"), status);
    // The count covers the error text too: 26 bytes for the 416 row.
    QCOMPARE(server.lastBodyBytes("/r"), qint64(body.size()));
}

void TestTestHttpServer::faultOnFirstRequestOnly()
{
    TestHttpServer server;
    server.setBody("/f", QByteArray(1000, 'f'));
    server.setDropAfter("/f", 100);
    // The drop applies to one request and then ends by itself: 100 bytes first, all 1000 on the
    // second, the way a retry meets a server that has recovered.
    server.setFaultyRequests("/f", 1);
    QScopedPointer<QNetworkReply> first(Get(server.url("/f")));
    QCOMPARE(first->readAll().size(), 100);
    QScopedPointer<QNetworkReply> second(Get(server.url("/f")));
    QCOMPARE(second->error(), QNetworkReply::NoError);
    QCOMPARE(second->readAll().size(), 1000);
}

QTEST_GUILESS_MAIN(TestTestHttpServer)
#include "tst_testhttpserver.moc"
