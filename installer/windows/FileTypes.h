#pragma once

#include "config/AppTable.h"
#include "installer/windows/Win32Api.h"

#include <QString>

// The applications that open show files of their own type, in registration order.
extern const CAppTable FileTypes;

// The position of the brand's icon among the application executable's icons, which the
// resource compiler orders by name ("IDI_ICON1", "IDI_ICON10", ...); -1 beyond the table.
int IconIndexForBrand();

class CRegistryJournal;

// Writes one association below root ("SOFTWARE\Classes\..."); dir ends with '\'. Through
// `journal` when given, so that the install can take it back. False, after the first write that
// failed, when the association is not written whole.
bool RegisterFileType(Win32::Key root, const QString &dir, const QString &progId, const QString &exe,
                      const QString &ext, const QString &description, int iconIndex,
                      CRegistryJournal *journal = nullptr);
// Deletes one association: its extension key and ProgId in the merged view and below root.
void UnregisterFileType(Win32::Key root, const QString &progId, const QString &exe, const QString &ext);
