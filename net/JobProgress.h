#pragma once

#include "i18n/Language.h"
#include "net/TerminalLine.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Sum of package lengths; -1 when any is unknown (negative).
template <class Lengths> qint64 SumOfLengths(const Lengths &lengths)
{
    qint64 total = 0;
    for (qint64 length : lengths) {
        if (length < 0)
            return -1;
        total += length;
    }
    return total;
}

// The whole install in view: which package of how many, the bytes of all packages so far
// against their total, and the time left. The lengths come from the servers before the
// queue starts; when one is not known the total is not either, and only the count is shown.
// The window's line is in the current language; the terminal's stays English for logs.
class CJobProgress
{
public:
    CJobProgress();

    // Lengths of packages by address (-1: the server gave none); kept until the next call.
    void SetLengths(const QHash<QString, qint64> &lengthsByUrl);
    // The queue starts on these packages, in fetch order; the clock starts.
    void Start(const QStringList &packageUrls);
    // The queue works on the package at this position of the plan.
    void BeginPackage(int index);
    // The current transfer's bytes and speed text, at the window's pace.
    void Update(qint64 received, const QString &speedText);
    // The install is over: the terminal line goes.
    void Stop();

    bool Active() const { return active; }
    int Count() const { return lengths.size(); }
    // 1-based number of the current package (0 before the first).
    int Number() const { return index + 1; }
    // Sum of the planned packages' lengths; -1 when any is unknown.
    qint64 Total() const;
    qint64 Done() const;
    // -1 while it cannot be estimated yet.
    qint64 MsLeft() const;

    // "2/9 · 34.5 MB / 120.0 MB · 1 min 23 s"; the count alone without a total.
    QString WindowLine() const;
    // "2/9  37 %  151.0 kB/s  1 min 23 s"
    QString TerminalText() const;

    // "34.5 MB", "1 min 23 s"; for a person in the current language's units and numbers
    // ("34,5 MB" in German).
    static QString BytesText(qint64 bytes, Reader reader = Reader::Script);
    static QString DurationText(qint64 ms, Reader reader = Reader::Script);

    // Where unattended progress goes (standard error when it is a terminal); none by default.
    std::unique_ptr<CTerminalLine> terminal;
    // Milliseconds of a monotonic clock; tests replace it.
    std::function<qint64()> clock;
    // The terminal line is rewritten at most this often (and at every new package).
    int terminalIntervalMs = 200;

private:
    void ShowOnTerminal(bool force);

    QHash<QString, qint64> measured;
    QList<qint64> lengths;
    int index = -1;
    qint64 current = 0;
    QString speed;
    qint64 startMs = 0;
    qint64 terminalShownMs = -1;
    bool active = false;
};
