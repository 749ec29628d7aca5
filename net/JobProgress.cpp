#include "net/JobProgress.h"

#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>

namespace {

qint64 MonotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// Before this much time and data the rate says too little to promise a time.
constexpr qint64 MinimumEstimateMs = 1000;

} // namespace

CJobProgress::CJobProgress()
    : clock(MonotonicMs)
{
}

void CJobProgress::SetLengths(const QHash<QString, qint64> &lengthsByUrl)
{
    measured = lengthsByUrl;
}

void CJobProgress::Start(const QStringList &packageUrls)
{
    lengths.clear();
    for (const QString &url : packageUrls)
        lengths.append(measured.value(url, -1));
    index = -1;
    current = 0;
    speed.clear();
    startMs = clock();
    terminalShownMs = -1;
    active = true;
}

void CJobProgress::BeginPackage(int i)
{
    if (!active)
        return;
    index = i;
    current = 0;
    ShowOnTerminal(true);
}

void CJobProgress::Update(qint64 received, const QString &speedText)
{
    if (!active)
        return;
    // The window is cleared at the end of each transfer; what a package brought stays counted.
    current = std::max(current, received);
    // The window also shows an extraction's progress ("12.0 / 40.0 MB"); only a rate is a speed.
    if (speedText.endsWith(QLatin1String("/s")) || speedText.endsWith(QLatin1String("/sec")))
        speed = speedText;
    ShowOnTerminal(false);
}

void CJobProgress::Stop()
{
    active = false;
    if (terminal)
        terminal->End();
}

qint64 CJobProgress::Total() const
{
    return SumOfLengths(lengths);
}

qint64 CJobProgress::Done() const
{
    qint64 done = 0;
    for (int i = 0; i < index && i < lengths.size(); ++i)
        done += std::max<qint64>(lengths[i], 0);
    // A server may send more than it announced (or a retry count twice); the package's share
    // of the total is never exceeded.
    if (index >= 0 && index < lengths.size())
        done += lengths[index] >= 0 ? std::min(current, lengths[index]) : current;
    return done;
}

qint64 CJobProgress::MsLeft() const
{
    const qint64 total = Total();
    const qint64 done = Done();
    const qint64 elapsed = clock() - startMs;
    if (total < 0 || done <= 0 || elapsed < MinimumEstimateMs)
        return -1;
    // The pace of the whole job so far, extraction included, carried over to what is left.
    return qint64(double(elapsed) * double(total - done) / double(done));
}

QString CJobProgress::WindowLine() const
{
    if (!active || lengths.isEmpty())
        return QString();
    QString line = QStringLiteral("%1/%2").arg(std::max(Number(), 1)).arg(Count());
    const qint64 total = Total();
    if (total < 0)
        return line;
    line += QStringLiteral(" \u00b7 %1 / %2").arg(BytesText(Done(), Reader::Person), BytesText(total, Reader::Person));
    const qint64 left = MsLeft();
    if (left >= 0)
        line += QStringLiteral(" \u00b7 ") + DurationText(left, Reader::Person);
    return line;
}

QString CJobProgress::TerminalText() const
{
    QString text = QStringLiteral("%1/%2").arg(std::max(Number(), 1)).arg(Count());
    const qint64 total = Total();
    if (total > 0)
        text += QStringLiteral("  %1 %").arg(int(double(Done()) * 100 / double(total)));
    if (!speed.isEmpty())
        text += QStringLiteral("  ") + speed.trimmed();
    const qint64 left = MsLeft();
    if (left >= 0)
        text += QStringLiteral("  ") + DurationText(left);
    return text;
}

void CJobProgress::ShowOnTerminal(bool force)
{
    if (!terminal || lengths.isEmpty())
        return;
    const qint64 now = clock();
    if (!force && terminalShownMs >= 0 && now - terminalShownMs < terminalIntervalMs)
        return;
    terminalShownMs = now;
    terminal->Show(TerminalText());
}

QString CJobProgress::BytesText(qint64 bytes, Reader reader)
{
    const QLocale locale = reader == Reader::Person ? LanguageLocale() : QLocale::c();
    // Binary multiples, as the speed text counts them.
    if (bytes < 1024)
        return TrFor(reader, 933, "%1 B").arg(locale.toString(bytes));
    if (bytes < 1024 * 1024)
        return TrFor(reader, 934, "%1 kB").arg(locale.toString(double(bytes) / 1024, 'f', 1));
    if (bytes < qint64(1024) * 1024 * 1024)
        return TrFor(reader, 935, "%1 MB").arg(locale.toString(double(bytes) / (1024 * 1024), 'f', 1));
    return TrFor(reader, 936, "%1 GB").arg(locale.toString(double(bytes) / (1024.0 * 1024 * 1024), 'f', 1));
}

QString CJobProgress::DurationText(qint64 ms, Reader reader)
{
    const QLocale locale = reader == Reader::Person ? LanguageLocale() : QLocale::c();
    const auto twoDigits = [&locale](qint64 n) { return locale.toString(n).rightJustified(2, locale.zeroDigit()); };
    // Whole seconds, rounded up: "0 s" only when nothing is left.
    const qint64 seconds = (std::max<qint64>(ms, 0) + 999) / 1000;
    if (seconds < 60)
        return TrFor(reader, 937, "%1 s").arg(locale.toString(seconds));
    if (seconds < 3600)
        return TrFor(reader, 938, "%1 min %2 s").arg(locale.toString(seconds / 60), twoDigits(seconds % 60));
    return TrFor(reader, 939, "%1 h %2 min").arg(locale.toString(seconds / 3600), twoDigits((seconds % 3600) / 60));
}
