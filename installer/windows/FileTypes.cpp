/*
 * Writes and removes the registry entries that tie a file extension to a program. A registration
 * is five writes below SOFTWARE\Classes, made in order and joined with &&: the first refused write
 * ends it, and the earlier ones stay until the journal, if one was given, restores them. Removal
 * deletes whole key trees and goes on when one of them fails.
 */
#include "installer/windows/FileTypes.h"

#include "brand/Brand.h"
#include "installer/windows/RegistryAccess.h"
#include "installer/windows/RegistryJournal.h"

#include <QStringList>

const CAppTable FileTypes([](const AppRow &app) { return app.win.fileExt != nullptr; });

int IconIndexForBrand()
{
    // Position in sorted order, not brand order: with ten brands the list runs IDI_ICON1,
    // IDI_ICON10, IDI_ICON2, so BrandIndex 1, which asks for IDI_ICON2, gets 2.
    static const QStringList names = [] {
        QStringList list;
        for (int i = 1; i <= BrandCount; ++i)
            list.append(QStringLiteral("IDI_ICON%1").arg(i));
        // By character code, as the executable's icon directory is ordered.
        list.sort(Qt::CaseSensitive);
        return list;
    }();
    return names.indexOf(QStringLiteral("IDI_ICON%1").arg(int(BrandIndex) + 1));
}

bool RegisterFileType(Win32::Key root, const QString &dir, const QString &progId, const QString &exe,
                      const QString &ext, const QString &description, int iconIndex, CRegistryJournal *journal)
{
    auto set = [&](const QString &subKey, const QString &valueName, const QString &text) {
        return journal ? journal->Set(root, subKey, valueName, text) : RegSetLogged(root, subKey, valueName, text);
    };
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\");
    const QString path = dir + exe;
    // "%1" stays literal: the shell puts the opened file there.
    return set(classes + ext + QStringLiteral("\\OpenWithProgIds"), progId, QString()) &&
           set(classes + progId, QString(), description) &&
           set(classes + progId + QStringLiteral("\\Defaulticon"), QString(),
               path + QLatin1Char(',') + QString::number(iconIndex)) &&
           set(classes + progId + QStringLiteral("\\shell\\open\\command"), QString(),
               QLatin1Char('"') + path + QStringLiteral("\" \"%1\"")) &&
           set(classes + QStringLiteral("Applications\\") + exe + QStringLiteral("\\SupportedTypes"), ext, QString());
}

void UnregisterFileType(Win32::Key root, const QString &progId, const QString &exe, const QString &ext)
{
    const QString classes = QStringLiteral("SOFTWARE\\Classes\\");
    // RegDeleteTreeLogged reports no result, so a tree already removed through the merged view
    // costs only a log line when the same key is tried again below root.
    RegDeleteTreeLogged(Win32::HKeyClassesRoot, ext);
    RegDeleteTreeLogged(Win32::HKeyClassesRoot, progId);
    RegDeleteTreeLogged(root, classes + ext);
    RegDeleteTreeLogged(root, classes + progId);
    RegDeleteTreeLogged(root, classes + QStringLiteral("Applications\\") + exe);
}
