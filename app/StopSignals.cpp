/*
 * Turns stop signals into one Qt signal from the event loop. The constructor installs the handlers
 * last, and the destructor removes them first, so they are in place only while the socket pair is
 * open. If setup fails, notifier stays null and the default handling remains.
 */
#include "app/StopSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// File-wide because a handler receives only the signal's number; end 0 is read, end 1 written.
int pipeEnds[2] = {-1, -1};
const int Handled[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full socket already holds a signal to act on.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

QString SignalName(int number)
{
    switch (number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

CStopSignals::CStopSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pipeEnds) != 0)
        return;
    // macOS has no flags for socketpair: each end is made non-blocking (a full socket never
    // stops the handler) and kept from started programs one by one.
    for (const int end : pipeEnds) {
        if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0) {
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            pipeEnds[0] = pipeEnds[1] = -1;
            return;
        }
    }
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CStopSignals::Read);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Lets restartable system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : Handled)
        ::sigaction(number, &action, nullptr);
}

CStopSignals::~CStopSignals()
{
    if (!notifier)
        return;
    for (const int number : Handled)
        ::signal(number, SIG_DFL);
    delete notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void CStopSignals::Read()
{
    unsigned char bytes[16];
    ssize_t n = 0;
    QString first;
    // Empties the socket, as the notifier would fire again for bytes left behind. Only the first
    // byte counts: SIGINT followed by SIGTERM reports "SIGINT".
    while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        if (first.isEmpty())
            first = SignalName(bytes[0]);
    }
    if (first.isEmpty() || !name.isEmpty())
        return;
    // Set before the emit, so receivers already see it through Received().
    name = first;
    emit received(name);
}

#else

CStopSignals::CStopSignals(QObject *parent)
    : QObject(parent)
{
}

CStopSignals::~CStopSignals() = default;

void CStopSignals::Read() {}

#endif
