#include "installer/unix/AdminRollbackOps.h"

#include "installer/core/extract/RunMark.h"
#include "installer/unix/ShellQuote.h"
#include "installer/unix/UnixLogging.h"
#include "installer/unix/UnixSetupManager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The checks every step starts with; $u is the installing user.
//   closed DIR  a real folder of root's or the user's that no one else may add to, rename in
//               or remove from: neither group nor others may write it, unless it is sticky
//   chain DIR   DIR and every folder above it closed, so no one else can put a link on the way
//   enter DIR   cd into DIR, which must be DIR itself and closed all the way up
//   owned NAME  the entry NAME in the current folder (not what a link names) is root's or the user's
const char Checks[] =
    "set -e\n"
    "closed() {\n"
    "  [ -d \"$1\" ] && [ ! -L \"$1\" ] || return 1\n"
    "  case \"$(stat -c %u -- \"$1\")\" in 0|\"$u\") ;; *) return 1 ;; esac\n"
    "  case \"$(stat -c %A -- \"$1\")\" in ?????????[tT]) ;; ?????w????|????????w?) return 1 ;; esac\n"
    "}\n"
    "chain() {\n"
    "  d=$1\n"
    "  while :; do\n"
    "    closed \"$d\" || return 1\n"
    "    [ \"$d\" != / ] || return 0\n"
    "    d=${d%/*}; [ -n \"$d\" ] || d=/\n"
    "  done\n"
    "}\n"
    "enter() { cd -- \"$1\" && [ \"$(pwd -P)\" = \"$1\" ] && chain \"$1\"; }\n"
    "owned() { case \"$(stat -c %u -- \"./$1\")\" in 0|\"$u\") ;; *) return 1 ;; esac; }\n"
    "umask 022\n";

// A path as the scripts name it: its folder (canonical form expected) and its last name.
QStringList Split(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    return {slash <= 0 ? QStringLiteral("/") : clean.left(slash), clean.mid(slash + 1)};
}

} // namespace

CAdminRollbackOps::CAdminRollbackOps(Runner runner, uid_t user)
    : run(std::move(runner))
    , user(user)
{
}

bool CAdminRollbackOps::Script(const QString &body, const QStringList &words, QByteArray *output)
{
    int status = -1;
    const QString script = QString::fromLatin1(Checks) + body;
    const QByteArray out = run(ShellCommandFor(QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script,
                                                           QStringLiteral("sh"), QString::number(user)} +
                                               words),
                               &status);
    if (output)
        *output = out;
    if (status != 0)
        qCDebug(lcUnix) << "rollback step refused or failed:" << words;
    return status == 0;
}

QString CAdminRollbackOps::MakeFolder(const QString &home, const QString &prefix)
{
    QByteArray made;
    // Only in a home of the runner's own, where a later run finds it as its owner's. The mark
    // names this run before the folder opens to anyone: no one else can take it or lock it
    // first, and only root can change what it says.
    const bool ok = Script(
        QStringLiteral("u=$1; enter \"$2\"\n"
                       "[ \"$(stat -c %u -- .)\" = \"$(id -u)\" ]\n"
                       "r=$(mktemp -d \"./$3XXXXXX\")\n"
                       "printf '%s' \"$5\" >\"$r/$4\"\n"
                       "chmod 0644 \"$r/$4\"\n"
                       "chmod 0755 \"$r\"\n"
                       "printf '%s' \"${r#./}\""),
        {QDir::cleanPath(home), prefix, CRunMark::FileName(), QString::fromLatin1(CRunMark::OwnRecord())}, &made);
    const QString name = QString::fromLocal8Bit(made);
    if (!ok || !name.startsWith(prefix) || name.contains(QLatin1Char('/')))
        return QString();
    return QDir::cleanPath(home) + QLatin1Char('/') + name;
}

bool CAdminRollbackOps::RecordAndMove(const QString &list, const QByteArray &line, const QString &from,
                                      const QString &to)
{
    // The list and the stored item lie in the rollback folder, which must be root's own and
    // on the file system of the item: a move is a rename, never a copy. The line is
    // percent-encoded ASCII: it passes as a word unchanged.
    const QStringList listAt = Split(list);
    const QStringList toAt = Split(to);
    const QStringList fromAt = Split(from);
    if (listAt[0] != toAt[0])
        return false;
    return Script(QStringLiteral("u=$1; rb=$2\n"
                                 "chain \"$rb\"\n"
                                 "[ \"$(stat -c %u -- \"$rb\")\" = \"$(id -u)\" ]\n"
                                 "enter \"$5\"\n"
                                 "{ [ -e \"./$6\" ] || [ -L \"./$6\" ]; }\n"
                                 "[ \"$(stat -c %u -- \"./$6\")\" = \"$(id -u)\" ]\n"
                                 "[ \"$(stat -c %d -- .)\" = \"$(stat -c %d -- \"$rb\")\" ]\n"
                                 "[ ! -e \"$rb/$7\" ] && [ ! -L \"$rb/$7\" ]\n"
                                 "printf '%s' \"$4\" >>\"$rb/$3\"\n"
                                 "mv -T -- \"./$6\" \"$rb/$7\""),
                  {listAt[0], listAt[1], QString::fromLatin1(line), fromAt[0], fromAt[1], toAt[1]});
}

bool CAdminRollbackOps::WriteFile(const QString &path, const QByteArray &content)
{
    // Only in a rollback folder of root's own; the content is percent-encoded ASCII.
    const QStringList at = Split(path);
    return Script(QStringLiteral("u=$1; rb=$2\n"
                                 "chain \"$rb\"\n"
                                 "[ \"$(stat -c %u -- \"$rb\")\" = \"$(id -u)\" ]\n"
                                 "rm -f -- \"$rb/$3.new\"\n"
                                 "printf '%s' \"$4\" >\"$rb/$3.new\"\n"
                                 "mv -fT -- \"$rb/$3.new\" \"$rb/$3\""),
                  {at[0], at[1], QString::fromLatin1(content)});
}

bool CAdminRollbackOps::Move(const QString &from, const QString &to)
{
    const QStringList fromAt = Split(from);
    const QStringList toAt = Split(to);
    return Script(QStringLiteral("u=$1\n"
                                 "chain \"$2\"\n"
                                 "enter \"$4\"\n"
                                 "[ \"$(stat -c %d -- .)\" = \"$(stat -c %d -- \"$2\")\" ]\n"
                                 "mv -T -- \"$2/$3\" \"./$5\""),
                  {fromAt[0], fromAt[1], toAt[0], toAt[1]});
}

void CAdminRollbackOps::Remove(const QString &path)
{
    // rm removes a link, never what it names, and follows none inside a folder.
    const QStringList at = Split(path);
    Script(QStringLiteral("u=$1; enter \"$2\"; owned \"$3\"; rm -rf -- \"./$3\""), {at[0], at[1]});
}

void CAdminRollbackOps::RemoveAdded(const QString &folder, const QStringList &paths)
{
    // Files first (one rm for all of a step's), then folders deepest first, each step as many
    // names as one command line holds. Every folder on a name's way must be a real one of
    // root's or the user's, closed to others (checked once for the names that share it, which
    // therefore come together); a folder goes only when empty.
    QStringList files;
    QStringList folders;
    for (const QString &path : paths)
        (path.endsWith(QLatin1Char('/')) ? folders : files) << path;
    std::stable_sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.leftRef(qMax(0, a.lastIndexOf(QLatin1Char('/')))) <
               b.leftRef(qMax(0, b.lastIndexOf(QLatin1Char('/'))));
    });
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    const QString body = QStringLiteral("u=$1; enter \"$2\"; shift 2\n"
                                        "ok=-\n"
                                        "for p; do\n"
                                        "  n=${p%/}; d=${n%/*}; [ \"$d\" != \"$n\" ] || d=\n"
                                        "  if [ \"$d\" != \"$ok\" ]; then\n"
                                        "    c=; r=$d; good=1\n"
                                        "    while [ -n \"$r\" ]; do\n"
                                        "      c=${c:+$c/}${r%%/*}\n"
                                        "      case $r in */*) r=${r#*/} ;; *) r= ;; esac\n"
                                        "      closed \"./$c\" || { good=; break; }\n"
                                        "    done\n"
                                        "    [ -n \"$good\" ] || continue\n"
                                        "    ok=$d\n"
                                        "  fi\n"
                                        "  if [ -d \"./$n\" ] && [ ! -L \"./$n\" ]; then\n"
                                        "    [ \"$n\" = \"$p\" ] || rmdir -- \"./$n\" 2>/dev/null || :\n"
                                        "  elif [ \"$n\" = \"$p\" ]; then\n"
                                        "    printf '%s\\000' \"./$n\"\n"
                                        "  fi\n"
                                        "done | xargs -0 rm -f -- || :");
    const QString at = QDir::cleanPath(folder);
    for (const QStringList &list : {files, folders}) {
        QStringList words{at};
        int size = 0;
        for (const QString &path : list) {
            words << path;
            size += ShellQuote(path).size() + 1;
            if (size >= 48 * 1024) {
                Script(body, words);
                words = QStringList{at};
                size = 0;
            }
        }
        if (words.size() > 1)
            Script(body, words);
    }
}

bool CAdminRollbackOps::MakePath(const QString &folder)
{
    // Made below the nearest folder that stands, which must be closed to others.
    return Script(QStringLiteral("u=$1; d=$2\n"
                                 "while [ ! -e \"$d\" ] && [ ! -L \"$d\" ]; do d=${d%/*}; [ -n \"$d\" ] || d=/; done\n"
                                 "enter \"$d\"\n"
                                 "rest=${2#\"$d\"}; rest=${rest#/}\n"
                                 "[ -z \"$rest\" ] || mkdir -p -- \"./$rest\""),
                  {QDir::cleanPath(folder)});
}

uint CAdminRollbackOps::OwnerOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return uint(-2);
    return st.st_uid;
}
