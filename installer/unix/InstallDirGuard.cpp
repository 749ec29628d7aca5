#include "installer/unix/InstallDirGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

QString CInstallDirGuard::Problem(const QString &dir, uid_t user)
{
    return Problem(dir, user, 0);
}

QString CInstallDirGuard::Problem(const QString &dir, uid_t user, int depth)
{
    const QString clean = QDir::cleanPath(dir);
    if (!clean.startsWith(QLatin1Char('/')))
        return QStringLiteral("it is not an absolute path");
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    bool parentOpen = false;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            if (errno != ENOENT)
                return QStringLiteral("%1 cannot be examined").arg(path);
            // The rest is made by the install, unless anyone could make it first.
            if (parentOpen)
                return QStringLiteral("%1 would be made in a folder where anyone may put entries").arg(path);
            return QString();
        }
        // Anyone could have put this entry here, or exchange it later.
        if (parentOpen)
            return QStringLiteral("%1 lies in a folder where anyone may rename entries").arg(path);
        if (st.st_uid != 0 && st.st_uid != user)
            return QStringLiteral("%1 belongs to another user").arg(path);
        if (S_ISLNK(st.st_mode)) {
            // Where the link leads must be as safe as the path itself.
            const QString target = QFileInfo(path).canonicalFilePath();
            if (target.isEmpty())
                return QString(); // leads nowhere yet: the rest is made by the install
            if (depth < 8) {
                const QString problem = Problem(target, user, depth + 1);
                if (!problem.isEmpty())
                    return problem;
            }
            struct stat reached;
            if (::stat(QFile::encodeName(path).constData(), &reached) != 0)
                return QString();
            parentOpen = (reached.st_mode & S_IWOTH) && !(reached.st_mode & S_ISVTX);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return QStringLiteral("%1 is not a folder").arg(path);
        parentOpen = (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
    }
    // The folder itself: anyone could exchange its entries under root's steps.
    if (parentOpen)
        return QStringLiteral("%1 may be changed by anyone").arg(path);
    return QString();
}

QString CInstallDirGuard::Text(const QString &dir, const QString &problem)
{
    return QStringLiteral("The installation folder %1 cannot be used safely: %2. Choose another folder.")
        .arg(dir, problem);
}
