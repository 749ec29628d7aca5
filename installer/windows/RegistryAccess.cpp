#include "installer/windows/RegistryAccess.h"

#include "installer/windows/WinLogging.h"

#include <cstdint>

namespace {

// What the system has to say about an error code.
QString ErrorText(long code)
{
    return QString::fromStdString(Win32::ErrorText(code));
}

// One line, as given: the texts may hold quotes and backslashes of their own.
void Log(const QString &line)
{
    qCDebug(lcRegistry).noquote() << line;
}

// A text as the wide functions take it: QString holds UTF-16 with a terminating zero.
const char16_t *Text(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

} // namespace

bool RegReadDefault(Win32::Key root, const QString &subKey, QString &value)
{
    // The stored string with its terminating zero must fit: 1000 UTF-16 units.
    char16_t buffer[1000];
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = Win32::RegNone;
    const long rc = Win32::RegGetValueW(root, Text(subKey), nullptr, Win32::RrfRtAny, &type, buffer, &size);
    if (rc == Win32::ErrorFileNotFound)
        return true;
    if (rc != Win32::ErrorSuccess) {
        // Both texts in one pass, so a '%' in either stays as it is.
        Log(QStringLiteral("RegGetValue( %1 ) : %2").arg(subKey, ErrorText(rc)));
        return false;
    }
    if (type != Win32::RegSz) {
        Log(QStringLiteral("RegGetValue( %1 ) found type unhandled %2").arg(subKey, QString::number(type)));
        return false;
    }
    const std::uint32_t units = qMin<std::uint32_t>(size, sizeof buffer) / sizeof(char16_t);
    int length = 0;
    while (std::uint32_t(length) < units && buffer[length])
        ++length;
    value = QString::fromUtf16(buffer, length);
    return true;
}

bool RegSetLogged(Win32::Key root, const QString &subKey, const QString &valueName, const QString &text, long *error)
{
    long ignored = 0;
    long &rc = error ? *error : ignored;
    rc = 0;
    // The comparison always uses the unnamed value, also for a named one.
    QString current;
    if (!RegReadDefault(root, subKey, current))
        return false;
    if (!current.isEmpty() && current == text) {
        Log(QStringLiteral("RegSet( \"%1\" \"%2\" ): already correct").arg(subKey, text));
        return true;
    }

    Win32::Key key = 0;
    rc = Win32::RegCreateKeyExW(root, Text(subKey), &key, nullptr);
    if (rc != Win32::ErrorSuccess) {
        Log(QStringLiteral("RegCreateKeyEx( %1 ): %2").arg(subKey, ErrorText(rc)));
        return false;
    }
    // The data is the string's UTF-16 units with the terminating zero.
    rc = Win32::RegSetValueExW(key, valueName.isEmpty() ? nullptr : Text(valueName), Win32::RegSz, text.utf16(),
                               std::uint32_t(text.size() + 1) * std::uint32_t(sizeof(char16_t)));
    if (rc != Win32::ErrorSuccess)
        Log(QStringLiteral("RegSetValueEx( %1 ): %2").arg(subKey, ErrorText(rc)));
    else if (!current.isEmpty())
        Log(QStringLiteral("RegSet( %1 ): changed \"%2\" to \"%3\"").arg(subKey, current, text));
    else
        Log(QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(subKey, text));
    Win32::RegCloseKey(key);
    return rc == Win32::ErrorSuccess;
}

void RegDeleteTreeLogged(Win32::Key root, const QString &subKey)
{
    const long rc = Win32::RegDeleteTreeW(root, Text(subKey));
    if (rc != Win32::ErrorSuccess)
        Log(QStringLiteral("RegDeleteTree( %1 ): %2").arg(subKey, ErrorText(rc)));
}
