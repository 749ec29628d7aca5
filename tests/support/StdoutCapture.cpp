/*
 * Points the standard output descriptor at a temporary file and reads that file back at the end,
 * so output that bypasses stdio is caught too.
 */
#include "support/StdoutCapture.h"

#include "support/LogCapture.h"

#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Text buffered earlier still belongs to the real output.
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    file = std::tmpfile();
    dup2(fileno(file), STDOUT_FILENO);
    LogCapture::HoldStdout(true);
}

StdoutCapture::~StdoutCapture()
{
    Stop();
}

QByteArray StdoutCapture::Stop()
{
    if (saved >= 0) {
        LogCapture::HoldStdout(false);
        // Buffered text must reach the file before the descriptor is switched back.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        saved = -1;
        std::rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, int(n));
        std::fclose(file);
    }
    return text;
}
