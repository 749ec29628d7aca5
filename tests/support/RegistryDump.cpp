/*
 * Walks a registry tree depth first and writes it as lines of text: the values of a key come
 * first, then each child key followed by its own subtree. Both public functions use the same
 * recursive walk and differ only in whether the keys get lines of their own.
 */
#include "support/RegistryDump.h"

#include <cstdint>

namespace {

void DumpKey(Win32::Key root, const QString &path, bool withKeys, QStringList &lines)
{
    Win32::Key key = 0;
    if (Win32::RegOpenKeyExW(root, reinterpret_cast<const char16_t *>(path.utf16()), &key) != Win32::ErrorSuccess)
        return;
    // Running out of items is the normal end of both loops below and adds nothing.
    const auto failed = [&](long code) {
        if (code != Win32::ErrorNoMoreItems)
            lines.append(path + QStringLiteral("|error %1").arg(code));
    };
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[512];
        // Both sizes are overwritten by the call, so each round sets them again: the name's in
        // characters, the data's in bytes.
        std::uint32_t nameSize = 512;
        char16_t data[4096];
        std::uint32_t dataSize = sizeof data;
        std::uint32_t type = 0;
        const long rc = Win32::RegEnumValueW(key, i, name, &nameSize, &type, data, &dataSize);
        if (rc != Win32::ErrorSuccess) {
            failed(rc);
            break;
        }
        // A string's data: UTF-16 units with the terminating zero, which is left out.
        QString text = QString::fromUtf16(data, int(dataSize / sizeof(char16_t)));
        // "ab" stored with its zero is 6 bytes, so 3 units, and becomes 2 here.
        if (type == Win32::RegSz && text.endsWith(QChar(0)))
            text.chop(1);
        lines.append(path + QLatin1Char('|') + QString::fromUtf16(name, int(nameSize)) + QLatin1Char('|') +
                     (type == Win32::RegSz ? text : QStringLiteral("type %1").arg(type)));
    }
    // The names are gathered and the key closed before going deeper, so only one key is open at a
    // time.
    QStringList children;
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[512];
        std::uint32_t nameSize = 512;
        const long rc = Win32::RegEnumKeyExW(key, i, name, &nameSize);
        if (rc != Win32::ErrorSuccess) {
            failed(rc);
            break;
        }
        children.append(QString::fromUtf16(name, int(nameSize)));
    }
    Win32::RegCloseKey(key);
    for (const QString &child : children) {
        // An empty path is the root itself, whose children get no leading backslash.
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
