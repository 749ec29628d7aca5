/*
 * Runs one test function of this same program as a child process and ends it with SIGKILL, and
 * writes a shell script that stalls an extraction step until it is killed through its process id.
 */
#include "support/KilledRun.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <sys/types.h>

namespace {

const char Mark[] = "LMSETUP_TEST_KILLED_SIDE";

// Inside single quotes the shell takes everything literally except the quote itself, so it's
// becomes 'it'\''s'.
QString Quoted(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

} // namespace

KilledRun::~KilledRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

bool KilledRun::Side()
{
    return qEnvironmentVariableIsSet(Mark);
}

bool KilledRun::Start(const QString &testFunction, QProcessEnvironment environment)
{
    environment.insert(QString::fromLatin1(Mark), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {testFunction});
    return process.waitForStarted();
}

bool KilledRun::Kill()
{
    if (process.state() != QProcess::Running)
        return false;
    // QProcess::kill sends SIGKILL.
    process.kill();
    process.waitForFinished();
    // A run that ended by itself just before the signal shows a normal exit and gives false.
    return process.exitStatus() == QProcess::CrashExit;
}

bool KilledRun::WriteStallingStep(const QString &script, const QString &program, const QString &archive,
                                  const QString &flag)
{
    // The flag is written under another name and then moved, so a reader never finds it
    // half-written. With exec, sleep keeps the shell's process id, the one in the flag.
    const QString text = QStringLiteral("#!/bin/sh\n%1 \"$@\" || exit $?\n"
                                        "case \"$2\" in *%2) echo $$ >%3.new; mv %3.new %3; exec sleep 300;; esac\n")
                             .arg(Quoted(program), Quoted(archive), Quoted(flag));
    return TestEnvironment::WriteFile(script, text.toUtf8()) &&
           QFile::setPermissions(script, QFileDevice::Permissions(0x7755));
}

bool KilledRun::KillStalledStep(const QString &flag)
{
    bool number = false;
    const pid_t pid = pid_t(TestEnvironment::ReadFile(flag).trimmed().toLong(&number));
    // To kill, 0 and negative ids mean groups of processes, and 1 is the system's first process.
    return number && pid > 1 && ::kill(pid, SIGKILL) == 0;
}
