#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// A child process waited for with an event loop instead of a blocking wait, for the long steps
// of an install (extraction): the window keeps repainting and its buttons keep working while
// the child runs. Lines the child writes to standard output reach onLine as they come, and
// Stop() ends the child from any slot that runs meanwhile.
class CStepProcess : public QObject
{
    Q_OBJECT

public:
    // Runs the program with `input` on its standard input until it ends. Returns its exit
    // status; -1 when it could not start, crashed or was stopped.
    int Run(const QString &program, const QStringList &arguments, const QByteArray &input);
    // Ends the running child, if any, and returns once it is gone: SIGTERM first (sudo passes
    // it on to its command), SIGKILL when that is not enough. A Run in progress returns -1.
    void Stop();
    bool IsRunning() const { return process != nullptr; }

    std::function<void(const QByteArray &line)> onLine;
    // What the child of the last Run wrote to standard error.
    QByteArray errors;

    static constexpr int StopGraceMs = 10000;

private:
    void TakeOutput(bool final);

    QProcess *process = nullptr;
    QByteArray pending;
    bool stopped = false;
};
