// Simulated Windows layer for builds other than Windows: an in-memory registry that answers as
// the real calls do (the differential check under Wine holds it there) and a journal of what
// the installer asked the system to start, check or announce.
#include "installer/windows/Utf8.h"
#include "installer/windows/Win32Api.h"
#include "installer/windows/Win32Simulation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Results the simulation returns that Win32Api.h has no constant for: a handle whose key was
// deleted meanwhile, and a value whose type the caller's flags leave out.
constexpr long ErrorKeyDeleted = 1018;
constexpr long ErrorUnsupportedType = 1630;

struct Value
{
    std::u16string name;
    std::uint32_t type = 0;
    // The bytes as they were set. A missing string terminator is added by RegGetValueW when it
    // reads, not here, and RegEnumValueW hands the bytes out without it.
    std::string data;
};

// A key keeps its subkeys sorted by their upper-case names, as the system enumerates them,
// and its values in the order they were created.
struct Node
{
    std::u16string name;
    // Keyed by Upper(name), which makes lookups ignore case, while the child's own name keeps the
    // spelling it was created with. The pointers are shared so that an open handle keeps a deleted
    // key's node alive and can still see its deleted mark.
    std::map<std::u16string, std::shared_ptr<Node>> subkeys;
    std::vector<Value> values;
    bool deleted = false;
};

// The system's upper case of one UTF-16 unit, for the scripts the names of folders and files
// are written in: Latin, Greek, Cyrillic and the full-width forms. Names compare and sort by it.
char16_t UpperUnit(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 0x20);
    if (c < 0x80)
        return c;
    // 0xF7 is the division sign and 0x3C2 the final sigma. Neither has its capital 0x20 below, so
    // both fall through unchanged.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A))
        return static_cast<char16_t>(c - 0x20);
    // The capital of this letter lies outside the Latin-1 block, so no offset shared with its
    // neighbours reaches it.
    if (c == 0xFF)
        return 0x178;
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    // Latin Extended-A and Cyrillic supplements: pairs of upper and lower case, lower second.
    const bool evenPairs = (c >= 0x100 && c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177) ||
                           (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F);
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE);
    // In the even ranges the capital has the even code, so 0x101 becomes 0x100; in the odd ranges
    // it has the odd one, so 0x13A becomes 0x139. The capital itself fails the test and stays.
    if ((evenPairs && (c & 1)) || (oddPairs && !(c & 1)))
        return static_cast<char16_t>(c - 1);
    return c;
}

std::u16string Upper(std::u16string text)
{
    for (char16_t &c : text)
        c = UpperUnit(c);
    return text;
}

// An open key and whether it was opened for writing (RegCreateKeyExW) or reading only.
struct Handle
{
    std::shared_ptr<Node> node;
    bool writable = false;
};

// The simulated system's whole state apart from the named mutexes, which Objects holds. Reset
// replaces it in one assignment, so a new field needs no clearing code as long as its initial
// value is right.
struct Machine
{
    std::shared_ptr<Node> localMachine = std::make_shared<Node>();
    std::shared_ptr<Node> currentUser = std::make_shared<Node>();
    std::map<Win32::Key, Handle> handles;
    // Grows by 4 with each open and is not wound back on close, so a closed handle is not mistaken
    // for a key opened later.
    Win32::Key nextHandle = 0x1000;
    std::vector<Win32Sim::Event> journal;
    std::map<std::string, long> trust;
    std::function<std::uint32_t(const Win32Sim::Event &)> processHandler;
    std::string driveFolder;
    std::string objectFolder;
    std::u16string moduleFileName;
    bool machineWritesRefused = false;

    Machine()
    {
        // HKEY_CLASSES_ROOT shows this key, which every installed system has.
        auto software = std::make_shared<Node>();
        software->name = u"SOFTWARE";
        auto classes = std::make_shared<Node>();
        classes->name = u"Classes";
        // The map keys must be in upper case, as Upper would give them, or Walk would not find
        // these two keys and would create them a second time.
        software->subkeys[u"CLASSES"] = classes;
        localMachine->subkeys[u"SOFTWARE"] = software;
    }
};

Machine &State()
{
    static Machine machine;
    return machine;
}

std::vector<std::u16string> SplitPath(const char16_t *path)
{
    // A null path, an empty one and a lone backslash give no parts and so mean the root itself.
    // "A\B\" gives A and B. Two backslashes in a row leave an empty part between the names, which
    // Walk rejects.
    std::vector<std::u16string> parts;
    if (!path)
        return parts;
    std::u16string part;
    for (const char16_t *p = path; *p; ++p) {
        if (*p == u'\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    // A trailing backslash names no further key.
    if (!part.empty() || parts.empty())
        parts.push_back(part);
    if (parts.size() == 1 && parts.front().empty())
        parts.clear();
    return parts;
}

// The key a handle stands for; null for an unknown handle.
std::shared_ptr<Node> Resolve(Win32::Key key, bool createClasses = false)
{
    Machine &m = State();
    switch (key) {
    case Win32::HKeyLocalMachine:
        return m.localMachine;
    case Win32::HKeyCurrentUser:
        return m.currentUser;
    case Win32::HKeyClassesRoot: {
        std::shared_ptr<Node> node = m.localMachine;
        for (const char16_t *name : {u"SOFTWARE", u"Classes"}) {
            auto it = node->subkeys.find(Upper(name));
            if (it == node->subkeys.end()) {
                // With SOFTWARE\Classes deleted, a reader gets a detached empty key and simply
                // finds nothing in it. A caller that is about to write has the missing keys made
                // in the tree, as its changes would otherwise be lost with the detached node.
                if (!createClasses)
                    return std::make_shared<Node>();
                auto child = std::make_shared<Node>();
                child->name = name;
                it = node->subkeys.emplace(Upper(name), child).first;
            }
            node = it->second;
        }
        return node;
    }
    default: {
        auto it = m.handles.find(key);
        return it == m.handles.end() ? nullptr : it->second.node;
    }
    }
}

// Walks from root along subKey; with create, missing keys on the way are created.
long Walk(Win32::Key root, const char16_t *subKey, bool create, std::shared_ptr<Node> &result, bool *created = nullptr)
{
    std::shared_ptr<Node> node = Resolve(root, create);
    if (!node)
        return Win32::ErrorInvalidHandle;
    if (node->deleted)
        return ErrorKeyDeleted;
    if (created)
        *created = false;
    for (const std::u16string &part : SplitPath(subKey)) {
        // An empty part ends the walk even with create; the keys before it have been made by then.
        // The result is assigned only after the last part, so a failed walk leaves it as it was.
        if (part.empty())
            return Win32::ErrorFileNotFound;
        auto it = node->subkeys.find(Upper(part));
        if (it == node->subkeys.end()) {
            if (!create)
                return Win32::ErrorFileNotFound;
            auto child = std::make_shared<Node>();
            child->name = part;
            it = node->subkeys.emplace(Upper(part), child).first;
            // Once one key on the path is new, all keys after it are new too, so this flag also
            // tells whether the last key was created.
            if (created)
                *created = true;
        }
        node = it->second;
    }
    result = node;
    return Win32::ErrorSuccess;
}

Win32::Key NewHandle(const std::shared_ptr<Node> &node, bool writable)
{
    Machine &m = State();
    const Win32::Key handle = m.nextHandle;
    m.nextHandle += 4;
    m.handles.emplace(handle, Handle{node, writable});
    return handle;
}

// Compares without regard to case; a null name means the unnamed value, stored under an empty
// name. The pointer leads into the node's vector, so it must not be used after a value is added or
// erased.
Value *FindValue(Node &node, const char16_t *name)
{
    const std::u16string wanted = Upper(name ? name : u"");
    for (Value &value : node.values) {
        if (Upper(value.name) == wanted)
            return &value;
    }
    return nullptr;
}

// Declared ahead because Empty and MarkDeleted call each other, one level deeper each time, until
// the whole subtree is marked.
void MarkDeleted(Node &node);

// Deletes every subkey and value; the key itself stays.
void Empty(Node &node)
{
    // Marking must come before the clear: once the map is empty the children can no longer be
    // reached, and handles open on them would go on working.
    for (auto &child : node.subkeys)
        MarkDeleted(*child.second);
    node.subkeys.clear();
    node.values.clear();
}

// A handle still open on a deleted key then fails as on the system.
void MarkDeleted(Node &node)
{
    node.deleted = true;
    Empty(node);
}

// String data as UTF-16 units (little-endian bytes), up to its first zero, and back.
std::u16string Units(const std::string &bytes)
{
    std::u16string text;
    // Stops before an odd last byte, which makes no whole unit. The bytes go through unsigned char
    // because a negative char would set the upper bits of the combined unit.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c =
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

std::string Bytes(const std::u16string &text)
{
    std::string bytes;
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// %NAME% replaced by the variable's value; unknown names stay as written.
std::u16string Expand(const std::u16string &text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find(u'%', i);
        if (start == std::u16string::npos) {
            out += text.substr(i);
            break;
        }
        const std::size_t end = text.find(u'%', start + 1);
        if (end == std::u16string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, start - i);
        const std::string name = Win32::Utf8(text.substr(start + 1, end - start - 1));
        // An empty name, from "%%", is not looked up and takes the same way as an unknown one, so
        // both percent signs stay.
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += Win32::Utf16(value);
            i = end + 1;
        } else {
            // The closing percent sign is not consumed, since it may open the next name. In
            // "%A%B%" with only B set, "%A" is copied and the search resumes at the second sign,
            // which then finds B.
            out += text.substr(start, end - start);
            i = end;
        }
    }
    return out;
}

// The data as the system hands out a string: whole UTF-16 units with a terminating zero unit.
std::string Terminated(std::string data)
{
    // Three bytes 41 00 42 are first padded to 41 00 42 00 and then get a zero unit, six bytes in
    // all. Empty data becomes the two-byte terminator alone, and data that already ends in a zero
    // unit is not lengthened.
    if (data.size() % 2)
        data += '\0';
    if (data.size() < 2 || data[data.size() - 1] != '\0' || data[data.size() - 2] != '\0')
        data.append(2, '\0');
    return data;
}

std::uint32_t TypeFlag(std::uint32_t type)
{
    // The RRF_RT bit by which a caller of RegGetValueW admits the type. An unlisted type has no
    // bit, so it is handed out only when the caller asks for RrfRtAny.
    switch (type) {
    case Win32::RegNone:
        return 0x01;
    case Win32::RegSz:
        return 0x02;
    case Win32::RegExpandSz:
        return 0x04;
    case Win32::RegBinary:
        return 0x08;
    case Win32::RegDword:
        return 0x10;
    case Win32::RegMultiSz:
        return 0x20;
    case 11: // REG_QWORD
        return 0x40;
    default:
        return 0;
    }
}

// A named mutex of this process: the handles open on it, how often this process owns it, and
// the file whose lock stands for it among processes (-1 without an object folder).
struct Mutex
{
    int fd = -1;
    int handles = 0;
    int owned = 0;
};

// Handles lead to a name and the name to its mutex, so several handles can share one mutex and its
// ownership count. A mutex stays in the map as long as at least one handle names it.
struct Objects
{
    std::map<std::u16string, Mutex> mutexes;
    std::map<Win32::Handle, std::u16string> handles;
    Win32::Handle nextHandle = 0x2000;

    // Closing a file drops its lock, as the system abandons a mutex whose last handle closes.
    void Clear()
    {
        // nextHandle is left as it is, so a handle from before the clearing does not come to stand
        // for a mutex made afterwards.
        for (const auto &entry : mutexes) {
            if (entry.second.fd >= 0)
                ::close(entry.second.fd);
        }
        mutexes.clear();
        handles.clear();
    }
};

Objects &NamedObjects()
{
    static Objects objects;
    return objects;
}

// The file standing for a named mutex: its name in hexadecimal UTF-8, so that any name is
// one plain file name.
std::string MutexFile(const std::string &folder, const std::u16string &name)
{
    static const char digits[] = "0123456789abcdef";
    std::string file = folder + "/mutex-";
    // Read as unsigned so that c >> 4 stays between 0 and 15 for bytes beyond ASCII. The name "Ab"
    // gives the file mutex-4162.
    for (unsigned char c : Win32::Utf8(name)) {
        file += digits[c >> 4];
        file += digits[c & 15];
    }
    return file;
}

bool Exists(const std::string &windowsPath)
{
    // With an error code the check does not throw when the path cannot be examined; such a file
    // counts as not there.
    std::error_code error;
    return std::filesystem::exists(Win32::LocalPath(windowsPath), error);
}

// The program a command line starts: its first word, quoted or bare.
std::string FirstWord(const std::string &commandLine)
{
    // Quotes let the path hold blanks, and without a closing quote the rest of the line is the
    // program. An unquoted path ends at its first blank or tab: C:\My App\a.exe gives C:\My.
    if (!commandLine.empty() && commandLine.front() == '"') {
        const std::size_t end = commandLine.find('"', 1);
        return commandLine.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return commandLine.substr(0, commandLine.find_first_of(" \t"));
}

Win32::ProcessResult Run(Win32Sim::Event event)
{
    Machine &m = State();
    // Journalled before the outcome is looked at, so a start that failed shows up as well. Without
    // a handler a started process ends with exit code 0.
    m.journal.push_back(event);
    Win32::ProcessResult result;
    if (event.result != 0) {
        result.error = static_cast<std::uint32_t>(event.result);
        return result;
    }
    result.started = true;
    if (m.processHandler)
        result.exitCode = m.processHandler(m.journal.back());
    return result;
}

// The key a handle opened for writing stands for; the error a write through it gets otherwise.
long WritableKey(Win32::Key key, std::shared_ptr<Node> &node)
{
    node = Resolve(key, true);
    if (!node)
        return Win32::ErrorInvalidHandle;
    if (node->deleted)
        return ErrorKeyDeleted;
    // The predefined roots are not in the handle table, so the read-only check does not concern
    // them; it stops handles that came from RegOpenKeyExW.
    const auto handle = State().handles.find(key);
    if (handle != State().handles.end() && !handle->second.writable)
        return Win32::ErrorAccessDenied;
    return Win32::ErrorSuccess;
}

} // namespace

namespace Win32 {

long RegGetValueW(Key root, const char16_t *subKey, const char16_t *valueName, std::uint32_t flags, std::uint32_t *type,
                  void *data, std::uint32_t *size)
{
    if ((flags & RrfRtAny) == 0 || (data && !size))
        return ErrorInvalidParameter;
    std::shared_ptr<Node> node;
    if (const long error = Walk(root, subKey, false, node))
        return error;
    const Value *value = FindValue(*node, valueName);
    if (!value)
        return ErrorFileNotFound;

    std::uint32_t valueType = value->type;
    std::string bytes = value->data;
    // Done before the size is taken, so the size reported includes the terminator even when the
    // value was stored without one.
    if (valueType == RegSz || valueType == RegExpandSz || valueType == RegMultiSz)
        bytes = Terminated(bytes);
    // An expanded value is handed out as REG_SZ. The type filter below comes after this step and
    // so tests the type the caller will see, not the stored one.
    if (valueType == RegExpandSz && !(flags & RrfNoExpand)) {
        bytes = Terminated(Bytes(Expand(Units(bytes))));
        valueType = RegSz;
    }
    if ((flags & RrfRtAny) != RrfRtAny && !(flags & TypeFlag(valueType)))
        return ErrorUnsupportedType;

    if (type)
        *type = valueType;
    long result = ErrorSuccess;
    if (data) {
        // Nothing is copied when the buffer is too small, but type and the needed size are still
        // set. RegReadDefault offers 2000 bytes, so a string of 1000 units, 2002 bytes with its
        // terminator, ends here.
        if (bytes.size() > *size)
            result = ErrorMoreData;
        else
            std::memcpy(data, bytes.data(), bytes.size());
    }
    if (size)
        *size = static_cast<std::uint32_t>(bytes.size());
    return result;
}

long RegCreateKeyExW(Key root, const char16_t *subKey, Key *key, std::uint32_t *disposition)
{
    if (!key)
        return ErrorInvalidParameter;
    // KEY_ALL_ACCESS on a machine key: a standard user may not even open an existing one so.
    if (State().machineWritesRefused && (root == HKeyLocalMachine || root == HKeyClassesRoot))
        return ErrorAccessDenied;
    std::shared_ptr<Node> node;
    bool created = false;
    // Runs after the refusal check, so a refused call leaves no keys behind. That check looks at
    // the predefined roots only; a call relative to a handle opened earlier passes it.
    if (const long error = Walk(root, subKey, true, node, &created))
        return error;
    *key = NewHandle(node, true);
    if (disposition)
        *disposition = created ? RegCreatedNewKey : RegOpenedExistingKey;
    return ErrorSuccess;
}

long RegOpenKeyExW(Key root, const char16_t *subKey, Key *key)
{
    if (!key)
        return ErrorInvalidParameter;
    std::shared_ptr<Node> node;
    if (const long error = Walk(root, subKey, false, node))
        return error;
    *key = NewHandle(node, false);
    return ErrorSuccess;
}

long RegSetValueExW(Key key, const char16_t *valueName, std::uint32_t type, const void *data, std::uint32_t size)
{
    std::shared_ptr<Node> node;
    if (const long error = WritableKey(key, node))
        return error;
    if (!data && size)
        return ErrorInvalidParameter;
    // Copied by length, so zero bytes inside the data survive. Null data gets here only with size
    // 0 and gives an empty value.
    std::string bytes(static_cast<const char *>(data), static_cast<const char *>(data) + (data ? size : 0));
    // A value that exists keeps its place and the spelling of its name and takes the new type and
    // data. A new one goes to the end, which is the order RegEnumValueW counts in.
    if (Value *value = FindValue(*node, valueName)) {
        value->type = type;
        value->data = std::move(bytes);
    } else {
        node->values.push_back(Value{valueName ? valueName : u"", type, std::move(bytes)});
    }
    return ErrorSuccess;
}

long RegCloseKey(Key key)
{
    // The predefined roots have no entry in the handle table, so closing one succeeds and changes
    // nothing.
    if (key == HKeyClassesRoot || key == HKeyCurrentUser || key == HKeyLocalMachine)
        return ErrorSuccess;
    return State().handles.erase(key) ? ErrorSuccess : ErrorInvalidHandle;
}

long RegDeleteValueW(Key key, const char16_t *valueName)
{
    std::shared_ptr<Node> node;
    if (const long error = WritableKey(key, node))
        return error;
    const Value *value = FindValue(*node, valueName);
    if (!value)
        return ErrorFileNotFound;
    node->values.erase(node->values.begin() + (value - node->values.data()));
    return ErrorSuccess;
}

long RegDeleteTreeW(Key root, const char16_t *subKey)
{
    if (State().machineWritesRefused && (root == HKeyLocalMachine || root == HKeyClassesRoot))
        return ErrorAccessDenied;
    std::shared_ptr<Node> node;
    if (const long error = Walk(root, subKey, false, node))
        return error;
    const std::vector<std::u16string> parts = SplitPath(subKey);
    // With no subkey named, the root itself stays and only its contents go, so handles open on it
    // remain usable.
    if (parts.empty()) {
        Empty(*node);
        return ErrorSuccess;
    }
    std::shared_ptr<Node> parent;
    std::u16string parentPath;
    // The parent is the path without its last part: "A\B" for "A\B\C", and the empty path, meaning
    // root, for "A". The second walk finds it because the first has just passed through it.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        parentPath += (i ? u"\\" : u"") + parts[i];
    Walk(root, parentPath.c_str(), false, parent);
    MarkDeleted(*node);
    parent->subkeys.erase(Upper(parts.back()));
    return ErrorSuccess;
}

long RegEnumKeyExW(Key key, std::uint32_t index, char16_t *name, std::uint32_t *nameSize)
{
    std::shared_ptr<Node> node = Resolve(key);
    if (!node)
        return ErrorInvalidHandle;
    if (node->deleted)
        return ErrorKeyDeleted;
    if (!name || !nameSize)
        return ErrorInvalidParameter;
    if (index >= node->subkeys.size())
        return ErrorNoMoreItems;
    auto it = node->subkeys.begin();
    std::advance(it, index);
    const std::u16string &found = it->second->name;
    // The size counts the terminator on entry but not on return: "Abc" needs room for 4 and
    // reports 3. When the room is too small, *nameSize is left as it was.
    if (found.size() + 1 > *nameSize)
        return ErrorMoreData;
    std::copy(found.c_str(), found.c_str() + found.size() + 1, name);
    *nameSize = static_cast<std::uint32_t>(found.size());
    return ErrorSuccess;
}

long RegEnumValueW(Key key, std::uint32_t index, char16_t *name, std::uint32_t *nameSize, std::uint32_t *type,
                   void *data, std::uint32_t *dataSize)
{
    std::shared_ptr<Node> node = Resolve(key);
    if (!node)
        return ErrorInvalidHandle;
    if (node->deleted)
        return ErrorKeyDeleted;
    if (!name || !nameSize || (data && !dataSize))
        return ErrorInvalidParameter;
    if (index >= node->values.size())
        return ErrorNoMoreItems;
    const Value &value = node->values[index];
    if (value.name.size() + 1 > *nameSize)
        return ErrorMoreData;
    std::copy(value.name.c_str(), value.name.c_str() + value.name.size() + 1, name);
    *nameSize = static_cast<std::uint32_t>(value.name.size());
    if (type)
        *type = value.type;
    long result = ErrorSuccess;
    // The data goes out as stored, without the terminator or the expansion that RegGetValueW
    // applies. When only the data does not fit, the name, the type and the needed size have been
    // delivered all the same.
    if (data && value.data.size() > *dataSize)
        result = ErrorMoreData;
    else if (data)
        std::memcpy(data, value.data.data(), value.data.size());
    if (dataSize)
        *dataSize = static_cast<std::uint32_t>(value.data.size());
    return result;
}

std::u16string SHGetKnownFolderPath(KnownFolder folder)
{
    // A 64-bit program on drive C: (which the drive folder stands for), run by the user "User".
    switch (folder) {
    case KnownFolder::Windows:
        return u"C:\\Windows";
    case KnownFolder::ProgramFiles:
    case KnownFolder::ProgramFilesX64:
        return u"C:\\Program Files";
    case KnownFolder::ProgramFilesX86:
        return u"C:\\Program Files (x86)";
    case KnownFolder::Profile:
        return u"C:\\Users\\User";
    case KnownFolder::UserProfiles:
        return u"C:\\Users";
    case KnownFolder::ProgramData:
        return u"C:\\ProgramData";
    case KnownFolder::Documents:
        return u"C:\\Users\\User\\Documents";
    case KnownFolder::Desktop:
        return u"C:\\Users\\User\\Desktop";
    case KnownFolder::Downloads:
        return u"C:\\Users\\User\\Downloads";
    case KnownFolder::Pictures:
        return u"C:\\Users\\User\\Pictures";
    case KnownFolder::Music:
        return u"C:\\Users\\User\\Music";
    case KnownFolder::Videos:
        return u"C:\\Users\\User\\Videos";
    case KnownFolder::RoamingAppData:
        return u"C:\\Users\\User\\AppData\\Roaming";
    case KnownFolder::LocalAppData:
        return u"C:\\Users\\User\\AppData\\Local";
    case KnownFolder::PublicDesktop:
        return u"C:\\Users\\Public\\Desktop";
    // Gives the empty path, which is the answer for a folder the system does not have.
    case KnownFolder::Fonts:
        break;
    }
    return std::u16string();
}

std::string ErrorText(long code)
{
    static const std::map<long, const char *> texts = {
        {ErrorSuccess, "The operation completed successfully."},
        {ErrorFileNotFound, "The system cannot find the file specified."},
        {ErrorAccessDenied, "Access is denied."},
        {ErrorInvalidHandle, "The handle is invalid."},
        {ErrorInvalidParameter, "The parameter is incorrect."},
        {ErrorMoreData, "More data is available."},
        {ErrorNoMoreItems, "No more data is available."},
        {ErrorKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ErrorCancelled, "The operation was canceled by the user."},
        {ErrorUnsupportedType, "Data of this type is not supported."},
    };
    // A code outside the table gives an empty text; CRegistryJournal::FailedWhy then shows the
    // bare number.
    const auto it = texts.find(code);
    return it == texts.end() ? std::string() : it->second;
}

ProcessResult ShellExecuteExW(const std::u16string &verb, const std::u16string &file, const std::u16string &parameters,
                              bool /*noUi*/)
{
    Win32Sim::Event event;
    event.kind = Win32Sim::Event::ShellExecute;
    event.verb = Utf8(verb);
    event.file = Utf8(file);
    event.parameters = Utf8(parameters);
    event.elevated = event.verb == "runas";
    // Stands in for the system's own check: Run journals a missing file as an attempt but does not
    // start it.
    event.result = Exists(event.file) ? ErrorSuccess : ErrorFileNotFound;
    return Run(std::move(event));
}

ProcessResult CreateProcessW(const std::u16string &commandLine)
{
    Win32Sim::Event event;
    event.kind = Win32Sim::Event::CreateProcess;
    event.commandLine = Utf8(commandLine);
    // A bare program name is looked up along the search path, which the simulation does not
    // model; a path must exist.
    const std::string program = FirstWord(event.commandLine);
    if (program.find_first_of("/\\:") != std::string::npos && !Exists(program))
        event.result = ErrorFileNotFound;
    return Run(std::move(event));
}

void SHChangeNotifyAssocChanged()
{
    Win32Sim::Event event;
    event.kind = Win32Sim::Event::ChangeNotify;
    State().journal.push_back(event);
}

long WinVerifyTrust(const std::u16string &file)
{
    Win32Sim::Event event;
    event.kind = Win32Sim::Event::VerifyTrust;
    event.file = Utf8(file);
    // A verdict from SetTrust wins, even for a file that does not exist. It is found by the exact
    // text of the path, so another case or other slashes miss it. Failing that, an existing file
    // counts as unsigned.
    const auto it = State().trust.find(event.file);
    if (it != State().trust.end())
        event.result = it->second;
    else
        event.result = Exists(event.file) ? TrustENoSignature : ErrorFileNotFound;
    State().journal.push_back(event);
    return event.result;
}

std::u16string GetModuleFileNameW()
{
    return State().moduleFileName;
}

void AttachParentConsole() {}

bool StandardErrorRedirected()
{
    return false;
}

Handle CreateMutexW(const char16_t *name, std::uint32_t *error)
{
    Objects &objects = NamedObjects();
    const std::u16string key = name ? name : u"";
    auto it = objects.mutexes.find(key);
    const bool existed = it != objects.mutexes.end();
    if (!existed) {
        Mutex mutex;
        const std::string &folder = State().objectFolder;
        if (!folder.empty()) {
            // O_CLOEXEC keeps the descriptor from programs this process starts, since an inherited
            // one would hold the lock after this process closed its own. O_NOFOLLOW refuses a
            // symbolic link in the file's place.
            mutex.fd = ::open(MutexFile(folder, key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            // Nothing has been entered in either map yet, so returning here leaves nothing to
            // undo. Whatever made the open fail, the caller sees access denied.
            if (mutex.fd < 0) {
                if (error)
                    *error = ErrorAccessDenied;
                return 0;
            }
        }
        it = objects.mutexes.emplace(key, mutex).first;
    }
    ++it->second.handles;
    const Handle handle = objects.nextHandle++;
    objects.handles[handle] = key;
    if (error)
        *error = existed ? ErrorAlreadyExists : ErrorSuccess;
    return handle;
}

std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t /*milliseconds*/)
{
    Objects &objects = NamedObjects();
    const auto it = objects.handles.find(handle);
    if (it == objects.handles.end())
        return WaitFailed;
    Mutex &mutex = objects.mutexes[it->second];
    // The file is locked only on the first acquisition; further ones just raise the count. LOCK_NB
    // makes this a single try whatever time the caller allows. Without an object folder there is
    // no file, and the wait succeeds at once.
    if (mutex.owned == 0 && mutex.fd >= 0 && ::flock(mutex.fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? WaitTimeout : WaitFailed;
    ++mutex.owned;
    return WaitObject0;
}

bool ReleaseMutex(Handle handle)
{
    Objects &objects = NamedObjects();
    const auto it = objects.handles.find(handle);
    if (it == objects.handles.end())
        return false;
    Mutex &mutex = objects.mutexes[it->second];
    if (mutex.owned == 0)
        return false;
    // The lock goes with the last release: a mutex taken twice has to be released twice before
    // another process can have it.
    if (--mutex.owned == 0 && mutex.fd >= 0)
        ::flock(mutex.fd, LOCK_UN);
    return true;
}

bool CloseHandle(Handle handle)
{
    Objects &objects = NamedObjects();
    const auto it = objects.handles.find(handle);
    if (it == objects.handles.end())
        return false;
    // Looked up before the handle is erased, because the name it is found by lies in that entry.
    const auto mutex = objects.mutexes.find(it->second);
    objects.handles.erase(it);
    // Closing the last handle gives the mutex up even when it is still owned, as closing the file
    // drops the lock. The file itself stays in the folder.
    if (--mutex->second.handles == 0) {
        if (mutex->second.fd >= 0)
            ::close(mutex->second.fd);
        objects.mutexes.erase(mutex);
    }
    return true;
}

std::string LocalPath(const std::string &windowsPath)
{
    const std::string &folder = State().driveFolder;
    // Only drive C: is mapped. With the drive folder /tmp/c, "C:\Apps\a.exe" becomes
    // /tmp/c/Apps/a.exe, and "C:a.exe" becomes /tmp/c/a.exe through the slash put in below. Other
    // paths come back unchanged, as does every path while no folder is set.
    if (folder.empty() || windowsPath.size() < 2 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') ||
        windowsPath[1] != ':')
        return windowsPath;
    std::string rest = windowsPath.substr(2);
    for (char &c : rest) {
        if (c == '\\')
            c = '/';
    }
    if (!rest.empty() && rest.front() != '/')
        rest.insert(rest.begin(), '/');
    return folder + rest;
}

} // namespace Win32

namespace Win32Sim {

void Reset()
{
    // Key handles from before must not be used any more: their numbering starts again at 0x1000,
    // so an old one could name a new key.
    State() = Machine();
    NamedObjects().Clear();
}

const std::vector<Event> &Journal()
{
    // A reference to the live list: later calls add to it, and ClearJournal or Reset empties it
    // under the caller.
    return State().journal;
}

void ClearJournal()
{
    State().journal.clear();
}

void SetMachineWritesRefused(bool refused)
{
    // Takes effect at the next RegCreateKeyExW or RegDeleteTreeW on a machine root. Handles
    // already open go on writing, and HKEY_CURRENT_USER is not affected.
    State().machineWritesRefused = refused;
}

void SetTrust(const std::string &file, long verdict)
{
    State().trust[file] = verdict;
}

void SetProcessHandler(std::function<std::uint32_t(const Event &)> handler)
{
    State().processHandler = std::move(handler);
}

void SetDriveFolder(const std::string &folder)
{
    State().driveFolder = folder;
}

void SetObjectFolder(const std::string &folder)
{
    // Read only when a mutex is first made, so it has to be set before; mutexes that exist keep
    // the file they have, or none.
    State().objectFolder = folder;
}

void SetModuleFileName(const std::u16string &path)
{
    State().moduleFileName = path;
}

int OpenKeyCount()
{
    // Every successful RegCreateKeyExW or RegOpenKeyExW adds one and RegCloseKey takes it away, so
    // a count above zero after an operation means it left a key open.
    return static_cast<int>(State().handles.size());
}

} // namespace Win32Sim
