#include "installer/windows/WinInstallFolder.h"

#include "brand/Brand.h"
#include "i18n/Language.h"
#include "installer/windows/RegistryAccess.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/WinFiles.h"

#include <QFileInfo>
#include <QStringList>

namespace {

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
        if (name == QLatin1String("..")) {
            if (!names.isEmpty())
                names.removeLast();
            continue;
        }
        // Windows opens "Windows." and "Windows " as "Windows", and "..." as nothing.
        while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
            name.chop(1);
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
    return (root + QLatin1Char('/') + names.join(QLatin1Char('/'))).toUpper();
}

bool CWinInstallFolder::SameFolder(const QString &a, const QString &b)
{
    return Key(a) == Key(b);
}

QString CWinInstallFolder::Refusal(const QString &dir)
{
    QString root;
    QStringList names;
    Split(dir, root, names);
    if (names.isEmpty())
        return QStringLiteral("a drive's root");
    const QString key = Key(dir);
    if (key == Key(Known(Win32::KnownFolder::Windows)))
        return QStringLiteral("the Windows folder");
    for (const Win32::KnownFolder folder :
         {Win32::KnownFolder::ProgramFiles, Win32::KnownFolder::ProgramFilesX86, Win32::KnownFolder::ProgramFilesX64}) {
        const QString known = Known(folder);
        if (!known.isEmpty() && key == Key(known))
            return QStringLiteral("a Program Files folder itself");
    }
    // Every folder directly in the folder of profiles is one user's profile.
    const QString profiles = Key(Known(Win32::KnownFolder::UserProfiles));
    const QString profile = Key(Known(Win32::KnownFolder::Profile));
    const int slash = key.lastIndexOf(QLatin1Char('/'));
    if (key == profile || key == profiles || (profiles.size() > 3 && key.left(slash) == profiles))
        return QStringLiteral("a user's profile folder");
    return QString();
}

QString CWinInstallFolder::Shown(const QString &dir)
{
    // As Windows opens it: the drive C: and the folder name "\" make C:\, not C:\\.
    QString root;
    QStringList names;
    Split(dir, root, names);
    return WindowsDir(root) + QLatin1Char('\\') + names.join(QLatin1Char('\\'));
}

QString CWinInstallFolder::Text(const QString &dir, const QString &refusal)
{
    // The reasons stay English for the log and the error line; here they are said in the
    // current language (one without a row of its own as it is).
    static const struct
    {
        const char *reason;
        int row;
    } reasons[] = {
        {"a drive's root", 946},
        {"the Windows folder", 947},
        {"a Program Files folder itself", 948},
        {"a user's profile folder", 949},
    };
    QString shown = refusal;
    for (const auto &known : reasons) {
        if (refusal == QLatin1String(known.reason))
            shown = TrFor(Reader::Person, known.row, known.reason);
    }
    // Never empty: the wizard refuses the folder by this text.
    return TrFor(Reader::Person, 945, "The installation directory cannot be %1 ( %2 ): choose a folder of its own.")
        .arg(shown, Shown(dir));
}

bool CWinInstallFolder::HoldsEarlierInstall(const QString &dir)
{
    if (!Refusal(dir).isEmpty())
        return false;
    QString recorded;
    if (RegReadDefault(Win32::HKeyLocalMachine, InstallPathKey(BrandName), recorded) && !recorded.isEmpty() &&
        SameFolder(recorded, dir))
        return true;
    return QFileInfo(LocalPath(dir + QStringLiteral("/Versions.ini"))).isFile();
}
