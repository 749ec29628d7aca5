/*
 * Restarts the test program inside a private view of the machine and gives the tests there what
 * they need: programs run with a time limit, users with sudo rights and a static web server. The
 * environment variable LMSETUP_SANDBOX carries the state between the steps: Enter leaves the
 * reason there when it fails, and Missing reads it later, so Enter has to run first. AddSudoUser
 * must come before RunSelfAsUser, which counts on the user and the home folder made there.
 */
#include "support/Sandbox.h"

#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace Sandbox {

void Enter(int argc, char **argv)
{
    // Whatever its value, a set variable means that entering was already done or tried. Without
    // this test the program started by the script could start the script again.
    if (qEnvironmentVariableIsSet("LMSETUP_SANDBOX"))
        return;
    if (::geteuid() != 0) {
        ::setenv("LMSETUP_SANDBOX", "unavailable: not root", 1);
        return;
    }
    char self[4096];
    // readlink() adds no terminating zero, so one byte of the buffer is kept back for it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ::setenv("LMSETUP_SANDBOX", "unavailable: cannot find this program", 1);
        return;
    }
    self[length] = '\0';
    static const QByteArray script = QByteArray(LMSETUP_SOURCE_DIR) + "/tests/support/sandbox/enter.sh";
    std::vector<char *> args;
    args.push_back(const_cast<char *>("sh"));
    args.push_back(const_cast<char *>(script.constData()));
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    // execv() finds the end of the arguments by this null pointer. When it succeeds it does not
    // return, so the line after it is reached only on failure.
    args.push_back(nullptr);
    ::execv("/bin/sh", args.data());
    ::setenv("LMSETUP_SANDBOX", "unavailable: cannot run the sandbox script", 1);
}

QString Missing()
{
    const QString state = qEnvironmentVariable("LMSETUP_SANDBOX");
    // The variable alone proves nothing: the view leaves its mark in its private /run.
    if (state == QLatin1String("1"))
        return QFileInfo(QStringLiteral("/run/.lmsandbox")).isDir() ? QString()
                                                                    : QStringLiteral("marked but not entered");
    return state.isEmpty() ? QStringLiteral("not entered") : state;
}

bool Required()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

Result Run(const QString &program, const QStringList &arguments, int timeoutMs, const QByteArray &input,
           const QString &workingDir, const QProcessEnvironment &environment)
{
    // The defaults already describe a program that could not be started: started is false and the
    // exit code is -1.
    Result result;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return result;
    result.started = true;
    if (!input.isEmpty())
        process.write(input);
    // Gives the program the end of its input. One that reads until then, as chpasswd does, would
    // otherwise wait until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        process.kill();
        // Waits for the killed program to end, so that the output it wrote before the limit can
        // still be collected below.
        process.waitForFinished(5000);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // A crashed or killed program has no exit code of its own; -1 keeps it from passing for a
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool AddSudoUser(const QString &name, const QString &password, QString *error)
{
    const QString home = QStringLiteral("/tmp/home-") + name;
    // With -M useradd makes no home folder; it is made below, once the user exists and can be
    // given it.
    Result r = Run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-d"), home, QStringLiteral("-s"),
                                               QStringLiteral("/bin/sh"), name});
    if (r.exitCode != 0) {
        *error = QStringLiteral("useradd: ") + QString::fromLocal8Bit(r.err);
        return false;
    }
    QDir().mkpath(home);
    // Qt's flags use one hexadecimal digit each for owner, current user, group and others, so
    // 0x7700 is mode 0700.
    QFile::setPermissions(home, QFileDevice::Permissions(0x7700));
    Run(QStringLiteral("chown"), {name + QLatin1Char(':') + name, home});
    // The password travels over standard input as a "name:password" line and so stays out of the
    // process list.
    r = Run(QStringLiteral("chpasswd"), {}, 30000, (name + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8());
    if (r.exitCode != 0) {
        *error = QStringLiteral("chpasswd: ") + QString::fromLocal8Bit(r.err);
        return false;
    }
    // sudo skips files in this folder whose names contain a dot, so the user name must have none.
    const QString rule = QStringLiteral("/etc/sudoers.d/lmsetup-") + name;
    QFile file(rule);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + rule;
        return false;
    }
    // Allows every command as any user and group. Without NOPASSWD in the rule, sudo still asks
    // for the password.
    file.write((name + QStringLiteral(" ALL=(ALL:ALL) ALL\n")).toUtf8());
    file.close();
    QFile::setPermissions(rule, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    return true;
}

QStringList AsUser(const QString &name)
{
    // The user name also serves as the group name, so a group of that name must exist. The closing
    // "--" keeps setpriv from reading the program's own options.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + name, QStringLiteral("--regid=") + name,
            QStringLiteral("--init-groups"), QStringLiteral("--")};
}

QString PublicCopyOfSelf()
{
    // The program's own folder may be closed to other users; this one gets mode 0755.
    const QString dir = QStringLiteral("/tmp/lmsetup-public-bin");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7755));
    const QString copy = dir + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // A copy made by an earlier call is used again.
    if (!QFileInfo::exists(copy)) {
        QFile::copy(QCoreApplication::applicationFilePath(), copy);
        QFile::setPermissions(copy, QFileDevice::Permissions(0x7755));
    }
    return copy;
}

Result RunSelfAsUser(const QString &name, const QStringList &testFunctions, int timeoutMs, const QByteArray &input,
                     QProcessEnvironment environment)
{
    // Must stay the same path as in AddSudoUser, which creates the folder and hands it to the
    // user.
    const QString home = QStringLiteral("/tmp/home-") + name;
    environment.insert(QStringLiteral("LMSETUP_TEST_USER_SIDE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    QStringList command = AsUser(name);
    command << PublicCopyOfSelf() << testFunctions;
    // Run takes the list by reference, so it sees it without the program name that takeFirst()
    // removes, whichever argument is evaluated first.
    const Result r = Run(command.takeFirst(), command, timeoutMs, input, QStringLiteral("/tmp"), environment);
    if (r.exitCode != 0 || r.timedOut)
        std::fprintf(stderr, "--- as %s:\n%s\n---\n", qPrintable(name), QByteArray(r.out + r.err).constData());
    return r;
}

StaticServer::~StaticServer()
{
    // Asks the server to end and kills it if it has not done so after five seconds. The scratch
    // folder goes last, because a running nginx still writes there.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    if (!scratch.isEmpty())
        QDir(scratch).removeRecursively();
}

bool StaticServer::StartOnce(const QString &root, QString *error)
{
    {
        // Port 0 lets the system choose a free port. The probe must be gone before the server
        // starts, or it would hold that port itself; hence the inner block.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        port = probe.serverPort();
    }
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                         {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (!nginx.isEmpty()) {
        scratch = QDir::tempPath() + QStringLiteral("/lmsetup-nginx-") + QString::number(port);
        QDir().mkpath(scratch);
        const QString conf = scratch + QStringLiteral("/nginx.conf");
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write ") + conf;
            return false;
        }
        const QString s = scratch;
        // Without daemon and master process nginx stays the one process that QProcess started, so
        // terminate() and kill() reach the server itself. Its pid file, logs and temporary folders
        // all lie in the scratch folder.
        file.write(QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                                  "error_log %1/error.log;\nevents { worker_connections 64; }\n"
                                  "http {\n  access_log off;\n  client_body_temp_path %1/body;\n"
                                  "  proxy_temp_path %1/proxy;\n  fastcgi_temp_path %1/fastcgi;\n"
                                  "  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                                  "  default_type application/octet-stream;\n"
                                  "  server {\n    listen 127.0.0.1:%2;\n    root \"%3\";\n  }\n}\n")
                       .arg(s)
                       .arg(port)
                       .arg(root)
                       .toUtf8());
        file.close();
        process.start(nginx, {QStringLiteral("-p"), scratch, QStringLiteral("-e"),
                              scratch + QStringLiteral("/error.log"), QStringLiteral("-c"), conf});
    } else {
        // Without nginx, python3's own server serves the same folder on the same port.
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                       QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), root});
    }
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("the static server did not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // A started process may not be listening yet, so the server counts as ready only once it
    // accepts a connection.
    while (clock.elapsed() < 15000) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForFinished(100); // a short pause that ends early when the server dies
    }
    *error =
        QStringLiteral("the static server does not answer: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return false;
}

bool StaticServer::Start(const QString &root, QString *error)
{
    // The free port is found before the server takes it; another program may come first.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOnce(root, error))
            return true;
        // A QProcess runs one program at a time, so a server that runs but does not answer must
        // end before the next attempt.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    return false;
}

QString StaticServer::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

} // namespace Sandbox
