#pragma once

#include "installer/core/RollbackOps.h"

#include <QStringList>

#include <functional>
#include <sys/types.h>

// A rollback's file work where root removes: each step one script through the
// administrator's runner, so the rollback folder and what it holds stay root's. The folder
// is readable by everyone (a run that is not root reads its list and holds its mark through a
// read-only descriptor), writable by root alone.
//
// Root works only in folders that no one but root and the installing user can change: each
// script enters the folder once, checks that it is that very folder (no link on the way) and
// that it and every folder above it is closed to others, and then names what lies in it
// relative to it. A step whose folders are not so does nothing and fails.
class CAdminRollbackOps : public CRollbackOps
{
public:
    // Runs a shell command with administrator rights and gives its output and exit status.
    using Runner = std::function<QByteArray(const QString &command, int *exitCode)>;

    // `user`: the installing user, who may own the install folder besides root.
    CAdminRollbackOps(Runner runner, uid_t user);

    QString MakeFolder(const QString &home, const QString &prefix) override;
    bool RecordAndMove(const QString &list, const QByteArray &line, const QString &from, const QString &to) override;
    bool WriteFile(const QString &path, const QByteArray &content) override;
    bool Move(const QString &from, const QString &to) override;
    void Remove(const QString &path) override;
    void RemoveAdded(const QString &folder, const QStringList &paths) override;
    bool MakePath(const QString &folder) override;
    // A launcher's link in /usr/bin is the install's by its own owner, whatever it names now.
    uint OwnerOf(const QString &path) override;

private:
    // Runs `body` after the checking functions, with the words as $1, $2, ...; true when it
    // exits with 0.
    bool Script(const QString &body, const QStringList &words, QByteArray *output = nullptr);

    Runner run;
    uid_t user;
};
