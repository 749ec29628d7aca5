#include "installer/windows/RegistryAccess.h"

#include "installer/windows/WinLogging.h"

#include <QByteArray>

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

} // namespace

bool RegReadDefault(Win32::Key root, const QString &subKey, QString &value)
{
    // The stored string with its terminating zero must fit.
    char buffer[1000];
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = Win32::RegNone;
    const QByteArray key = subKey.toUtf8();
    const long rc = Win32::RegGetValueA(root, key.constData(), nullptr, Win32::RrfRtAny, &type, buffer, &size);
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
    const int length = int(qstrnlen(buffer, qMin<std::uint32_t>(size, sizeof buffer)));
    value = QString::fromUtf8(buffer, length);
    return true;
}

void RegSetLogged(Win32::Key root, const QString &subKey, const QString &valueName, const QString &text)
{
    // The comparison always uses the unnamed value, also for a named one.
    QString current;
    if (!RegReadDefault(root, subKey, current))
        return;
    if (!current.isEmpty() && current == text) {
        Log(QStringLiteral("RegSet( \"%1\" \"%2\" ): already correct").arg(subKey, text));
        return;
    }

    Win32::Key key = 0;
    const long created = Win32::RegCreateKeyExA(root, subKey.toUtf8().constData(), &key, nullptr);
    if (created != Win32::ErrorSuccess) {
        Log(QStringLiteral("RegCreateKeyEx( %1 ): %2").arg(subKey, ErrorText(created)));
        return;
    }
    const QByteArray name = valueName.toUtf8();
    const QByteArray data = text.toUtf8();
    // The data is the string with its terminating zero.
    const long set = Win32::RegSetValueExA(key, name.isEmpty() ? nullptr : name.constData(), Win32::RegSz,
                                           data.constData(), std::uint32_t(data.size()) + 1);
    if (set != Win32::ErrorSuccess)
        Log(QStringLiteral("RegSetValueEx( %1 ): %2").arg(subKey, ErrorText(set)));
    else if (!current.isEmpty())
        Log(QStringLiteral("RegSet( %1 ): changed \"%2\" to \"%3\"").arg(subKey, current, text));
    else
        Log(QStringLiteral("RegSet( %1 ): set to \"%2\"").arg(subKey, text));
    Win32::RegCloseKey(key);
}

void RegDeleteTreeLogged(Win32::Key root, const QString &subKey)
{
    const long rc = Win32::RegDeleteTreeA(root, subKey.toUtf8().constData());
    if (rc != Win32::ErrorSuccess)
        Log(QStringLiteral("RegDeleteTree( %1 ): %2").arg(subKey, ErrorText(rc)));
}
