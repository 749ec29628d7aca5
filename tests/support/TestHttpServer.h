#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

class QTcpServer;
class TestHttpListener;
class QTcpSocket;
class QTimer;

// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests, driven by the event loop of
// the thread that creates it (no threads of its own). It serves a document root and
// in-memory bodies, and misbehaves on request, per path:
//
//   TestHttpServer server;                       // listening once constructed
//   server.setRoot(dir);                         // files under dir, "/a/b.zip" -> dir/a/b.zip
//   server.setBody("/v.ini", "x=1\n");           // in-memory body (wins over the root)
//   server.setStatus("/x", 404);                 // any status, optional body
//   server.setRedirect("/a", "https://...");     // 302 (or another 3xx) with Location
//   server.setDropAfter("/b", 100);              // headers + 100 body bytes, then close
//   server.setStall("/c");                       // read the request, never answer
//   server.setStall("/c", 10);                   // headers + 10 body bytes, then silence
//   server.setTrickle("/d", 16, 50);             // 16 body bytes every 50 ms
//   server.setOmitLength("/e");                  // no Content-Length, body ends by closing
//   server.setHeader("/f", "ETag", "\"v1\"");     // extra header (replaces one of that name)
//   server.setFaultyRequests("/b", 1);           // drop, stall, trickle: first request only
//   server.setIgnoreRange("/g");                 // answers a Range request with the whole body
//   server.setIgnoreIfRange("/h");               // sends the range even when If-Range differs
//   server.requestCount("/x"); server.requestedPaths(); server.baseUrl();
//
// Paths are the decoded URL path without the query ("/a b.zip" for "/a%20b.zip").
// Rules combine: a body (set, from the root, or a status's own) is what drop, stall and
// trickle cut short. Paths without body, file or status get 404. Keep-alive is honoured as
// the client asks (HTTP/1.1 default), unless setKeepAlive(false). A stalled connection
// stays open until the server is destroyed or closeConnections() is called.
// Range requests ("bytes=N-" or "bytes=N-M") on a 200 body get 206 with Content-Range, or
// 416 when N lies past the end; If-Range is compared with the path's ETag (or Last-Modified)
// header, and a mismatch brings the whole body with 200. Drop, stall and trickle then act on
// the part sent. lastBodyBytes() and lastStatus() tell what the last answer for a path was.
// Note: after setDropAfter, QNetworkReply does not always report an error (Qt 5 may end a
// reply cleanly when the peer closes); the body is then short of its Content-Length.
//
// enableTls(certificate, key) turns it into an HTTPS server (baseUrl() then says https);
// tests/data/net/loopback.{crt,key} is a certificate for 127.0.0.1 that a test can trust
// through QSslConfiguration::setDefaultConfiguration, or leave untrusted.
class TestHttpServer : public QObject
{
    Q_OBJECT

signals:
    // A complete request head arrived (before it is answered).
    void requestReceived(const QString &path);

public:
    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // "http://127.0.0.1:PORT/"
    QString baseUrl() const;
    // baseUrl() + path without its leading '/', percent-encoded as needed.
    QString url(const QString &path) const;
    quint16 port() const;
    bool isListening() const;

    // Later connections are TLS with this certificate; false when TLS is unavailable.
    bool enableTls(const QSslCertificate &certificate, const QSslKey &key);

    void setRoot(const QString &dir);
    void setBody(const QString &path, const QByteArray &body,
                 const QByteArray &contentType = "application/octet-stream");
    // An empty body means: the path's other body if any, else a short text.
    void setStatus(const QString &path, int status, const QByteArray &body = {});
    void setRedirect(const QString &path, const QString &location, int status = 302);
    void setDropAfter(const QString &path, qint64 bodyBytes);
    // afterBytes < 0: not even a status line is sent.
    void setStall(const QString &path, qint64 afterBytes = -1);
    void setTrickle(const QString &path, int bytesPerTick, int intervalMs);
    void setOmitLength(const QString &path);
    void setHeader(const QString &path, const QByteArray &name, const QByteArray &value);
    // Drop, stall and trickle act on the first `requests` requests for the path only.
    void setFaultyRequests(const QString &path, int requests);
    void setIgnoreRange(const QString &path);
    void setIgnoreIfRange(const QString &path);
    void setKeepAlive(bool enabled);
    // Forgets one path's rules / every rule (the root and the counts stay).
    void clearRules(const QString &path);
    void clearRules();

    // One request for a path and what it was answered.
    struct Exchange
    {
        QByteArray method;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        int status = 0;
        qint64 bodyBytes = -1; // as answered, before any drop
    };

    int requestCount(const QString &path) const;
    // Every request for a path, in the order they came (an unanswered one with status 0).
    QList<Exchange> exchanges(const QString &path) const;
    int totalRequests() const;
    QStringList requestedPaths() const;
    // Header fields of the last request for a path, names in lower case.
    QMap<QByteArray, QByteArray> lastRequestHeaders(const QString &path) const;
    QByteArray lastMethod(const QString &path) const;
    // Status and body length (as answered, before any drop) of the last answer for a path.
    int lastStatus(const QString &path) const;
    qint64 lastBodyBytes(const QString &path) const;
    void resetCounts();
    // Connections accepted so far (a keep-alive connection counts once).
    int connectionCount() const;
    // Connections not yet closed by either side (a closed one counts until its close is seen).
    int openConnections() const;

    // Closes every open connection (also stalled ones); the server keeps listening.
    void closeConnections();

private:
    struct Rule
    {
        int status = 0;
        bool hasBody = false;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QString location;
        qint64 dropAfter = -1;
        bool stall = false;
        qint64 stallAfter = -1;
        int trickleBytes = 0;
        int trickleIntervalMs = 0;
        bool omitLength = false;
        int faultyRequests = -1; // -1: every request
        bool ignoreRange = false;
        bool ignoreIfRange = false;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QByteArray buffer;
        bool busy = false;       // a response is being sent or stalled
        bool closeAfter = false; // the response ends the connection
        bool cut = false;        // the body is cut short (drop or stall)
        bool closeAtCut = false; // drop (true) or stall (false) after the cut
        QByteArray pending;      // body bytes not yet sent by the trickle
        int trickleBytes = 0;
        QTimer *timer = nullptr;
    };

    void OnNewConnection();
    void OnReadyRead(QTcpSocket *socket);
    void OnDisconnected(QTcpSocket *socket);
    void ProcessBuffer(Connection *c);
    void HandleRequest(Connection *c, const QByteArray &head);
    void TrickleTick(Connection *c);
    void EndBody(Connection *c);
    void Drop(Connection *c);
    Rule RuleFor(const QString &path) const;
    const Exchange *LastAnswered(const QString &path) const;
    Rule &EditRule(const QString &path);
    bool FileBody(const QString &path, QByteArray *body) const;

    TestHttpListener *server = nullptr;
    QString root;
    bool keepAliveAllowed = true;
    QHash<QString, Rule> rules;
    QHash<QTcpSocket *, Connection *> connections;
    QStringList requested; // every path, in the order asked
    QHash<QString, QList<Exchange>> exchangeLog;
    int accepted = 0;
};
