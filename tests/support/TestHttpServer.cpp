#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // A status not listed still gets a complete status line.
        return "Status";
    }
}

// "bytes=N-" or "bytes=N-M" (one range); false for anything else.
bool ParseRange(const QByteArray &field, qint64 *first, qint64 *last)
{
    if (!field.startsWith("bytes="))
        return false;
    const QByteArray bounds = field.mid(6).trimmed();
    const int dash = bounds.indexOf('-');
    // A dash in first place is the form "bytes=-500", the last 500 bytes. It is refused like a
    // list of ranges, and the request then gets the whole body.
    if (dash <= 0 || bounds.contains(','))
        return false;
    bool ok = false;
    *first = bounds.left(dash).toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    const QByteArray end = bounds.mid(dash + 1);
    // "bytes=N-" has no end; -1 tells the caller to use the last byte of the body.
    if (end.isEmpty()) {
        *last = -1;
        return true;
    }
    *last = end.toLongLong(&ok);
    return ok && *last >= *first;
}

} // namespace

// Accepts plain or, once given a certificate, TLS connections.
class TestHttpListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    // While this is null, connections are plain. It is looked at for each new connection, so
    // setting it does not change those already open.
    QSslCertificate certificate;
    QSslKey key;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (certificate.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Puts the socket in the queue that nextPendingConnection() reads, so TLS and plain
        // connections reach OnNewConnection the same way.
        addPendingConnection(socket);
        socket->startServerEncryption();
    }
};

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
    , server(new TestHttpListener(this))
{
    connect(server, &QTcpServer::newConnection, this, &TestHttpServer::OnNewConnection);
    // Port 0 lets the system pick a free one, which port() then reports.
    server->listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer()
{
    closeConnections();
}

QString TestHttpServer::baseUrl() const
{
    // The scheme follows the certificate, so addresses for TLS must be asked for after
    // enableTls().
    return QStringLiteral("%1://127.0.0.1:%2/").arg(server->certificate.isNull() ? "http" : "https").arg(port());
}

bool TestHttpServer::enableTls(const QSslCertificate &certificate, const QSslKey &key)
{
    if (!QSslSocket::supportsSsl() || certificate.isNull() || key.isNull())
        return false;
    server->certificate = certificate;
    server->key = key;
    return true;
}

QString TestHttpServer::url(const QString &path) const
{
    // baseUrl() already ends in a slash, so a leading one is dropped. Slashes inside stay as they
    // are: "/a b/c" becomes "a%20b/c".
    QString relative = path.startsWith('/') ? path.mid(1) : path;
    return baseUrl() + QString::fromLatin1(QUrl::toPercentEncoding(relative, "/"));
}

quint16 TestHttpServer::port() const
{
    return server->serverPort();
}

bool TestHttpServer::isListening() const
{
    return server->isListening();
}

void TestHttpServer::setRoot(const QString &dir)
{
    root = dir;
}

void TestHttpServer::setBody(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    Rule &rule = EditRule(path);
    rule.hasBody = true;
    rule.body = body;
    rule.contentType = contentType;
}

void TestHttpServer::setStatus(const QString &path, int status, const QByteArray &body)
{
    Rule &rule = EditRule(path);
    rule.status = status;
    // An empty body leaves one set earlier in place.
    if (!body.isEmpty()) {
        rule.hasBody = true;
        rule.body = body;
    }
}

void TestHttpServer::setRedirect(const QString &path, const QString &location, int status)
{
    Rule &rule = EditRule(path);
    rule.status = status;
    rule.location = location;
}

void TestHttpServer::setDropAfter(const QString &path, qint64 bodyBytes)
{
    EditRule(path).dropAfter = bodyBytes;
}

void TestHttpServer::setStall(const QString &path, qint64 afterBytes)
{
    Rule &rule = EditRule(path);
    rule.stall = true;
    // A negative count means that no answer is sent at all; from 0 up, the headers and that many
    // body bytes go out before the silence.
    rule.stallAfter = afterBytes;
}

void TestHttpServer::setTrickle(const QString &path, int bytesPerTick, int intervalMs)
{
    Rule &rule = EditRule(path);
    // At least one byte per tick, since with none the body would never end.
    rule.trickleBytes = qMax(1, bytesPerTick);
    rule.trickleIntervalMs = qMax(0, intervalMs);
}

void TestHttpServer::setOmitLength(const QString &path)
{
    EditRule(path).omitLength = true;
}

void TestHttpServer::setHeader(const QString &path, const QByteArray &name, const QByteArray &value)
{
    auto &headers = EditRule(path).headers;
    for (auto &header : headers) {
        // Header names ignore case, so setting "etag" after "ETag" replaces the value instead of
        // sending two.
        if (header.first.toLower() == name.toLower()) {
            header.second = value;
            return;
        }
    }
    headers.append(qMakePair(name, value));
}

void TestHttpServer::setFaultyRequests(const QString &path, int requests)
{
    EditRule(path).faultyRequests = requests;
}

void TestHttpServer::setIgnoreRange(const QString &path)
{
    EditRule(path).ignoreRange = true;
}

void TestHttpServer::setIgnoreIfRange(const QString &path)
{
    EditRule(path).ignoreIfRange = true;
}

void TestHttpServer::setKeepAlive(bool enabled)
{
    keepAliveAllowed = enabled;
}

void TestHttpServer::clearRules(const QString &path)
{
    rules.remove(path);
}

void TestHttpServer::clearRules()
{
    rules.clear();
}

int TestHttpServer::requestCount(const QString &path) const
{
    return exchangeLog.value(path).size();
}

QList<TestHttpServer::Exchange> TestHttpServer::exchanges(const QString &path) const
{
    return exchangeLog.value(path);
}

int TestHttpServer::totalRequests() const
{
    return requested.size();
}

QStringList TestHttpServer::requestedPaths() const
{
    return requested;
}

QMap<QByteArray, QByteArray> TestHttpServer::lastRequestHeaders(const QString &path) const
{
    const QList<Exchange> log = exchangeLog.value(path);
    return log.isEmpty() ? QMap<QByteArray, QByteArray>() : log.last().headers;
}

QByteArray TestHttpServer::lastMethod(const QString &path) const
{
    const QList<Exchange> log = exchangeLog.value(path);
    return log.isEmpty() ? QByteArray() : log.last().method;
}

// The last answer given: a request read but never answered (a stall) does not count.
const TestHttpServer::Exchange *TestHttpServer::LastAnswered(const QString &path) const
{
    // The pointer returned leads into the log itself and holds only until the log changes.
    const auto found = exchangeLog.constFind(path);
    if (found == exchangeLog.constEnd())
        return nullptr;
    for (auto it = found->crbegin(); it != found->crend(); ++it) {
        if (it->status != 0)
            return &*it;
    }
    return nullptr;
}

int TestHttpServer::lastStatus(const QString &path) const
{
    const Exchange *answered = LastAnswered(path);
    return answered ? answered->status : 0;
}

qint64 TestHttpServer::lastBodyBytes(const QString &path) const
{
    const Exchange *answered = LastAnswered(path);
    // -1 means that nothing was answered, while 0 is an answer with an empty body.
    return answered ? answered->bodyBytes : -1;
}

void TestHttpServer::resetCounts()
{
    requested.clear();
    // The limit of setFaultyRequests is measured against this log, so its count starts again here
    // too.
    exchangeLog.clear();
    accepted = 0;
}

int TestHttpServer::connectionCount() const
{
    return accepted;
}

int TestHttpServer::openConnections() const
{
    return connections.size();
}

void TestHttpServer::closeConnections()
{
    const QList<Connection *> all = connections.values();
    // The map is emptied and the signals cut before the sockets are aborted, so no handler can
    // find a connection that is being deleted.
    connections.clear();
    for (Connection *c : all) {
        c->socket->disconnect(this);
        if (c->timer)
            c->timer->stop();
        c->socket->abort();
        c->socket->deleteLater();
        delete c;
    }
}

void TestHttpServer::OnNewConnection()
{
    // One signal may stand for several waiting connections.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        ++accepted;
        auto *c = new Connection;
        c->socket = socket;
        connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // Queued, so that a close inside our own handlers never deletes what they still use.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, socket] { OnDisconnected(socket); }, Qt::QueuedConnection);
    }
}

void TestHttpServer::OnReadyRead(QTcpSocket *socket)
{
    Connection *c = connections.value(socket);
    if (!c)
        return;
    // A request may arrive in pieces; they are kept until it is whole.
    c->buffer += socket->readAll();
    ProcessBuffer(c);
}

void TestHttpServer::OnDisconnected(QTcpSocket *socket)
{
    Connection *c = connections.take(socket);
    // The call is queued and may come after closeConnections() has removed the entry. The socket
    // may be deleted by then and is not touched.
    if (!c)
        return;
    if (c->timer)
        c->timer->stop();
    socket->deleteLater();
    delete c;
}

void TestHttpServer::ProcessBuffer(Connection *c)
{
    // One read may bring several requests, which are answered in order. The loop stops as soon as
    // an answer stays unfinished.
    while (!c->busy) {
        const int end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = c->buffer.left(end);
        qint64 bodyLength = 0;
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                bodyLength = line.mid(colon + 1).trimmed().toLongLong();
        }
        if (c->buffer.size() < end + 4 + bodyLength)
            return; // wait for the request body, which is ignored
        // The 4 is the blank line after the headers: 100 bytes of headers and a body of 20 remove
        // 124, and the next request starts the buffer.
        c->buffer.remove(0, int(end + 4 + bodyLength));
        HandleRequest(c, head);
    }
}

void TestHttpServer::HandleRequest(Connection *c, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    // value() gives an empty array for a missing part, so a malformed request line is still
    // answered.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    QByteArray target = requestLine.value(1);
    const QByteArray version = requestLine.value(2);
    // A client that talks to a proxy sends the whole address; only its path is kept.
    if (target.startsWith("http://") || target.startsWith("https://"))
        target = QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toLatin1();
    const int query = target.indexOf('?');
    if (query >= 0)
        target.truncate(query);
    // Rules and the log use the decoded path without the query: "/a%20b?x=1" is found as "/a b".
    const QString path = QUrl::fromPercentEncoding(target);

    QMap<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const QByteArray connectionField = headers.value("connection").toLower();
    // HTTP/1.1 keeps the connection unless asked to close it; an older version closes it unless
    // asked to keep it.
    bool keepAlive = version == "HTTP/1.1" ? connectionField != "close" : connectionField == "keep-alive";
    keepAlive = keepAlive && keepAliveAllowed;

    requested.append(path);
    // Status 0 marks a request not answered yet; both numbers are filled in once the answer is
    // known.
    exchangeLog[path].append(Exchange{method, headers, 0, -1});
    // Directly connected slots run before the rule is read and can still change it for this
    // request. They must not clear the log or close the connections, because the code below goes
    // on using both.
    emit requestReceived(path);

    Rule rule = RuleFor(path);
    // The count includes this request: with a limit of 2, the first and second meet the faults and
    // the third does not. Only cutting, stalling and trickling are lifted, and only in this copy
    // of the rule.
    if (rule.faultyRequests >= 0 && requestCount(path) > rule.faultyRequests) {
        rule.dropAfter = -1;
        rule.stall = false;
        rule.trickleBytes = 0;
    }
    // Set before the early return, so a stalled connection does not take further requests either.
    c->busy = true;
    if (rule.stall && rule.stallAfter < 0)
        return; // read, never answered

    QByteArray body;
    bool found = false;
    // The rule's own body comes first. A redirect without one does not look for a file.
    if (rule.hasBody) {
        body = rule.body;
        found = true;
    } else if (rule.location.isEmpty()) {
        found = FileBody(path, &body);
    }
    int status = rule.status;
    if (status == 0)
        status = found ? 200 : 404;
    // An empty body that was found stays empty; only an answer without one gets a line such as
    // "404 Not Found".
    if (!found && body.isEmpty())
        body = QByteArray::number(status) + ' ' + ReasonPhrase(status) + '\n';

    QByteArray contentRange;
    qint64 first = 0;
    qint64 last = 0;
    if (status == 200 && found && !rule.ignoreRange && ParseRange(headers.value("range"), &first, &last)) {
        const QByteArray ifRange = headers.value("if-range");
        // With If-Range, a part is sent only if the value equals the ETag or Last-Modified set in
        // the rule. Otherwise the client gets the whole body with status 200, the sign that its
        // earlier part is out of date.
        bool current = ifRange.isEmpty() || rule.ignoreIfRange;
        for (const auto &header : rule.headers) {
            const QByteArray name = header.first.toLower();
            if ((name == "etag" || name == "last-modified") && header.second == ifRange)
                current = true;
        }
        if (current && first >= body.size()) {
            status = 416;
            contentRange = "bytes */" + QByteArray::number(body.size());
            body = "416 Range Not Satisfiable\n";
            found = false;
        } else if (current) {
            // On 10 bytes, "bytes=4-" and "bytes=4-99" both end at 9, giving "bytes 4-9/10" and 6
            // bytes.
            if (last < 0 || last >= body.size())
                last = body.size() - 1;
            status = 206;
            contentRange = "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                           QByteArray::number(body.size());
            body = body.mid(int(first), int(last - first + 1));
        }
    }
    exchangeLog[path].last().status = status;
    // Taken before a HEAD request or a cut shortens the body, so the log holds the full size of
    // the answer, not what was sent.
    exchangeLog[path].last().bodyBytes = body.size();

    // Without a length only the end of the connection tells the client where the body ends.
    c->closeAfter = !keepAlive || rule.omitLength;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\n";
    response += "Content-Type: " + (found ? rule.contentType : QByteArray("text/plain")) + "\r\n";
    if (!rule.omitLength)
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentRange.isEmpty())
        response += "Content-Range: " + contentRange + "\r\n";
    if (!rule.location.isEmpty())
        response += "Location: " + rule.location.toUtf8() + "\r\n";
    for (const auto &header : rule.headers)
        response += header.first + ": " + header.second + "\r\n";
    response += c->closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";

    // Done after the headers are built, so that HEAD announces the same length as GET.
    if (method == "HEAD")
        body.clear();
    c->cut = false;
    // The length is already in the headers: a body of 100 cut at 40 announces 100 and delivers 40.
    // A cut at or past the end does nothing, and dropping goes before stalling.
    if (rule.dropAfter >= 0 && rule.dropAfter < body.size()) {
        body.truncate(int(rule.dropAfter));
        c->cut = true;
        c->closeAtCut = true;
    } else if (rule.stall && rule.stallAfter < body.size()) {
        body.truncate(int(rule.stallAfter));
        c->cut = true;
        c->closeAtCut = false;
    }

    c->socket->write(response);
    if (rule.trickleBytes > 0 && !body.isEmpty()) {
        c->pending = body;
        c->trickleBytes = rule.trickleBytes;
        if (!c->timer) {
            c->timer = new QTimer(c->socket);
            QTcpSocket *socket = c->socket;
            // Finds the connection again through its socket, so a tick after its removal does
            // nothing.
            connect(c->timer, &QTimer::timeout, this, [this, socket] {
                if (Connection *conn = connections.value(socket))
                    TrickleTick(conn);
            });
        }
        c->timer->start(rule.trickleIntervalMs);
        // The connection stays busy until TrickleTick has sent the last piece.
        return;
    }
    c->socket->write(body);
    EndBody(c);
}

void TestHttpServer::TrickleTick(Connection *c)
{
    // The last piece may be shorter: 10 bytes at 4 per tick go out as 4, 4 and 2.
    const QByteArray chunk = c->pending.left(c->trickleBytes);
    c->pending.remove(0, chunk.size());
    c->socket->write(chunk);
    if (!c->pending.isEmpty())
        return;
    c->timer->stop();
    EndBody(c);
    // Requests that came in meanwhile already lie in the buffer and may bring no new signal, so
    // they are taken up here.
    if (!c->busy)
        ProcessBuffer(c);
}

void TestHttpServer::EndBody(Connection *c)
{
    if (c->cut) {
        if (c->closeAtCut)
            Drop(c);
        return; // a stall keeps the connection busy and silent
    }
    // The connection stays busy after Drop, so nothing more is answered while it closes.
    if (c->closeAfter) {
        Drop(c);
        return;
    }
    c->busy = false;
}

void TestHttpServer::Drop(Connection *c)
{
    // Sends what was written, then closes; the client sees a body cut short.
    c->socket->disconnectFromHost();
}

TestHttpServer::Rule TestHttpServer::RuleFor(const QString &path) const
{
    // A path without a rule gets a default one, and the map does not grow.
    return rules.value(path);
}

TestHttpServer::Rule &TestHttpServer::EditRule(const QString &path)
{
    // Creates the rule on first use. The key must be the path as requests carry it, with its
    // leading slash.
    return rules[path];
}

bool TestHttpServer::FileBody(const QString &path, QByteArray *body) const
{
    if (root.isEmpty())
        return false;
    // Steps such as "/a/../b" are resolved to "/b" first. Any path still holding two dots in a row
    // is refused, even inside a file name.
    const QString clean = QDir::cleanPath(path);
    if (clean.contains(QLatin1String("..")))
        return false;
    // The leading slash must go, because filePath() returns an absolute path unchanged instead of
    // placing it below the root.
    const QFileInfo info(QDir(root).filePath(clean.mid(1)));
    if (!info.isFile())
        return false;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *body = file.readAll();
    return true;
}
