#include "installer/unix/InstallDirGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Whether a user other than root and `user` belongs to the group, as a member or by its
// primary group.
bool GroupHasOthers(gid_t gid, uid_t user)
{
    if (gid == 0)
        return false;
    std::vector<char> buffer(16384);
    struct group entry;
    struct group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        for (char **member = found->gr_mem; member && *member; ++member) {
            std::vector<char> userBuffer(16384);
            struct passwd pw;
            struct passwd *known = nullptr;
            // A member name nobody has is no one; one that cannot be looked up counts as someone.
            if (::getpwnam_r(*member, &pw, userBuffer.data(), userBuffer.size(), &known) != 0)
                return true;
            if (known && known->pw_uid != 0 && known->pw_uid != user)
                return true;
        }
    }
    bool others = false;
    ::setpwent();
    while (struct passwd *pw = ::getpwent()) {
        if (pw->pw_gid == gid && pw->pw_uid != 0 && pw->pw_uid != user) {
            others = true;
            break;
        }
    }
    ::endpwent();
    return others;
}

// Whether someone other than root and `user` may add, remove or rename entries in the folder:
// it is writable by all, or by a group with other users in it, and has no sticky bit.
bool OpenToOthers(const struct stat &st, uid_t user)
{
    if (st.st_mode & S_ISVTX)
        return false;
    if (st.st_mode & S_IWOTH)
        return true;
    return (st.st_mode & S_IWGRP) && GroupHasOthers(st.st_gid, user);
}

// The reasons, in English for the log and the error line, and their rows for the window. A
// reason names the part of the path it is about as %1.
enum Reason
{
    NotAbsolute,
    NotExamined,
    MadeInOpenFolder,
    InOpenFolder,
    OtherOwner,
    NotFolder,
    OpenFolder,
};
const struct
{
    const char *english;
    int row;
} Reasons[] = {
    {"it is not an absolute path", 951},
    {"%1 cannot be examined", 952},
    {"%1 would be made in a folder where other users may put entries", 953},
    {"%1 lies in a folder where other users may rename entries", 954},
    {"%1 belongs to another user", 955},
    {"%1 is not a folder", 956},
    {"%1 may be changed by other users", 957},
};

QString ReasonText(Reason reason, const QString &path = QString())
{
    const QString text = QString::fromUtf8(Reasons[reason].english);
    return path.isEmpty() ? text : text.arg(path);
}

} // namespace

QString CInstallDirGuard::Problem(const QString &dir, uid_t user)
{
    return Problem(dir, user, 0);
}

QString CInstallDirGuard::Problem(const QString &dir, uid_t user, int depth)
{
    const QString clean = QDir::cleanPath(dir);
    if (!clean.startsWith(QLatin1Char('/')))
        return ReasonText(NotAbsolute);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    bool parentOpen = false;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            if (errno != ENOENT)
                return ReasonText(NotExamined, path);
            // The rest is made by the install, unless anyone could make it first.
            if (parentOpen)
                return ReasonText(MadeInOpenFolder, path);
            return QString();
        }
        // Anyone could have put this entry here, or exchange it later.
        if (parentOpen)
            return ReasonText(InOpenFolder, path);
        if (st.st_uid != 0 && st.st_uid != user)
            return ReasonText(OtherOwner, path);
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
            parentOpen = OpenToOthers(reached, user);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return ReasonText(NotFolder, path);
        parentOpen = OpenToOthers(st, user);
    }
    // The folder itself: anyone could exchange its entries under root's steps.
    if (parentOpen)
        return ReasonText(OpenFolder, path);
    return QString();
}

QString CInstallDirGuard::Text(const QString &dir, const QString &problem, Reader reader)
{
    QString reason = problem;
    if (reader == Reader::Person) {
        // The English reason read back: its fixed words around the path it names.
        for (const auto &known : Reasons) {
            const QStringList around = QString::fromUtf8(known.english).split(QStringLiteral("%1"));
            const QString before = around.value(0);
            const QString after = around.value(1);
            const bool named = around.size() == 2;
            if (named ? problem.size() > before.size() + after.size() && problem.startsWith(before) &&
                            problem.endsWith(after)
                      : problem == before) {
                const QString text = TrFor(reader, known.row, known.english);
                reason =
                    named ? text.arg(problem.mid(before.size(), problem.size() - before.size() - after.size())) : text;
                break;
            }
        }
    }
    return TrFor(reader, 950, "The installation folder %1 cannot be used safely: %2. Choose another folder.")
        .arg(dir, reason);
}
