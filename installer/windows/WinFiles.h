#pragma once

#include "config/AppTable.h"
#include "config/SetupChoices.h"

#include <QList>
#include <QPair>
#include <QString>

// The applications as the Windows installer handles them: every row of the table.
extern const CAppTable WinApps;

// One Windows package: its path below the setup folder and the AppKey of the application
// it belongs to (empty when shared).
struct WinPackage
{
    QString path;
    QString appKey;
};

// The Windows packages in fetch order, appended after the common ones.
QList<WinPackage> WinPackages(const SetupChoicesRecord &choices);

// Where a Windows path ("C:/Lumivane") lies in this process's file system.
QString LocalPath(const QString &windowsPath);

// installDir as the registry texts name it: '\' separators ("C:\Lumivane"), and the same
// with one '\' after it ("C:\Lumivane\"), to which a file name is appended.
QString WindowsDir(const QString &installDir);
QString WindowsDirWithSlash(const QString &installDir);

// Registry keys of an install.
QString InstallPathKey(const QString &brandName);
QString UninstallKey(const QString &brandName);
extern const char InstallLogKey[];
extern const char GpuPreferenceKey[];
extern const char GpuPreferenceText[];

// The values of the uninstall entry, in writing order.
QList<QPair<QString, QString>> UninstallValues(const QString &installDir, const QString &brandName,
                                               const QString &setupExeName);

// The desktop shortcut's file name for a display name: characters Windows does not allow in a
// file name become '_', so that the script host can save it and a removal finds it.
QString ShortcutFileName(const QString &displayName);

// The inside of a VBScript string literal that evaluates to value: '"' doubled, control
// characters spliced in with Chr() and letters beyond ASCII with ChrW(), so neither a quote, a
// line end nor the script host's code page changes the text. Printable ASCII comes out unchanged.
QString VbsString(const QString &value);

// The shortcut script for a shortcut file, its target and an icon index (none when negative).
QString ShortcutScriptText(const QString &lnk, const QString &target, int icon);

// The script host's command line for a script.
QString ScriptHostCommand(const QString &script);
