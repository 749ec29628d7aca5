// CDownloadManager against curl on one large file served on loopback by a real static server
// (nginx, or Python's http.server where nginx is missing). Runs alternate, ours first; the
// result is the ratio of the median throughputs (ours / curl) and our peak resident memory.
//
// Then the resumed transfer: a transfer broken off at 90 % and tried again, which asks only
// for the rest, against a whole transfer, in the same run; the same for curl (-C -) beside it.
//
// With a certificate and key (--tls-cert, --tls-key; run.sh makes them, signed by a test
// authority that it adds to the system's trusted certificates inside the sandbox), nginx serves
// the file over HTTPS as well, and the throughput is compared once more over it; both programs
// verify the server as they always do.
//
//   bench_download [--size-mib 1024] [--runs 5] [--dir /var/tmp] [--server nginx|python]
//                  [--tls-cert FILE --tls-key FILE]
#include "bench/common/PeakMemory.h"
#include "net/DlProgressBarWnd.h"
#include "net/DownloadManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

QTextStream out(stdout);

double Median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool WaitForPort(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool MakePayload(const QString &path, qint64 mib)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (int i = 0; i < block.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = char(x);
    }
    for (qint64 i = 0; i < mib; ++i) {
        block[0] = char(i);
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// Where nginx serves over HTTPS as well, when it does.
struct Tls
{
    QString certificate;
    QString key;
    quint16 port = 0;
};

// Starts the static server for root on port; nullptr when it cannot.
QProcess *StartServer(const QString &kind, const QString &work, const QString &root, quint16 port, const Tls &tls)
{
    auto *server = new QProcess;
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->setStandardOutputFile(QProcess::nullDevice());
    if (kind == "nginx") {
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (nginx.isEmpty()) {
            delete server;
            return nullptr;
        }
        QDir(work).mkpath("nginx/tmp");
        const QString conf = work + "/nginx/nginx.conf";
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        QTextStream(&file) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                           << "pid " << work << "/nginx/nginx.pid;\n"
                           << "error_log " << work << "/nginx/error.log;\n"
                           << "events { worker_connections 64; }\n"
                           << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                           << "  default_type application/octet-stream;\n"
                           << "  client_body_temp_path " << work << "/nginx/tmp;\n"
                           << "  proxy_temp_path " << work << "/nginx/tmp;\n"
                           << "  fastcgi_temp_path " << work << "/nginx/tmp;\n"
                           << "  uwsgi_temp_path " << work << "/nginx/tmp;\n"
                           << "  scgi_temp_path " << work << "/nginx/tmp;\n"
                           << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n  }\n";
        if (tls.port != 0)
            QTextStream(&file) << "  server {\n    listen 127.0.0.1:" << tls.port << " ssl;\n    root " << root
                               << ";\n    ssl_certificate " << tls.certificate << ";\n    ssl_certificate_key "
                               << tls.key << ";\n  }\n";
        QTextStream(&file) << "}\n";
        file.close();
        server->start(nginx, {"-p", work + "/nginx", "-c", conf, "-e", work + "/nginx/error.log"});
    } else {
        server->start("python3",
                      {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", root});
    }
    if (!server->waitForStarted(5000) || !WaitForPort(port) || (tls.port != 0 && !WaitForPort(tls.port))) {
        server->kill();
        server->waitForFinished();
        delete server;
        return nullptr;
    }
    return server;
}

// Seconds for one transfer through CDownloadManager; negative on failure.
double RunOurs(CDownloadManager &manager, const QString &url, qint64 size)
{
    QEventLoop loop;
    QObject::connect(&manager, &CDownloadManager::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    manager.target = url;
    manager.start();
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(&manager, &CDownloadManager::finished, &loop, &QEventLoop::quit);
    const bool ok = manager.succeeded && QFileInfo(manager.target).size() == size;
    if (manager.succeeded)
        QFile::remove(manager.target);
    return ok ? seconds : -1;
}

// Breaks a transfer off once `cut` bytes arrived, as a dropped connection would, then times
// the retry that continues it. Seconds of the retry; negative on failure.
double RunOursResumed(CDownloadManager &manager, const QString &url, const QString &payload, qint64 size, qint64 cut)
{
    QEventLoop loop;
    QObject::connect(&manager, &CDownloadManager::finished, &loop, &QEventLoop::quit);
    manager.target = url;
    manager.start();
    // The transfer's reply exists once start's zero-delay timer has run. After our own
    // readyRead handler the part file holds what arrived so far.
    const QString part = manager.targetDir + QFileInfo(QUrl(url).path()).fileName() + ".part";
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &manager, [&manager, &watch, &part, cut] {
        QNetworkReply *reply = manager.reply;
        if (!reply)
            return;
        watch.stop();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &part, cut] {
            if (QFileInfo(part).size() >= cut && reply->isRunning())
                reply->abort();
        });
    });
    watch.start(0);
    loop.exec();
    if (manager.succeeded || QFileInfo(part).size() < cut) {
        out << "the first try was not broken off at " << cut << " bytes (part: " << QFileInfo(part).size() << ")\n";
        if (manager.succeeded)
            QFile::remove(manager.target);
        manager.DiscardPartFile();
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    manager.start(); // target still holds the address
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(&manager, &CDownloadManager::finished, &loop, &QEventLoop::quit);
    bool ok = manager.succeeded && QFileInfo(manager.target).size() == size;
    if (ok) {
        // The two pieces make the file, byte for byte.
        QProcess cmp;
        cmp.start("cmp", {"-s", payload, manager.target});
        ok = cmp.waitForFinished(-1) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
        if (!ok)
            out << "the resumed file differs from the payload\n";
    }
    if (manager.succeeded)
        QFile::remove(manager.target);
    return ok ? seconds : -1;
}

// curl's time for the whole file (extra options before the usual ones), -1 when it failed.
double RunCurl(const QString &url, const QString &path, qint64 size, const QStringList &extra = {})
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start("curl", QStringList{"-s", "-f"} + extra + QStringList{"-o", path, url});
    if (!curl.waitForFinished(-1))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 && QFileInfo(path).size() == size;
    QFile::remove(path);
    return ok ? seconds : -1;
}

// Same for curl: a copy of the first `cut` bytes, continued with -C -.
double RunCurlResumed(const QString &url, const QString &payload, const QString &path, qint64 size, qint64 cut)
{
    QFile in(payload);
    QFile partial(path);
    if (!in.open(QIODevice::ReadOnly) || !partial.open(QIODevice::WriteOnly))
        return -1;
    QByteArray block;
    for (qint64 left = cut; left > 0; left -= block.size()) {
        block = in.read(qMin<qint64>(left, 8 << 20));
        if (block.isEmpty() || partial.write(block) != block.size())
            return -1;
    }
    partial.close();
    ::sync();
    return RunCurl(url, path, size, {"-C", "-"});
}

// Alternating transfers of the whole file, ours first; throughputs in MiB/s. False on a failure.
bool Compare(CDownloadManager &manager, const QString &url, const QString &work, qint64 size, qint64 sizeMiB, int runs,
             QVector<double> *ours, QVector<double> *theirs)
{
    for (int run = 0; run < runs; ++run) {
        // Each run starts without dirty pages of the one before.
        ::sync();
        const double a = RunOurs(manager, url, size);
        ::sync();
        const double b = RunCurl(url, work + "/curl.bin", size);
        if (a <= 0 || b <= 0) {
            out << "run " << run + 1 << " failed (ours " << a << " s, curl " << b << " s)\n";
            return false;
        }
        *ours << sizeMiB / a;
        *theirs << sizeMiB / b;
        out << QStringLiteral("run %1: ours %2 MiB/s, curl %3 MiB/s, our peak memory so far %4 MB\n")
                   .arg(run + 1)
                   .arg(ours->last(), 0, 'f', 1)
                   .arg(theirs->last(), 0, 'f', 1)
                   .arg(PeakResidentKiB() / 1024.0, 0, 'f', 1);
        out.flush();
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LMSETUP_BENCH_DEBUG"))
        QLoggingCategory::setFilterRules("lm.net.debug=false");
    qint64 sizeMiB = 1024;
    int runs = 5;
    QString base = "/var/tmp";
    QString kind =
        QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty() ? "python" : "nginx";
    Tls tls;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size-mib")
            sizeMiB = args[i + 1].toLongLong();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
        else if (args[i] == "--dir")
            base = args[i + 1];
        else if (args[i] == "--server")
            kind = args[i + 1];
        else if (args[i] == "--tls-cert")
            tls.certificate = QFileInfo(args[i + 1]).absoluteFilePath();
        else if (args[i] == "--tls-key")
            tls.key = QFileInfo(args[i + 1]).absoluteFilePath();
    }
    if (QStandardPaths::findExecutable("curl").isEmpty()) {
        out << "curl is missing (scripts/setup-deps installs it)\n";
        return 1;
    }

    QTemporaryDir work(base + "/bench_download-XXXXXX");
    if (!work.isValid())
        return 1;
    const QString root = work.path() + "/www";
    QDir().mkpath(root);
    QDir().mkpath(work.path() + "/ours");
    const qint64 size = sizeMiB * 1024 * 1024;
    out << "payload: " << sizeMiB << " MiB in " << work.path() << "\n";
    out.flush();
    if (!MakePayload(root + "/payload.bin", sizeMiB)) {
        out << "cannot write the payload\n";
        return 1;
    }
    const quint16 port = FreePort();
    if (!tls.certificate.isEmpty() && !tls.key.isEmpty())
        tls.port = FreePort();
    if (tls.port == port)
        tls.port = port + 1;
    QProcess *server = StartServer(kind, work.path(), root, port, tls);
    if (!server && kind == "nginx") {
        out << "nginx did not start, falling back to python3 http.server (no HTTPS)\n";
        kind = "python";
        tls.port = 0;
        server = StartServer(kind, work.path(), root, port, tls);
    }
    if (!server) {
        out << "no static server could be started\n";
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/payload.bin").arg(port);
    out << "server: " << kind << " at " << url << "\n";

    CDownloadManager manager;
    manager.targetDir = work.path() + "/ours/";
    CDlProgressBarWnd window; // as in the wizard: every progress report refreshes it
    manager.progressWindow = &window;

    QVector<double> ours, theirs;
    bool failed = !Compare(manager, url, work.path(), size, sizeMiB, runs, &ours, &theirs);
    QVector<double> oursTls, theirsTls;
    if (!failed && tls.port != 0) {
        const QString secure = QStringLiteral("https://127.0.0.1:%1/payload.bin").arg(tls.port);
        out << "over HTTPS: " << secure << "\n";
        failed = !Compare(manager, secure, work.path(), size, sizeMiB, runs, &oursTls, &theirsTls);
    }

    // Resuming after a break at 90 %, against a whole transfer, both in this run.
    const qint64 cut = size * 9 / 10;
    QVector<double> oursRatio, curlRatio;
    for (int run = 0; run < runs && !failed; ++run) {
        ::sync();
        const double whole = RunOurs(manager, url, size);
        ::sync();
        const double resumed = RunOursResumed(manager, url, root + "/payload.bin", size, cut);
        ::sync();
        const double curlWhole = RunCurl(url, work.path() + "/curl.bin", size);
        const double curlResumed = RunCurlResumed(url, root + "/payload.bin", work.path() + "/curl.bin", size, cut);
        if (whole <= 0 || resumed <= 0 || curlWhole <= 0 || curlResumed <= 0) {
            out << "resume run " << run + 1 << " failed (ours " << whole << " / " << resumed << " s, curl " << curlWhole
                << " / " << curlResumed << " s)\n";
            failed = true;
            break;
        }
        oursRatio << resumed / whole;
        curlRatio << curlResumed / curlWhole;
        out << QStringLiteral("resume run %1: ours whole %2 s, rest after 90 % %3 s (%4); curl whole %5 s, "
                              "-C - %6 s (%7)\n")
                   .arg(run + 1)
                   .arg(whole, 0, 'f', 3)
                   .arg(resumed, 0, 'f', 3)
                   .arg(oursRatio.last(), 0, 'f', 3)
                   .arg(curlWhole, 0, 'f', 3)
                   .arg(curlResumed, 0, 'f', 3)
                   .arg(curlRatio.last(), 0, 'f', 3);
        out.flush();
    }

    server->terminate();
    if (!server->waitForFinished(5000))
        server->kill();
    delete server;
    if (failed)
        return 1;

    const double ratio = Median(ours) / Median(theirs);
    const qint64 peakKiB = PeakResidentKiB();
    out << QStringLiteral("median throughput: ours %1 MiB/s, curl %2 MiB/s\n")
               .arg(Median(ours), 0, 'f', 1)
               .arg(Median(theirs), 0, 'f', 1);
    out << QStringLiteral("ratio ours/curl: %1 (target >= 0.90)\n").arg(ratio, 0, 'f', 2);
    bool tlsMet = true;
    if (!oursTls.isEmpty()) {
        const double tlsRatio = Median(oursTls) / Median(theirsTls);
        tlsMet = tlsRatio >= 0.95;
        out << QStringLiteral("over HTTPS: median throughput ours %1 MiB/s, curl %2 MiB/s, ratio %3 (target >= 0.95)\n")
                   .arg(Median(oursTls), 0, 'f', 1)
                   .arg(Median(theirsTls), 0, 'f', 1)
                   .arg(tlsRatio, 0, 'f', 2);
    } else {
        out << "over HTTPS: not measured (run.sh as root measures it in the sandbox)\n";
    }
    out << QStringLiteral("peak resident memory (ours): %1 MB (target < 100 MB)\n").arg(peakKiB / 1024.0, 0, 'f', 1);
    const double resumeRatio = Median(oursRatio);
    out << QStringLiteral("resumed after 90 % / whole transfer: ours %1, curl -C - %2 (target about 0.10, <= 0.20)\n")
               .arg(resumeRatio, 0, 'f', 3)
               .arg(Median(curlRatio), 0, 'f', 3);
    return ratio >= 0.9 && tlsMet && peakKiB < 100 * 1024 && resumeRatio <= 0.2 ? 0 : 2;
}
