#pragma once

#include <QString>

// One install at a time on this machine, whoever runs it. The lock is an advisory lock on a
// file in a folder every user can reach; the system drops it when its holder ends, so a
// killed run leaves nothing that blocks the next one. The file is opened without following a
// link and never written, so nobody can use it to make root write elsewhere.
class CInstallLock
{
public:
    explicit CInstallLock(const QString &path = DefaultPath());
    ~CInstallLock();
    CInstallLock(const CInstallLock &) = delete;
    CInstallLock &operator=(const CInstallLock &) = delete;

    // True when this object holds the lock now (also when it held it already); false when
    // another run holds it or the lock file cannot be used (Busy() tells which).
    bool TryLock();
    void Unlock();
    bool Locked() const;
    bool Busy() const;
    QString Path() const;

    // The machine's lock file: in /run/lock where the system has that folder, else in /tmp.
    static QString DefaultPath();
    // What a run that finds the lock taken says (fixed English: the language table has no row).
    static QString BusyText();
    // What it says when the lock file cannot be used at all.
    static QString UnusableText(const QString &path);

private:
    QString path;
    int fd = -1;
    bool busy = false;
};
