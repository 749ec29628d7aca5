// Scenarios for the Windows layer, built twice: natively over the simulation and with the
// mingw-w64 cross compiler over the real calls, run under Wine. Plain C++17 without Qt.
//
//   win32check registry            one line per registry step; both builds must print the same
//   win32check compare <a> <b>     compares two registry outputs, leaving out known differences
//   win32check text                writes a path beyond ASCII as the installer does, reads it back and
//                                  leaves it (HKLM and HKCU, SOFTWARE\LmSetupCheckText) for reg query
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
using Win32::Utf16;
using Win32::Utf8;

// Where Wine answers differently from Windows. A registry line tagged with one of these names
// is printed by both builds but left out of the comparison; the comparison prints it as
// skipped, with the reason.
struct KnownDifference
{
    // The bare tag: Line prints it with "~" in front and a space behind, and Compared looks for
    // that same form. A registry line whose tag has no entry in this table is compared like an
    // ordinary line.
    const char *name;
    // Registry prints the reason at the top of its output without a "~", so these header lines are
    // compared too. The two builds must therefore share the same table.
    const char *reason;
};
// Two of these serve as tags of registry lines, value-order and subkey-case-fold. The other four
// are passed to Check by the system scenarios, where the tagged result is printed but not counted.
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

// Raised by Check alone and turned into the exit code by System and TextMode. Registry judges no
// results, and Compare keeps its own count.
int failures = 0;

// Keeps the output plain ASCII, so a console code page cannot alter it. The backslash is escaped
// as well, so a literal \x00 in a text cannot be mistaken for a zero unit: a\b comes out as
// a\x5cb, and the two UTF-8 bytes of ü as \xc3\xbc.
std::string Escaped(const std::string &bytes)
{
    std::string out;
    char hex[8];
    // The bytes must be unsigned here. With a signed char, 0xc3 would be negative and would reach
    // the format as 0xffffffc3, which prints more than two digits.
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
    // A long has 64 bits in a 64-bit Linux build and 32 on Windows. The mask drops the extended
    // sign, so the negative code 0x800b0100 prints with the same eight digits in both.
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

// With the tag value-order a line starts with "~value-order ", which Compared sets aside. With an
// empty tag the text is printed as it is and counts in the comparison.
void Line(const std::string &tag, const std::string &text)
{
    std::printf("%s%s\n", tag.empty() ? "" : ("~" + tag + " ").c_str(), text.c_str());
}

// ---- Registry ------------------------------------------------------------------------------

const char *const CheckKey = "SOFTWARE\\LmSetupCheck";
const char *const CheckClass = "SOFTWARE\\Classes\\LmSetupCheck.File";
const char *const CheckExtension = "SOFTWARE\\Classes\\.lmsetupcheck";
const char *const CheckUserKey = "Software\\LmSetupCheck";

// A UTF-8 text as the wide functions take it; null stays null.
struct WideText
{
    // Made as a temporary inside a call's argument list: it lives until that call has returned,
    // which is as long as the pointer from get() is needed. Don't keep that pointer beyond the
    // statement.
    explicit WideText(const char *utf8)
        : null(!utf8)
        , text(utf8 ? Utf16(utf8) : std::u16string())
    {
    }
    const char16_t *get() const { return null ? nullptr : text.c_str(); }
    // Kept apart from the text because c_str() of an empty string is not null. The steps try a
    // null name and an empty name separately, so the two must reach the call as different
    // arguments.
    bool null;
    std::u16string text;
};

// Decides how Shown prints the data, as UTF-16 units or as plain bytes. It has no effect on what
// is read or written.
bool IsString(std::uint32_t type)
{
    return type == Win32::RegSz || type == Win32::RegExpandSz || type == Win32::RegMultiSz;
}

// A value's data as a line shows it: a string's UTF-16 units as UTF-8 (each zero unit as
// \x00), other data as its bytes; long data cut.
std::string Shown(const unsigned char *data, std::size_t size, std::uint32_t type)
{
    std::string text;
    if (IsString(type)) {
        std::u16string units;
        // Pairs the bytes with the low one first, so 41 00 becomes the unit 0x0041. The bound i +
        // 1 < size leaves a last single byte out; it is reported below as an odd byte.
        for (std::size_t i = 0; i + 1 < size; i += 2)
            units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
        // Splits at the zero units so that each one is shown. For "a" with its zero, the first
        // round adds a and \x00 and moves start to 2. The second finds no zero, adds the empty
        // rest and ends. Start may equal the length, which substr accepts.
        for (std::size_t start = 0;;) {
            const std::size_t zero = units.find(u'\0', start);
            text += Escaped(Utf8(units.substr(start, zero == std::u16string::npos ? zero : zero - start)));
            if (zero == std::u16string::npos)
                break;
            text += "\\x00";
            start = zero + 1;
        }
        if (size % 2)
            text += "+odd byte";
    } else {
        text = Escaped(std::string(reinterpret_cast<const char *>(data), size));
    }
    // The count is that of the escaped text, not of the data. 999 letters with their zero make 999
    // + 4 = 1003 characters, shown as the first 24, "...(1003 shown)" and the last 8, so the
    // ending with its zero stays visible.
    if (text.size() > 120)
        text = text.substr(0, 24) + "...(" + std::to_string(text.size()) + " shown)" + text.substr(text.size() - 8);
    return text;
}

// String data as the wide functions store it: UTF-16 units, little-endian, with the zero.
std::string StringData(const std::string &utf8)
{
    std::string bytes;
    // The zero is appended as a unit of its own so that the loop writes it too: "A" gives the
    // bytes 41 00 00 00, and an empty string gives 00 00. The size handed to RegSetValueExW thus
    // includes the terminator.
    for (const char16_t c : Utf16(utf8) + u'\0') {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

void Get(const std::string &step, Key root, const char *subKey, const char *valueName,
         std::uint32_t flags = Win32::RrfRtAny, std::uint32_t bufferSize = 2000)
{
    // Filled with '#' so that bytes the call reports but did not write stand out in the line. The
    // call is told bufferSize, one byte less than there is.
    std::vector<unsigned char> buffer(bufferSize + 1, '#');
    // A start value that none of the steps write, so a successful call that leaves the type
    // untouched shows as 99.
    std::uint32_t type = 99;
    std::uint32_t size = bufferSize;
    const long rc = Win32::RegGetValueW(root, WideText(subKey).get(), WideText(valueName).get(), flags, &type,
                                        buffer.data(), &size);
    std::ostringstream line;
    line << step << ": get " << RootName(root) << "\\" << (subKey ? Escaped(subKey) : "(null)") << " ["
         << (valueName ? Escaped(valueName) : "(null)") << "] rc=" << rc;
    // For a buffer that is too small the type and the size reported back are part of what is
    // compared. For other failures the line holds the return code alone.
    if (rc == 0 || rc == Win32::ErrorMoreData)
        line << " type=" << type << " size=" << size;
    // The smaller of the two sizes is used so that a size larger than the buffer cannot lead Shown
    // past its end.
    if (rc == 0)
        line << " data=" << Shown(buffer.data(), std::min<std::size_t>(size, bufferSize), type);
    Line("", line.str());
}

void Set(const std::string &step, Key root, const char *subKey, const char *valueName, std::uint32_t type,
         const std::string &text, const std::string &tag = "")
{
    // Creates the key if it is missing, writes the text with its zero and closes the handle, with
    // each result put into the one line. If the key cannot be created, the line ends after the
    // create code, as there is no handle to write through or close.
    Key key = 0;
    std::uint32_t disposition = 0;
    const long created = Win32::RegCreateKeyExW(root, WideText(subKey).get(), &key, &disposition);
    std::ostringstream line;
    line << step << ": set " << RootName(root) << "\\" << Escaped(subKey) << " ["
         << (valueName ? Escaped(valueName) : "(null)") << "] create=" << created;
    if (created == 0) {
        // Tells whether the key was made or was already there: Windows reports 1 for a new key and
        // 2 for an opened one.
        line << " disposition=" << disposition;
        const std::string data = StringData(text);
        const long set = Win32::RegSetValueExW(key, WideText(valueName).get(), type, data.data(),
                                               static_cast<std::uint32_t>(data.size()));
        line << " set=" << set << " close=" << Win32::RegCloseKey(key);
    }
    Line(tag, line.str());
}

void SetDword(const std::string &step, Key root, const char *subKey, const char *valueName, std::uint32_t number)
{
    Key key = 0;
    const long created = Win32::RegCreateKeyExW(root, WideText(subKey).get(), &key, nullptr);
    std::ostringstream line;
    line << step << ": set dword " << RootName(root) << "\\" << subKey << " [" << valueName << "] create=" << created;
    if (created == 0) {
        // The number is laid out low byte first whatever machine runs this. 0x12345678 becomes 78
        // 56 34 12, which Get then shows as xV4\x12.
        const unsigned char bytes[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                        static_cast<unsigned char>(number >> 16),
                                        static_cast<unsigned char>(number >> 24)};
        // The value must be set before the handle is closed, though both calls stand in one
        // expression. C++17 evaluates the left side of << before the right side, which guarantees
        // that order; an older standard would not.
        line << " set=" << Win32::RegSetValueExW(key, WideText(valueName).get(), Win32::RegDword, bytes, 4)
             << " close=" << Win32::RegCloseKey(key);
    }
    Line("", line.str());
}

void Create(const std::string &step, Key root, const char *subKey)
{
    Key key = 0;
    std::uint32_t disposition = 0;
    // Missing parent keys are made by the same call, so one step can create a path several levels
    // deep. The disposition printed below speaks for the last key of the path.
    const long created = Win32::RegCreateKeyExW(root, WideText(subKey).get(), &key, &disposition);
    std::ostringstream line;
    line << step << ": create " << RootName(root) << "\\" << Escaped(subKey) << " rc=" << created;
    if (created == 0)
        line << " disposition=" << disposition << " close=" << Win32::RegCloseKey(key);
    Line("", line.str());
}

// A null subKey is passed on as null, which empties the key behind the handle instead of deleting
// a named one below it. Nothing is printed, so Registry and TextMode can clear leftovers without
// adding lines.
long DeleteTree(Key root, const char *subKey)
{
    return Win32::RegDeleteTreeW(root, WideText(subKey).get());
}

void Delete(const std::string &step, Key root, const char *subKey)
{
    Line("", step + ": delete " + RootName(root) + "\\" + (subKey ? Escaped(subKey) : "(null)") +
                 " rc=" + std::to_string(DeleteTree(root, subKey)));
}

// Changes a to z and leaves other bytes alone, so UTF-8 sequences stay intact and the locale plays
// no part. DumpKey sorts by the result, and System compares folder paths through it.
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
    // The first part is the upper-case name used for sorting, the second the finished line.
    // Collecting the lines first lets them be sorted before anything is printed.
    std::vector<std::pair<std::string, std::string>> values;
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[300];
        // The call overwrites both sizes with the lengths it found, so they are set again for each
        // value. Otherwise a short name would leave too little room for the next one.
        std::uint32_t nameSize = 300;
        std::uint32_t type = 0;
        unsigned char data[4200];
        // The longest value the scenarios store, 1000 characters with the zero, takes 2002 bytes
        // and fits. A value beyond 4200 bytes would end the list with its error code.
        std::uint32_t dataSize = sizeof data;
        const long rc = Win32::RegEnumValueW(key, i, name, &nameSize, &type, data, &dataSize);
        if (rc == Win32::ErrorNoMoreItems)
            break;
        if (rc != 0) {
            // Ends the list, since the same index could fail again without end. The empty sort key
            // puts this line near the top when the values are sorted.
            values.emplace_back("", indent + "value #" + std::to_string(i) + " rc=" + std::to_string(rc));
            break;
        }
        // The size comes back as the number of units without the zero, so the name is built from
        // that length and not by looking for a terminator.
        const std::string valueName = Utf8(std::u16string(name, nameSize));
        values.emplace_back(UpperAscii(valueName),
                            indent + "value [" + Escaped(valueName) + "] type=" + std::to_string(type) +
                                " size=" + std::to_string(dataSize) + " data=" + Shown(data, dataSize, type));
    }
    // Sorting ignores ASCII case, so alpha, Mid and Zeta come out in that order however they were
    // created. The sort is stable, so entries with equal keys keep the order in which they were
    // enumerated.
    if (!valueOrder)
        std::stable_sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &value : values)
        Line(tag, value.second);
    // Subkeys are printed in the order the system lists them, as that order is itself under
    // comparison. Each child is printed, opened and dumped one level deeper before the next index
    // is asked for.
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[300];
        std::uint32_t nameSize = 300;
        const long rc = Win32::RegEnumKeyExW(key, i, name, &nameSize);
        if (rc == Win32::ErrorNoMoreItems)
            break;
        if (rc != 0) {
            Line(tag, indent + "key #" + std::to_string(i) + " rc=" + std::to_string(rc));
            break;
        }
        const std::u16string child(name, nameSize);
        Line(tag, indent + "key " + Escaped(Utf8(child)));
        Key sub = 0;
        const long opened = Win32::RegOpenKeyExW(key, child.c_str(), &sub);
        // A child that cannot be opened gets a line with the code, and the listing goes on with
        // its next sibling. Skipping the rest of the round also avoids closing a handle that was
        // never opened.
        if (opened != 0) {
            Line(tag, indent + "  open rc=" + std::to_string(opened));
            continue;
        }
        DumpKey(tag, sub, path + "\\" + Utf8(child), depth + 1, valueOrder);
        Win32::RegCloseKey(sub);
    }
}

void Dump(const std::string &step, Key root, const char *subKey, const std::string &tag = "")
{
    Key key = 0;
    const long opened = Win32::RegOpenKeyExW(root, WideText(subKey).get(), &key);
    Line(tag, step + ": dump " + RootName(root) + "\\" + Escaped(subKey) + " open=" + std::to_string(opened));
    // A key that is missing leaves just the line with its open code, without an end line. The
    // dumps after clean-up rely on this to show that nothing is left.
    if (opened != 0)
        return;
    // A tag does two things here: it marks the lines as a known difference, and it turns off the
    // sorting of values. An untagged dump must stay sorted, or the enumeration order would show up
    // as a difference.
    DumpKey(tag, key, subKey, 1, !tag.empty());
    Line(tag, step + ": dump end close=" + std::to_string(Win32::RegCloseKey(key)));
}

// Changes this process's own environment, which is where the expansion of %NAME% in RegExpandSz
// values takes its texts from. It has to be called before the Get that expands the value.
void SetEnvironment(const char *name, const char *value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    setenv(name, value, 1);
#endif
}

// Runs a fixed list of steps and prints what each returned, without judging any of it; Compare
// does that by setting the two outputs side by side. The order matters, as later steps read,
// overwrite or delete what earlier ones wrote. Nothing that varies between runs, such as a
// handle's number, may be printed.
int Registry()
{
    for (const KnownDifference &difference : KnownDifferences)
        std::printf("known-difference %s: %s\n", difference.name, difference.reason);

    // Left over by an interrupted run; not part of the output.
    DeleteTree(Win32::HKeyLocalMachine, CheckKey);
    // The class and the extension lie outside CheckKey, so deleting that key does not take them
    // along. If they were left, the first association steps would report an opened key instead of
    // a new one.
    DeleteTree(Win32::HKeyLocalMachine, CheckClass);
    DeleteTree(Win32::HKeyLocalMachine, CheckExtension);
    DeleteTree(Win32::HKeyCurrentUser, CheckUserKey);

    const Key lm = Win32::HKeyLocalMachine;
    const Key cr = Win32::HKeyClassesRoot;
    const Key cu = Win32::HKeyCurrentUser;

    Get("missing key", lm, "SOFTWARE\\LmSetupCheck\\Missing", nullptr);
    Get("missing key, named value", lm, "SOFTWARE\\LmSetupCheck\\Missing", "Value");
    // The first step makes all missing levels in one call, the second opens the same key again.
    // The third names its parent in other case. If names were compared with case, it would report
    // a new key.
    Create("intermediate keys", lm, "SOFTWARE\\LmSetupCheck\\Deep\\Er\\Key");
    Create("existing key", lm, "SOFTWARE\\LmSetupCheck\\Deep\\Er\\Key");
    Create("existing key, other case", lm, "software\\lmsetupcheck\\DEEP\\eR");
    // Here the key exists but holds no value, unlike in the first two steps. A null name and an
    // empty name both stand for the unnamed value, so these two steps ask for the same thing in
    // two ways.
    Get("missing unnamed value", lm, "SOFTWARE\\LmSetupCheck\\Deep", nullptr);
    Get("missing unnamed value, empty name", lm, "SOFTWARE\\LmSetupCheck\\Deep", "");
    Get("missing named value", lm, "SOFTWARE\\LmSetupCheck\\Deep", "Nothing");

    Set("install path", lm, "SOFTWARE\\LmSetupCheck\\Path", nullptr, Win32::RegSz, "C:/Lumivane");
    Get("install path", lm, "SOFTWARE\\LmSetupCheck\\Path", nullptr);
    Get("install path, other case", lm, "software\\LMSETUPCHECK\\path", "");
    // Written with an empty name over the value set with a null name. The Get that follows, again
    // with null, shows whether both reach the same value and the new text replaced the old.
    Set("install path again", lm, "SOFTWARE\\LmSetupCheck\\Path", "", Win32::RegSz, "D:/Other");
    Get("install path again", lm, "SOFTWARE\\LmSetupCheck\\Path", nullptr);
    // Not the same as a missing value: two bytes are stored, the zero alone, and the read should
    // succeed with an empty text.
    Set("empty string", lm, "SOFTWARE\\LmSetupCheck\\Empty", nullptr, Win32::RegSz, "");
    Get("empty string", lm, "SOFTWARE\\LmSetupCheck\\Empty", nullptr);

    // The installer offers 1000 units (2000 bytes) for a string with its zero.
    const std::string fits(999, 'x');
    const std::string tooLong(1000, 'y');
    // The two steps stand on either side of the limit. 999 characters and the zero are 1000 units,
    // exactly the 2000 bytes offered. One character more makes 2002 bytes, which no longer fits.
    Set("999 characters", lm, "SOFTWARE\\LmSetupCheck\\Long", "Fits", Win32::RegSz, fits);
    Get("999 characters", lm, "SOFTWARE\\LmSetupCheck\\Long", "Fits");
    Set("1000 characters", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr, Win32::RegSz, tooLong);
    Get("1000 characters", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr);
    // 2002 bytes hold the text and its zero exactly, while the 2001 of the next step are one byte
    // short. Together they pin down how the limit is checked when the buffer ends in the middle of
    // a unit.
    Get("1000 characters, larger buffer", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr, Win32::RrfRtAny, 2002);
    Get("1000 characters, odd buffer", lm, "SOFTWARE\\LmSetupCheck\\Long", nullptr, Win32::RrfRtAny, 2001);

    // One variable is set and the other is not. Windows leaves an unknown name as it stands, so
    // the expanded text is C:\Expanded\bin;%LMSETUPCHECK_UNSET%.
    SetEnvironment("LMSETUPCHECK", "C:\\Expanded");
    Set("expand string", lm, "SOFTWARE\\LmSetupCheck\\Expand", nullptr, Win32::RegExpandSz,
        "%LMSETUPCHECK%\\bin;%LMSETUPCHECK_UNSET%");
    Get("expand string", lm, "SOFTWARE\\LmSetupCheck\\Expand", nullptr);
    Get("expand string, no expansion", lm, "SOFTWARE\\LmSetupCheck\\Expand", nullptr,
        Win32::RrfRtAny | Win32::RrfNoExpand);
    Set("expand string without variables", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Plain", Win32::RegExpandSz,
        "C:/Plain");
    Get("expand string without variables", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Plain");
    // The stored text is short, 38 characters or 78 bytes with its zero. Expanded it has 1200
    // characters, 2402 bytes with the zero, and no longer fits the 2000 offered. With RrfNoExpand
    // the same value must be readable again.
    SetEnvironment("LMSETUPCHECK_LONG", std::string(600, 'v').c_str());
    Set("expand string growing past the buffer", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Long", Win32::RegExpandSz,
        "%LMSETUPCHECK_LONG%%LMSETUPCHECK_LONG%");
    Get("expand string growing past the buffer", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Long");
    Get("expand string growing past the buffer, no expansion", lm, "SOFTWARE\\LmSetupCheck\\Expand", "Long",
        Win32::RrfRtAny | Win32::RrfNoExpand);
    SetDword("dword", lm, "SOFTWARE\\LmSetupCheck\\Dword", nullptr, 0x12345678u);
    Get("dword", lm, "SOFTWARE\\LmSetupCheck\\Dword", nullptr);

    // Both writes are meant for one value, as names are compared without case. The dump shows that
    // there is a single value, with the second text, and which spelling of its name was kept.
    Set("value name case", lm, "SOFTWARE\\LmSetupCheck\\Case", "DisplayName", Win32::RegSz, "First");
    Set("value name case, other case", lm, "SOFTWARE\\LmSetupCheck\\Case", "DISPLAYNAME", Win32::RegSz, "Second");
    Get("value name case", lm, "SOFTWARE\\LmSetupCheck\\Case", "displayname");
    Dump("value name case", lm, "SOFTWARE\\LmSetupCheck\\Case");

    // Only the backslash separates registry keys, so a/b is one key. The Get that follows asks for
    // a key named a, which would exist only if the slash had been taken for a separator.
    Create("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash\\a/b");
    Get("slash is no separator", lm, "SOFTWARE\\LmSetupCheck\\Slash\\a", nullptr);
    Set("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash\\a/b", "c/d", Win32::RegSz, "e/f");
    Get("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash\\A/B", "C/D");
    Dump("slash in a name", lm, "SOFTWARE\\LmSetupCheck\\Slash");

    // Names and texts beyond ASCII, found again in other case as the system compares names.
    const std::string wideKey = "SOFTWARE\\LmSetupCheck\\Gr\xc3\xbc\xc3\x9f"
                                "e \xc4\x81";
    // The last character lies beyond U+FFFF: four bytes in UTF-8 and a pair of units in UTF-16. It
    // shows whether the conversions handle such pairs in both directions.
    const std::string wideText = "C:/Lumivane/\xc3\x84rger \xe2\x82\xac \xc4\x81 \xf0\x9f\x92\xa1";
    Set("beyond ASCII", lm, wideKey.c_str(), "N\xc3\xa4me", Win32::RegSz, wideText);
    Get("beyond ASCII", lm, wideKey.c_str(), "N\xc3\xa4me");
    // The literal is split because a hex escape takes in every hex digit that follows it, and the
    // E after \x9f is one. The ß is the same in both spellings, while ü and ā are looked up as Ü
    // and Ā.
    Get("beyond ASCII, other case", lm,
        "SOFTWARE\\LMSETUPCHECK\\GR\xc3\x9c\xc3\x9f"
        "E \xc4\x80",
        "N\xc3\x84ME");
    // Cyrillic and Greek letters, looked up in upper case by the next step. They show that case is
    // ignored beyond the Latin alphabet too.
    Set("beyond ASCII", lm, "SOFTWARE\\LmSetupCheck\\\xd0\xa1\xd1\x86\xd0\xb5\xd0\xbd\xd0\xb0 \xce\xbb", nullptr,
        Win32::RegSz, "C:\\Programme\\B\xc3\xbchne \xe2\x98\x83\\Tandem.exe");
    Get("beyond ASCII, other case", lm, "software\\lmsetupcheck\\\xd0\xa1\xd0\xa6\xd0\x95\xd0\x9d\xd0\x90 \xce\x9b",
        nullptr);
    Dump("beyond ASCII", lm, wideKey.c_str());

    // Made out of order and in mixed case, so the dump can tell sorting from creation order. The
    // names sort as text and not as numbers, which puts 10 before 9.
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\beta");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\Alpha");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\gamma");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\10");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\9");
    Create("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order\\Zulu");
    Dump("subkey order", lm, "SOFTWARE\\LmSetupCheck\\Order");
    // '[' is 0x5b and '_' is 0x5f, between 'Z' (0x5a) and 'a' (0x61). Compared in upper case they
    // come after Zulu, compared in lower case before alpha. These names have a key of their own so
    // that the untagged order step above stays comparable.
    for (const char *name : {"Zulu", "_under", "[bracket", "alpha"}) {
        Key key = 0;
        const std::string path = std::string("SOFTWARE\\LmSetupCheck\\Marks\\") + name;
        const long created = Win32::RegCreateKeyExW(lm, Utf16(path).c_str(), &key, nullptr);
        const long closed = Win32::RegCloseKey(key);
        Line("subkey-case-fold", "subkey order with marks: create " + path + " rc=" + std::to_string(created) +
                                     " close=" + std::to_string(closed));
    }
    Dump("subkey order with marks", lm, "SOFTWARE\\LmSetupCheck\\Marks", "subkey-case-fold");
    // Has to go before the dump ahead of the clean-up. That one covers the whole of CheckKey
    // without a tag, and the differing order of these subkeys would count there.
    Line("subkey-case-fold",
         "subkey order with marks: delete rc=" + std::to_string(DeleteTree(lm, "SOFTWARE\\LmSetupCheck\\Marks")));
    // Zeta, alpha, Mid is neither sorted nor reverse order, so the tagged dump shows whether the
    // order of creation survives. The key can stay for the later untagged dump, because that one
    // sorts its values.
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
    // The class already exists below HKEY_LOCAL_MACHINE, so the new subkey should land there. The
    // next step reads it through that path and not through HKEY_CLASSES_ROOT.
    Set("association written through HKCR", cr, "LmSetupCheck.File\\shell\\edit", nullptr, Win32::RegSz, "Edit");
    Get("association written through HKCR", lm, "SOFTWARE\\Classes\\LmSetupCheck.File\\shell\\edit", nullptr);
    Delete("association deleted through HKCR", cr, "LmSetupCheck.File");
    Get("association deleted through HKCR", lm, CheckClass, nullptr);
    Get("association deleted through HKCR", cr, "LmSetupCheck.File\\DefaultIcon", nullptr);
    // The extension is a key beside the class and not below it, so deleting the class leaves it in
    // place. The repeated delete records the code for a key that is already gone.
    Delete("association deleted through HKCR", cr, ".lmsetupcheck");
    Delete("association deleted twice", cr, ".lmsetupcheck");
    Get("association deleted through HKCR", lm, CheckExtension, nullptr);

    // The GPU preference: a value named after a path, below the current user.
    Set("current user", cu, "Software\\LmSetupCheck\\GpuPreferences", "C:\\Lumivane\\Tandem.exe", Win32::RegSz,
        "GpuPreference=2;");
    // The value's name holds backslashes, which mean nothing special in value names. It is found
    // again in other case, like a key.
    Get("current user", cu, "SOFTWARE\\LMSETUPCHECK\\GpuPreferences", "c:\\lumivane\\tandem.exe");
    Get("current user is not the machine", lm, "Software\\LmSetupCheck\\GpuPreferences", "C:\\Lumivane\\Tandem.exe");
    Dump("current user", cu, CheckUserKey);

    // A key emptied through an open handle stays; a deleted key's handle is refused.
    Set("empty through a handle", cu, "Software\\LmSetupCheck\\Emptied\\Child", nullptr, Win32::RegSz, "x");
    Set("empty through a handle", cu, "Software\\LmSetupCheck\\Emptied", "Value", Win32::RegSz, "y");
    Key emptied = 0;
    const long opened = Win32::RegOpenKeyExW(cu, u"Software\\LmSetupCheck\\Emptied", &emptied);
    Line("", "empty through a handle: open=" + std::to_string(opened));
    if (opened == 0) {
        // The four bytes are the unit z and its zero. Besides the code printed here, the dump at
        // the end of this group would show a value named Refused if the write had gone through.
        Line("", "set through a handle opened for reading: rc=" +
                     std::to_string(Win32::RegSetValueExW(emptied, u"Refused", Win32::RegSz, u"z", 4)));
        Line("", "empty through a handle: delete (null) rc=" + std::to_string(DeleteTree(emptied, nullptr)));
        Line("", "empty through a handle: close=" + std::to_string(Win32::RegCloseKey(emptied)));
    }
    Dump("empty through a handle", cu, "Software\\LmSetupCheck\\Emptied");

    // A value taken back: deleted through a writable handle, refused through a reading one, and
    // a missing one not found.
    Set("delete a value", cu, "Software\\LmSetupCheck\\Values", "Gone", Win32::RegSz, "x");
    Set("delete a value", cu, "Software\\LmSetupCheck\\Values", nullptr, Win32::RegSz, "y");
    Key values = 0;
    if (Win32::RegOpenKeyExW(cu, u"Software\\LmSetupCheck\\Values", &values) == 0) {
        Line("", "delete a value through a handle opened for reading: rc=" +
                     std::to_string(Win32::RegDeleteValueW(values, u"Gone")));
        Win32::RegCloseKey(values);
    }
    // The handle from RegOpenKeyExW above is for reading, so the key is opened again through
    // RegCreateKeyExW to get one that may write. Gone is deleted twice on purpose: the second time
    // it is the missing value.
    if (Win32::RegCreateKeyExW(cu, u"Software\\LmSetupCheck\\Values", &values, nullptr) == 0) {
        Line("", "delete a value: rc=" + std::to_string(Win32::RegDeleteValueW(values, u"Gone")));
        Line("", "delete the unnamed value: rc=" + std::to_string(Win32::RegDeleteValueW(values, nullptr)));
        Line("", "delete a missing value: rc=" + std::to_string(Win32::RegDeleteValueW(values, u"Gone")));
        Win32::RegCloseKey(values);
    }
    Dump("delete a value", cu, "Software\\LmSetupCheck\\Values");

    // The handle is held open while the key is deleted by its path, then used for a write. It
    // still has to be closed afterwards, as the handle outlives the key.
    Key gone = 0;
    const long made = Win32::RegCreateKeyExW(cu, u"Software\\LmSetupCheck\\Gone", &gone, nullptr);
    Line("", "handle of a deleted key: create=" + std::to_string(made));
    if (made == 0) {
        Delete("handle of a deleted key", cu, "Software\\LmSetupCheck\\Gone");
        Line("", "handle of a deleted key: set rc=" +
                     std::to_string(Win32::RegSetValueExW(gone, u"Late", Win32::RegSz, u"z", 4)));
        Line("", "handle of a deleted key: close=" + std::to_string(Win32::RegCloseKey(gone)));
    }
    Delete("missing key", lm, "SOFTWARE\\LmSetupCheck\\Missing");
    Delete("missing parent", lm, "SOFTWARE\\LmSetupCheck\\Missing\\Child");
    // Shows the whole tree the steps above have left behind, so a side effect that none of their
    // own lines reveal still turns up in the comparison.
    Dump("before clean-up", lm, CheckKey);
    Delete("clean-up", lm, "software\\lmsetupcheck");
    Dump("after clean-up", lm, CheckKey);
    Delete("clean-up twice", lm, CheckKey);
    Delete("clean-up", cu, CheckUserKey);
    Dump("after clean-up", cu, CheckUserKey);

#ifdef WIN32CHECK_SIMULATED
    // Every handle the steps opened must have been closed by now. The simulation can count them,
    // so this is checked in the native build; the message goes to stderr to keep it out of the
    // compared output.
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
    // A file that cannot be opened gives an empty list, which Compare reports as missing output.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The Windows build's standard output ends lines with \r\n, the native one with \n.
        // Without this every line would differ.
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
            // Searching backwards from position 0 can match at the very start and nowhere else.
            // The space after the name keeps a tag from matching one that merely begins with the
            // same letters.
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
    // Two empty outputs would compare as equal. The limit of ten lines makes a run that printed
    // next to nothing fail instead.
    if (simulated.size() < 10 || real.size() < 10) {
        std::printf("FAIL: output missing (%zu and %zu lines)\n", simulated.size(), real.size());
        return 1;
    }
    int differences = 0;
    // Lines are paired by position, and nothing is realigned. One extra line on either side
    // therefore makes the lines after it differ as well, so look at the first difference. Running
    // to the longer length pairs a missing tail with "(no line)".
    for (std::size_t i = 0; i < std::max(simulated.size(), real.size()); ++i) {
        const std::string a = i < simulated.size() ? simulated[i] : "(no line)";
        const std::string b = i < real.size() ? real[i] : "(no line)";
        if (a == b)
            continue;
        ++differences;
        // The number counts the lines that were kept. With skipped lines further up, it is smaller
        // than the line's number in the file.
        std::printf("DIFFERENCE at line %zu\n  simulation:    %s\n  Windows layer: %s\n", i + 1, a.c_str(), b.c_str());
    }
    std::printf("%zu lines compared, %d differences\n", simulated.size(), differences);
    return differences ? 1 : 0;
}

// ---- Programs, trust checks, shortcuts -------------------------------------------------------

void Check(bool held, const std::string &what, const std::string &tag = "")
{
    // A tagged check is reported as held or differing but does not count either way, so it cannot
    // fail the run.
    if (!tag.empty()) {
        std::printf("skipped (known difference %s) %s: %s\n", tag.c_str(), what.c_str(), held ? "held" : "differs");
        return;
    }
    std::printf("%s %s\n", held ? "ok" : "FAIL", what.c_str());
    if (!held)
        ++failures;
}

// The scenarios write paths with '/', while the shell may hand them back with '\\'. Both sides of
// a comparison go through this.
std::string Slashes(std::string path)
{
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// Takes a path in the form used for drive C: in both builds. The Windows branch asks for
// attributes, so a folder counts too; the native one opens the file below the folder that
// LocalPath maps the drive to.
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

// When loading fails, found stays false. When loading succeeds but one of the later queries fails,
// its field keeps the start value, and the check of that field fails.
struct Shortcut
{
    bool found = false;
    std::string target;
    std::string iconPath;
    // Differs from the index 2 that the scripts write, so an icon that was not read cannot pass
    // for the right one.
    int iconIndex = -1;
};

// Reads a .lnk back through the shell's own interface.
Shortcut ReadShortcut(const std::string &lnk)
{
    Shortcut result;
#ifdef WIN32CHECK_SIMULATED
    (void)lnk;
#else
    // COM must be running on this thread; main starts it before choosing the mode. Without it the
    // call fails and the result says that nothing was found.
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return result;
    IPersistFile *file = nullptr;
    // The link object is asked for its file interface, which loads the .lnk into that same object.
    // After that the link interface answers for the loaded shortcut.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
        const std::u16string path = Utf16(lnk);
        if (SUCCEEDED(file->Load(reinterpret_cast<const wchar_t *>(path.c_str()), STGM_READ))) {
            result.found = true;
            wchar_t buffer[MAX_PATH * 2] = {};
            // SLGP_RAWPATH gives the path as the shortcut stores it, without expanding variables
            // in it.
            if (SUCCEEDED(link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH)))
                result.target = Utf8(reinterpret_cast<const char16_t *>(buffer));
            int index = -1;
            wchar_t icon[MAX_PATH * 2] = {};
            if (SUCCEEDED(link->GetIconLocation(icon, MAX_PATH * 2, &index))) {
                result.iconPath = Utf8(reinterpret_cast<const char16_t *>(icon));
                result.iconIndex = index;
            }
        }
        // Each interface obtained is released once: this one where the query succeeded, the link
        // after it in either case.
        file->Release();
    }
    link->Release();
#endif
    return result;
}

// Runs a shortcut script the way the installer does.
Win32::ProcessResult RunShortcutScript(const std::string &script)
{
    // The script's path contains a space, so it has to be quoted on the command line. The two
    // numbers are arguments for the script; the simulated process handler takes the last of them,
    // 200, as the exit code.
    return Win32::CreateProcessW(Utf16("cscript /nologo \"" + script + "\" 100 200"));
}

// In a VBScript string a quote is written twice, so say "hi" becomes say ""hi"". Without it a
// quote in a path would end the string early.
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
    // The icon location is one string, the path followed by a comma and the index, such as
    // "C:/LmSetupCheck/with space/exit code.exe, 2". ReadShortcut gets the two parts back
    // separately.
    const std::string text = "Set oWS = CreateObject(\"Wscript.Shell\")\n"
                             "sLinkFile = \"" +
                             Quoted(lnk) +
                             "\"\n"
                             "Set oLink = oWS.CreateShortcut(sLinkFile)\n"
                             "oLink.TargetPath = \"" +
                             Quoted(target) + "\"\noLink.IconLocation = \"" + Quoted(target) + ", " +
                             std::to_string(icon) + "\"\noLink.Save\n";
    // Binary mode matters for the UTF-16 form: text mode on Windows would put a 0x0d byte before
    // each 0x0a and shift the two-byte units after it. Truncating lets the cases write to the same
    // path one after another.
    std::ofstream out(Win32::LocalPath(script), std::ios::binary | std::ios::trunc);
    if (!utf16) {
        out << text;
        return;
    }
    // The bytes ff fe announce little-endian UTF-16, and the loop below writes the low byte of
    // each unit first to match.
    out << "\xff\xfe";
    for (char16_t c : Utf16(text))
        out << static_cast<char>(c & 0xff) << static_cast<char>(c >> 8);
}

// Goes through the steps in a fixed order and counts failures through Check. In the native build
// the process and trust steps also land in the simulation's journal, which is compared at the end.
// A step of that kind added, removed or moved needs the same change in the expected list.
int System(const std::string &driveFolder)
{
#ifdef WIN32CHECK_SIMULATED
    // Set before the first path is used, as the existence check and the script writing below both
    // work on files within this folder.
    Win32Sim::SetDriveFolder(driveFolder);
    // Acts as the helper program, which exits with the number it is given.
    Win32Sim::SetProcessHandler([](const Win32Sim::Event &event) -> std::uint32_t {
        // A shell start keeps its parameters apart from the file, while a created process has one
        // command line with everything in it. The number stands at the end of either.
        const std::string &arguments =
            event.kind == Win32Sim::Event::ShellExecute ? event.parameters : event.commandLine;
        const std::size_t space = arguments.find_last_of(' ');
        // Takes what follows the last space: a command line ending in exe" 3 gives 3. Parameters
        // of just 7 have no space and are read from the start.
        return static_cast<std::uint32_t>(std::atoi(arguments.c_str() + (space == std::string::npos ? 0 : space + 1)));
    });
    // The verdicts for the two signed files are given to the simulation, as it is these two that
    // the real build gets from the certificates. Nothing is set for the unsigned and the missing
    // file.
    Win32Sim::SetTrust("C:/LmSetupCheck/signed changed.exe", Win32::TrustEBadDigest);
    Win32Sim::SetTrust("C:/LmSetupCheck/signed.exe", 0);
    const bool simulated = true;
#else
    (void)driveFolder;
    const bool simulated = false;
#endif
    const std::string dir = "C:/LmSetupCheck";
    const std::string helper = dir + "/with space/exit code.exe";
    // Has to be put there before the run. If it is missing, the checks that start it fail as well,
    // so look at this one first.
    Check(FileExists(helper), "the helper program is in place: " + helper);

    // The install lock's named mutex: its owner takes it again through a second handle and
    // must give it up as often as it took it.
    const char16_t *const mutexName = u"Global\\LmSetupCheck.Mutex";
    // Starts at 1 so that the 0 expected next has to come from the call.
    std::uint32_t error = 1;
    const Win32::Handle first = Win32::CreateMutexW(mutexName, &error);
    Check(first != 0 && error == 0, "CreateMutexW made the mutex, error " + std::to_string(error) + " (0)");
    const Win32::Handle second = Win32::CreateMutexW(mutexName, &error);
    Check(second != 0 && error == static_cast<std::uint32_t>(Win32::ErrorAlreadyExists),
          "CreateMutexW opened it again, error " + std::to_string(error) + " (183)");
    // A timeout of 0 makes these calls tests that return at once. Both succeed because a mutex
    // belongs to the thread and not to the handle, so its owner may take it again through the
    // other one.
    Check(Win32::WaitForSingleObject(first, 0) == Win32::WaitObject0, "WaitForSingleObject took the mutex");
    Check(Win32::WaitForSingleObject(second, 0) == Win32::WaitObject0,
          "WaitForSingleObject took it again through the second handle");
    Check(Win32::ReleaseMutex(second) && Win32::ReleaseMutex(first), "ReleaseMutex gave it up twice");
    // Two takes and two releases have brought the count to zero, so a third release must fail.
    Check(!Win32::ReleaseMutex(first), "ReleaseMutex refused a mutex no longer owned");
    Check(Win32::CloseHandle(second) && Win32::CloseHandle(first), "CloseHandle closed both handles");
    // A named mutex lasts as long as a handle to it is open. An error of 0 instead of 183 shows
    // that both closes counted and the name was free again.
    const Win32::Handle again = Win32::CreateMutexW(mutexName, &error);
    Check(again != 0 && error == 0,
          "after the last handle the mutex was gone: made anew, error " + std::to_string(error) + " (0)");
    Win32::CloseHandle(again);

    // A program started and waited for, its exit code read back.
    const std::string command = "\"C:\\LmSetupCheck\\with space\\exit code.exe\" 3";
    // The program's path has spaces and is therefore quoted within the command line. The result
    // must show both that the program started and the 3 it was given.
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
    // In the simulation the verdict is the 0 set above, and this counts. In the real build the
    // outcome depends on how the system treats a self-signed certificate, so it is tagged.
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
        // Both cases use the same script file, so it has to be written and run before the next
        // case overwrites it.
        WriteShortcutScript(script, shortcut.lnk, target, 2, shortcut.utf16);
        process = RunShortcutScript(script);
        Check(process.started, std::string(shortcut.what) + ": cscript started");
        // The simulation records the start of cscript but makes no .lnk, so there is nothing to
        // read back.
        if (simulated)
            continue;
        const Shortcut read = ReadShortcut(shortcut.lnk);
        const std::string known = shortcut.utf16 ? "unicode-script" : "";
        Check(read.found, std::string(shortcut.what) + ": shortcut exists: " + shortcut.lnk, known);
        Check(Slashes(read.target) == Slashes(target), std::string(shortcut.what) + ": target " + read.target, known);
        // The 2 is the index passed to WriteShortcutScript above; the two have to be changed
        // together.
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
    if (Win32::RegCreateKeyExW(Win32::HKeyLocalMachine, u"SOFTWARE\\LmSetupCheckView", &viewKey, nullptr) == 0)
        Win32::RegCloseKey(viewKey);
    HKEY raw = nullptr;
    // Names WOW6432Node outright and asks for the 64-bit view, so it finds the key where it really
    // lies. Going through the Windows layer would show just that the layer finds its own key.
    const LONG inView = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\LmSetupCheckView", 0,
                                      KEY_READ | KEY_WOW64_64KEY, &raw);
    if (raw)
        RegCloseKey(raw);
    Check(inView == 0, "a 64-bit build's key lies in the 32-bit view (WOW6432Node): " + std::to_string(inView));
    Check(Win32::RegDeleteTreeW(Win32::HKeyLocalMachine, u"SOFTWARE\\LmSetupCheckView") == 0,
          "the key is deleted from the 32-bit view");
    // Cleared because a failed open may leave it untouched. The old value belongs to a handle
    // already closed, and the test below would close it a second time.
    raw = nullptr;
    Check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\LmSetupCheckView", 0, KEY_READ | KEY_WOW64_64KEY,
                        &raw) == ERROR_FILE_NOT_FOUND,
          "and gone from WOW6432Node");
    if (raw)
        RegCloseKey(raw);
#endif
#ifndef WIN32CHECK_SIMULATED
    const std::string module = Utf8(Win32::GetModuleFileNameW());
    // 15 is the length of "\\win32check.exe" with its single backslash. Testing the size first
    // keeps the subtraction from wrapping around for a short or empty name. The program must keep
    // this file name for the check to hold.
    Check(module.size() > 15 && module.substr(module.size() - 15) == "\\win32check.exe", "module file name " + module);
#endif

    // The folders an install is refused in: absolute paths on the system drive, the profile
    // inside the folder of profiles. (Wine writes "windows" and "users" in lower case.)
    struct Folder
    {
        Win32::KnownFolder id;
        const char *name;
    };
    const Folder folders[] = {{Win32::KnownFolder::Windows, "Windows"},
                              {Win32::KnownFolder::ProgramFiles, "ProgramFiles"},
                              {Win32::KnownFolder::ProgramFilesX86, "ProgramFilesX86"},
                              {Win32::KnownFolder::ProgramFilesX64, "ProgramFilesX64"},
                              {Win32::KnownFolder::Profile, "Profile"},
                              {Win32::KnownFolder::UserProfiles, "UserProfiles"}};
    for (const Folder &folder : folders) {
        const std::string path = Utf8(Win32::SHGetKnownFolderPath(folder.id));
        Check(path.size() > 3 && UpperAscii(path.substr(0, 3)) == "C:\\" && path.back() != '\\',
              std::string("known folder ") + folder.name + ": " + path);
    }
    const std::string profile = UpperAscii(Utf8(Win32::SHGetKnownFolderPath(Win32::KnownFolder::Profile)));
    const std::string profiles = UpperAscii(Utf8(Win32::SHGetKnownFolderPath(Win32::KnownFolder::UserProfiles)));
    // With C:\USERS as the folder of profiles, 8 characters long, the separator is at index 8 and
    // the search for another starts at 9. C:\USERS\NAME passes; C:\USERS\NAME\SUB has a second one
    // and fails.
    Check(profile.rfind(profiles + "\\", 0) == 0 && profile.find('\\', profiles.size() + 1) == std::string::npos,
          "the profile lies directly in the folder of profiles");
    Check(Utf8(Win32::SHGetKnownFolderPath(Win32::KnownFolder::ProgramFiles)) ==
              Utf8(Win32::SHGetKnownFolderPath(Win32::KnownFolder::ProgramFilesX64)),
          "a 64-bit program's Program Files is the 64-bit one");

    Check(!Win32::ErrorText(Win32::ErrorFileNotFound).empty(), "error text of 2: " + Win32::ErrorText(2));
    const std::string text = Win32::ErrorText(Win32::ErrorAccessDenied);
    // Windows ends its message texts with a line break, which has to be cut off. The test for an
    // empty text comes first because back() needs at least one character.
    Check(!text.empty() && text.back() != '\n' && text.back() != '\r', "error text without line end");

#ifdef WIN32CHECK_SIMULATED
    // The journal holds the same steps, in order.
    const std::vector<Win32Sim::Event> &journal = Win32Sim::Journal();
    using E = Win32Sim::Event;
    struct Expected
    {
        E::Kind kind;
        std::string text;
        // Tells how the start or the trust check went and is not an exit code: the run that exits
        // with 3 is expected with 0 here.
        long result;
    };
    // The mutex, known folder and error text steps have no entries. The two starts of the missing
    // file look alike, since the no-UI argument is not part of the text. The three cscript runs
    // are the two shortcut cases and the garbled name.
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
    // Checked separately because the loop below stops at the shorter list and would pass over
    // missing or surplus entries.
    Check(journal.size() == expected.size(),
          "journal has " + std::to_string(journal.size()) + " entries (" + std::to_string(expected.size()) + ")");
    for (std::size_t i = 0; i < std::min(journal.size(), expected.size()); ++i) {
        const E &event = journal[i];
        std::string text = event.kind == E::CreateProcess ? event.commandLine : event.file;
        // Joins the parts of a shell start into the form used in the expected list: verb, file,
        // parameters and the elevation mark. Empty parameters leave two bars side by side, as in
        // the entries for the missing file.
        if (event.kind == E::ShellExecute)
            text = event.verb + "|" + event.file + "|" + event.parameters + (event.elevated ? "|elevated" : "");
        Check(event.kind == expected[i].kind && text == expected[i].text && event.result == expected[i].result,
              "journal " + std::to_string(i) + ": " + text + " -> " + Hex(event.result));
    }
#endif
    std::printf("%d failed\n", failures);
    return failures ? 1 : 0;
}

// A folder name beyond ASCII as the installer writes it: an install path, an uninstall entry's
// value and a GPU preference named after the program. Read back through the wide API here; the
// keys stay for `reg query` to read them too (the test deletes them).
const char *const TextKey = "SOFTWARE\\LmSetupCheckText";
// The ü takes two bytes in UTF-8 and the snowman three, but one unit each in UTF-16. Mixing up
// bytes and units would therefore give a wrong size or text.
const char *const TextPath = "C:\\Programme\\B\xc3\xbchne \xe2\x98\x83\\Tandem.exe";

void ReadBack(const std::string &what, Key root, const char *subKey, const char *valueName, const std::string &text)
{
    char16_t buffer[1000];
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = 0;
    const long rc = Win32::RegGetValueW(root, WideText(subKey).get(), WideText(valueName).get(), Win32::RrfRtAny, &type,
                                        buffer, &size);
    const std::u16string read = rc == 0 ? std::u16string(buffer) : std::u16string();
    // The size check finds a lost or doubled terminator, which the text alone would not show
    // because reading stops at the first zero. For "GpuPreference=2;" with 16 characters the size
    // must be (16 + 1) * 2 = 34 bytes.
    Check(rc == 0 && type == Win32::RegSz && size == (read.size() + 1) * 2 && read == Utf16(text),
          what + " reads back through the wide API: rc=" + std::to_string(rc) + " " + Escaped(Utf8(read)));
}

int TextMode()
{
    const Key lm = Win32::HKeyLocalMachine;
    const Key cu = Win32::HKeyCurrentUser;
    // Clears what an earlier run may have left. Nothing is deleted at the end, since the keys are
    // meant to be read from outside after this program has finished.
    DeleteTree(lm, TextKey);
    DeleteTree(cu, TextKey);
    const std::string entry = std::string(TextKey) + "\\B\xc3\xbchne \xe2\x98\x83";
    Set("text", lm, TextKey, nullptr, Win32::RegSz, TextPath);
    Set("text", lm, entry.c_str(), "InstallDir", Win32::RegSz, TextPath);
    // Here the path is the name of the value and not its data, so names beyond ASCII are tried for
    // keys, value names and data alike.
    Set("text", cu, TextKey, TextPath, Win32::RegSz, "GpuPreference=2;");
    ReadBack("install path", lm, TextKey, nullptr, TextPath);
    ReadBack("value below a key beyond ASCII", lm, entry.c_str(), "InstallDir", TextPath);
    ReadBack("value named after the path", cu, TextKey, TextPath, "GpuPreference=2;");
    Dump("text", lm, TextKey);
    Dump("text", cu, TextKey);
    std::printf("%d failed\n", failures);
    return failures ? 1 : 0;
}

int ShortcutMode(const std::string &script, const std::string &lnk)
{
    const Win32::ProcessResult process = RunShortcutScript(script);
    // The outcome of the start is shown but does not decide the result: the exit code depends on
    // whether the shortcut can be loaded.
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

// Each mode asks for its exact number of arguments, so a missing or surplus one ends at the usage
// text. That returns 2, which keeps a wrong call apart from the 1 of a failed check.
int main(int argc, char **argv)
{
    std::vector<std::string> args(argv, argv + argc);
#ifndef WIN32CHECK_SIMULATED
    // The arguments as UTF-8, whatever the code page.
    int count = 0;
    // The narrow argv comes in the system's code page, which can lose characters of a path. The
    // wide command line is split again and converted to UTF-8, the form the rest of the program
    // expects. If splitting fails, the narrow arguments stay in use.
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        args.clear();
        for (int i = 0; i < count; ++i)
            args.push_back(Utf8(reinterpret_cast<const char16_t *>(wide[i])));
        // CommandLineToArgvW returns the pointers and texts in one block, so a single LocalFree is
        // enough. It may come only after the texts have been copied.
        LocalFree(wide);
    }
    // Needed by ReadShortcut, which creates a COM object in the system and shortcut modes.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "registry" && args.size() == 2)
        return Registry();
    if (mode == "compare" && args.size() == 4)
        return Compare(args[2].c_str(), args[3].c_str());
    if (mode == "system" && args.size() == 2)
        return System("");
    // Both builds accept the folder, but the real one ignores it and works on its own drive C:.
    if (mode == "system" && args.size() == 4 && args[2] == "--drive")
        return System(args[3]);
    if (mode == "text" && args.size() == 2)
        return TextMode();
    if (mode == "shortcut" && args.size() == 4)
        return ShortcutMode(args[2], args[3]);
    if (mode == "attach" && args.size() == 2) {
        // Comes before the first output, so that the two lines below show whether each stream
        // reaches the parent's console.
        Win32::AttachParentConsole();
        std::printf("attached output\n");
        std::fprintf(stderr, "attached error\n");
        return 0;
    }
    std::fprintf(stderr, "usage: win32check registry | compare <a> <b> | system [--drive <folder>] | text | "
                         "shortcut <script> <lnk> | attach\n");
    return 2;
}
