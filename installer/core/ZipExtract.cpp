#include "installer/core/ZipExtract.h"
#include "installer/core/ZipExtractor.h"

#include <QFile>
#include <QFileInfo>

Q_LOGGING_CATEGORY(lcZip, "lm.zip")

bool IsEmptyZip(const QString &zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(22);
    if (head.size() != 22 || !head.startsWith(QByteArrayLiteral("PK\x05\x06")))
        return false;
    auto word = [&head](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
    return word(8) == 0 && word(10) == 0 && file.size() == 22 + word(20);
}

bool ExtractZip(const QString &zipPath)
{
    return ExtractZipTo(zipPath, QFileInfo(zipPath).absolutePath());
}

int RunExtractCommand(const QString &zipPath, const QString &targetDir)
{
    return ExtractZipTo(zipPath, targetDir) ? 0 : 1;
}

bool ExtractZipTo(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress)
{
    return CZipExtractor(zipPath, targetDir, progress).Run();
}
