/*
 * Keeps a second install from starting by holding a named Windows mutex. TryLock never waits; it
 * leaves its result in two fields: a non-zero mutex means the lock is held, and busy tells why the
 * last attempt failed. Busy() is therefore worth reading only after TryLock returned false. Unlock
 * or the destructor gives the lock up.
 */
#include "installer/windows/WinInstallLock.h"

#include "installer/windows/WinLogging.h"

CWinInstallLock::CWinInstallLock(const QString &name)
    : name(name)
{
}

CWinInstallLock::~CWinInstallLock()
{
    Unlock();
}

QString CWinInstallLock::DefaultName()
{
    // The "Global\" prefix makes the name one for all logon sessions; without it each session
    // would have its own lock.
    return QStringLiteral("Global\\LmSetup.Install");
}

QString CWinInstallLock::UnusableText(Reader reader)
{
    return TrFor(reader, 944,
                 "The installation cannot start: the lock that keeps two installations from running at once cannot "
                 "be taken.");
}

bool CWinInstallLock::TryLock()
{
    // Taking an owned mutex again would raise its count, and one Unlock would no longer free it.
    if (Locked())
        return true;
    busy = false;
    std::uint32_t error = 0;
    const std::u16string wide = name.toStdU16String();
    // This also opens a mutex that exists already, so a handle does not yet mean ownership; the
    // wait below decides that.
    const Win32::Handle handle = Win32::CreateMutexW(wide.c_str(), &error);
    if (!handle) {
        // Nobody may make a mutex under a name that exists: refused means another user's run
        // holds it.
        busy = error == static_cast<std::uint32_t>(Win32::ErrorAccessDenied);
        qCWarning(lcWindows).noquote() << QStringLiteral("install lock \"%1\" %2")
                                              .arg(name, busy ? QStringLiteral("held by another user's run")
                                                              : QStringLiteral("cannot be made (%1)").arg(error));
        return false;
    }
    const std::uint32_t wait = Win32::WaitForSingleObject(handle, 0);
    // An abandoned mutex belongs to the waiter just as a free one does.
    if (wait == Win32::WaitObject0 || wait == Win32::WaitAbandoned) {
        mutex = handle;
        qCDebug(lcWindows).noquote() << QStringLiteral("install lock taken%1")
                                            .arg(wait == Win32::WaitAbandoned ? QStringLiteral(" from a run that ended "
                                                                                               "without giving it up")
                                                                              : QString());
        return true;
    }
    busy = wait == Win32::WaitTimeout;
    qCWarning(lcWindows).noquote() << QStringLiteral("install lock \"%1\" %2")
                                          .arg(name, busy ? QStringLiteral("held by another run")
                                                          : QStringLiteral("cannot be waited for"));
    // Not owned here, so the handle is closed without a release.
    Win32::CloseHandle(handle);
    return false;
}

void CWinInstallLock::Unlock()
{
    if (!mutex)
        return;
    // Release comes before close, since closing a handle does not give up ownership. Windows
    // accepts the release only from the thread that took the mutex.
    Win32::ReleaseMutex(mutex);
    Win32::CloseHandle(mutex);
    mutex = 0;
    qCDebug(lcWindows) << "install lock released";
}

bool CWinInstallLock::Locked() const
{
    return mutex != 0;
}

bool CWinInstallLock::Busy() const
{
    return busy;
}
