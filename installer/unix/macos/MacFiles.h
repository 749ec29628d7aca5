#pragma once

#include "config/AppTable.h"
#include "config/SetupChoices.h"

#include <QList>
#include <QString>
#include <QStringList>

// The applications that get an Info.plist, an icon and a desktop alias on macOS.
extern const CAppTable MacApps;

// What the generated macOS files are made of.
struct MacInstallValues
{
    QString installDir;
    QString tempDir;
    QString brandKey;
    QString setupExeName;
    SetupChoicesRecord choices;
    // The names the install put at the top of installDir (as the packages hold them), whose
    // permissions postinstall.sh opens.
    QStringList placed;
};

// The generated files, as text. Values are escaped for the language they stand in, so
// that they stay literal; ordinary values come out exactly as the install's tables give them.
QString InfoPlistText(const AppRow &app, const QString &displayName, const QString &brandKey);
QString MacCleanupScriptText(const MacInstallValues &values);

// One entry of what cleanup.sh removes: a name or a pattern ("*.ini") in the install folder
// or on the desktop, and the application it belongs to (empty when shared).
struct MacCleanupItem
{
    bool onDesktop;
    QString pattern;
    QString appKey;
};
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

// One macOS package: its path relative to the setup folder and the AppKey of the
// application it belongs to (empty when shared).
struct MacPackage
{
    QString path;
    QString appKey;
};

// The macOS packages in fetch order.
QList<MacPackage> MacPackages(const SetupChoicesRecord &choices, const QString &brandKey);
