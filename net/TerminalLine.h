#pragma once

#include <QString>

#include <memory>

// One line on a terminal that rewrites itself: each text starts at the line's beginning and
// blanks out what a longer earlier text left. Used only where the output is a terminal, so
// a log file or a pipe never fills with carriage returns.
class CTerminalLine
{
public:
    // `sharedWithOutput`: the program's standard output goes to the same screen, where it has
    // already written a line without its end; the first text then starts on a line of its own.
    CTerminalLine(int fd, bool sharedWithOutput);

    // The line on standard error, or none when standard error is not a terminal.
    static std::unique_ptr<CTerminalLine> ForStandardError();
    static bool IsTerminal(int fd);

    void Show(const QString &text);
    // Blanks the line and returns to its beginning, so what follows starts on a clean line.
    void End();

private:
    void Write(const QByteArray &bytes);

    int fd = -1;
    bool sharedWithOutput = false;
    bool started = false;
    int shownWidth = 0;
};
