#pragma once

#include "i18n/Language.h"
#include "installer/windows/Win32Api.h"

#include <QString>

// One install at a time on this machine, whoever runs it: a named mutex in the global
// namespace. The system gives it up when its holder ends, however it ends, so a killed run
// blocks no one. The mutex is made with the default security, which lets no other user open
// it: a run of another user's that holds it shows as a mutex this process is refused.
class CWinInstallLock
{
public:
    explicit CWinInstallLock(const QString &name = DefaultName());
    ~CWinInstallLock();
    CWinInstallLock(const CWinInstallLock &) = delete;
    CWinInstallLock &operator=(const CWinInstallLock &) = delete;

    // True when this object holds the lock now (also when it held it already); false when
    // another run holds it or the mutex cannot be had (Busy() tells which).
    bool TryLock();
    void Unlock();
    bool Locked() const;
    bool Busy() const;

    static QString DefaultName();
    // What a run says when the lock cannot be had for another reason than another run.
    static QString UnusableText(Reader reader = Reader::Person);

private:
    QString name;
    Win32::Handle mutex = 0;
    bool busy = false;
};
