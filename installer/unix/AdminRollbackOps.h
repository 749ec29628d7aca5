#pragma once

#include "installer/core/RollbackOps.h"

#include <functional>

// A rollback's file work where root removes: each step one command through the
// administrator's runner, so the rollback folder and what it holds stay root's. The folder
// is readable by everyone (a run that is not root reads its list and holds its mark through a
// read-only descriptor), writable by root alone.
class CAdminRollbackOps : public CRollbackOps
{
public:
    // Runs a shell command with administrator rights and gives its output and exit status.
    using Runner = std::function<QByteArray(const QString &command, int *exitCode)>;

    explicit CAdminRollbackOps(Runner runner);

    QString MakeFolder(const QString &home, const QString &prefix) override;
    bool RecordAndMove(const QString &list, const QByteArray &line, const QString &from, const QString &to) override;
    bool Move(const QString &from, const QString &to) override;
    void Remove(const QString &path) override;
    bool MakePath(const QString &folder) override;

private:
    // Runs `script` with the words as $1, $2, ...; true when it exits with 0.
    bool Script(const QString &script, const QStringList &words, QByteArray *output = nullptr);

    Runner run;
};
