#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// An install killed half-way with SIGKILL, as a crash or `kill -9` leaves it. The test program
// runs one of its own test functions in a process of its own (marked by the variable
// LMSETUP_TEST_KILLED_SIDE) and kills it at a point it sees from outside: a request on a
// stalled server, or a flag file that a stalled step writes. Never after a delay.
//
//   void tst_x::update()
//   {
//       if (KilledRun::Side()) QSKIP("the killed run's side");
//       KilledRun run;
//       QVERIFY(run.Start(QStringLiteral("killedRun")));
//       QTRY_VERIFY_WITH_TIMEOUT(server.lastMethod(path) == "GET", 240000);
//       QVERIFY(run.Kill());
//       ... the next run ...
//   }
//   void tst_x::killedRun()
//   {
//       if (!KilledRun::Side()) QSKIP("run by update, which kills it");
//       ... the install ...
//       QFAIL("the run should have been killed");
//   }
class KilledRun
{
public:
    KilledRun() = default;
    // A run still going is killed.
    ~KilledRun();
    KilledRun(const KilledRun &) = delete;
    KilledRun &operator=(const KilledRun &) = delete;

    // This process is such a run.
    static bool Side();
    // Starts this program's test function `testFunction` with `environment` and the mark; its
    // standard error goes to the test's.
    bool Start(const QString &testFunction, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    // Kills the run with SIGKILL and waits for its end; false when it had ended by itself before.
    bool Kill();

    // A shell script at `script` for a step of the installer that runs `program` (an
    // extractor) with its arguments and then, when its second argument ends in `archive`,
    // writes its process id to `flag` and waits to be killed: a step stalled once that
    // archive is in place. It outlives the run that started it.
    static bool WriteStallingStep(const QString &script, const QString &program, const QString &archive,
                                  const QString &flag);
    // Kills the stalled step whose process id `flag` holds.
    static bool KillStalledStep(const QString &flag);

private:
    QProcess process;
};
