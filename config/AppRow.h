#pragma once

#include "config/AppBoxes.h"
#include "config/BrandSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"

#include <QString>

// One application: its key, its field in each of the records that name applications, and how
// each platform installs it.
struct AppRow
{
    // How the Windows installer handles an application.
    struct WinColumns
    {
        const char *exe;                 // "Tandem.exe", below installDir
        const char *dataDir;             // a folder of its own below installDir ("/Vizor_Data"), or null
        bool shortcut;                   // gets a desktop shortcut (removed again before an install)
        bool shortcutRemovedByUninstall; // the uninstall deletes that shortcut once more itself
        // The show files it opens: extension (".lm2"), ProgId ("tandem.lm2") and description
        // ("Tandem files"); null when it registers none.
        const char *fileExt;
        const char *progId;
        const char *fileDescription;
    };

    // An application with a desktop entry, a launcher, an icon and a link on Linux; all null for
    // one without.
    struct LinuxColumns
    {
        const char *serverIcon;   // below the setup folder, %1 = BrandKey
        const char *executable;   // "Tandem"
        const char *launcher;     // "/Tandem.sh"
        const char *icon;         // "/Tandem.ico"
        const char *desktopEntry; // "/tandem.desktop"
    };

    // An application with an Info.plist, an icon and a desktop alias on macOS; all null for one
    // without.
    struct MacColumns
    {
        const char *serverIcon;     // below the setup folder, %1 = BrandKey
        const char *bundle;         // "/Tandem.app"
        const char *executable;     // "Tandem"
        const char *icon;           // "Tandem.icns"
        const char *documentIcon;   // empty: no document types
        const char *extensions;     // document extensions, separated by spaces
        const char *identifierWord; // in the bundle identifier; empty: the display name
    };

    // What the sample download server makes of an application.
    struct SampleColumns
    {
        const char *initials; // drawn on its icons
        const char *version;  // in the server's version list
    };

    const char *key; // its AppKey; empty for RigKit, which has none
    // The product's own spelling ("AeroLink"): in generated files' comments and, in lower case,
    // the name of its box.
    const char *title;
    QString SetupChoicesRecord::*name;   // its display name when chosen
    QString BrandSettingsRecord::*label; // the brand's display name; empty when not offered
    QString VersionSet::*version;        // null for RigKit, which has no version entry
    QCheckBox *AppBoxesRecord::*box;     // the wizard's box
    const char *package;                 // below "Win/", "Lin/" and "Mac/"
    const char *dataPackage;             // a second package there, or null
    WinColumns win;
    LinuxColumns lin;
    MacColumns mac;
    SampleColumns sample;
};
