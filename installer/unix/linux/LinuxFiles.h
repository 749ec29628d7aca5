#pragma once

#include "config/AppTable.h"
#include "config/SetupChoices.h"
#include "installer/unix/linux/LinuxCleanupItem.h"
#include "installer/unix/linux/LinuxInstallValues.h"
#include "installer/unix/linux/LinuxPackage.h"

#include <QList>
#include <QString>
#include <QStringList>

// The applications that get a desktop entry, a launcher, an icon and a link on Linux.
extern const CAppTable LinuxApps;

// The generated files, as text. Values are quoted so that they stay literal; ordinary
// values come out exactly as the install's tables give them. The scripts stop at the first
// step that fails and then write "FAILED: <step>" as their last line of output; they enter
// the install folder once, check that it is still the folder that was checked, and name
// what lies in it relative to it.
QString DesktopEntryText(const AppRow &app, const QString &displayName, const QString &installDir);
QString LauncherText(const QString &installDir, const QString &executable);
QString UdevRulesText();
QString CleanupScriptText(const LinuxInstallValues &values);
// What cleanup.sh removes, in its order; an update moves these aside first.
QList<LinuxCleanupItem> LinuxCleanupItems(const LinuxInstallValues &values);
// The lines of a script that make those of `folders` that are missing, in their order, as
// root's with mode 0755 (what distributions give them).
QStringList SystemFolderLines(const QStringList &folders);
QString PostInstallScriptText(const LinuxInstallValues &values);
QString DriversScriptText(const LinuxInstallValues &values);
// Below tempDir: the entries this install put into installDir, one "./path" a line, which
// postinstall.sh opens for everyone (and nothing else there).
QString InstalledListName();
// The step a script's output names as failed; empty when none did.
QString FailedStep(const QByteArray &output);

// The Linux packages in fetch order.
QList<LinuxPackage> LinuxPackages(const SetupChoicesRecord &choices, const QString &brandKey);

// Desktop entry values: a string with the escapes of the format, and an Exec argument
// quoted where the format asks for it.
QString DesktopString(const QString &value);
QString DesktopExecArgument(const QString &value);
