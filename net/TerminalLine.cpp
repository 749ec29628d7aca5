/*
 * Keeps one self-rewriting status line on a terminal. Show overwrites the previous text in place,
 * End blanks it, and both send their bytes through Write, past stdio's buffers. The remembered
 * width links the calls: it says how many columns have to be blanked next time.
 */
#include "net/TerminalLine.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

CTerminalLine::CTerminalLine(int fd, bool sharedWithOutput)
    : fd(fd)
    , sharedWithOutput(sharedWithOutput)
{
}

bool CTerminalLine::IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

std::unique_ptr<CTerminalLine> CTerminalLine::ForStandardError()
{
    const int err = ::fileno(stderr);
    if (!IsTerminal(err))
        return nullptr;
    bool shared = false;
    const int out = ::fileno(stdout);
    struct stat errStat, outStat;
    // Two descriptors on the same terminal device have the same st_rdev; if either fstat fails,
    // the screen counts as not shared.
    if (IsTerminal(out) && ::fstat(err, &errStat) == 0 && ::fstat(out, &outStat) == 0)
        shared = errStat.st_rdev == outStat.st_rdev;
    return std::make_unique<CTerminalLine>(err, shared);
}

void CTerminalLine::Show(const QString &text)
{
    QByteArray bytes;
    if (!started && sharedWithOutput) {
        // Text still buffered in stdout has to reach the screen before the direct write below, or
        // it would land in the middle of this line.
        std::fflush(stdout);
        bytes += '\n';
    }
    started = true;
    const QByteArray line = text.toLocal8Bit();
    bytes += '\r' + line;
    const int width = text.size();
    // After "100 %" (5) the text "99 %" (4) needs one space to cover the old last character; the
    // text is then repeated so the cursor stops right behind it.
    if (width < shownWidth)
        bytes += QByteArray(shownWidth - width, ' ') + '\r' + line;
    shownWidth = width;
    Write(bytes);
}

void CTerminalLine::End()
{
    if (!started)
        return;
    Write('\r' + QByteArray(shownWidth, ' ') + '\r');
    // A later Show counts as a first one again, with its line break on a shared screen.
    started = false;
    shownWidth = 0;
}

void CTerminalLine::Write(const QByteArray &bytes)
{
    // Unbuffered, so the line shows at once; a terminal that went away is not an error here.
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}
