/*
 * Waits for a child inside a local event loop, so slots keep running meanwhile. Run publishes the
 * child through process; Stop and TakeOutput act only while that pointer is set. Output gathers in
 * pending until complete lines can go to onLine.
 */
#include "installer/unix/StepProcess.h"

#include "installer/unix/SessionProcess.h"
#include "installer/unix/UnixLogging.h"

#include <QEventLoop>
#include <QProcess>

int CStepProcess::Run(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    CSessionProcess child;
    QEventLoop events;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&child, &QProcess::readyReadStandardOutput, this, [this] { TakeOutput(false); });
    connect(&child, &QProcess::readyReadStandardError, this,
            [this, &child] { errors += child.readAllStandardError(); });
    connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &events, &QEventLoop::quit);
    errors.clear();
    pending.clear();
    stopped = false;

    child.start(program, arguments, QIODevice::ReadWrite);
    if (!child.waitForStarted(-1)) {
        qCDebug(lcUnix) << "could not start" << program;
        return -1;
    }
    process = &child;
    if (!input.isEmpty())
        child.write(input);
    child.closeWriteChannel();
    // A quick child may have finished already, and a quit sent before exec is lost, so the loop
    // would wait forever.
    if (child.state() != QProcess::NotRunning)
        events.exec();
    // The loop also ends when the application quits; the child never outlives its step.
    if (child.state() != QProcess::NotRunning)
        Stop();
    // Must come before process is cleared, or TakeOutput returns early and an unterminated last
    // line is lost.
    TakeOutput(true);
    errors += child.readAllStandardError();
    process = nullptr;
    if (stopped || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

void CStepProcess::Stop()
{
    // Set even when the child has just ended, so Run returns -1 whatever its exit status.
    stopped = true;
    if (!process || process->state() == QProcess::NotRunning)
        return;
    qCDebug(lcUnix) << "stopping" << process->program();
    process->terminate();
    if (!process->waitForFinished(StopGraceMs)) {
        process->kill();
        process->waitForFinished(-1);
    }
}

void CStepProcess::TakeOutput(bool final)
{
    if (!process)
        return;
    pending += process->readAllStandardOutput();
    if (final && !pending.isEmpty() && !pending.endsWith('\n'))
        pending += '\n';
    // Lines are taken out before any is handed on: onLine may process events, and a nested
    // call must not see them again.
    const int end = pending.lastIndexOf('\n');
    // With "1 9\n2" pending, end is 3: "1 9" is handed on and "2" waits for its line feed or the
    // final call.
    if (end < 0)
        return;
    const QList<QByteArray> lines = pending.left(end).split('\n');
    pending.remove(0, end + 1);
    for (const QByteArray &line : lines) {
        if (onLine)
            onLine(line);
    }
}
