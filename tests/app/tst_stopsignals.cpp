#include "app/StopSignals.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void manySignalsNeverBlock();
    void startedProgramsGetNoEnd();
};

// The handler writes a byte for every signal: more signals than the socket holds must neither
// block the handler nor the reading that drains it, and the first is the one reported.
void TestStopSignals::manySignalsNeverBlock()
{
    CStopSignals stops;
    QSignalSpy received(&stops, &CStopSignals::received);
    ::raise(SIGHUP);
    // Well beyond what a local socket buffers.
    for (int i = 0; i < 400000; ++i)
        ::raise(SIGTERM);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toString(), QStringLiteral("SIGHUP"));
    QCOMPARE(stops.Received(), QStringLiteral("SIGHUP"));
}

// A program the run starts (a script, sudo) holds neither end of the socket.
void TestStopSignals::startedProgramsGetNoEnd()
{
    auto socketsOfAChild = [] {
        QProcess ls;
        ls.start(QStringLiteral("ls"), {QStringLiteral("-l"), QStringLiteral("/proc/self/fd/")});
        if (!ls.waitForFinished(10000))
            return -1;
        return int(ls.readAllStandardOutput().count("socket:"));
    };
    const int before = socketsOfAChild();
    QVERIFY(before >= 0);
    CStopSignals stops;
    QCOMPARE(socketsOfAChild(), before);
}

QTEST_GUILESS_MAIN(TestStopSignals)
#include "tst_stopsignals.moc"
