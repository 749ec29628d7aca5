// The Windows layer on Windows: the system calls themselves, with the parameters the installer
// never varies fixed here. Plain C++17 over the Windows headers, so it also builds with the
// mingw-w64 cross compiler and runs under Wine.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "installer/windows/Win32Api.h"

namespace {

// A 64-bit build works in the 32-bit program's view, so both builds find the same keys.
#ifdef _WIN64
constexpr REGSAM View = KEY_WOW64_32KEY;
#else
// A 32-bit build needs no flag, because the 32-bit view is already its default.
constexpr REGSAM View = 0;
#endif

// The predefined roots are sign-extended handle values in a 64-bit process.
HKEY ToHkey(Win32::Key key)
{
    switch (key) {
    case Win32::HKeyClassesRoot:
        return HKEY_CLASSES_ROOT;
    case Win32::HKeyCurrentUser:
        return HKEY_CURRENT_USER;
    case Win32::HKeyLocalMachine:
        return HKEY_LOCAL_MACHINE;
    default:
        // Any other value came from FromHkey and is turned back into the same handle.
        return reinterpret_cast<HKEY>(key);
    }
}

Win32::Key FromHkey(HKEY key)
{
    return reinterpret_cast<Win32::Key>(key);
}

// On Windows wchar_t is a 16-bit unit like char16_t, so the text is passed without conversion. The
// pointer is good only while the string lives unchanged.
const wchar_t *Wide(const std::u16string &text)
{
    return reinterpret_cast<const wchar_t *>(text.c_str());
}

std::string Utf8(const wchar_t *text, int length)
{
    // WideCharToMultiByte treats a length of zero as an error and -1 as a terminated string, so
    // neither is let through.
    if (length <= 0)
        return std::string();
    // The first call only measures. As the length is given explicitly, no terminator is counted,
    // and the string gets exactly the converted bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

const wchar_t *Wide(const char16_t *text)
{
    return reinterpret_cast<const wchar_t *>(text);
}

// Null and an empty string both mean the key itself or its default value.
bool IsEmpty(const char16_t *text)
{
    return !text || !*text;
}

// Waits for a started process, reads its exit code and closes the handle.
void WaitAndClose(HANDLE process, Win32::ProcessResult &result)
{
    WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process, &exitCode))
        result.exitCode = exitCode;
    CloseHandle(process);
}

// A standard handle the parent gave this process (a pipe, a file or a console) keeps working.
bool IsRedirected(DWORD which)
{
    // A process without standard handles gets null here, and a stale handle shows as an unknown
    // file type; both count as not redirected.
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

namespace Win32 {

long RegGetValueW(Key root, const char16_t *subKey, const char16_t *valueName, std::uint32_t flags, std::uint32_t *type,
                  void *data, std::uint32_t *size)
{
    // The key is opened in the chosen view first: RRF_SUBKEY_WOW6432KEY is not known to every
    // system the program runs on.
    HKEY key = ToHkey(root);
    if (!IsEmpty(subKey)) {
        // On success the variable changes from the root to the opened key, which is why it is
        // closed below only if there was a subkey. With no subkey the caller's handle is used in
        // the view it was opened with.
        const LONG opened = ::RegOpenKeyExW(key, Wide(subKey), 0, KEY_QUERY_VALUE | View, &key);
        if (opened != ERROR_SUCCESS)
            return opened;
    }
    DWORD valueType = 0;
    DWORD dataSize = size ? *size : 0;
    // Wine expands a REG_EXPAND_SZ value into as many characters as the buffer has bytes, up
    // to twice its size: the call gets a buffer of twice the size, and only what Windows itself
    // would write reaches the caller's.
    std::vector<unsigned char> room(data && size ? std::size_t(*size) * 2 : 0);
    // The call is still told the caller's own size: for 10 bytes the room is 20, yet dataSize says
    // 10. Too small a buffer is therefore reported just as it would be without the detour.
    const LONG result = ::RegGetValueW(key, nullptr, IsEmpty(valueName) ? nullptr : Wide(valueName), flags, &valueType,
                                       room.empty() ? data : room.data(), size ? &dataSize : nullptr);
    if (!IsEmpty(subKey))
        ::RegCloseKey(key);
    // The copy is limited to the caller's capacity, which *size still holds here; it may be
    // overwritten with the resulting size only afterwards.
    if (!room.empty() && result == ERROR_SUCCESS)
        std::memcpy(data, room.data(), dataSize <= *size ? dataSize : *size);
    if (type)
        *type = valueType;
    // Also written when the value call fails, so after ERROR_MORE_DATA the caller learns the size
    // needed. A failed open returns earlier and leaves the outputs alone.
    if (size)
        *size = dataSize;
    return result;
}

long RegCreateKeyExW(Key root, const char16_t *subKey, Key *key, std::uint32_t *disposition)
{
    HKEY created = nullptr;
    DWORD how = 0;
    // The system call does not accept a null name, so an empty one takes its place and opens the
    // root itself. The full access requested means that keys below the local machine normally need
    // an elevated process.
    const LONG result = ::RegCreateKeyExW(ToHkey(root), subKey ? Wide(subKey) : L"", 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | View, nullptr, &created, &how);
    if (result == ERROR_SUCCESS) {
        *key = FromHkey(created);
        if (disposition)
            *disposition = how;
    }
    return result;
}

long RegOpenKeyExW(Key root, const char16_t *subKey, Key *key)
{
    HKEY opened = nullptr;
    // Read access only: setting a value through this handle is refused. The caller's key is
    // assigned only on success.
    const LONG result = ::RegOpenKeyExW(ToHkey(root), Wide(subKey), 0, KEY_READ | View, &opened);
    if (result == ERROR_SUCCESS)
        *key = FromHkey(opened);
    return result;
}

long RegSetValueExW(Key key, const char16_t *valueName, std::uint32_t type, const void *data, std::uint32_t size)
{
    // The size counts bytes, not characters, and the data is stored as given.
    return ::RegSetValueExW(ToHkey(key), Wide(valueName), 0, type, static_cast<const BYTE *>(data), size);
}

long RegCloseKey(Key key)
{
    return ::RegCloseKey(ToHkey(key));
}

long RegDeleteValueW(Key key, const char16_t *valueName)
{
    return ::RegDeleteValueW(ToHkey(key), valueName ? Wide(valueName) : nullptr);
}

long RegDeleteTreeW(Key root, const char16_t *subKey)
{
    // RegDeleteTreeW takes no view, so the key is opened in the view first; the emptied key
    // itself is then removed from that view.
    HKEY key = nullptr;
    LONG result = ::RegOpenKeyExW(ToHkey(root), IsEmpty(subKey) ? nullptr : Wide(subKey), 0,
                                  DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | View, &key);
    if (result != ERROR_SUCCESS)
        return result;
    // With a null name the call removes everything below the open key but not the key. That has to
    // come first, because RegDeleteKeyExW refuses a key that still has subkeys.
    result = ::RegDeleteTreeW(key, nullptr);
    ::RegCloseKey(key);
    // With no subkey there is no name to delete, so the opened key stays behind, emptied.
    if (result != ERROR_SUCCESS || IsEmpty(subKey))
        return result;
    return ::RegDeleteKeyExW(ToHkey(root), Wide(subKey), View, 0);
}

long RegEnumKeyExW(Key key, std::uint32_t index, char16_t *name, std::uint32_t *nameSize)
{
    // DWORD and std::uint32_t have the same width but are different types, so the size goes
    // through a local variable. It counts characters, with the terminator on entry and without it
    // on return.
    DWORD size = nameSize ? *nameSize : 0;
    const LONG result = ::RegEnumKeyExW(ToHkey(key), index, reinterpret_cast<wchar_t *>(name),
                                        nameSize ? &size : nullptr, nullptr, nullptr, nullptr, nullptr);
    if (nameSize)
        *nameSize = size;
    return result;
}

long RegEnumValueW(Key key, std::uint32_t index, char16_t *name, std::uint32_t *nameSize, std::uint32_t *type,
                   void *data, std::uint32_t *dataSize)
{
    DWORD size = nameSize ? *nameSize : 0;
    DWORD valueType = 0;
    // Counted in bytes, unlike the name size. The data is not expanded or terminated by this call,
    // which makes it differ from RegGetValueW.
    DWORD bytes = dataSize ? *dataSize : 0;
    const LONG result =
        ::RegEnumValueW(ToHkey(key), index, reinterpret_cast<wchar_t *>(name), nameSize ? &size : nullptr, nullptr,
                        &valueType, static_cast<BYTE *>(data), dataSize ? &bytes : nullptr);
    if (nameSize)
        *nameSize = size;
    if (type)
        *type = valueType;
    if (dataSize)
        *dataSize = bytes;
    return result;
}

std::u16string SHGetKnownFolderPath(KnownFolder folder)
{
    const KNOWNFOLDERID *id = nullptr;
    switch (folder) {
    case KnownFolder::Windows:
        id = &FOLDERID_Windows;
        break;
    case KnownFolder::ProgramFiles:
        id = &FOLDERID_ProgramFiles;
        break;
    case KnownFolder::ProgramFilesX86:
        id = &FOLDERID_ProgramFilesX86;
        break;
    case KnownFolder::ProgramFilesX64:
        id = &FOLDERID_ProgramFilesX64;
        break;
    case KnownFolder::Profile:
        id = &FOLDERID_Profile;
        break;
    case KnownFolder::UserProfiles:
        id = &FOLDERID_UserProfiles;
        break;
    case KnownFolder::ProgramData:
        id = &FOLDERID_ProgramData;
        break;
    case KnownFolder::Documents:
        id = &FOLDERID_Documents;
        break;
    case KnownFolder::Desktop:
        id = &FOLDERID_Desktop;
        break;
    case KnownFolder::Downloads:
        id = &FOLDERID_Downloads;
        break;
    case KnownFolder::Pictures:
        id = &FOLDERID_Pictures;
        break;
    case KnownFolder::Music:
        id = &FOLDERID_Music;
        break;
    case KnownFolder::Videos:
        id = &FOLDERID_Videos;
        break;
    case KnownFolder::RoamingAppData:
        id = &FOLDERID_RoamingAppData;
        break;
    case KnownFolder::LocalAppData:
        id = &FOLDERID_LocalAppData;
        break;
    case KnownFolder::PublicDesktop:
        id = &FOLDERID_PublicDesktop;
        break;
    case KnownFolder::Fonts:
        id = &FOLDERID_Fonts;
        break;
    }
    wchar_t *path = nullptr;
    std::u16string result;
    if (id && SUCCEEDED(::SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        result = reinterpret_cast<const char16_t *>(path);
    // Also set on failure.
    CoTaskMemFree(path);
    return result;
}

std::string ErrorText(long code)
{
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    if (!buffer)
        return std::string();
    std::string text = Utf8(buffer, static_cast<int>(length));
    LocalFree(buffer);
    // System messages end in a line break, which would get in the way inside a longer sentence.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

ProcessResult ShellExecuteExW(const std::u16string &verb, const std::u16string &file, const std::u16string &parameters,
                              bool noUi)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // NOCLOSEPROCESS asks for the process handle; without it there would be nothing to wait on.
    // The handle then belongs to this function, and WaitAndClose gives it back.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | (noUi ? SEE_MASK_FLAG_NO_UI : 0);
    info.lpVerb = Wide(verb);
    info.lpFile = Wide(file);
    info.lpParameters = parameters.empty() ? nullptr : Wide(parameters);
    info.nShow = SW_SHOW;
    ProcessResult result;
    if (!::ShellExecuteExW(&info)) {
        // Read at once, before another call can replace it. A user who declines the elevation
        // prompt shows up here as ERROR_CANCELLED.
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    // No handle when the file was handed to a program already running; nothing to wait for.
    if (info.hProcess)
        WaitAndClose(info.hProcess, result);
    return result;
}

ProcessResult CreateProcessW(const std::u16string &commandLine)
{
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ProcessResult result;
    // With no separate program name, the first word of the command line decides what is started,
    // so a path with blanks must be quoted. CREATE_NO_WINDOW keeps a console program from opening
    // a window.
    if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &process)) {
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    ::CloseHandle(process.hThread);
    // The thread handle is not needed and is closed first; the process handle is closed after the
    // wait.
    WaitAndClose(process.hProcess, result);
    return result;
}

void SHChangeNotifyAssocChanged()
{
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

long WinVerifyTrust(const std::u16string &file)
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = Wide(file);
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // Verifying leaves state behind in the data structure, so the same structure has to go through
    // a second call that closes it, whatever the verdict.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // Zero means the signature was accepted and any other value is an error code. It is saved here
    // because the result of the closing call says nothing about the file.
    const LONG verdict = ::WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(nullptr, &action, &data);
    return verdict;
}

std::u16string GetModuleFileNameW()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::u16string();
        // A path that does not fit is cut off and the length returned equals the buffer size, so
        // only a smaller length proves it complete. The buffer grows 260, 520, 1040 and so on.
        if (length < buffer.size())
            return std::u16string(buffer.begin(), buffer.begin() + length);
        buffer.resize(buffer.size() * 2);
    }
}

void AttachParentConsole()
{
    // Both streams are examined before attaching, since AttachConsole can itself change the
    // standard handles. A stream the parent redirected is left alone.
    const bool outputFree = !IsRedirected(STD_OUTPUT_HANDLE);
    const bool errorFree = !IsRedirected(STD_ERROR_HANDLE);
    if (!outputFree && !errorFree)
        return;
    // Fails if the parent has no console or this process already has one; the streams then stay as
    // they were.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Reopening changes only the C stream. The system's standard handle is set to match, so code
    // that writes through GetStdHandle reaches the same console.
    if (outputFree && std::freopen("CONOUT$", "w", stdout))
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    if (errorFree && std::freopen("CONOUT$", "w", stderr))
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

bool StandardErrorRedirected()
{
    // Once AttachParentConsole has put a console handle in place this is true as well, so the
    // answer depends on which of the two is called first.
    return IsRedirected(STD_ERROR_HANDLE);
}

Handle CreateMutexW(const char16_t *name, std::uint32_t *error)
{
    // FALSE means the creator does not own the mutex yet; it must wait for it like everyone else.
    // A null name makes an unnamed mutex.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Wide(name));
    // Fetched directly after the call, before anything can overwrite it. ERROR_ALREADY_EXISTS
    // comes with a valid handle, whereas failure is a handle of zero.
    if (error)
        *error = ::GetLastError();
    return reinterpret_cast<Handle>(mutex);
}

std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds)
{
    // The raw result is passed on, so it can also be WAIT_ABANDONED when an owner ended without
    // releasing; the caller then owns the mutex too.
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), milliseconds);
}

bool ReleaseMutex(Handle handle)
{
    // Fails unless the calling thread owns the mutex, and each successful wait needs its own
    // release.
    return ::ReleaseMutex(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool CloseHandle(Handle handle)
{
    return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}

// Windows paths are already local here, so callers can use this function on every platform.
std::string LocalPath(const std::string &windowsPath)
{
    return windowsPath;
}

} // namespace Win32
