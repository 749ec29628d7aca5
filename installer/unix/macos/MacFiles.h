#pragma once

#include "config/AppTable.h"
#include "config/SetupChoices.h"
#include "installer/unix/macos/MacCleanupItem.h"
#include "installer/unix/macos/MacInstallValues.h"
#include "installer/unix/macos/MacPackage.h"

#include <QList>
#include <QString>
#include <QStringList>

// The applications that get an Info.plist, an icon and a desktop alias on macOS.
extern const CAppTable MacApps;

// The generated files, as text. Values are escaped for the language they stand in, so
// that they stay literal; ordinary values come out exactly as the install's tables give them.
QString InfoPlistText(const AppRow &app, const QString &displayName, const QString &brandKey);
QString MacCleanupScriptText(const MacInstallValues &values);

// What cleanup.sh removes, in its order; an update moves these aside first.
QList<MacCleanupItem> MacCleanupItems(const SetupChoicesRecord &choices);
QString MacPostInstallScriptText(const MacInstallValues &values);

// BrandKey + "." + the display name (or the application's fixed word), without spaces, in
// lower case.
QString BundleIdentifier(const AppRow &app, const QString &displayName, const QString &brandKey);
// A property-list string: the XML special characters escaped, characters XML cannot carry
// left out.
QString PlistString(const QString &value);
// An AppleScript string literal, quotes included, that gives the value back.
QString AppleScriptString(const QString &value);
// The file name under which the Finder keeps an item it shows as `displayName`.
QString FinderFileName(const QString &displayName);

// The macOS packages in fetch order.
QList<MacPackage> MacPackages(const SetupChoicesRecord &choices, const QString &brandKey);
