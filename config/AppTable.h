#pragma once

#include "config/AppBoxes.h"
#include "config/BrandSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"

#include <QString>

#include <cstddef>
#include <iterator>

// How the Windows installer handles an application.
struct WinAppColumns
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
struct LinuxAppColumns
{
    const char *serverIcon;   // below the setup folder, %1 = BrandKey
    const char *executable;   // "Tandem"
    const char *launcher;     // "/Tandem.sh"
    const char *icon;         // "/Tandem.ico"
    const char *desktopEntry; // "/tandem.desktop"
};

// An application with an Info.plist, an icon and a desktop alias on macOS; all null for one
// without.
struct MacAppColumns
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
struct SampleAppColumns
{
    const char *initials; // drawn on its icons
    const char *version;  // in the server's version list
};

// One application: its key, its field in each of the records that name applications, and how
// each platform installs it.
struct AppRow
{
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
    WinAppColumns win;
    LinuxAppColumns lin;
    MacAppColumns mac;
    SampleAppColumns sample;
};

// The applications, one row each, in the order the versions file, the wizard's boxes and the
// package queues follow; or a view of the rows that a filter keeps, in the same order. A view
// is built at compile time, so one may stand as a constant beside the code that reads it.
class CAppTable
{
public:
    using Filter = bool (*)(const AppRow &);

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = AppRow;
        using difference_type = std::ptrdiff_t;
        using pointer = const AppRow *;
        using reference = const AppRow &;

        const_iterator(const AppRow *row, Filter keep);
        reference operator*() const { return *row; }
        pointer operator->() const { return row; }
        const_iterator &operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator &other) const { return row == other.row; }
        bool operator!=(const const_iterator &other) const { return row != other.row; }

    private:
        void Skip();

        const AppRow *row;
        Filter keep;
    };

    constexpr explicit CAppTable(Filter keep = nullptr)
        : keep(keep)
    {
    }

    const_iterator begin() const;
    const_iterator end() const;
    int size() const;
    // The i-th row of the view.
    const AppRow &operator[](int i) const;

    // The row of an AppKey, compared exactly; null for any other word.
    static const AppRow *Find(const QString &key);

private:
    Filter keep;
};

// Every application, RigKit last.
extern const CAppTable AppTable;
// The applications with an AppKey: all but RigKit.
extern const CAppTable KeyedApps;
