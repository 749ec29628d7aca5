// Scenarios for the Windows layer, built twice: natively over the simulation and with the
// mingw-w64 cross compiler over the real calls, run under Wine. Plain C++17 without Qt.
//
//   win32check registry            one line per registry step; both builds must print the same
//   win32check compare <a> <b>     compares two registry outputs, leaving out known differences
//   win32check system [--drive D]  started programs, trust checks and shortcuts against the
//                                  expectations below; natively also the simulation's journal
//                                  (D is the folder standing for drive C:)
//   win32check shortcut <vbs> <lnk>  runs a shortcut script as the installer does (cscript
//                                  through CreateProcessW) and prints the shortcut's target and
//                                  icon (real build only)
//   win32check attach              AttachParentConsole, then one line on each output
//
// Exit code 0 when every check held.

#include "installer/windows/Utf8.h"
#include "installer/windows/Win32Api.h"

#ifdef WIN32CHECK_SIMULATED
#include "installer/windows/Win32Simulation.h"
#else
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Win32::Key;
using Win32::Utf8;

// Where Wine answers differently from Windows. A registry line tagged with one of these names
// is printed by both builds but left out of the comparison; the comparison prints it as
// skipped, with the reason.
struct KnownDifference
{
    const char *name;
    const char *reason;
};
const KnownDifference KnownDifferences[] = {
    {"value-order", "Wine enumerates a key's values sorted by name; Windows keeps the order they were created in"},
    {"runas-ui", "without SEE_MASK_FLAG_NO_UI and without a display Wine fails a missing file with 1400 "
                 "(ERROR_INVALID_WINDOW_HANDLE) instead of showing the error and failing with 2"},
    {"self-signed", "Wine accepts a self-signed certificate; Windows refuses it (CERT_E_UNTRUSTEDROOT)"},
    {"runas-elevation", "Wine has no elevation prompt; runas starts the program without asking"},
    {"subkey-case-fold", "Wine sorts subkeys by their lower-case names, so '_' and '[' come before the letters; "
                         "Windows compares upper-case names, which puts them after 'Z'"},
    {"unicode-script", "Wine's script host runs no UTF-16 script (and knows no ChrW), so a shortcut name beyond "
                       "ASCII cannot be made here; Windows reads a UTF-16 script with its byte-order mark"},
};

int failures = 0;

std::string Escaped(const std::string &bytes)
{
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string Hex(long code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code) & 0xffffffffUL);
    return text;
}

const char *RootName(Key root)
{
    switch (root) {
    case Win32::HKeyClassesRoot:
        return "HKCR";
    case Win32::HKeyCurrentUser:
        return "HKCU";
    case Win32::HKeyLocalMachine:
        return "HKLM";
    default:
        return "key";
    }
}

void Line(const std::string &tag, const std::string &text)
{
    std::printf("%s%s\n", tag.empty() ? "" : ("~" + tag + " ").c_str(), text.c_str());
}

// ---- Registry ------------------------------------------------------------------------------

const char *const CheckKey = "SOFTWARE\\LmSetupCheck";
const char *const CheckClass = "SOFTWARE\\Classes\\LmSetupCheck.File";
const char *const CheckExtension = "SOFTWARE\\Classes\\.lmsetupcheck";
const char *const CheckUserKey = "Software\\LmSetupCheck";

void Get(const std::string &step, Key root, const char *subKey, const char *valueName,
         std::uint32_t flags = Win32::RrfRtAny, std::uint32_t bufferSize = 1000)
{
    std::vector<char> buffer(bufferSize + 1, '#');
    std::uint32_t type = 99;
    std::uint32_t size = bufferSize;
    const long rc = Win32::RegGetValueA(root, subKey, valueName, flags, &type, buffer.data(), &size);
    std::ostringstream line;
    line << step << ": get " << RootName(root) << "\\" << (subKey ? subKey : "(null)") << " ["
         << (valueName ? valueName : "(null)") << "] rc=" << rc;
    if (rc == 0 || rc == Win32::ErrorMoreData)
        line << " type=" << type << " size=" << size;
    if (rc == 0) {
        std::string data(buffer.data(), std::min<std::size_t>(size, bufferSize));
        if (data.size() > 40)
            line << " data=" << Escaped(data.substr(0, 16)) << "...(" << data.size() << " bytes)"
                 << Escaped(data.substr(data.size() - 4));
        else
            line << " data=" << Escaped(data);
    }
    Line("", line.str());
}

void Set(const std::string &step, Key root, const char *subKey, const char *valueName, std::uint32_t type,
         const std::string &data, const std::string &tag = "")
{
    Key key = 0;
    std::uint32_t disposition = 0;
    const long created = Win32::RegCreateKeyExA(root, subKey, &key, &disposition);
    std::ostringstream line;
    line << step << ": set " << RootName(root) << "\\" << subKey << " [" << (valueName ? valueName : "(null)")
         << "] create=" << created;
    if (created == 0) {
        line << " disposition=" << disposition;
        const long set =
            Win32::RegSetValueExA(key, valueName, type, data.c_str(), static_cast<std::uint32_t>(data.size() + 1));
        line << " set=" << set << " close=" << Win32::RegCloseKey(key);
    }
    Line(tag, line.str());
}

void SetDword(const std::string &step, Key root, const char *subKey, const char *valueName, std::uint32_t number)
{
    Key key = 0;
    const long created = Win32::RegCreateKeyExA(root, subKey, &key, nullptr);
    std::ostringstream line;
    line << step << ": set dword " << RootName(root) << "\\" << subKey << " [" << valueName << "] create=" << created;
    if (created == 0) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                        static_cast<unsigned char>(number >> 16),
                                        static_cast<unsigned char>(number >> 24)};
        line << " set=" << Win32::RegSetValueExA(key, valueName, Win32::RegDword, bytes, 4)
             << " close=" << Win32::RegCloseKey(key);
    }
    Line("", line.str());
}

void Create(const std::string &step, Key root, const char *subKey)
{
    Key key = 0;
    std::uint32_t disposition = 0;
    const long created = Win32::RegCreateKeyExA(root, subKey, &key, &disposition);
    std::ostringstream line;
    line << step << ": create " << RootName(root) << "\\" << subKey << " rc=" << created;
    if (created == 0)
        line << " disposition=" << disposition << " close=" << Win32::RegCloseKey(key);
    Line("", line.str());
}

void Delete(const std::string &step, Key root, const char *subKey)
{
    Line("", step + ": delete " + RootName(root) + "\\" + (subKey ? subKey : "(null)") +
                 " rc=" + std::to_string(Win32::RegDeleteTreeA(root, subKey)));
}

std::string UpperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Values are listed sorted by name, so that the order they are enumerated in (a known
// difference) only counts where valueOrder asks for it.
void DumpKey(const std::string &tag, Key key, const std::string &path, int depth, bool valueOrder)
{
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::vector<std::pair<std::string, std::string>> values;
    for (std::uint32_t i = 0;; ++i) {
        char name[300];
        std::uint32_t nameSize = sizeof name;
        std::uint32_t type = 0;
        unsigned char data[2100];
        std::uint32_t dataSize = sizeof data;
        const long rc = Win32::RegEnumValueA(key, i, name, &nameSize, &type, data, &dataSize);
        if (rc == Win32::ErrorNoMoreItems)
            break;
        if (rc != 0) {
            values.emplace_back("", indent + "value #" + std::to_string(i) + " rc=" + std::to_string(rc));
            break;
        }
        std::string bytes(reinterpret_cast<char *>(data), dataSize);
        if (bytes.size() > 40)
            bytes = bytes.substr(0, 16) + "...(" + std::to_string(dataSize) + " bytes)";
        const std::string valueName(name, nameSize);
        values.emplace_back(UpperAscii(valueName), indent + "value [" + Escaped(valueName) +
                                                       "] type=" + std::to_string(type) +
                                                       " size=" + std::to_string(dataSize) + " data=" + Escaped(bytes));
    }
    if (!valueOrder)
        std::stable_sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &value : values)
        Line(tag, value.second);
    for (std::uint32_t i = 0;; ++i) {
        char name[300];
        std::uint32_t nameSize = sizeof name;
        const long rc = Win32::RegEnumKeyExA(key, i, name, &nameSize);
        if (rc == Win32::ErrorNoMoreItems)
            break;
        if (rc != 0) {
            Line(tag, indent + "key #" + std::to_string(i) + " rc=" + std::to_string(rc));
            break;
        }
        const std::string child(name, nameSize);
        Line(tag, indent + "key " + Escaped(child));
        Key sub = 0;
        const long opened = Win32::RegOpenKeyExA(key, child.c_str(), &sub);
        if (opened != 0) {
            Line(tag, indent + "  open rc=" + std::to_string(opened));
            continue;
        }
        DumpKey(tag, sub, path + "\\" + child, depth + 1, valueOrder);
        Win32::RegCloseKey(sub);
    }
}

void Dump(const std::string &step, Key root, const char *subKey, const std::string &tag = "")
{
    Key key = 0;
    const long opened = Win32::RegOpenKeyExA(root, subKey, &key);
    Line(tag, step + ": dump " + RootName(root) + "\\" + subKey + " open=" + std::to_string(opened));
    if (opened != 0)
        return;
    DumpKey(tag, key, subKey, 1, !tag.empty());
    Line(tag, step + ": dump end close=" + std::to_string(Win32::RegCloseKey(key)));
}

void SetEnvironment(const char *name, const char *value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    setenv(name, value, 1);
#endif
}

int Registry()
{
    for (const KnownDifference &difference : KnownDifferences)
        std::printf("known-difference %s: %s\n", difference.name, difference.reason);

    // Left over by an interrupted run; not part of the output.
    Win32::RegDeleteTreeA(Win32::HKeyLocalMachine, CheckKey);
    Win32::RegDeleteTreeA(Win32::HKeyLocalMachine, CheckClass);
    Win32::RegDeleteTreeA(Win32::HKeyLocalMachine, CheckExtension);
    Win32::RegDeleteTreeA(Win32::HKeyCurrentUser, CheckUserKey);

    const Key lm = Win32::HKeyLocalMachine;
    const Key cr = Win32::HKeyClassesRoot;
    const Key cu = Win32::HKeyCurrentUser;

    Get("missing key", lm, "SOFTWARE\\LmSetupCheck\\Missing", nullptr);
    Get("missing key, named value", lm, "SOFTWARE\\LmSetupCheck\\Missing", "Value");
    Create("intermediate keys", lm, "SOFTWARE\\LmSetupCheck\\Deep\\Er\\Key");
    Create("existing key", lm, "SOFTWARE\\LmSetupCheck\\Deep\\Er\\Key");
    Create("existing key, other case", lm, "software\\lmsetupcheck\\DEEP\\eR");
    Get("missing unnamed value", lm, "SOFTWARE\\LmSetupCheck\\Deep", nullptr);
    Get("missing unnamed value, empty name", lm, "SOFTWARE\\LmSetupCheck\\Deep", "");
    Get("missing named value", lm, "SOFTWARE\\LmSetupCheck\\Deep", "Nothing");

    Set("install path", lm, "SOFTWARE\\LmSetupCheck\\Path", nullptr, Win32::RegSz, "C:/Lumivane");
    Get("install path", lm, "SOFTWARE\\LmSetupCheck\\Path", nullptr);
    Get("install path, other case", lm, "software\\LMSETUPCHECK\\path", "");
    Set("install path again", lm, "SOFTWARE\\LmSetupCheck\\Path", "", Win32::RegSz, "D:/Other");
    Get("install path again", lm, "SOFTWARE\\LmSetupCheck\\Path", nullptr);
    Set("empty string", lm, "SOFTWARE\\LmSetupCheck\\Empty", nullptr, Win32::RegSz, "");
    Get("empty string", lm, "SOFTWARE\\LmSetupCheck\\Empty", nullptr);

    const std::string fits(999, 'x');
    const std::string tooLong(1000, 'y');
    Set("999 bytes", lm, "SOFTWARE\\LmSetupCheck\\Long", "Fits", Win32::RegSz, fits);
    Get("999 bytes", lm, "SOFTWARE\\LmSetupCheck\\Long", "Fits");
    Set("1000 bytes", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr, Win32::RegSz, tooLong);
    Get("1000 bytes", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr);
    Get("1000 bytes, larger buffer", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr, Win32::RrfRtAny, 1001);

    SetEnvironment("LMSETUPCHECK", "C:\\Expanded");
    Set("expand string", lm, "SOFTWARE\\LmSetupCheck\\Expand", nullptr, Win32::RegExpandSz,
        "%LMSETUPCHECK%\\bin;%LMSETUPCHECK_UNSET%");
    Get("expand string", lm, "SOFTWARE\\LmSetupCheck\\Expand", nullptr);
    Get("expand string, no expansion", lm, "SOFTWARE\\LmSetupCheck\\Expand", nullptr,
        Win32::RrfRtAny | Win32::RrfNoExpand);
    Set("expand string without variables", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Plain", Win32::RegExpandSz,
        "C:/Plain");
    Get("expand string without variables", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Plain");
    SetEnvironment("LMSETUPCHECK_LONG", std::string(600, 'v').c_str());
    Set("expand string growing past the buffer", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Long", Win32::RegExpandSz,
        "%LMSETUPCHECK_LONG%%LMSETUPCHECK_LONG%");
    Get("expand string growing past the buffer", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Long");
    Get("expand string growing past the buffer, no expansion", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Long",
        Win32::RrfRtAny | Win32::RrfNoExpand);
    SetDword("dword", lm, "SOFTWARE\\LmSetupCheck\\Dword", nullptr, 0x12345678u);
    Get("dword", lm, "SOFTWARE\\LmSetupCheck\\Dword", nullptr);

    Set("value name case", lm, "SOFTWARE\\LmSetupCheck\\Case", "DisplayName", Win32::RegSz, "First");
    Set("value name case, other case", lm, "SOFTWARE\\LmSetupCheck\\Case", "DISPLAYNAME", Win32::RegSz, "Second");
    Get("value name case", lm, "SOFTWARE\\LmSetupCheck\\Case", "displayname");
    Dump("value name case", lm, "SOFTWARE\\LmSetupCheck\\Case");

    Create("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash\\a/b");
    Get("slash is no separator", lm, "SOFTWARE\\LmSetupCheck\\Slash\\a", nullptr);
    Set("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash\\a/b", "c/d", Win32::RegSz, "e/f");
    Get("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash\\A/B", "C/D");
    Dump("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash");

    const std::string utf8Key = "SOFTWARE\\LmSetupCheck\\Gr\xc3\xbc\xc3\x9f"
                                "e \xc4\x81";
    const std::string utf8Text = "C:/Lumivane/\xc3\x84rger \xe2\x82\xac \xc4\x81";
    Set("UTF-8 bytes", lm, utf8Key.c_str(), "N\xc3\xa4me", Win32::RegSz, utf8Text);
    Get("UTF-8 bytes", lm, utf8Key.c_str(), "N\xc3\xa4me");
    Dump("UTF-8 bytes", lm, utf8Key.c_str());

    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\beta");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\Alpha");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\gamma");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\10");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\9");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\Zulu");
    Dump("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order");
    for (const char *name : {"Zulu", "_under", "[bracket", "alpha"}) {
        Key key = 0;
        const std::string path = std::string("SOFTWARE\\LmSetupCheck\\Marks\\") + name;
        const long created = Win32::RegCreateKeyExA(lm, path.c_str(), &key, nullptr);
        const long closed = Win32::RegCloseKey(key);
        Line("subkey-case-fold", "subkey order with marks: create " + path + " rc=" + std::to_string(created) +
                                     " close=" + std::to_string(closed));
    }
    Dump("subkey order with marks", lm, "SOFTWARE\\LmSetupCheck\\Marks", "subkey-case-fold");
    Line("subkey-case-fold", "subkey order with marks: delete rc=" +
                                 std::to_string(Win32::RegDeleteTreeA(lm, "SOFTWARE\\LmSetupCheck\\Marks")));
    Set("value order", lm, "SOFTWARE\\LmSetupCheck\\Values", "Zeta", Win32::RegSz, "1", "value-order");
    Set("value order", lm, "SOFTWARE\\LmSetupCheck\\Values", "alpha", Win32::RegSz, "2", "value-order");
    Set("value order", lm, "SOFTWARE\\LmSetupCheck\\Values", "Mid", Win32::RegSz, "3", "value-order");
    Dump("value order", lm, "SOFTWARE\\LmSetupCheck\\Values", "value-order");

    // File associations: written through HKEY_LOCAL_MACHINE\SOFTWARE\Classes, seen and deleted
    // through HKEY_CLASSES_ROOT.
    Set("association", lm, CheckExtension, nullptr, Win32::RegSz, "LmSetupCheck.File");
    Set("association", lm, CheckClass, nullptr, Win32::RegSz, "Lumivane show");
    Set("association", lm, "SOFTWARE\\Classes\\LmSetupCheck.File\\DefaultIcon", nullptr, Win32::RegSz,
        "C:\\Lumivane\\Tandem.exe,1");
    Set("association", lm, "SOFTWARE\\Classes\\LmSetupCheck.File\\shell\\open\\command", nullptr, Win32::RegSz,
        "\"C:\\Lumivane\\Tandem.exe\" \"%1\"");
    Get("association through HKCR", cr, ".LMSETUPCHECK", nullptr);
    Get("association through HKCR", cr, "LmSetupCheck.File\\shell\\open\\command", nullptr);
    Dump("association through HKCR", cr, "LmSetupCheck.File");
    Set("association written through HKCR", cr, "LmSetupCheck.File\\shell\\edit", nullptr, Win32::RegSz, "Edit");
    Get("association written through HKCR", lm, "SOFTWARE\\Classes\\LmSetupCheck.File\\shell\\edit", nullptr);
    Delete("association deleted through HKCR", cr, "LmSetupCheck.File");
    Get("association deleted through HKCR", lm, CheckClass, nullptr);
    Get("association deleted through HKCR", cr, "LmSetupCheck.File\\DefaultIcon", nullptr);
    Delete("association deleted through HKCR", cr, ".lmsetupcheck");
    Delete("association deleted twice", cr, ".lmsetupcheck");
    Get("association deleted through HKCR", lm, CheckExtension, nullptr);

    // The GPU preference: a value named after a path, below the current user.
    Set("current user", cu, "Software\\LmSetupCheck\\GpuPreferences", "C:\\Lumivane\\Tandem.exe", Win32::RegSz,
        "GpuPreference=2;");
    Get("current user", cu, "SOFTWARE\\LMSETUPCHECK\\GpuPreferences", "c:\\lumivane\\tandem.exe");
    Get("current user is not the machine", lm, "Software\\LmSetupCheck\\GpuPreferences", "C:\\Lumivane\\Tandem.exe");
    Dump("current user", cu, CheckUserKey);

    // A key emptied through an open handle stays; a deleted key's handle is refused.
    Set("empty through a handle", cu, "Software\\LmSetupCheck\\Emptied\\Child", nullptr, Win32::RegSz, "x");
    Set("empty through a handle", cu, "Software\\LmSetupCheck\\Emptied", "Value", Win32::RegSz, "y");
    Key emptied = 0;
    const long opened = Win32::RegOpenKeyExA(cu, "Software\\LmSetupCheck\\Emptied", &emptied);
    Line("", "empty through a handle: open=" + std::to_string(opened));
    if (opened == 0) {
        Line("", "set through a handle opened for reading: rc=" +
                     std::to_string(Win32::RegSetValueExA(emptied, "Refused", Win32::RegSz, "z", 2)));
        Line("", "empty through a handle: delete (null) rc=" + std::to_string(Win32::RegDeleteTreeA(emptied, nullptr)));
        Line("", "empty through a handle: close=" + std::to_string(Win32::RegCloseKey(emptied)));
    }
    Dump("empty through a handle", cu, "Software\\LmSetupCheck\\Emptied");

    Key gone = 0;
    const long made = Win32::RegCreateKeyExA(cu, "Software\\LmSetupCheck\\Gone", &gone, nullptr);
    Line("", "handle of a deleted key: create=" + std::to_string(made));
    if (made == 0) {
        Delete("handle of a deleted key", cu, "Software\\LmSetupCheck\\Gone");
        Line("", "handle of a deleted key: set rc=" +
                     std::to_string(Win32::RegSetValueExA(gone, "Late", Win32::RegSz, "z", 2)));
        Line("", "handle of a deleted key: close=" + std::to_string(Win32::RegCloseKey(gone)));
    }
    Delete("missing key", lm, "SOFTWARE\\LmSetupCheck\\Missing");
    Delete("missing parent", lm, "SOFTWARE\\LmSetupCheck\\Missing\\Child");
    Dump("before clean-up", lm, CheckKey);
    Delete("clean-up", lm, "software\\lmsetupcheck");
    Dump("after clean-up", lm, CheckKey);
    Delete("clean-up twice", lm, CheckKey);
    Delete("clean-up", cu, CheckUserKey);
    Dump("after clean-up", cu, CheckUserKey);

#ifdef WIN32CHECK_SIMULATED
    if (Win32Sim::OpenKeyCount() != 0) {
        std::fprintf(stderr, "FAIL: %d key handles left open\n", Win32Sim::OpenKeyCount());
        return 1;
    }
#endif
    return 0;
}

// ---- Comparison ------------------------------------------------------------------------------

std::vector<std::string> ReadLines(const char *path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines that count, and those of a known difference, which are only shown.
std::vector<std::string> Compared(const std::vector<std::string> &lines, const char *label)
{
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        bool known = false;
        for (const KnownDifference &difference : KnownDifferences) {
            if (line.rfind(std::string("~") + difference.name + " ", 0) == 0)
                known = true;
        }
        if (known)
            std::printf("skipped (known difference) %s: %s\n", label, line.c_str());
        else
            kept.push_back(line);
    }
    return kept;
}

int Compare(const char *simulatedPath, const char *realPath)
{
    const std::vector<std::string> simulated = Compared(ReadLines(simulatedPath), "simulation");
    const std::vector<std::string> real = Compared(ReadLines(realPath), "Windows layer");
    if (simulated.size() < 10 || real.size() < 10) {
        std::printf("FAIL: output missing (%zu and %zu lines)\n", simulated.size(), real.size());
        return 1;
    }
    int differences = 0;
    for (std::size_t i = 0; i < std::max(simulated.size(), real.size()); ++i) {
        const std::string a = i < simulated.size() ? simulated[i] : "(no line)";
        const std::string b = i < real.size() ? real[i] : "(no line)";
        if (a == b)
            continue;
        ++differences;
        std::printf("DIFFERENCE at line %zu\n  simulation:    %s\n  Windows layer: %s\n", i + 1, a.c_str(), b.c_str());
    }
    std::printf("%zu lines compared, %d differences\n", simulated.size(), differences);
    return differences ? 1 : 0;
}

// ---- Programs, trust checks, shortcuts -------------------------------------------------------

void Check(bool held, const std::string &what, const std::string &tag = "")
{
    if (!tag.empty()) {
        std::printf("skipped (known difference %s) %s: %s\n", tag.c_str(), what.c_str(), held ? "held" : "differs");
        return;
    }
    std::printf("%s %s\n", held ? "ok" : "FAIL", what.c_str());
    if (!held)
        ++failures;
}

std::u16string Utf16(const std::string &utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        std::uint32_t code = extra ? (c & (0x3F >> extra)) : c;
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string Slashes(std::string path)
{
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

bool FileExists(const std::string &windowsPath)
{
#ifdef _WIN32
    const std::u16string path = Utf16(windowsPath);
    return GetFileAttributesW(reinterpret_cast<const wchar_t *>(path.c_str())) != INVALID_FILE_ATTRIBUTES;
#else
    std::ifstream in(Win32::LocalPath(windowsPath), std::ios::binary);
    return in.good();
#endif
}

struct Shortcut
{
    bool found = false;
    std::string target;
    std::string iconPath;
    int iconIndex = -1;
};

// Reads a .lnk back through the shell's own interface.
Shortcut ReadShortcut(const std::string &lnk)
{
    Shortcut result;
#ifdef WIN32CHECK_SIMULATED
    (void)lnk;
#else
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return result;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        const std::u16string path = Utf16(lnk);
        if (SUCCEEDED(file->Load(reinterpret_cast<const wchar_t *>(path.c_str()), STGM_READ))) {
            result.found = true;
            wchar_t buffer[MAX_PATH * 2] = {};
            if (SUCCEEDED(link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH)))
                result.target = Utf8(reinterpret_cast<const char16_t *>(buffer));
            int index = -1;
            wchar_t icon[MAX_PATH * 2] = {};
            if (SUCCEEDED(link->GetIconLocation(icon, MAX_PATH * 2, &index))) {
                result.iconPath = Utf8(reinterpret_cast<const char16_t *>(icon));
                result.iconIndex = index;
            }
        }
        file->Release();
    }
    link->Release();
#endif
    return result;
}

// Runs a shortcut script the way the installer does.
Win32::ProcessResult RunShortcutScript(const std::string &script)
{
    return Win32::CreateProcessW(Utf16("cscript /nologo \"" + script + "\" 100 200"));
}

std::string Quoted(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out;
}

// The script of the installer's shortcuts; quotes inside the strings are doubled. UTF-16 with
// a byte-order mark instead of UTF-8 keeps names beyond ASCII.
void WriteShortcutScript(const std::string &script, const std::string &lnk, const std::string &target, int icon,
                         bool utf16)
{
    const std::string text = "Set oWS = CreateObject(\"Wscript.Shell\")\n"
                             "sLinkFile = \"" +
                             Quoted(lnk) +
                             "\"\n"
                             "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                             "oLink.TargetPath = \"" +
                             Quoted(target) + "\"\noLink.IconLocation = \"" + Quoted(target) + ", " +
                             std::to_string(icon) + "\"\noLink.Save\n";
    std::ofstream out(Win32::LocalPath(script), std::ios::binary | std::ios::trunc);
    if (!utf16) {
        out << text;
        return;
    }
    out << "\xff\xfe";
    for (char16_t c : Utf16(text))
        out << static_cast<char>(c & 0xff) << static_cast<char>(c >> 8);
}

int System(const std::string &driveFolder)
{
#ifdef WIN32CHECK_SIMULATED
    Win32Sim::SetDriveFolder(driveFolder);
    // Acts as the helper program, which exits with the number it is given.
    Win32Sim::SetProcessHandler([](const Win32Sim::Event &event) -> std::uint32_t {
        const std::string &arguments =
            event.kind == Win32Sim::Event::ShellExecute ? event.parameters : event.commandLine;
        const std::size_t space = arguments.find_last_of(' ');
        return static_cast<std::uint32_t>(std::atoi(arguments.c_str() + (space == std::string::npos ? 0 : space + 1)));
    });
    Win32Sim::SetTrust("C:/LmSetupCheck/signed changed.exe", Win32::TrustEBadDigest);
    Win32Sim::SetTrust("C:/LmSetupCheck/signed.exe", 0);
    const bool simulated = true;
#else
    (void)driveFolder;
    const bool simulated = false;
#endif
    const std::string dir = "C:/LmSetupCheck";
    const std::string helper = dir + "/with space/exit code.exe";
    Check(FileExists(helper), "the helper program is in place: " + helper);

    // A program started and waited for, its exit code read back.
    const std::string command = "\"C:\\LmSetupCheck\\with space\\exit code.exe\" 3";
    Win32::ProcessResult process = Win32::CreateProcessW(Utf16(command));
    Check(process.started && process.exitCode == 3,
          "CreateProcessW started and waited for, exit code " + std::to_string(process.exitCode) + " (3)");

    // Elevated start of a path with a space and '/' separators.
    process = Win32::ShellExecuteExW(u"runas", Utf16(helper), u"7");
    Check(process.started && process.exitCode == 7,
          "ShellExecuteExW runas started and waited for, exit code " + std::to_string(process.exitCode) + " (7)");
    Check(process.started, "runas asks for elevation", simulated ? "" : "runas-elevation");

    // A missing file: fails with ERROR_FILE_NOT_FOUND.
    process = Win32::ShellExecuteExW(u"runas", Utf16(dir + "/missing.exe"), u"", true);
    Check(!process.started && process.error == Win32::ErrorFileNotFound,
          "ShellExecuteExW of a missing file, no UI: error " + std::to_string(process.error) + " (2)");
    process = Win32::ShellExecuteExW(u"runas", Utf16(dir + "/missing.exe"), u"");
    Check(!process.started && process.error == Win32::ErrorFileNotFound,
          "ShellExecuteExW of a missing file: error " + std::to_string(process.error) + " (2)",
          simulated ? "" : "runas-ui");

    // Trust checks.
    long verdict = Win32::WinVerifyTrust(Utf16(dir + "/unsigned.exe"));
    Check(verdict == Win32::TrustENoSignature, "WinVerifyTrust unsigned: " + Hex(verdict) + " (0x800b0100)");
    verdict = Win32::WinVerifyTrust(Utf16(dir + "/missing.exe"));
    Check(verdict == Win32::ErrorFileNotFound, "WinVerifyTrust missing file: " + Hex(verdict) + " (0x00000002)");
    verdict = Win32::WinVerifyTrust(Utf16(dir + "/signed changed.exe"));
    Check(verdict == Win32::TrustEBadDigest,
          "WinVerifyTrust signed, one byte changed: " + Hex(verdict) + " (0x80096010)");
    verdict = Win32::WinVerifyTrust(Utf16(dir + "/signed.exe"));
    Check(verdict == 0, "WinVerifyTrust signed with a self-signed test certificate: " + Hex(verdict),
          simulated ? "" : "self-signed");

    // Shortcuts made by a script like the installer's, read back.
    const std::string script = dir + "/with space/CreateShortcut.vbs";
    const std::string target = dir + "/with space/exit code.exe";
    struct ShortcutCase
    {
        const char *what;
        std::string lnk;
        bool utf16;
    };
    const ShortcutCase shortcuts[] = {
        {"UTF-8 script, ASCII name", dir + "/Desk top/Tandem's Show.lnk", false},
        {"UTF-16 script, name beyond ASCII", dir + "/Desk top/Tandem \xc3\xa9t\xc3\xa9 \xe2\x82\xac.lnk", true},
    };
    for (const ShortcutCase &shortcut : shortcuts) {
        WriteShortcutScript(script, shortcut.lnk, target, 2, shortcut.utf16);
        process = RunShortcutScript(script);
        Check(process.started, std::string(shortcut.what) + ": cscript started");
        if (simulated)
            continue;
        const Shortcut read = ReadShortcut(shortcut.lnk);
        const std::string known = shortcut.utf16 ? "unicode-script" : "";
        Check(read.found, std::string(shortcut.what) + ": shortcut exists: " + shortcut.lnk, known);
        Check(Slashes(read.target) == Slashes(target), std::string(shortcut.what) + ": target " + read.target, known);
        Check(Slashes(read.iconPath) == Slashes(target) && read.iconIndex == 2,
              std::string(shortcut.what) + ": icon " + read.iconPath + ", " + std::to_string(read.iconIndex), known);
    }
    // The script host reads a script without byte-order mark in the system's code page, so a
    // UTF-8 name beyond ASCII comes out garbled. Shown, not counted: it is what the system does.
    const std::string garbled = dir + "/Desk top/Tandem \xc3\xa9t\xc3\xa9 UTF-8.lnk";
    WriteShortcutScript(script, garbled, target, 2, false);
    process = RunShortcutScript(script);
    Check(process.started, "UTF-8 script, name beyond ASCII: cscript started");
    if (!simulated)
        std::printf("note UTF-8 script, name beyond ASCII: shortcut %s under its own name\n",
                    FileExists(garbled) ? "found" : "not found");

#if !defined(WIN32CHECK_SIMULATED) && defined(_WIN64)
    // A 64-bit build writes where the 32-bit program's keys are.
    Key viewKey = 0;
    if (Win32::RegCreateKeyExA(Win32::HKeyLocalMachine, "SOFTWARE\\LmSetupCheckView", &viewKey, nullptr) == 0)
        Win32::RegCloseKey(viewKey);
    HKEY raw = nullptr;
    const LONG inView = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\LmSetupCheckView", 0,
                                      KEY_READ | KEY_WOW64_64KEY, &raw);
    if (raw)
        RegCloseKey(raw);
    Check(inView == 0, "a 64-bit build's key lies in the 32-bit view (WOW6432Node): " + std::to_string(inView));
    Check(Win32::RegDeleteTreeA(Win32::HKeyLocalMachine, "SOFTWARE\\LmSetupCheckView") == 0,
          "the key is deleted from the 32-bit view");
    raw = nullptr;
    Check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\LmSetupCheckView", 0, KEY_READ | KEY_WOW64_64KEY,
                        &raw) == ERROR_FILE_NOT_FOUND,
          "and gone from WOW6432Node");
    if (raw)
        RegCloseKey(raw);
#endif
#ifndef WIN32CHECK_SIMULATED
    const std::string module = Utf8(Win32::GetModuleFileNameW());
    Check(module.size() > 15 && module.substr(module.size() - 15) == "\\win32check.exe", "module file name " + module);
#endif

    Check(!Win32::ErrorText(Win32::ErrorFileNotFound).empty(), "error text of 2: " + Win32::ErrorText(2));
    const std::string text = Win32::ErrorText(Win32::ErrorAccessDenied);
    Check(!text.empty() && text.back() != '\n' && text.back() != '\r', "error text without line end");

#ifdef WIN32CHECK_SIMULATED
    // The journal holds the same steps, in order.
    const std::vector<Win32Sim::Event> &journal = Win32Sim::Journal();
    using E = Win32Sim::Event;
    struct Expected
    {
        E::Kind kind;
        std::string text;
        long result;
    };
    const std::vector<Expected> expected = {
        {E::CreateProcess, command, 0},
        {E::ShellExecute, "runas|" + helper + "|7|elevated", 0},
        {E::ShellExecute, "runas|" + dir + "/missing.exe||elevated", Win32::ErrorFileNotFound},
        {E::ShellExecute, "runas|" + dir + "/missing.exe||elevated", Win32::ErrorFileNotFound},
        {E::VerifyTrust, dir + "/unsigned.exe", Win32::TrustENoSignature},
        {E::VerifyTrust, dir + "/missing.exe", Win32::ErrorFileNotFound},
        {E::VerifyTrust, dir + "/signed changed.exe", Win32::TrustEBadDigest},
        {E::VerifyTrust, dir + "/signed.exe", 0},
        {E::CreateProcess, "cscript /nologo \"" + script + "\" 100 200", 0},
        {E::CreateProcess, "cscript /nologo \"" + script + "\" 100 200", 0},
        {E::CreateProcess, "cscript /nologo \"" + script + "\" 100 200", 0},
    };
    Check(journal.size() == expected.size(),
          "journal has " + std::to_string(journal.size()) + " entries (" + std::to_string(expected.size()) + ")");
    for (std::size_t i = 0; i < std::min(journal.size(), expected.size()); ++i) {
        const E &event = journal[i];
        std::string text = event.kind == E::CreateProcess ? event.commandLine : event.file;
        if (event.kind == E::ShellExecute)
            text = event.verb + "|" + event.file + "|" + event.parameters + (event.elevated ? "|elevated" : "");
        Check(event.kind == expected[i].kind && text == expected[i].text && event.result == expected[i].result,
              "journal " + std::to_string(i) + ": " + text + " -> " + Hex(event.result));
    }
#endif
    std::printf("%d failed\n", failures);
    return failures ? 1 : 0;
}

int ShortcutMode(const std::string &script, const std::string &lnk)
{
    const Win32::ProcessResult process = RunShortcutScript(script);
    std::printf("started=%d error=%u exit=%u\n", process.started ? 1 : 0, process.error, process.exitCode);
    const Shortcut shortcut = ReadShortcut(lnk);
    if (!shortcut.found) {
        std::printf("no shortcut\n");
        return 1;
    }
    std::printf("target=%s\nicon=%s\nindex=%d\n", shortcut.target.c_str(), shortcut.iconPath.c_str(),
                shortcut.iconIndex);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv, argv + argc);
#ifndef WIN32CHECK_SIMULATED
    // The arguments as UTF-8, whatever the code page.
    int count = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        args.clear();
        for (int i = 0; i < count; ++i)
            args.push_back(Utf8(reinterpret_cast<const char16_t *>(wide[i])));
        LocalFree(wide);
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "registry" && args.size() == 2)
        return Registry();
    if (mode == "compare" && args.size() == 4)
        return Compare(args[2].c_str(), args[3].c_str());
    if (mode == "system" && args.size() == 2)
        return System("");
    if (mode == "system" && args.size() == 4 && args[2] == "--drive")
        return System(args[3]);
    if (mode == "shortcut" && args.size() == 4)
        return ShortcutMode(args[2], args[3]);
    if (mode == "attach" && args.size() == 2) {
        Win32::AttachParentConsole();
        std::printf("attached output\n");
        std::fprintf(stderr, "attached error\n");
        return 0;
    }
    std::fprintf(stderr, "usage: win32check registry | compare <a> <b> | system [--drive <folder>] | "
                         "shortcut <script> <lnk> | attach\n");
    return 2;
}
