#pragma once

#include "installer/windows/Win32Api.h"

#include <QString>

// The three registry operations every write and deletion of the installer goes through.
// Failures are logged (category lm.registry); a write says whether it took place. Texts travel to the
// system as UTF-16, through the wide functions, so every program reads them as written.

// Reads the unnamed value of root\subKey. True when it was read or does not exist (value
// then unchanged); false, with a log line, when it cannot be read or is not a string.
bool RegReadDefault(Win32::Key root, const QString &subKey, QString &value);

// Sets valueName (empty: the unnamed value) of root\subKey to text as REG_SZ, creating the
// key. Skipped when the key's unnamed value already holds text or cannot be read. True when the
// value holds text now; otherwise false, with the system's error code in *error (0 when the
// unnamed value could not be read).
bool RegSetLogged(Win32::Key root, const QString &subKey, const QString &valueName, const QString &text,
                  long *error = nullptr);

// Deletes root\subKey with its subkeys and values.
void RegDeleteTreeLogged(Win32::Key root, const QString &subKey);
