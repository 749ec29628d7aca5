#include "support/RegistryDump.h"

#include <cstdint>

namespace {

void DumpKey(Win32::Key root, const QString &path, bool withKeys, QStringList &lines)
{
    Win32::Key key = 0;
    if (Win32::RegOpenKeyExA(root, path.toUtf8().constData(), &key) != Win32::ErrorSuccess)
        return;
    const auto failed = [&](long code) {
        if (code != Win32::ErrorNoMoreItems)
            lines.append(path + QStringLiteral("|error %1").arg(code));
    };
    for (std::uint32_t i = 0;; ++i) {
        char name[512];
        std::uint32_t nameSize = sizeof name;
        char data[8192];
        std::uint32_t dataSize = sizeof data;
        std::uint32_t type = 0;
        const long rc = Win32::RegEnumValueA(key, i, name, &nameSize, &type, data, &dataSize);
        if (rc != Win32::ErrorSuccess) {
            failed(rc);
            break;
        }
        QByteArray bytes(data, int(dataSize));
        if (type == Win32::RegSz && bytes.endsWith('\0'))
            bytes.chop(1);
        lines.append(path + QLatin1Char('|') + QString::fromUtf8(name, int(nameSize)) + QLatin1Char('|') +
                     (type == Win32::RegSz ? QString::fromUtf8(bytes) : QStringLiteral("type %1").arg(type)));
    }
    QStringList children;
    for (std::uint32_t i = 0;; ++i) {
        char name[512];
        std::uint32_t nameSize = sizeof name;
        const long rc = Win32::RegEnumKeyExA(key, i, name, &nameSize);
        if (rc != Win32::ErrorSuccess) {
            failed(rc);
            break;
        }
        children.append(QString::fromUtf8(name, int(nameSize)));
    }
    Win32::RegCloseKey(key);
    for (const QString &child : children) {
        const QString childPath = path.isEmpty() ? child : path + QLatin1Char('\\') + child;
        if (withKeys)
            lines.append(childPath + QLatin1Char('\\'));
        DumpKey(root, childPath, withKeys, lines);
    }
}

} // namespace

namespace RegistryDump {

QStringList Tree(Win32::Key root, const QString &path)
{
    QStringList lines;
    DumpKey(root, path, true, lines);
    return lines;
}

QStringList Values(Win32::Key root, const QString &path)
{
    QStringList lines;
    DumpKey(root, path, false, lines);
    return lines;
}

} // namespace RegistryDump
