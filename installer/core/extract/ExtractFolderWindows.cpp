#include "installer/core/extract/ExtractFolder.h"

#include <QDir>

#include <atomic>
#include <vector>

#include <windows.h>

#include <winternl.h>

// The descriptors of the interface hold Windows handles here. Kernel handles fit in 32 bits
// on 64-bit Windows (HandleToLong and LongToHandle exist for this), and -1 stays "none".
//
// Each component is opened relative to its parent's handle (NtCreateFile with a root
// directory), never through a path that Windows would walk again, and with
// FILE_OPEN_REPARSE_POINT: a junction or symbolic link is opened itself, never followed.
// Who may change a folder is decided by its access list, inherited from the install folder,
// so no owner check is made as on Unix, and modes have no meaning.

namespace {

constexpr NTSTATUS StatusObjectNameCollision = NTSTATUS(0xC0000035L);
constexpr NTSTATUS StatusNotADirectory = NTSTATUS(0xC0000103L);
constexpr NTSTATUS StatusObjectNameNotFound = NTSTATUS(0xC0000034L);

int ToFd(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE || !handle ? -1 : int(HandleToLong(handle));
}

HANDLE ToHandle(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd);
}

void CloseFd(int fd)
{
    if (fd >= 0)
        ::CloseHandle(ToHandle(fd));
}

int DuplicateFd(int fd)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (fd < 0 || !::DuplicateHandle(::GetCurrentProcess(), ToHandle(fd), ::GetCurrentProcess(), &copy, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS))
        return -1;
    return ToFd(copy);
}

QString LastErrorText()
{
    return QStringLiteral("Windows error %1").arg(::GetLastError());
}

// Names Windows would read as something else: a stream ("a:b"), a path ("a\b"), a device
// ("CON", "nul.txt"), or a name it trims ("a." and "a ") and so could not open again.
bool IsPlainWindowsName(const QString &name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    static const QStringList devices = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),    QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),   QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"),   QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"),   QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"),   QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return !devices.contains(stem, Qt::CaseInsensitive);
}

// Opens (or makes) name below the folder dir, without following a reparse point.
NTSTATUS OpenRelative(int dirFd, const QString &name, ACCESS_MASK access, ULONG disposition, ULONG options, HANDLE *out)
{
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = reinterpret_cast<PWSTR>(const_cast<ushort *>(name.utf16()));
    unicodeName.Length = USHORT(name.size() * 2);
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, ToHandle(dirFd), nullptr);
    IO_STATUS_BLOCK io;
    *out = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        ::NtCreateFile(out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status))
        *out = INVALID_HANDLE_VALUE;
    return status;
}

bool MarkForDeletion(HANDLE handle, bool deletion = true)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deletion ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

DWORD Attributes(HANDLE handle)
{
    FILE_BASIC_INFO info = {};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

enum class InTheWay
{
    Nothing,
    Removed, // a junction or link, now gone
    Folder,
    File,
    Error,
};

// What lies under name in the folder; a reparse point there is removed, never followed.
InTheWay RemoveLink(int dirFd, const QString &name)
{
    HANDLE handle;
    const NTSTATUS status = OpenRelative(dirFd, name, FILE_READ_ATTRIBUTES | DELETE, FILE_OPEN, 0, &handle);
    if (status == StatusObjectNameNotFound)
        return InTheWay::Nothing;
    if (!NT_SUCCESS(status))
        return InTheWay::Error;
    const DWORD attributes = Attributes(handle);
    InTheWay what = InTheWay::Error;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        what = InTheWay::Error;
    else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        what = MarkForDeletion(handle) ? InTheWay::Removed : InTheWay::Error;
    else
        what = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? InTheWay::Folder : InTheWay::File;
    ::CloseHandle(handle);
    return what;
}

// True when the file had the read-only attribute and no longer has it.
bool ClearReadOnly(int dirFd, const QString &name)
{
    HANDLE handle;
    if (!NT_SUCCESS(OpenRelative(dirFd, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE, &handle)))
        return false;
    FILE_BASIC_INFO info = {};
    bool cleared = false;
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) &&
        (info.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        info.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
        cleared = ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
    }
    ::CloseHandle(handle);
    return cleared;
}

QString TempName()
{
    static std::atomic<unsigned> counter{0};
    return CExtractFolder::UnfinishedName(::GetCurrentProcessId(), counter++);
}

} // namespace

CExtractFolder::CExtractFolder(const QString &path)
{
    QDir().mkpath(path);
    // The folder itself is the caller's choice; only what lies below it is opened link-free.
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    rootFd = ToFd(::CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()),
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (rootFd < 0)
        error = QStringLiteral("cannot open %1: %2").arg(path, LastErrorText());
}

CExtractFolder::CExtractFolder(const CExtractFolder &other)
    : rootFd(DuplicateFd(other.rootFd))
{
}

CExtractFolder::~CExtractFolder()
{
    CloseChain(0);
    CloseFd(rootFd);
}

bool CExtractFolder::Fail(const QString &what, int err)
{
    error = what + QStringLiteral(": Windows error ") + QString::number(err);
    return false;
}

void CExtractFolder::CloseChain(int keep)
{
    while (int(chainFds.size()) > keep) {
        CloseFd(chainFds.back());
        chainFds.pop_back();
        chainNames.removeLast();
    }
}

int CExtractFolder::OpenChild(int parentFd, const QString &name, bool *made)
{
    // Modes have no meaning here, so nothing asks which folders were made.
    *made = false;
    if (!IsPlainWindowsName(name)) {
        Fail(QStringLiteral("%1 is no name a Windows folder can have").arg(name), ERROR_INVALID_NAME);
        return -1;
    }
    // A few rounds, for what another process changes between the calls.
    for (int round = 0; round < 4; ++round) {
        HANDLE handle;
        const NTSTATUS status = OpenRelative(parentFd, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                             FILE_OPEN_IF, FILE_DIRECTORY_FILE, &handle);
        if (NT_SUCCESS(status)) {
            const DWORD attributes = Attributes(handle);
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return ToFd(handle);
            ::CloseHandle(handle);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                Fail(QStringLiteral("cannot open folder %1").arg(name), int(::GetLastError()));
                return -1;
            }
        } else if (status != StatusNotADirectory && status != StatusObjectNameCollision) {
            Fail(QStringLiteral("cannot open folder %1").arg(name), int(::RtlNtStatusToDosError(status)));
            return -1;
        }
        // Someone else's junction or link where a folder goes: removed, never followed.
        switch (RemoveLink(parentFd, name)) {
        case InTheWay::Nothing:
        case InTheWay::Removed:
        case InTheWay::Folder:
            continue;
        case InTheWay::File:
            Fail(QStringLiteral("%1 is in the way of a folder").arg(name), ERROR_DIRECTORY);
            return -1;
        case InTheWay::Error:
            Fail(QStringLiteral("cannot remove the link %1").arg(name), int(::GetLastError()));
            return -1;
        }
    }
    Fail(QStringLiteral("folder %1 keeps changing").arg(name), ERROR_RETRY);
    return -1;
}

int CExtractFolder::OpenFolder(const QStringList &parts, int count)
{
    if (rootFd < 0)
        return -1;
    if (count == 0)
        return rootFd;
    int same = 0;
    // Windows names compare without case: "Data" and "data" are the same folder.
    while (same < count && same < chainNames.size() && chainNames[same].compare(parts[same], Qt::CaseInsensitive) == 0)
        ++same;
    CloseChain(same);
    while (int(chainFds.size()) < count) {
        const int parent = chainFds.empty() ? rootFd : chainFds.back();
        const QString &name = parts[int(chainFds.size())];
        bool made = false;
        const int fd = OpenChild(parent, name, &made);
        if (fd < 0) {
            CloseChain(0);
            return -1;
        }
        chainFds.push_back(fd);
        chainNames << name;
    }
    return chainFds[size_t(count) - 1];
}

bool CExtractFolder::MakeFolder(const QStringList &parts)
{
    return OpenFolder(parts, parts.size()) >= 0;
}

bool CExtractFolder::SetFolderMode(const QStringList &parts, uint)
{
    return OpenFolder(parts, parts.size()) >= 0;
}

bool CExtractFolder::MakeLink(const QStringList &parts, const QByteArray &)
{
    // Archives with links are refused before anything is written on Windows (making one needs a
    // privilege ordinary users lack), so this is never reached there.
    return Fail(QStringLiteral("%1: links are not made on Windows").arg(parts.join(QLatin1Char('/'))),
                ERROR_NOT_SUPPORTED);
}

bool CExtractFolder::Create(const QStringList &parts, File *file, uint /*mode*/)
{
    *file = File();
    const QString name = parts.last();
    if (!IsPlainWindowsName(name))
        return Fail(QStringLiteral("%1 is no name a Windows file can have").arg(parts.join(QLatin1Char('/'))),
                    ERROR_INVALID_NAME);
    const int dir = OpenFolder(parts, parts.size() - 1);
    if (dir < 0)
        return false;
    file->dirFd = DuplicateFd(dir);
    if (file->dirFd < 0)
        return Fail(QStringLiteral("cannot keep a folder open"), int(::GetLastError()));
    file->name = name.toUtf8();
    // Written under a name of its own and renamed when complete: nobody sees a partial file
    // under its final name. Until then it is marked for deletion, so that a run killed half-way
    // leaves nothing behind: Windows removes it with the last handle.
    NTSTATUS status = StatusObjectNameCollision;
    for (int round = 0; round < 8 && status == StatusObjectNameCollision; ++round) {
        const QString temp = TempName();
        HANDLE handle;
        status = OpenRelative(file->dirFd, temp, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_CREATE,
                              FILE_NON_DIRECTORY_FILE, &handle);
        if (NT_SUCCESS(status)) {
            file->fd = ToFd(handle);
            file->temp = temp.toUtf8();
            if (!MarkForDeletion(handle)) {
                const DWORD err = ::GetLastError();
                Discard(*file);
                return Fail(QStringLiteral("cannot write %1").arg(parts.join(QLatin1Char('/'))), int(err));
            }
        }
    }
    if (file->fd < 0) {
        Discard(*file);
        return Fail(QStringLiteral("cannot write %1").arg(parts.join(QLatin1Char('/'))),
                    int(::RtlNtStatusToDosError(status)));
    }
    return true;
}

bool CExtractFolder::Write(File &file, const char *data, qint64 size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(ToHandle(file.fd), data, DWORD(qMin<qint64>(size, 1 << 30)), &written, nullptr) ||
            written == 0)
            return Fail(QStringLiteral("cannot write %1").arg(QString::fromUtf8(file.name)), int(::GetLastError()));
        data += written;
        size -= written;
    }
    return true;
}

bool CExtractFolder::Commit(File &file, uint)
{
    const QString name = QString::fromUtf8(file.name);
    // A rename within the folder (its handle as the root, a plain name) that replaces a file
    // there; the entry itself is replaced, so a link there is not written through. Through
    // the native call: SetFileInformationByHandle would read the name as a path of the
    // current directory under Wine.
    std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + size_t(name.size()) * sizeof(WCHAR));
    auto *rename = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = ToHandle(file.dirFd);
    rename->FileNameLength = ULONG(name.size() * sizeof(WCHAR));
    memcpy(rename->FileName, name.utf16(), size_t(name.size()) * sizeof(WCHAR));
    if (!MarkForDeletion(ToHandle(file.fd), false)) {
        const DWORD err = ::GetLastError();
        Discard(file);
        return Fail(QStringLiteral("cannot keep %1").arg(name), int(err));
    }
    for (int round = 0; round < 4; ++round) {
        IO_STATUS_BLOCK io;
        const NTSTATUS status = ::NtSetInformationFile(ToHandle(file.fd), &io, rename, ULONG(buffer.size()),
                                                       FILE_INFORMATION_CLASS(FileRenameInformation));
        if (NT_SUCCESS(status)) {
            file.temp.clear();
            Discard(file);
            return true;
        }
        const DWORD err = ::RtlNtStatusToDosError(status);
        if (err != ERROR_ACCESS_DENIED && err != ERROR_ALREADY_EXISTS) {
            Discard(file);
            return Fail(QStringLiteral("cannot replace %1").arg(name), int(err));
        }
        // A junction, a link to a folder, or a read-only file is not replaced by a rename.
        switch (RemoveLink(file.dirFd, name)) {
        case InTheWay::Nothing:
        case InTheWay::Removed:
            continue;
        case InTheWay::Folder:
            Discard(file);
            return Fail(QStringLiteral("a folder is in the way of %1").arg(name), ERROR_DIRECTORY);
        case InTheWay::File:
            if (ClearReadOnly(file.dirFd, name))
                continue;
            Discard(file);
            return Fail(QStringLiteral("cannot replace %1 (in use?)").arg(name), int(err));
        case InTheWay::Error:
            Discard(file);
            return Fail(QStringLiteral("cannot replace %1").arg(name), int(err));
        }
    }
    Discard(file);
    return Fail(QStringLiteral("%1 keeps changing").arg(name), ERROR_RETRY);
}

void CExtractFolder::Discard(File &file)
{
    // The unfinished file goes with its handle; it never had its final name.
    if (!file.temp.isEmpty() && file.fd >= 0)
        MarkForDeletion(ToHandle(file.fd));
    CloseFd(file.fd);
    CloseFd(file.dirFd);
    file = File();
}
