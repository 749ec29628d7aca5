#pragma once

#include <QProcess>

// A child that starts a session of its own: the terminal's signals (Ctrl-C to the foreground
// group, the hang-up of a closed terminal) reach the run alone, which decides whether a step
// under way stops. A finishing step or the lock's holder then runs to its end while the run
// winds down, instead of dying half-way with it.
class CSessionProcess : public QProcess
{
    Q_OBJECT

public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};
