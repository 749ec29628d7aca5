#pragma once

#include "i18n/Language.h"

#include <QString>

#include <memory>

class QProcess;

// One install at a time on this machine, whoever runs it. The lock is an advisory lock on a
// file of root's, mode 0600, in a folder only root may write to: no other user can create,
// replace or even open it, so no one can stand in for a run. The system drops the lock when
// its holder ends, so a killed run leaves nothing that blocks the next one. The file is opened
// without following a link and never written.
//
// Root takes the lock itself. A user's run takes it through sudo: a small root process opens
// and locks the file and keeps it while it reads this process's pipe, which closes when this
// process ends, however it ends.
class CInstallLock
{
public:
    explicit CInstallLock(const QString &path = DefaultPath());
    ~CInstallLock();
    CInstallLock(const CInstallLock &) = delete;
    CInstallLock &operator=(const CInstallLock &) = delete;

    // True when this object holds the lock now (also when it held it already); false when
    // another run holds it or the lock file cannot be used (Busy() tells which). The lock's
    // folder and file must be this process's user's or root's, the folder open to no one else.
    bool TryLock();
    // The same through sudo with the administrator password, for a run that is not root's.
    bool TryLockAsAdmin(const QString &password);
    void Unlock();
    bool Locked() const;
    bool Busy() const;
    QString Path() const;

    // The machine's lock file: in /run/lmsetup, or in /var/lib/lmsetup where the system has
    // no /run.
    static QString DefaultPath();
    // What it says when the lock file cannot be used at all.
    static QString UnusableText(const QString &path, Reader reader = Reader::Person);
    // How long the root process may take to answer before the lock counts as unusable.
    static constexpr int AdminWaitMs = 60000;

private:
    QString path;
    int fd = -1;
    std::unique_ptr<QProcess> holder;
    bool busy = false;
};
