#pragma once

// The few Windows calls the Windows installer makes. Plain C++17 without Qt, so that the real
// side (Win32ApiWindows.cpp) builds with a bare cross compiler. Every other build links a
// simulation instead (Win32ApiSimulated.cpp, controlled through Win32Simulation.h).
//
// The functions keep the names, argument order and results of the system calls they stand
// for; only the parameters the installer never varies are fixed inside. Strings are UTF-16
// (the W functions) unless a function says otherwise.
//
// Registry view: a 64-bit build reads and writes the 32-bit view (KEY_WOW64_32KEY), so its
// keys land where those of the 32-bit program land and an uninstall entry of either build is
// found by the other.

#include <cstdint>
#include <string>

namespace Win32 {

// An open registry key (HKEY). The predefined roots have the system's values.
using Key = std::uintptr_t;
constexpr Key HKeyClassesRoot = 0x80000000u;
constexpr Key HKeyCurrentUser = 0x80000001u;
constexpr Key HKeyLocalMachine = 0x80000002u;

// System error codes.
constexpr long ErrorSuccess = 0;
constexpr long ErrorFileNotFound = 2;
constexpr long ErrorAccessDenied = 5;
constexpr long ErrorInvalidHandle = 6;
constexpr long ErrorInvalidParameter = 87;
constexpr long ErrorMoreData = 234;
constexpr long ErrorNoMoreItems = 259;
constexpr long ErrorCancelled = 1223;

// Registry value types.
constexpr std::uint32_t RegNone = 0;
constexpr std::uint32_t RegSz = 1;
constexpr std::uint32_t RegExpandSz = 2;
constexpr std::uint32_t RegBinary = 3;
constexpr std::uint32_t RegDword = 4;
constexpr std::uint32_t RegMultiSz = 7;

// RegGetValueW flags.
constexpr std::uint32_t RrfRtAny = 0x0000ffffu;
constexpr std::uint32_t RrfNoExpand = 0x10000000u;

// RegCreateKeyExW dispositions.
constexpr std::uint32_t RegCreatedNewKey = 1;
constexpr std::uint32_t RegOpenedExistingKey = 2;

// WinVerifyTrust verdicts the installer meets (0 is a valid signature).
constexpr long TrustENoSignature = static_cast<long>(0x800B0100u);
constexpr long TrustEBadDigest = static_cast<long>(0x80096010u);

// Registry texts (key paths, value names, strings) are UTF-16, as the wide functions take
// them, so a path beyond ASCII reads the same to every program whatever the code page. Value
// data is bytes: a string's data is its UTF-16 code units, little-endian, with the
// terminating zero.
//
// RegGetValueW(root, subKey, valueName, flags, &type, data, &size). A null or empty value
// name is the unnamed value. On entry *size is the buffer size in bytes, on return the data
// size.
long RegGetValueW(Key root, const char16_t *subKey, const char16_t *valueName, std::uint32_t flags, std::uint32_t *type,
                  void *data, std::uint32_t *size);
// RegCreateKeyExW(root, subKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
// &disposition); disposition may be null. Creates intermediate keys.
long RegCreateKeyExW(Key root, const char16_t *subKey, Key *key, std::uint32_t *disposition);
// RegOpenKeyExW(root, subKey, 0, KEY_READ, &key).
long RegOpenKeyExW(Key root, const char16_t *subKey, Key *key);
// RegSetValueExW(key, valueName, 0, type, data, size); size in bytes.
long RegSetValueExW(Key key, const char16_t *valueName, std::uint32_t type, const void *data, std::uint32_t size);
long RegCloseKey(Key key);
// Deletes root\subKey with its subkeys and values; a null subKey empties root instead.
long RegDeleteTreeW(Key root, const char16_t *subKey);
// RegEnumKeyExW(key, index, name, &nameSize, NULL, NULL, NULL, NULL): *nameSize is the
// buffer size in characters on entry and the name's length on return.
long RegEnumKeyExW(Key key, std::uint32_t index, char16_t *name, std::uint32_t *nameSize);
// RegEnumValueW(key, index, name, &nameSize, NULL, &type, data, &dataSize): nameSize in
// characters, dataSize in bytes.
long RegEnumValueW(Key key, std::uint32_t index, char16_t *name, std::uint32_t *nameSize, std::uint32_t *type,
                   void *data, std::uint32_t *dataSize);

// The folders an install must never be made in, as the system names them.
enum class KnownFolder
{
    Windows,         // FOLDERID_Windows
    ProgramFiles,    // FOLDERID_ProgramFiles (the 32-bit one in a 32-bit program)
    ProgramFilesX86, // FOLDERID_ProgramFilesX86
    ProgramFilesX64, // FOLDERID_ProgramFilesX64 (none in a 32-bit program)
    Profile,         // FOLDERID_Profile: the user's own profile folder
    UserProfiles,    // FOLDERID_UserProfiles: the folder of every user's profile
    ProgramData,     // FOLDERID_ProgramData
    Documents,       // FOLDERID_Documents, and the user's other own folders below
    Desktop,         // FOLDERID_Desktop
    Downloads,       // FOLDERID_Downloads
    Pictures,        // FOLDERID_Pictures
    Music,           // FOLDERID_Music
    Videos,          // FOLDERID_Videos
    RoamingAppData,  // FOLDERID_RoamingAppData (AppData\Roaming)
    LocalAppData,    // FOLDERID_LocalAppData (AppData\Local)
    PublicDesktop,   // FOLDERID_PublicDesktop: the desktop every user sees
    Fonts,           // FOLDERID_Fonts (none in the simulation)
};
// SHGetKnownFolderPath(folder, KF_FLAG_DONT_VERIFY, NULL, &path): the path with '\'
// separators; empty when the system has no such folder.
std::u16string SHGetKnownFolderPath(KnownFolder folder);

// The system's message text for an error code (FormatMessage from the system table), in
// UTF-8 without the trailing line end; empty when the system has none.
std::string ErrorText(long code);

struct ProcessResult
{
    bool started = false;       // the call succeeded and the process ran
    std::uint32_t error = 0;    // GetLastError() when it did not start
    std::uint32_t exitCode = 0; // GetExitCodeProcess() after the wait
};

// ShellExecuteExW with SEE_MASK_NOCLOSEPROCESS (and SEE_MASK_FLAG_NO_UI when noUi), the verb,
// file and parameters, SW_SHOW; then WaitForSingleObject(INFINITE) and the handle closed.
ProcessResult ShellExecuteExW(const std::u16string &verb, const std::u16string &file, const std::u16string &parameters,
                              bool noUi = false);
// CreateProcessW(NULL, commandLine, ..., CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, ...), then
// WaitForSingleObject(INFINITE) and both handles closed.
ProcessResult CreateProcessW(const std::u16string &commandLine);
// SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, NULL, NULL).
void SHChangeNotifyAssocChanged();
// WinVerifyTrust with the generic verify action, no UI, whole chain: 0 when validly signed.
long WinVerifyTrust(const std::u16string &file);
// GetModuleFileNameW(NULL, ...): the running program's path.
std::u16string GetModuleFileNameW();
// A GUI-subsystem program started from a console writes its standard output and error there
// (AttachConsole(ATTACH_PARENT_PROCESS)). Does nothing elsewhere or without a parent console.
void AttachParentConsole();
// Whether standard error goes to a file, a pipe or a console (false in the simulation).
bool StandardErrorRedirected();

// A kernel object's handle (HANDLE); 0 stands for none.
using Handle = std::uintptr_t;
constexpr long ErrorAlreadyExists = 183;

// WaitForSingleObject results.
constexpr std::uint32_t WaitObject0 = 0;
constexpr std::uint32_t WaitAbandoned = 0x80;
constexpr std::uint32_t WaitTimeout = 0x102;
constexpr std::uint32_t WaitFailed = 0xffffffffu;

// CreateMutexW(NULL, FALSE, name): the named mutex, made or opened, with the default
// security; 0 when it cannot be had. *error is GetLastError() after the call
// (ERROR_ALREADY_EXISTS when it existed; ERROR_ACCESS_DENIED when it exists and is another
// user's). The simulation keeps a name's mutex in a file of the object folder (see
// Win32Simulation.h), so that processes contend for it as on Windows.
Handle CreateMutexW(const char16_t *name, std::uint32_t *error);
// WaitForSingleObject(handle, milliseconds). The simulation only tries (0 ms): WAIT_OBJECT_0
// or WAIT_TIMEOUT; a thread that owns the mutex takes it again, as on Windows.
std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds);
bool ReleaseMutex(Handle handle);
bool CloseHandle(Handle handle);

// Putting back what an install's registry writes replaced.
// RegDeleteValueW(key, valueName) on a key opened by RegCreateKeyExW; a null or empty name is
// the unnamed value.
long RegDeleteValueW(Key key, const char16_t *valueName);

// Where a Windows path ("C:/Lumivane/Tandem.exe") lies in this process's file system: the path
// itself on Windows; below the simulated drive's folder in the simulation.
std::string LocalPath(const std::string &windowsPath);

} // namespace Win32
