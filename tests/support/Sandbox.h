#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Tests that install for real run in a throwaway view of the machine made by
// tests/support/sandbox/enter.sh: a private mount namespace with overlays over /usr, /etc,
// /var, /opt, /home and /tmp and a fresh /run. Only root can make it; elsewhere such tests
// skip, except in CI (CI=true), where they fail.
//
//   int main(int argc, char **argv)
//   {
//       Sandbox::Enter(argc, argv); // as root outside the view: runs this program again inside
//       ...
//   }
//   void tst_x::install() { LMSETUP_REQUIRE_SANDBOX(); ... }
namespace Sandbox {

// Runs this program again inside the view (same arguments) when it runs as root outside
// one; returns at once when it is inside already or cannot enter.
void Enter(int argc, char **argv);
// Empty inside the view; otherwise why there is none.
QString Missing();
// The view must exist (CI).
bool Required();

struct Result
{
    int exitCode = -1;
    bool timedOut = false;
    bool started = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program with a time limit (then kills it), optionally feeding its standard input.
Result Run(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
           const QByteArray &input = QByteArray(), const QString &workingDir = QString(),
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Creates a user with a password and full sudo rights (password required) inside the view.
bool AddSudoUser(const QString &name, const QString &password, QString *error);
// The command prefix that runs a program as that user, keeping the environment.
QStringList AsUser(const QString &name);
// A copy of the running program in a directory every user can read, for running as a user.
QString PublicCopyOfSelf();
// Runs test functions of this program as that user, from /tmp, with the home and runtime
// folders /tmp/home-<name> and LMSETUP_TEST_USER_SIDE set (the functions' sign that they are
// the user's side); `environment` holds anything more. A failed run's output goes to
// standard error.
Result RunSelfAsUser(const QString &name, const QStringList &testFunctions, int timeoutMs,
                     const QByteArray &input = QByteArray(),
                     QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

// A real static HTTP server (nginx, or python3's http.server) on 127.0.0.1 serving `root`.
class StaticServer
{
public:
    StaticServer() = default;
    ~StaticServer();
    StaticServer(const StaticServer &) = delete;
    StaticServer &operator=(const StaticServer &) = delete;

    bool Start(const QString &root, QString *error);
    // "http://127.0.0.1:PORT/"
    QString Url() const;

private:
    bool StartOnce(const QString &root, QString *error);

    QProcess process;
    quint16 port = 0;
    QString scratch;
};

} // namespace Sandbox

#define LMSETUP_REQUIRE_SANDBOX()                                                                                      \
    do {                                                                                                               \
        const QString missing_ = Sandbox::Missing();                                                                   \
        if (!missing_.isEmpty()) {                                                                                     \
            if (Sandbox::Required())                                                                                   \
                QFAIL(qPrintable(QStringLiteral("no sandbox in CI: ") + missing_));                                    \
            QSKIP(qPrintable(QStringLiteral("needs the sandbox: ") + missing_));                                       \
        }                                                                                                              \
    } while (false)
