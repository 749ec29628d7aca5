#include "installer/core/extract/ZipExtract.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

bool ExtractZip(const QString &zipPath)
{
    return ExtractZipTo(zipPath, QFileInfo(zipPath).absolutePath());
}

int RunExtractCommand(const QString &zipPath, const QString &targetDir)
{
    // "done total" lines on standard output tell the installer how far the step is; at most one
    // per percent or per tenth of a second, so a few thousand small entries cost nothing.
    QElapsedTimer sinceLine;
    qint64 lineAt = -1;
    const ExtractProgress progress = [&sinceLine, &lineAt](qint64 done, qint64 total) {
        const qint64 percent = total > 0 ? done * 100 / total : 0;
        if (lineAt >= 0 && percent == lineAt && done != total && sinceLine.elapsed() < 100)
            return true;
        lineAt = percent;
        sinceLine.start();
        std::printf("%lld %lld\n", static_cast<long long>(done), static_cast<long long>(total));
        std::fflush(stdout);
        return true;
    };
    return ExtractZipTo(zipPath, targetDir, progress) ? 0 : 1;
}

bool ExtractZipTo(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress)
{
    return CZipExtractor(zipPath, targetDir, progress).Run();
}
