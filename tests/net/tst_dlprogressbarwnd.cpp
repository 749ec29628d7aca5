/*
 * Drives the download progress window in two ways: by setting its public fields and calling
 * Refresh(), and by letting a real transfer from a local test server feed it. In the second case
 * CJobSize measures the addresses, CJobProgress takes those lengths and the current package, and
 * the window reads the job through a pointer while the download manager reports bytes. The
 * measuring has to finish before the job gets its lengths, and the job must be set up before the
 * transfer starts.
 */
#include "installer/core/JobSize.h"
#include "net/DlProgressBarWnd.h"
#include "net/DownloadManager.h"
#include "net/JobProgress.h"
#include "support/TestHttpServer.h"

#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestDlProgressBarWnd : public QObject
{
    Q_OBJECT

private slots:
    void percentage_data();
    void percentage();
    void clearReplacesInitialText();
    void refreshProcessesPendingEvents();
    void overallLineDuringRealTransfer_data();
    void overallLineDuringRealTransfer();
};

// The percentage is received * 100 / total in whole numbers: 2 of 3 gives 200 / 3 = 66. A total of
// zero or less means the size is unknown and leaves the bar at 0, which also avoids dividing by
// zero.
void TestDlProgressBarWnd::percentage_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");

    QTest::newRow("one of three, truncated") << qint64(1) << qint64(3) << 33;
    QTest::newRow("two of three, truncated") << qint64(2) << qint64(3) << 66;
    QTest::newRow("finished") << qint64(3) << qint64(3) << 100;
    QTest::newRow("nothing yet") << qint64(0) << qint64(3) << 0;
    QTest::newRow("unknown size") << qint64(5000) << qint64(-1) << 0;
    QTest::newRow("size zero") << qint64(5000) << qint64(0) << 0;
    // Past 2 GiB: the product of received and 100 needs 64 bits.
    QTest::newRow("large file") << qint64(3) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024 << 75;
}

void TestDlProgressBarWnd::percentage()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, percent);

    CDlProgressBarWnd window;
    window.bytesReceived = received;
    window.bytesTotal = total;
    window.labelText = "12.5 kB/s";
    // Setting the fields changes nothing on screen; Refresh() carries them over to the bar and the
    // label.
    window.Refresh();
    QCOMPARE(window.progressBar->value(), percent);
    QCOMPARE(window.label->text(), QStringLiteral("12.5 kB/s"));
}

void TestDlProgressBarWnd::clearReplacesInitialText()
{
    CDlProgressBarWnd window;
    QCOMPARE(window.label->text(), QStringLiteral("..."));
    QCOMPARE(window.label->alignment(), Qt::AlignCenter);
    QCOMPARE(window.progressBar->minimum(), 0);
    QCOMPARE(window.progressBar->maximum(), 100);

    window.bytesReceived = 2;
    window.bytesTotal = 3;
    window.labelText = "1.0 MB/s";
    window.Refresh();
    // Puts the bar at a value other than 0 first, so that the 0 after Clear() is a real change.
    QCOMPARE(window.progressBar->value(), 66);

    window.Clear();
    QCOMPARE(window.label->text(), QString());
    QCOMPARE(window.progressBar->value(), 0);
    QCOMPARE(window.bytesReceived, qint64(0));
    // The total goes back to -1, the mark for an unknown size, and not to 0.
    QCOMPARE(window.bytesTotal, qint64(-1));
    QVERIFY(window.labelText.isEmpty());
}

void TestDlProgressBarWnd::refreshProcessesPendingEvents()
{
    // The window is painted, and the wizard's buttons answer, from inside Refresh.
    CDlProgressBarWnd window;
    bool ran = false;
    // A queued call runs when events are processed, and nothing else here does that. Callers of
    // Refresh() must therefore expect their own state to change during the call, for instance
    // through a cancel.
    QMetaObject::invokeMethod(
        &window, [&ran] { ran = true; }, Qt::QueuedConnection);
    window.Refresh();
    QVERIFY(ran);
}

void TestDlProgressBarWnd::overallLineDuringRealTransfer_data()
{
    QTest::addColumn<bool>("lengths");
    QTest::newRow("server with lengths") << true;
    QTest::newRow("server without lengths") << false;
}

// A plan of two packages, measured on the test server and then fetched by the download
// manager into the window: the per-package line and bar as before, the whole job below.
void TestDlProgressBarWnd::overallLineDuringRealTransfer()
{
    QFETCH(bool, lengths);
    TestHttpServer server;
    server.setBody(QStringLiteral("/Common.zip"), QByteArray(64 * 1024, 'c'));
    server.setBody(QStringLiteral("/Firmwares.ini"), QByteArray(1024, 'f'));
    // Sent in 16 pieces of 4096 bytes, 20 ms apart, the package takes about a third of a second,
    // long enough to be observed halfway.
    server.setTrickle(QStringLiteral("/Common.zip"), 4096, 20);
    if (!lengths)
        server.setOmitLength(QStringLiteral("/Common.zip"));
    const QStringList urls = {server.url(QStringLiteral("/Common.zip")), server.url(QStringLiteral("/Firmwares.ini"))};

    CJobSize sizes;
    // The spy has to exist before Measure() is called, or an early signal would be missed.
    QSignalSpy measured(&sizes, &CJobSize::measured);
    sizes.Measure(urls);
    QVERIFY(measured.wait(10000));
    CJobProgress job;
    job.SetLengths(sizes.lengths);
    job.Start(urls);
    // Packages count from 0 here and from 1 in the text, so this one shows as 1/2.
    job.BeginPackage(0);

    // The window is declared after the job and before the manager. Destruction runs the other way
    // round, so neither pointer outlives its object.
    CDlProgressBarWnd window;
    window.job = &job;
    QTemporaryDir dir;
    CDownloadManager manager;
    manager.targetDir = dir.path() + QLatin1Char('/');
    manager.progressWindow = &window;
    QSignalSpy finished(&manager, &CDownloadManager::finished);
    manager.target = urls[0];
    manager.start();

    // Seen mid-transfer: package 1 of 2 and, with lengths, its bytes against the 65 kB total.
    const QRegularExpression midway(lengths ? QStringLiteral("^1/2 \u00b7 (\\d+\\.\\d) kB / 65\\.0 kB")
                                            : QStringLiteral("^1/2$"));
    // Collects each different text seen, so that a failure can print what the line showed instead.
    QStringList seen;
    bool sawMidway = false;
    // The lambda runs again and again while events are processed. It also returns true once the
    // transfer has ended, so a missed midway state fails at the next check without using up the 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString text = window.overallLabel->text();
            if (!seen.contains(text))
                seen.append(text);
            const QRegularExpressionMatch m = midway.match(text);
            // Without a length the bar stays at 0, as it always has.
            const int bar = window.progressBar->value();
            if (m.hasMatch() && window.bytesReceived > 0 &&
                (lengths ? bar > 0 && bar < 100 && m.captured(1).toDouble() > 0 && m.captured(1).toDouble() < 64
                         : bar == 0))
                sawMidway = true;
            return sawMidway || !finished.isEmpty();
        }(),
        20000);
    QVERIFY2(sawMidway, qPrintable(seen.join(QStringLiteral(" | "))));
    // The per-package line is the speed, as always.
    QVERIFY(window.label->text().endsWith(QStringLiteral("/s")) ||
            window.label->text().endsWith(QStringLiteral("bytes/sec")));
    // The signal may have come during the polling already, and wait() would then sit out its time
    // for a second one.
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QVERIFY(manager.succeeded);
    // Cleared for the next package; the job keeps what the first one brought.
    QCOMPARE(window.label->text(), QString());
    QCOMPARE(window.progressBar->value(), 0);
    // The total is 65536 + 1024 bytes, which is 65.0 kB at 1024 bytes each; the first package
    // accounts for 64.0 of them.
    QVERIFY2(window.overallLabel->text().startsWith(lengths ? QStringLiteral("1/2 \u00b7 64.0 kB / 65.0 kB")
                                                            : QStringLiteral("1/2")),
             qPrintable(window.overallLabel->text()));
}

QTEST_MAIN(TestDlProgressBarWnd)
#include "tst_dlprogressbarwnd.moc"
