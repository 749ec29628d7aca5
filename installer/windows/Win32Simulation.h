#pragma once

// Controls of the simulated Windows layer (builds other than Windows): an in-memory registry
// that behaves as Windows does, and a journal of what the installer asked the system to do,
// in order, so that tests can check what happened. Plain C++17, like Win32Api.h.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Win32Sim {

struct Event
{
    enum Kind
    {
        ShellExecute,
        CreateProcess,
        VerifyTrust,
        ChangeNotify
    };
    Kind kind = ShellExecute;
    std::string verb;        // ShellExecute: "runas", ...
    std::string file;        // ShellExecute and VerifyTrust: the path as given (UTF-8)
    std::string parameters;  // ShellExecute
    std::string commandLine; // CreateProcess
    bool elevated = false;   // ShellExecute with "runas"
    long result = 0;         // VerifyTrust: the verdict; others: 0 started, else the error
};

// Back to a machine without keys, journal, trust verdicts, process handler, drive or object
// folder, or named objects.
void Reset();
const std::vector<Event> &Journal();
void ClearJournal();

// The verdict WinVerifyTrust gives for a file (the path as the caller passes it). Without
// one: 0x800B0100 (unsigned) for a file that exists, ERROR_FILE_NOT_FOUND for one that does
// not.
void SetTrust(const std::string &file, long verdict);

// Runs for each program the layer starts (after the journal entry is written) and gives its
// exit code, so a test can act as the started program (write a shortcut, delete a file).
// Without one, a started program exits with 0 and does nothing.
void SetProcessHandler(std::function<std::uint32_t(const Event &)> handler);

// The local folder that stands for drive C: ("C:/x" lies at folder + "/x"). Empty: Windows
// paths are taken as local paths unchanged.
void SetDriveFolder(const std::string &folder);

// The folder where named mutexes live as locked files, shared by the processes that are given
// the same folder. Empty: a named mutex is this process's alone.
void SetObjectFolder(const std::string &folder);

// The path GetModuleFileNameW reports.
void SetModuleFileName(const std::u16string &path);

// Below HKEY_LOCAL_MACHINE (and the machine's part of HKEY_CLASSES_ROOT) every write and
// deletion is refused with ERROR_ACCESS_DENIED, as for a standard user's process; reads work.
void SetMachineWritesRefused(bool refused);

// Keys still open (handles not closed), so tests can check that every handle is closed.
int OpenKeyCount();

} // namespace Win32Sim
