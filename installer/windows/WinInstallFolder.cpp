#include "installer/windows/WinInstallFolder.h"

#include "brand/Brand.h"
#include "i18n/Language.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/WinFiles.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// The language table's rows of the folder refusals; their English texts are the reasons the
// error line of an unattended run names.
constexpr int RefusedFolderRow = 945;
const char RefusedFolderText[] = "The installation directory cannot be %1 ( %2 ): choose a folder of its own.";
const char DriveRoot[] = "a drive's root";
const char WindowsFolder[] = "the Windows folder";
const char InWindowsFolder[] = "a folder in the Windows folder";
const char ProgramFilesFolder[] = "a Program Files folder itself";
const char ProgramDataFolder[] = "the ProgramData folder itself";
const char ProfileFolder[] = "a user's profile folder";
const char UserFolder[] = "a user's Documents, Desktop, Downloads, Pictures, Music, Videos or AppData folder itself";
struct RefusalRow
{
    int row;
    const char *english;
};
const RefusalRow RefusalRows[] = {
    {946, DriveRoot},         {947, WindowsFolder}, {959, InWindowsFolder}, {948, ProgramFilesFolder},
    {960, ProgramDataFolder}, {949, ProfileFolder}, {961, UserFolder},
};

QString L(const char *text)
{
    return QString::fromLatin1(text);
}

QString Known(Win32::KnownFolder folder)
{
    return QString::fromStdU16String(Win32::SHGetKnownFolderPath(folder));
}

// The path's root ("C:", "//SERVER/SHARE", or empty for a path without one) and its names.
void Split(const QString &path, QString &root, QStringList &names)
{
    QString rest = path;
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    root.clear();
    // "\\srv\share\x" arrives here as "//srv/share/x" and splits into the root "//srv/share" and
    // the name "x". value() gives an empty text for a missing part, so "//srv" does not fail.
    if (rest.startsWith(QLatin1String("//"))) {
        // A share: server and share name belong to the root.
        const QStringList parts = rest.mid(2).split(QLatin1Char('/'));
        root = QStringLiteral("//") + parts.value(0) + QLatin1Char('/') + parts.value(1);
        rest = parts.mid(2).join(QLatin1Char('/'));
    } else if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':') && rest.at(0).isLetter()) {
        root = rest.left(2);
        rest = rest.mid(2);
    }
    names.clear();
    for (QString name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A ".." at the root has nothing to remove and is dropped: "C:/../a" is "C:/a".
        if (name == QLatin1String("..")) {
            if (!names.isEmpty())
                names.removeLast();
            continue;
        }
        // Windows opens "Windows." and "Windows " as "Windows", and "..." as nothing.
        while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
            name.chop(1);
        // A "." has lost its only character by now and is left out here.
        if (!name.isEmpty())
            names.append(name);
    }
}

} // namespace

QString CWinInstallFolder::Key(const QString &path)
{
    QString root;
    QStringList names;
    Split(path, root, names);
    // "c:\Program Files\" and "C:/PROGRAM FILES" both give "C:/PROGRAM FILES".
    return (root + QLatin1Char('/') + names.join(QLatin1Char('/'))).toUpper();
}

QString CWinInstallFolder::Refusal(const QString &dir)
{
    QString root;
    QStringList names;
    Split(dir, root, names);
    if (names.isEmpty())
        return L(DriveRoot);
    const QString key = Key(dir);
    // Known folders the system does not have (a 32-bit program's x64 Program Files) are empty.
    auto is = [&key](Win32::KnownFolder folder) {
        const QString known = Known(folder);
        return !known.isEmpty() && key == Key(known);
    };
    auto below = [&key](const QString &folder) {
        return !folder.isEmpty() && key.startsWith(Key(folder) + QLatin1Char('/'));
    };
    const QString windows = Known(Win32::KnownFolder::Windows);
    if (is(Win32::KnownFolder::Windows))
        return L(WindowsFolder);
    if (below(windows))
        return L(InWindowsFolder);
    for (const Win32::KnownFolder folder :
         {Win32::KnownFolder::ProgramFiles, Win32::KnownFolder::ProgramFilesX86, Win32::KnownFolder::ProgramFilesX64}) {
        if (is(folder))
            return L(ProgramFilesFolder);
    }
    if (is(Win32::KnownFolder::ProgramData))
        return L(ProgramDataFolder);
    // Every folder directly in the folder of profiles is one user's profile.
    const QString profiles = Key(Known(Win32::KnownFolder::UserProfiles));
    const QString profile = Key(Known(Win32::KnownFolder::Profile));
    const int slash = key.lastIndexOf(QLatin1Char('/'));
    if (key == profile || key == profiles || (profiles.size() > 3 && key.left(slash) == profiles))
        return L(ProfileFolder);
    for (const Win32::KnownFolder folder :
         {Win32::KnownFolder::Documents, Win32::KnownFolder::Desktop, Win32::KnownFolder::Downloads,
          Win32::KnownFolder::Pictures, Win32::KnownFolder::Music, Win32::KnownFolder::Videos,
          Win32::KnownFolder::RoamingAppData, Win32::KnownFolder::LocalAppData}) {
        if (is(folder))
            return L(UserFolder);
    }
    // AppData itself, the parent of the two the system names.
    const QString roaming = Known(Win32::KnownFolder::RoamingAppData);
    if (!roaming.isEmpty() && key == Key(roaming + QStringLiteral("/..")))
        return L(UserFolder);
    return QString();
}

QString CWinInstallFolder::Shown(const QString &dir)
{
    // As Windows opens it: the drive C: and the folder name "\" make C:\, not C:\\.
    QString root;
    QStringList names;
    Split(dir, root, names);
    // The root goes through WindowsDir as well, so a share's slashes are turned too.
    return WindowsDir(root) + QLatin1Char('\\') + names.join(QLatin1Char('\\'));
}

QString CWinInstallFolder::Text(const QString &dir, const QString &refusal)
{
    // The reasons stay English for the log and the error line; here they are said in the
    // current language (one without a row of its own as it is).
    QString reason = refusal;
    for (const auto &row : RefusalRows) {
        if (refusal == L(row.english))
            reason = TrFor(Reader::Person, row.row, row.english);
    }
    // Never empty: the wizard refuses the folder by this text.
    return TrFor(Reader::Person, RefusedFolderRow, RefusedFolderText).arg(reason, Shown(dir));
}

bool CWinInstallFolder::HoldsOlderInstall(const QString &dir)
{
    if (!Refusal(dir).isEmpty())
        return false;
    // Versions.ini alone could be anyone's; the brand file is what every install of this
    // brand places beside it.
    return QFileInfo(LocalPath(dir + QStringLiteral("/Versions.ini"))).isFile() &&
           QFileInfo(LocalPath(dir + QLatin1Char('/') + BrandCfgFile)).isFile();
}
