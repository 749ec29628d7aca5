/*
 * Keeps a list of registry writes with the state each one replaced, and undoes them on request.
 * Set looks at the old state, writes through RegSetLogged and then appends the entry, in that
 * order, since the write destroys what has to be noted. Restore walks the list backwards and
 * undoes an entry either by deleting the topmost key its write made or by putting back one value.
 */
#include "installer/windows/RegistryJournal.h"

#include "installer/windows/RegistryAccess.h"
#include "installer/windows/WinLogging.h"

#include <QStringList>

namespace {

const char16_t *Text(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

QString RootName(Win32::Key root)
{
    switch (root) {
    case Win32::HKeyClassesRoot:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case Win32::HKeyCurrentUser:
        return QStringLiteral("HKEY_CURRENT_USER");
    case Win32::HKeyLocalMachine:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    default:
        return QString();
    }
}

// The first key on subKey's path that does not exist; empty when the whole path does.
QString FirstMissingKey(Win32::Key root, const QString &subKey)
{
    // For "SOFTWARE\Classes\.abc" this tries "SOFTWARE", then "SOFTWARE\Classes", then the full
    // path. The first missing one is enough, because deleting it takes everything below along.
    const QStringList parts = subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += (path.isEmpty() ? QString() : QStringLiteral("\\")) + part;
        Win32::Key key = 0;
        if (Win32::RegOpenKeyExW(root, Text(path), &key) != Win32::ErrorSuccess)
            return path;
        Win32::RegCloseKey(key);
    }
    return QString();
}

} // namespace

bool CRegistryJournal::Set(Win32::Key root, const QString &subKey, const QString &valueName, const QString &text)
{
    Entry entry;
    entry.root = root;
    entry.subKey = subKey;
    entry.valueName = valueName;
    entry.createdKey = FirstMissingKey(root, subKey);
    if (entry.createdKey.isEmpty()) {
        const char16_t *name = valueName.isEmpty() ? nullptr : Text(valueName);
        std::uint32_t size = 0;
        // With no buffer the call only tells the size. RrfNoExpand keeps a REG_EXPAND_SZ value's
        // %NAME% text and its type, so that Restore writes back the original and not its
        // expansion.
        long rc = Win32::RegGetValueW(root, Text(subKey), name, Win32::RrfRtAny | Win32::RrfNoExpand, &entry.type,
                                      nullptr, &size);
        if (rc == Win32::ErrorSuccess) {
            entry.data.resize(int(size));
            rc = Win32::RegGetValueW(root, Text(subKey), name, Win32::RrfRtAny | Win32::RrfNoExpand, &entry.type,
                                     entry.data.data(), &size);
            entry.data.resize(int(size));
        }
        entry.existed = rc == Win32::ErrorSuccess;
    }
    long error = 0;
    const bool written = RegSetLogged(root, subKey, valueName, text, &error);
    // Noted also when refused: a write that failed half-way may have made the key.
    entries.append(entry);
    // Only the first failure is kept. A key with error 0 is the case that FailedWhy explains in
    // its own words.
    if (!written && failedKey.isEmpty()) {
        failedKey = RootName(root) + QLatin1Char('\\') + subKey;
        failedError = error;
    }
    return written;
}

void CRegistryJournal::Restore()
{
    // The order matters when one value was written twice: after "a" became "b" and then "c",
    // undoing newest first writes "b" and then "a".
    for (int i = entries.size() - 1; i >= 0; --i) {
        const Entry &entry = entries.at(i);
        if (!entry.createdKey.isEmpty()) {
            const long rc = Win32::RegDeleteTreeW(entry.root, Text(entry.createdKey));
            // A key that is not there is no failure: the write may have been refused before it
            // made one.
            if (rc != Win32::ErrorSuccess && rc != Win32::ErrorFileNotFound)
                qCWarning(lcRegistry).noquote() << "cannot remove" << entry.createdKey << "again";
            continue;
        }
        Win32::Key key = 0;
        // Used to open the key, since RegOpenKeyExW gives a handle for reading only.
        long rc = Win32::RegCreateKeyExW(entry.root, Text(entry.subKey), &key, nullptr);
        if (rc == Win32::ErrorSuccess) {
            const char16_t *name = entry.valueName.isEmpty() ? nullptr : Text(entry.valueName);
            rc = entry.existed ? Win32::RegSetValueExW(key, name, entry.type, entry.data.constData(),
                                                       std::uint32_t(entry.data.size()))
                               : Win32::RegDeleteValueW(key, name);
            Win32::RegCloseKey(key);
        }
        if (rc != Win32::ErrorSuccess && rc != Win32::ErrorFileNotFound)
            qCWarning(lcRegistry).noquote() << "cannot put back" << entry.subKey << entry.valueName;
    }
    // The failure's key and code stay, so FailedKey and FailedWhy still answer after a Restore;
    // Clear drops them.
    entries.clear();
}

void CRegistryJournal::Clear()
{
    entries.clear();
    failedKey.clear();
    failedError = 0;
}

QString CRegistryJournal::FailedWhy(Reader reader) const
{
    if (failedKey.isEmpty())
        return QString();
    // No error code: the value there could not be read back to be kept.
    if (!failedError)
        return TrFor(reader, 963, "its value cannot be read");
    const QString system = QString::fromStdString(Win32::ErrorText(failedError));
    return system.isEmpty() ? QStringLiteral("error %1").arg(failedError) : system;
}
