/*
 * File helpers for the tests: they read, write and list what a test left on disk, and report most
 * failures through the returned value.
 */
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace TestEnvironment {

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The write may only fill QFile's buffer; flush() brings out an error such as a full disk.
    return file.write(bytes) == bytes.size() && file.flush();
}

QByteArray LinkText(const QString &path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof(target));
    // readlink() adds no closing zero, so the length comes from n.
    return n < 0 ? QByteArray("(not a link)") : QByteArray(target, int(n));
}

} // namespace TestEnvironment

QStringList TestEnvironment::Tree(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Expects `folder` without a final '/': for "/t", "/t/a/b" becomes "a/b".
        const QString path = it.filePath().mid(folder.size() + 1);
        // isDir() follows links, so a link to a folder needs the second test to stay without '/'.
        found << (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? path + QLatin1Char('/') : path);
    }
    found.sort();
    return found;
}
