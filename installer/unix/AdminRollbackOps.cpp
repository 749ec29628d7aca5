#include "installer/unix/AdminRollbackOps.h"

#include "installer/core/RunMark.h"
#include "installer/unix/UnixSetupManager.h"

#include <QStringList>

CAdminRollbackOps::CAdminRollbackOps(Runner runner)
    : run(std::move(runner))
{
}

bool CAdminRollbackOps::Script(const QString &script, const QStringList &words, QByteArray *output)
{
    int status = -1;
    const QByteArray out = run(
        ShellCommandFor(QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh")} + words),
        &status);
    if (output)
        *output = out;
    return status == 0;
}

QString CAdminRollbackOps::MakeFolder(const QString &home, const QString &prefix)
{
    QByteArray made;
    const bool ok = Script(QStringLiteral("umask 022 && r=$(mktemp -d \"$1/$2XXXXXX\") && chmod 0755 \"$r\" && "
                                          ": >\"$r/$3\" && printf '%s' \"$r\""),
                           {home, prefix, CRunMark::FileName()}, &made);
    return ok ? QString::fromLocal8Bit(made) : QString();
}

bool CAdminRollbackOps::RecordAndMove(const QString &list, const QByteArray &line, const QString &from,
                                      const QString &to)
{
    // The line is percent-encoded ASCII: it passes as a word unchanged.
    return Script(QStringLiteral("umask 022 && printf '%s' \"$1\" >>\"$2\" && mv -T -- \"$3\" \"$4\""),
                  {QString::fromLatin1(line), list, from, to});
}

bool CAdminRollbackOps::Move(const QString &from, const QString &to)
{
    return Script(QStringLiteral("mv -T -- \"$1\" \"$2\""), {from, to});
}

void CAdminRollbackOps::Remove(const QString &path)
{
    Script(QStringLiteral("rm -rf -- \"$1\""), {path});
}

bool CAdminRollbackOps::MakePath(const QString &folder)
{
    return Script(QStringLiteral("mkdir -p -- \"$1\""), {folder});
}
