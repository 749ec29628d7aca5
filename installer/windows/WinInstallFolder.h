#pragma once

#include <QString>

// Which folders a Windows install may work in. The clean-up of an earlier install deletes data
// files by suffix and whole folders by name, so it runs only where this brand's earlier install
// is; and some folders are never an install folder, since an install puts its files there loose
// among the system's or the user's own.
class CWinInstallFolder
{
public:
    // Empty when `dir` may be an install folder; otherwise what it is instead, in English: a
    // drive's root, the Windows folder or a folder in it, a Program Files folder or ProgramData
    // itself, a user's profile folder, or one of the user's own folders (Documents, Desktop,
    // Downloads, Pictures, Music, Videos, AppData) itself. Folders below Program Files or a
    // user's folder are accepted: there the clean-up takes only what the install record lists.
    static QString Refusal(const QString &dir);
    // What the run says when it refuses `dir` for that reason, in the user's language.
    static QString Text(const QString &dir, const QString &refusal);
    // The folder as the run names it: as Windows opens it, with '\' separators.
    static QString Shown(const QString &dir);
    // True when `dir` holds an install of this brand by an older version of the program, which
    // kept no install record: the brand's Versions.ini and brand file are there. Never a
    // refused folder. Only there may the clean-up take files by their names alone.
    static bool HoldsOlderInstall(const QString &dir);

private:
    // The form two paths are compared in ("C:/PROGRAM FILES"); a root ends with '/'.
    static QString Key(const QString &path);
};
