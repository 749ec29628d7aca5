#pragma once

#include <QByteArray>

#include <cstdio>

// Everything written to standard output from its making until Stop() (or its end), for a
// test of what the program prints there. Qt Test's messages go to standard error meanwhile
// (see LogCapture), so they cannot mix with the program's output.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Gives standard output back; returns what was written. Later calls return the same.
    QByteArray Stop();

private:
    int saved = -1;
    std::FILE *file = nullptr;
    QByteArray text;
};
