#pragma once

#include <QString>

// Which folders a Windows install may work in. The clean-up of an earlier install deletes data
// files by suffix and whole folders by name, so it runs only where this brand's earlier install
// is; and some folders are never an install folder, since an install puts its files there loose
// among the system's or the user's own.
class CWinInstallFolder
{
public:
    // Empty when `dir` may be an install folder; otherwise what it is instead: a drive's root,
    // the Windows folder, a Program Files folder itself or a user's profile folder.
    static QString Refusal(const QString &dir);
    // What the run says when it refuses `dir` for that reason, in the current language.
    static QString Text(const QString &dir, const QString &refusal);
    // The folder as the run names it: as Windows opens it, with '\' separators.
    static QString Shown(const QString &dir);
    // True when `dir` holds an earlier install of this brand: it is the folder the registry
    // records as the brand's install path, or it holds a Versions.ini. Never a refused folder.
    static bool HoldsEarlierInstall(const QString &dir);
    // The same folder to Windows: regardless of case and of '/' or '\', with "." and ".."
    // resolved and the dots and spaces Windows drops from the end of a name dropped.
    static bool SameFolder(const QString &a, const QString &b);

private:
    // The form two paths are compared in ("C:/PROGRAM FILES"); a root ends with '/'.
    static QString Key(const QString &path);
};
