/*
 * Drives CJobProgress through whole jobs and compares its byte counts, time left, window line and
 * terminal line with values worked out by hand. The job reads time through a replaceable clock,
 * here a lambda over a local variable, so the estimates are exact. Tests with a running job give
 * the lengths, start the plan, begin a package and then report received bytes, in that order.
 * Other tests check the byte and duration texts alone, the wording per language, and the exact
 * bytes written to a terminal.
 */
#include "net/JobProgress.h"
#include "net/TerminalLine.h"

#include <QTemporaryFile>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

// The whole job's numbers and lines, on a clock the test turns, and the terminal line on a
// real pseudo-terminal.
class TestJobProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lines_data();
    void lines();
    void endOfTransferKeepsItsBytes();
    void bytesText_data();
    void bytesText();
    void durationText_data();
    void durationText();
    void windowLineInTheLanguage_data();
    void windowLineInTheLanguage();
    void terminalLineOnPseudoTerminal();
    void noTerminalLineWhenStandardErrorIsAFile();

private:
    static QByteArray ReadAvailable(int fd);
};

namespace {

const QString A = QStringLiteral("http://h/A.zip");
const QString B = QStringLiteral("http://h/B.ini");
const QString C = QStringLiteral("http://h/C.zip");

} // namespace

void TestJobProgress::initTestCase()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
}

void TestJobProgress::cleanup()
{
    // Qt Test calls this after each data row, even a failed one, so a language set by one row
    // can't change the texts the next row expects.
    SetLanguage(0);
}

void TestJobProgress::lines_data()
{
    QTest::addColumn<QList<qint64>>("lengths");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("msLeft");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("terminal");

    const QList<qint64> known = {1024, 3072, 6144}; // 10 kB
    // 512 of 10240 bytes are 5 %. A time left of -1 means no estimate, and both lines then leave
    // the time out.
    QTest::newRow("first package, too early for a time")
        << known << 0 << qint64(512) << qint64(500) << qint64(512) << qint64(-1)
        << QStringLiteral("1/3 \u00b7 512 B / 10.0 kB") << QStringLiteral("1/3  5 %  1.0 kB/s");
    // 2 kB of 10 kB in 4 s: 8 kB take 16 s more.
    QTest::newRow("second package, half of it")
        << known << 1 << qint64(1024) << qint64(4000) << qint64(2048) << qint64(16000)
        << QStringLiteral("2/3 \u00b7 2.0 kB / 10.0 kB \u00b7 16 s") << QStringLiteral("2/3  20 %  1.0 kB/s  16 s");
    // A body longer than its announced length counts no more than the length.
    QTest::newRow("more than announced") << known << 0 << qint64(5000) << qint64(2000) << qint64(1024) << qint64(18000)
                                         << QStringLiteral("1/3 \u00b7 1.0 kB / 10.0 kB \u00b7 18 s")
                                         << QStringLiteral("1/3  10 %  1.0 kB/s  18 s");
    // 1024 + 3072 bytes of the packages before plus 6144 make 10240. A time left of 0 is still
    // shown, unlike -1.
    QTest::newRow("last package done") << known << 2 << qint64(6144) << qint64(60000) << qint64(10240) << qint64(0)
                                       << QStringLiteral("3/3 \u00b7 10.0 kB / 10.0 kB \u00b7 0 s")
                                       << QStringLiteral("3/3  100 %  1.0 kB/s  0 s");
    // One server without lengths: the count only.
    QTest::newRow("a length unknown") << QList<qint64>{1024, -1, 6144} << 1 << qint64(100) << qint64(4000)
                                      << qint64(1124) << qint64(-1) << QStringLiteral("2/3")
                                      << QStringLiteral("2/3  1.0 kB/s");
}

void TestJobProgress::lines()
{
    QFETCH(QList<qint64>, lengths);
    QFETCH(int, index);
    QFETCH(qint64, received);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, done);
    QFETCH(qint64, msLeft);
    QFETCH(QString, window);
    QFETCH(QString, terminal);

    // A start far from zero makes the expected times come out only if elapsed time is counted from
    // the job's start, not from the clock's raw value.
    qint64 now = 1000000;
    CJobProgress job;
    // Captured by reference, so the job sees each later change of the variable, which has to
    // outlive the job.
    job.clock = [&now] { return now; };
    QCOMPARE(job.WindowLine(), QString());
    // Lengths that belong to another plan are not mixed in.
    job.SetLengths({{A, lengths[0]}, {B, lengths[1]}, {C, lengths[2]}, {QStringLiteral("http://h/X.zip"), 99}});
    // The plan decides the count: four lengths were given, but only these three addresses are
    // packages of the job.
    job.Start({A, B, C});
    QCOMPARE(job.Count(), 3);
    // Jumping straight to a later index counts the packages before it at their full lengths: at
    // index 1 with 1024 bytes received, 1024 + 1024 = 2048 are done.
    job.BeginPackage(index);
    now += elapsedMs;
    // The leading blanks must not reach the terminal line, where two spaces separate the parts
    // whether the speed text is padded or not.
    job.Update(received, QStringLiteral("  1.0 kB/s"));
    QCOMPARE(job.Number(), index + 1);
    QCOMPARE(job.Done(), done);
    // Elapsed time times bytes left, divided by bytes done: 2000 ms * 9216 / 1024 = 18000 ms for
    // the row with too many bytes.
    QCOMPARE(job.MsLeft(), msLeft);
    QCOMPARE(job.WindowLine(), window);
    QCOMPARE(job.TerminalText(), terminal);
}

void TestJobProgress::endOfTransferKeepsItsBytes()
{
    qint64 now = 0;
    CJobProgress job;
    job.clock = [&now] { return now; };
    job.SetLengths({{A, 1000}, {B, 1000}});
    job.Start({A, B});
    job.BeginPackage(0);
    job.Update(1000, QStringLiteral("1.0 kB/s"));
    // The window is cleared when the transfer ends; the package is extracted meanwhile, its
    // progress in the same window.
    job.Update(0, QString());
    // Fewer bytes than the 1000 already counted neither lower the count nor replace the speed
    // text, so extraction can't make the job run backwards.
    job.Update(500, QStringLiteral("0.5 / 2.0 MB"));
    QCOMPARE(job.Done(), qint64(1000));
    QVERIFY(job.TerminalText().contains(QStringLiteral("1.0 kB/s")));
    job.BeginPackage(1);
    // The finished package adds its 1000 bytes once. The 250 that follow belong to the second one
    // and give 1250.
    QCOMPARE(job.Done(), qint64(1000));
    job.Update(250, QString());
    QCOMPARE(job.Done(), qint64(1250));
    job.Stop();
    QVERIFY(!job.Active());
    QCOMPARE(job.WindowLine(), QString());
}

void TestJobProgress::bytesText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
    QTest::newRow("below a kilobyte") << qint64(1023) << QStringLiteral("1023 B");
    QTest::newRow("one kilobyte") << qint64(1024) << QStringLiteral("1.0 kB");
    QTest::newRow("one megabyte") << qint64(1024 * 1024) << QStringLiteral("1.0 MB");
    // The unit is chosen before rounding: one byte short of a gigabyte stays in MB and rounds to
    // 1024.0.
    QTest::newRow("just below a gigabyte") << qint64(1024) * 1024 * 1024 - 1 << QStringLiteral("1024.0 MB");
    // The qint64 comes first so that the whole product is computed in 64 bits; five gigabytes
    // overflow a 32-bit int.
    QTest::newRow("five gigabytes") << qint64(5) * 1024 * 1024 * 1024 << QStringLiteral("5.0 GB");
}

void TestJobProgress::bytesText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(CJobProgress::BytesText(bytes), text);
}

void TestJobProgress::durationText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing left") << qint64(0) << QStringLiteral("0 s");
    // Rounding up keeps "0 s" for the moment when nothing is left.
    QTest::newRow("a moment, rounded up") << qint64(1) << QStringLiteral("1 s");
    QTest::newRow("59 seconds") << qint64(59000) << QStringLiteral("59 s");
    QTest::newRow("a minute and five") << qint64(65000) << QStringLiteral("1 min 05 s");
    // From an hour on the seconds are dropped, and the minutes are padded to two digits as the
    // seconds are below it.
    QTest::newRow("hours") << qint64(3600 * 1000 * 2 + 7 * 60 * 1000) << QStringLiteral("2 h 07 min");
}

void TestJobProgress::durationText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(CJobProgress::DurationText(ms), text);
}

void TestJobProgress::windowLineInTheLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("window");
    const qint64 mb = 1024 * 1024;
    // Half of the job in 65 s: as long again to go.
    QTest::newRow("English") << 0 << 69 * mb << QStringLiteral("1/2 \u00b7 34.5 MB / 69.0 MB \u00b7 1 min 05 s");
    QTest::newRow("German: decimal comma")
        << 2 << 69 * mb << QStringLiteral("1/2 \u00b7 34,5 MB / 69,0 MB \u00b7 1 Min. 05 s");
    QTest::newRow("French: octets") << 1 << 69 * mb << QStringLiteral("1/2 \u00b7 34,5 Mo / 69,0 Mo \u00b7 1 min 05 s");
    QTest::newRow("Russian") << 9 << 69 * mb << QStringLiteral("1/2 \u00b7 34,5 МБ / 69,0 МБ \u00b7 1 мин 05 с");
    QTest::newRow("Chinese") << 11 << 69 * mb << QStringLiteral("1/2 \u00b7 34.5 MB / 69.0 MB \u00b7 1 分 05 秒");
    // No group separator, which would read as a decimal point in another language.
    QTest::newRow("German, thousands of gigabytes")
        << 2 << qint64(3000) * 1024 * mb << QStringLiteral("1/2 \u00b7 1500,0 GB / 3000,0 GB \u00b7 1 Min. 05 s");
}

// The window speaks the wizard's language; the terminal line, read from logs, stays English.
void TestJobProgress::windowLineInTheLanguage()
{
    QFETCH(int, language);
    QFETCH(qint64, total);
    QFETCH(QString, window);
    SetLanguage(language);
    qint64 now = 0;
    CJobProgress job;
    job.clock = [&now] { return now; };
    // Two equal halves make the first package exactly 50 % of the job, so the 65000 ms it took are
    // also the time left.
    job.SetLengths({{A, total / 2}, {B, total / 2}});
    job.Start({A, B});
    job.BeginPackage(0);
    now += 65000;
    job.Update(total / 2, QStringLiteral("1.0 MB/s"));
    QCOMPARE(job.WindowLine(), window);
    QVERIFY2(job.TerminalText().endsWith(QStringLiteral("  50 %  1.0 MB/s  1 min 05 s")),
             qPrintable(job.TerminalText()));
    // The static text stays English while another language is set; the localized duration appears
    // only in the window line.
    QCOMPARE(CJobProgress::DurationText(2 * 3600 * 1000 + 7 * 60 * 1000), QStringLiteral("2 h 07 min"));
}

// Drains what is waiting and stops at end of file or on an error. The descriptor has to be
// non-blocking: the read that finds nothing must return -1, or the loop would hang.
QByteArray TestJobProgress::ReadAvailable(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, int(n));
    }
    return bytes;
}

void TestJobProgress::terminalLineOnPseudoTerminal()
{
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    // Raw: the terminal passes the bytes as they were written.
    struct termios mode;
    // Without raw mode the terminal would turn the newline written first into a carriage return
    // and a newline, and the byte comparison would fail.
    QVERIFY(::tcgetattr(slave, &mode) == 0);
    ::cfmakeraw(&mode);
    QVERIFY(::tcsetattr(slave, TCSANOW, &mode) == 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QVERIFY(CTerminalLine::IsTerminal(slave));

    qint64 now = 0;
    CJobProgress job;
    job.clock = [&now] { return now; };
    job.terminal = std::make_unique<CTerminalLine>(slave, true);
    job.SetLengths({{A, 1000}, {B, 3000}});
    job.Start({A, B});
    job.BeginPackage(0);
    now += 10;
    // Within the interval: not written again.
    job.Update(100, QStringLiteral("10.0 kB/s"));
    now += 1000;
    // The clock is at 1010 ms, past the redraw interval, so this update is written while the one
    // at 10 ms was not.
    job.Update(1000, QStringLiteral("1000.0 bytes/sec"));
    job.BeginPackage(1);
    now += 1000;
    job.Update(3000, QStringLiteral("1.5 kB/s"));
    // Stop writes the last blanking, so the slave has to stay open until after this call.
    job.Stop();
    ::close(slave);
    QByteArray seen;
    // The output may arrive in pieces, so each retry appends to what was read before. Stop's
    // blanking ends in a carriage return, which marks the end of the output.
    QTRY_VERIFY((seen += ReadAvailable(master)).endsWith('\r'));
    ::close(master);

    // Standard output shares the screen: the line starts below what it wrote.
    QByteArray expected = "\n\r1/2  0 %";
    // 1 kB of 4 kB after 1010 ms: 3030 ms left, shown rounded up.
    expected += "\r1/2  25 %  1000.0 bytes/sec  4 s";
    // A new package is shown at once.
    expected += "\r2/2  25 %  1000.0 bytes/sec  4 s";
    // Shorter than the line before: blanked to its end, then written again.
    const QByteArray last = "2/2  100 %  1.5 kB/s  0 s";
    // The line before has 32 characters and this one 25, so 7 spaces cover the rest. The second
    // write leaves the cursor at the end of the text.
    expected += "\r" + last + QByteArray(7, ' ') + "\r" + last;
    // Stop blanks all 25 characters and returns to the first column, so later output starts on an
    // empty line.
    expected += "\r" + QByteArray(last.size(), ' ') + "\r";
    QCOMPARE(seen, expected);
}

void TestJobProgress::noTerminalLineWhenStandardErrorIsAFile()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    // Text still buffered for standard error has to go out before descriptor 2 is switched, or it
    // would land in the temporary file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    QVERIFY(saved >= 0);
    QVERIFY(::dup2(file.handle(), 2) == 2);
    // The result is only stored here. A failing QVERIFY returns at once and would leave standard
    // error pointing at the file, so the check waits until the descriptor is restored.
    const bool none = CTerminalLine::ForStandardError() == nullptr;
    ::dup2(saved, 2);
    ::close(saved);
    QVERIFY(none);
    QVERIFY(!CTerminalLine::IsTerminal(file.handle()));
}

QTEST_GUILESS_MAIN(TestJobProgress)
#include "tst_jobprogress.moc"
