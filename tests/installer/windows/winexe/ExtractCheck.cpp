// A Windows program for the Wine check: the extractor's Windows layer (folders and files,
// positioned archive reads, SHA-256) and the rollback's (set-aside moves, run marks) against the
// real calls. Usage: extract-check FOLDER
// (made empty first). One line per check, "ok", "FAIL" or "skipped (Wine)"; the exit status is
// the number of failures.
#include "installer/core/Rollback.h"
#include "installer/core/extract/ArchiveFile.h"
#include "installer/core/extract/ExtractFolder.h"
#include "net/Sha256.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

namespace {

int failures = 0;

void Check(bool ok, const char *what, const QString &detail = QString())
{
    std::printf("%s %s%s%s\n", ok ? "ok" : "FAIL", what, detail.isEmpty() ? "" : ": ", qPrintable(detail));
    std::fflush(stdout);
    failures += ok ? 0 : 1;
}

void Skipped(const char *what, const char *why)
{
    std::printf("skipped (Wine) %s: %s\n", what, why);
}

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteWhole(CExtractFolder &folder, const QStringList &parts, const QByteArray &data)
{
    CExtractFolder::File file;
    if (!folder.Create(parts, &file))
        return false;
    if (!folder.Write(file, data.constData(), data.size())) {
        folder.Discard(file);
        return false;
    }
    return folder.Commit(file, 0644);
}

// Names of entries left by the extractor's unfinished files anywhere below dir.
QStringList Leftovers(const QString &dir)
{
    QStringList found;
    for (const QFileInfo &info :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (info.fileName().startsWith(QLatin1String(".lmsetup-")))
            found << info.filePath();
        if (info.isDir() && !info.isSymLink())
            found += Leftovers(info.filePath());
    }
    return found;
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A junction at link pointing to target, as mklink /J makes it; false where the system has none.
bool MakeJunction(const QString &link, const QString &target)
{
    if (!::CreateDirectoryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()), nullptr))
        return false;
    HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()), GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const QString substitute = QStringLiteral("\\??\\") + QDir::toNativeSeparators(target);
    const QString print = QDir::toNativeSeparators(target);
    // REPARSE_DATA_BUFFER for a mount point, laid out by hand (the struct lives in the DDK).
    QByteArray buffer(8 + 8 + (substitute.size() + print.size() + 2) * 2, '\0');
    auto put16 = [&](int at, quint16 v) { memcpy(buffer.data() + at, &v, 2); };
    auto put32 = [&](int at, quint32 v) { memcpy(buffer.data() + at, &v, 4); };
    put32(0, IO_REPARSE_TAG_MOUNT_POINT);
    put16(4, quint16(buffer.size() - 8));
    put16(8, 0);
    put16(10, quint16(substitute.size() * 2));
    put16(12, quint16(substitute.size() * 2 + 2));
    put16(14, quint16(print.size() * 2));
    memcpy(buffer.data() + 16, substitute.utf16(), size_t(substitute.size()) * 2);
    memcpy(buffer.data() + 16 + substitute.size() * 2 + 2, print.utf16(), size_t(print.size()) * 2);
    DWORD returned = 0;
    const bool ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                      &returned, nullptr);
    ::CloseHandle(handle);
    return ok;
}

bool IsReparsePoint(const QString &path)
{
    const DWORD attributes =
        ::GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void CheckFolder(const QString &root)
{
    CExtractFolder folder(root);
    Check(folder.IsOpen(), "the folder opens", folder.Error());

    // A file appears under its name only once it is complete.
    CExtractFolder::File file;
    Check(folder.Create({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt")}, &file),
          "a file in new folders starts", folder.Error());
    Check(folder.Write(file, "hello", 5), "it is written", folder.Error());
    Check(!QFileInfo::exists(root + QStringLiteral("/a/b/f.txt")), "not visible under its name before it is complete");
    Check(folder.Commit(file, 0644), "it gets its name", folder.Error());
    Check(Read(root + QStringLiteral("/a/b/f.txt")) == "hello", "its bytes arrive");

    // An existing file is replaced, also a read-only one.
    Check(WriteWhole(folder, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt")}, "second"),
          "an existing file is replaced", folder.Error());
    Check(Read(root + QStringLiteral("/a/b/f.txt")) == "second", "with the new bytes");
    ::SetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(root + "/a/b/f.txt").utf16()),
                         FILE_ATTRIBUTE_READONLY);
    Check(WriteWhole(folder, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt")}, "third"),
          "a read-only file is replaced", folder.Error());
    Check(Read(root + QStringLiteral("/a/b/f.txt")) == "third", "with the new bytes");

    // A discarded file leaves nothing.
    Check(folder.Create({QStringLiteral("a"), QStringLiteral("gone.txt")}, &file), "a file starts", folder.Error());
    Check(folder.Write(file, "partial", 7), "it is written", folder.Error());
    folder.Discard(file);
    Check(!QFileInfo::exists(root + QStringLiteral("/a/gone.txt")), "a discarded file does not appear");

    // Names Windows would read as a stream, a path or a device are refused.
    for (const char *name : {"a:b", "a\\b", "CON", "nul.txt", "x.", "x ", "a*b"}) {
        const bool refused = !folder.Create({QString::fromLatin1(name)}, &file);
        if (!refused)
            folder.Discard(file);
        Check(refused, "a name Windows cannot hold is refused", QString::fromLatin1(name));
    }

    // A folder in the way of a file stays; a file in the way of a folder is an error.
    Check(folder.MakeFolder({QStringLiteral("d")}), "a folder is made", folder.Error());
    Check(!WriteWhole(folder, {QStringLiteral("d")}, "x"), "a folder in the way of a file is kept");
    Check(QFileInfo(root + QStringLiteral("/d")).isDir(), "and is still a folder");
    Check(!folder.MakeFolder({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt"), QStringLiteral("x")}),
          "a file in the way of a folder is an error");

    // Names compare without case, as Windows compares them.
    Check(folder.MakeFolder({QStringLiteral("Data")}), "a folder is made", folder.Error());
    Check(WriteWhole(folder, {QStringLiteral("DATA"), QStringLiteral("x.bin")}, "x"), "its other case reaches it",
          folder.Error());
    Check(QFileInfo::exists(root + QStringLiteral("/Data/x.bin")), "in the same folder");

    // Long paths: the folders are opened one by one, so MAX_PATH does not apply.
    QStringList deep;
    for (int i = 0; i < 30; ++i)
        deep << QStringLiteral("level-%1-with-a-long-name").arg(i);
    Check(WriteWhole(folder, deep + QStringList{QStringLiteral("deep.txt")}, "deep"), "a path over 260 characters",
          folder.Error());

    // A copy works on its own handles.
    {
        CExtractFolder copy(folder);
        Check(WriteWhole(copy, {QStringLiteral("copy.txt")}, "copy"), "a copy of the folder writes", copy.Error());
    }
    Check(WriteWhole(folder, {QStringLiteral("after-copy.txt")}, "after"), "the original still writes", folder.Error());

    // A junction where a folder goes is removed, not followed.
    const QString outside = root + QStringLiteral("-outside");
    QDir().mkpath(outside);
    if (!MakeJunction(root + QStringLiteral("/j"), outside) || !IsReparsePoint(root + QStringLiteral("/j"))) {
        Skipped("a junction in the way", "junctions cannot be made here");
    } else {
        CExtractFolder fresh(root);
        Check(WriteWhole(fresh, {QStringLiteral("j"), QStringLiteral("in.txt")}, "in"), "a junction in the way",
              fresh.Error());
        Check(!QFileInfo::exists(outside + QStringLiteral("/in.txt")), "nothing is written where it pointed");
        Check(Read(root + QStringLiteral("/j/in.txt")) == "in" && !IsReparsePoint(root + QStringLiteral("/j")),
              "a real folder took its place");
    }

    const QStringList left = Leftovers(root);
    Check(left.isEmpty(), "no unfinished file is left", left.join(QLatin1Char(' ')));
}

void CheckArchiveFile(const QString &root)
{
    QByteArray data(300000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    const QString path = root + QStringLiteral("/archive.bin");
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(data);
    out.close();

    CArchiveFile archive(path);
    Check(archive.IsOpen(), "the archive opens", archive.Error());
    QByteArray part(1000, '\0');
    Check(archive.ReadAt(123456, part.data(), part.size()) && part == data.mid(123456, 1000), "a read at an offset");
    Check(!archive.ReadAt(data.size() - 10, part.data(), 20), "a read past the end fails");

    // QuaZip reads through the descriptor: positioned reads leave its position alone.
    QFile viaFd;
    Check(viaFd.open(archive.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle),
          "its descriptor opens as a QFile");
    viaFd.seek(10);
    archive.ReadAt(200000, part.data(), 100);
    Check(viaFd.read(5) == data.mid(10, 5), "a positioned read leaves the descriptor's position");
    viaFd.close();

    quint64 device = 0, inode = 0, device2 = 0, inode2 = 0;
    Check(CArchiveFile::Identify(archive.Descriptor(), &device, &inode), "its identity is read");
    CArchiveFile again(path);
    Check(CArchiveFile::Identify(again.Descriptor(), &device2, &inode2) && device == device2 && inode == inode2,
          "the same file opened again is the same");
    QFile other(root + QStringLiteral("/other.bin"));
    other.open(QIODevice::WriteOnly);
    other.write(data);
    other.close();
    CArchiveFile different(other.fileName());
    Check(CArchiveFile::Identify(different.Descriptor(), &device2, &inode2) && inode != inode2,
          "a copy is another file");
}

void CheckSha256()
{
    CSha256 empty;
    Check(Hex(empty.Result()) == QLatin1String("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
          "SHA-256 of nothing");
    CSha256 abc;
    abc.Add("a", 1);
    abc.Add("bc", 2);
    Check(Hex(abc.Result()) == QLatin1String("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
          "SHA-256 of abc in two parts");
    QByteArray million(1000000, 'a');
    CSha256 many;
    many.Add(million.constData(), million.size());
    Check(Hex(many.Result()) == QLatin1String("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
          "SHA-256 of a million a");
}

// Whether the name has a character the ANSI code page cannot hold.
bool BeyondAnsi(const QString &name)
{
    BOOL lost = FALSE;
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t *>(name.utf16()),
                          int(name.size()), nullptr, 0, nullptr, &lost);
    return lost;
}

// An update's set-aside and its return, with names outside the ANSI code page: a folder and a
// file moved into the rollback folder and back, and a run that ended without putting them back
// (as a killed one leaves its folder) restored by the next.
void CheckRollback(const QString &root)
{
    const QString home = root + QStringLiteral("/\u821e\u53f0 \u706f\u5149");
    const QString file = home + QStringLiteral("/\u6f14\u51fa.ini");
    const QString folder = home + QStringLiteral("/\u8bbe\u5907");
    QDir().mkpath(folder);
    QFile out(file);
    Check(out.open(QIODevice::WriteOnly) && out.write("earlier") == 7, "a file beyond ASCII is written");
    out.close();
    QFile inFolder(folder + QStringLiteral("/\u0444.txt"));
    Check(inFolder.open(QIODevice::WriteOnly) && inFolder.write("inside") == 6, "and one in a folder");
    inFolder.close();
    if (!BeyondAnsi(file))
        Skipped("names outside the ANSI code page",
                qPrintable(QStringLiteral("code page %1 holds them").arg(::GetACP())));
    else
        std::printf("names outside the ANSI code page %u\n", ::GetACP());

    {
        CRollback rollback;
        rollback.Begin(QStringLiteral("check"), {home});
        Check(rollback.SetAside(file, QStringLiteral("Tandem")), "a file is set aside");
        Check(rollback.SetAside(folder, QString()), "a folder is set aside");
        Check(!QFileInfo::exists(file) && !QFileInfo::exists(folder), "neither stays in its place");
        rollback.RestoreAll();
        Check(Read(file) == "earlier" && Read(folder + QStringLiteral("/\u0444.txt")) == "inside", "both are put back");
        Check(QDir(home)
                  .entryList({CRollback::FolderPrefix(QStringLiteral("check")) + QLatin1Char('*')},
                             QDir::Dirs | QDir::Hidden)
                  .isEmpty(),
              "the rollback folder goes");
    }
    {
        CRollback killed;
        killed.Begin(QStringLiteral("check"), {home});
        Check(killed.SetAside(file, QStringLiteral("Tandem")), "a run sets a file aside");
        // Ends without deciding: its mark is let go, its folder stays for the next run.
    }
    Check(!QFileInfo::exists(file), "the ended run left it aside");
    Check(CRollback::RecoverGone(QStringLiteral("check"), {home}) == 1, "the next run finds the folder");
    Check(Read(file) == "earlier", "and puts the file back");
    Check(
        QDir(home)
            .entryList({CRollback::FolderPrefix(QStringLiteral("check")) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)
            .isEmpty(),
        "no rollback folder is left");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: extract-check FOLDER\n");
        return 100;
    }
    const QString root = QDir::fromNativeSeparators(QString::fromLocal8Bit(argv[1]));
    QDir(root).removeRecursively();
    QDir(root + QStringLiteral("-outside")).removeRecursively();
    QDir().mkpath(root);
    CheckFolder(root + QStringLiteral("/tree"));
    CheckArchiveFile(root);
    CheckSha256();
    CheckRollback(root);
    return failures;
}
