#include "net/DlProgressBarWnd.h"

#include <QLabel>
#include <QProgressBar>
#include <QtTest>

class TestDlProgressBarWnd : public QObject
{
    Q_OBJECT

private slots:
    void percentage_data();
    void percentage();
    void clearReplacesInitialText();
    void refreshProcessesPendingEvents();
};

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
    QCOMPARE(window.progressBar->value(), 66);

    window.Clear();
    QCOMPARE(window.label->text(), QString());
    QCOMPARE(window.progressBar->value(), 0);
    QCOMPARE(window.bytesReceived, qint64(0));
    QCOMPARE(window.bytesTotal, qint64(-1));
    QVERIFY(window.labelText.isEmpty());
}

void TestDlProgressBarWnd::refreshProcessesPendingEvents()
{
    // The window is painted, and the wizard's buttons answer, from inside Refresh.
    CDlProgressBarWnd window;
    bool ran = false;
    QMetaObject::invokeMethod(
        &window, [&ran] { ran = true; }, Qt::QueuedConnection);
    window.Refresh();
    QVERIFY(ran);
}

QTEST_MAIN(TestDlProgressBarWnd)
#include "tst_dlprogressbarwnd.moc"
