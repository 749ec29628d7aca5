/*
 * Routes Qt's messages through one process-wide handler, which stores a message in each live
 * capture of the same category and type and sends the others to the previous handler or to stderr.
 * Captures register on construction and leave on destruction.
 */
#include "support/LogCapture.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

// Qt may log from its own threads (network), so the handler's state has a lock.
QMutex Lock;
// Holds plain pointers, so a capture has to take itself out before it dies.
QList<LogCapture *> Captures;
QtMessageHandler Previous = nullptr;
bool Installed = false;
bool StdoutHeld = false;

} // namespace

LogCapture::LogCapture(const char *category, QtMsgType type)
    : category(category)
    , type(type)
{
    // Comes before the locker because InstallHandler takes the same lock, which is not recursive.
    InstallHandler();
    QMutexLocker locker(&Lock);
    Captures.append(this);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&Lock);
    Captures.removeOne(this);
}

QStringList LogCapture::Lines() const
{
    QMutexLocker locker(&Lock);
    return lines;
}

void LogCapture::Clear()
{
    QMutexLocker locker(&Lock);
    lines.clear();
}

void LogCapture::HoldStdout(bool held)
{
    InstallHandler();
    QMutexLocker locker(&Lock);
    StdoutHeld = held;
}

void LogCapture::InstallHandler()
{
    QMutexLocker locker(&Lock);
    if (Installed)
        return;
    Installed = true;
    Previous = qInstallMessageHandler(Handle);
}

void LogCapture::Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    bool taken = false;
    bool toStderr = false;
    {
        // The inner block frees the lock before anything is printed or passed on.
        QMutexLocker locker(&Lock);
        const QByteArray category(context.category ? context.category : "");
        for (LogCapture *capture : qAsConst(Captures)) {
            if (capture->type == type && capture->category == category) {
                capture->lines.append(text);
                taken = true;
            }
        }
        toStderr = StdoutHeld;
    }
    // A captured message is not printed as well.
    if (taken)
        return;
    if (toStderr || !Previous)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    else
        Previous(type, context, text);
}
