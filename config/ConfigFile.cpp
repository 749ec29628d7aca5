#include "config/ConfigFile.h"

#include "config/ConfigLogging.h"

#include <QFile>
#include <QTextStream>

void ForEachConfigLine(const QString &path, const std::function<void(const QString &line)> &handle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.setAutoDetectUnicode(true);

    // readLine(limit) hands back at most `limit` characters; a chunk of exactly that length
    // means the line may go on, and its rest arrives as the following chunks.
    const int limit = MaxConfigLineLength + 1;
    bool skipping = false;
    while (!stream.atEnd()) {
        const QString chunk = stream.readLine(limit);
        if (skipping) {
            skipping = chunk.size() == limit;
            continue;
        }
        if (chunk.size() == limit) {
            qCDebug(lcConfig) << "Skipping an overlong line in" << path;
            skipping = true;
            continue;
        }
        handle(chunk);
    }
}

bool SplitConfigEntry(const QString &line, QString &name, QString &value)
{
    const int equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    name = line.left(equals);
    value = line.mid(equals + 1);
    return true;
}
