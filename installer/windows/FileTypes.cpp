/*
 * Ties a file extension to an application in the registry, removes that tie again, and finds the
 * brand's icon position. Writing and deleting build the same key paths below root, so a path
 * changed in one must change in the other. Neither returns a result: a failed step is logged by
 * the registry helpers and the next one still runs.
 */
#include "installer/windows/FileTypes.h"

#include "brand/Brand.h"
#include "installer/windows/RegistryAccess.h"

#include <QStringList>

const CAppTable FileTypes([](const AppRow &app) { return app.win.fileExt != nullptr; });

int IconIndexForBrand()
{
    static const QStringList names = [] {
        QStringList list;
        for (int i = 1; i <= BrandCount; ++i)
            list.append(QStringLiteral("IDI_ICON%1").arg(i));
        // By character code, as the executable's icon directory is ordered.
        list.sort(Qt::CaseSensitive);
        return list;
    }();
    // With 12 brands the sorted order is 1, 10, 11, 12, 2 and so on, so a BrandIndex of 1 looks up
    // IDI_ICON2 and gives 4.
    return names.indexOf(QStringLiteral("IDI_ICON%1").arg(int(BrandIndex) + 1));
}

void RegisterFileType(Win32::Key root, const QString &dir, const QString &progId, const QString &exe,
                      const QString &ext, const QString &description, int iconIndex)
{
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\");
    const QString path = dir + exe;
    // The ProgId is the value's name and its data stays empty: this offers the application for the
    // extension without changing the extension's own default.
    RegSetLogged(root, classes + ext + QStringLiteral("\\OpenWithProgIds"), progId, QString());
    RegSetLogged(root, classes + progId, QString(), description);
    RegSetLogged(root, classes + progId + QStringLiteral("\\Defaulticon"), QString(),
                 path + QLatin1Char(',') + QString::number(iconIndex));
    // "%1" stays literal: the shell puts the opened file there.
    RegSetLogged(root, classes + progId + QStringLiteral("\\shell\\open\\command"), QString(),
                 QLatin1Char('"') + path + QStringLiteral("\" \"%1\""));
    RegSetLogged(root, classes + QStringLiteral("Applications\\") + exe + QStringLiteral("\\SupportedTypes"), ext,
                 QString());
}

void UnregisterFileType(Win32::Key root, const QString &progId, const QString &exe, const QString &ext)
{
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\");
    RegDeleteTreeLogged(Win32::HKeyClassesRoot, ext);
    RegDeleteTreeLogged(Win32::HKeyClassesRoot, progId);
    RegDeleteTreeLogged(root, classes + ext);
    RegDeleteTreeLogged(root, classes + progId);
    RegDeleteTreeLogged(root, classes + QStringLiteral("Applications\\") + exe);
}
