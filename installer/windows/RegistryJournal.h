#pragma once

#include "i18n/Language.h"
#include "installer/windows/Win32Api.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The registry writes of one install, each with what it replaced, so that an install that
// cannot record itself (a write refused, as for a user without administrator rights) puts the
// registry back as it found it instead of leaving half an install registered.
class CRegistryJournal
{
public:
    // Notes what root\subKey's valueName holds now, then writes text there (RegSetLogged). False
    // when the write was refused or failed; Failure() then names the key and the reason.
    bool Set(Win32::Key root, const QString &subKey, const QString &valueName, const QString &text);
    // Puts back, newest first, every value written since Clear(): its earlier data, or no value
    // where there was none; a key the writes created goes again, with what is below it.
    void Restore();
    void Clear();
    // The key of the first write that failed ("HKEY_LOCAL_MACHINE\...") and why, in the system's
    // text or, for a reason of the program's own, in the reader's words; empty when none failed.
    QString FailedKey() const { return failedKey; }
    QString FailedWhy(Reader reader) const;

private:
    struct Entry
    {
        Win32::Key root = 0;
        QString subKey;
        QString valueName;
        bool existed = false;
        std::uint32_t type = 0;
        QByteArray data;
        // The first key on the path that did not exist before; empty when the key did.
        QString createdKey;
    };

    QList<Entry> entries;
    QString failedKey;
    long failedError = 0;
};
