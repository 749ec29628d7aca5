#pragma once

#include "installer/core/SetupChoices.h"
#include "installer/windows/Win32Api.h"

#include <QString>

// One application that opens show files of its own type.
struct FileType
{
    QString SetupChoicesRecord::*name; // registered when this display name is set
    const char *ext;                   // ".lm2"
    const char *exe;                   // "Tandem.exe"
    const char *progId;                // "tandem.lm2"
    const char *description;           // "Tandem files"
};

// The associations, in registration order.
constexpr int FileTypeCount = 4;
extern const FileType FileTypes[FileTypeCount];

// The position of the brand's icon among the application executable's icons, which the
// resource compiler orders by name ("IDI_ICON1", "IDI_ICON10", ...); -1 beyond the table.
int IconIndexForBrand();

// Writes one association below root ("SOFTWARE\Classes\..."); dir ends with '\'.
void RegisterFileType(Win32::Key root, const QString &dir, const QString &progId, const QString &exe,
                      const QString &ext, const QString &description, int iconIndex);
// Deletes one association: its extension key and ProgId in the merged view and below root.
void UnregisterFileType(Win32::Key root, const QString &progId, const QString &exe, const QString &ext);
