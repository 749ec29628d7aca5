#!/usr/bin/env python3
"""Writes a corpus of ZIP archives made by the tools packages are made with: Info-ZIP zip,
7-Zip, bsdtar and Python's zipfile. Usage: make_zip_corpus.py OUTDIR

Each archive is OUTDIR/<case>.zip; OUTDIR/cases.txt lists the cases, one a line. What an
archive is meant to show is in its case name; the extraction test holds what to expect."""

import io
import os
import random
import shutil
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib

OUT = os.path.abspath(sys.argv[1])
SRC = os.path.join(OUT, "src")
cases = []


def run(*args, cwd=None, stdin=None):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   input=stdin, env=dict(os.environ, LC_ALL="C.UTF-8"))


def path(case):
    cases.append(case)
    return os.path.join(OUT, case + ".zip")


def text(size, seed):
    rnd = random.Random(seed)
    words = ["fixture", "cue", "dmx", "universe", "fade", "chase", "preset", "\n"]
    out, length = [], 0
    while length < size:
        out.append(rnd.choice(words))
        length += len(out[-1]) + 1
    return " ".join(out).encode()[:size]


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def write(rel, data, mode=0o644):
    full = os.path.join(SRC, rel)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
    os.chmod(full, mode)


def make_tree(with_link=False, non_ascii=True):
    shutil.rmtree(SRC, ignore_errors=True)
    os.makedirs(SRC)
    write("bin/tandem", b"\x7fELF" + noise(3000, 1), 0o755)
    write("bin/start.sh", b"#!/bin/sh\nexec ./tandem\n", 0o755)
    write("lib/libdmx.so.1", noise(20000, 2), 0o755)
    write("share/profiles/moving head.xml", text(30000, 3))
    write("share/private.key", b"secret\n", 0o600)
    write("share/empty.txt", b"")
    write("read-only.txt", b"do not change\n", 0o444)
    os.makedirs(os.path.join(SRC, "empty folder"))
    os.chmod(os.path.join(SRC, "empty folder"), 0o755)
    os.makedirs(os.path.join(SRC, "private"))
    write("private/notes.txt", b"notes\n")
    os.chmod(os.path.join(SRC, "private"), 0o700)
    if non_ascii:
        write("Руководство/Пульт №1.txt", text(500, 4))
        write("Ελληνικά/ünïcödé ✓.txt", b"u\n")
    if with_link:
        os.symlink("/etc", os.path.join(SRC, "plug"))
        os.symlink("bin/tandem", os.path.join(SRC, "Tandem"))


def make_linked_tree():
    """Links that stay inside, as real packages hold them: a framework's current version and
    a library's chain of names."""
    make_tree(non_ascii=False)
    fw = "Tandem.app/Contents/Frameworks/QtCore.framework"
    write(fw + "/Versions/5/QtCore", noise(4000, 13), 0o755)
    write(fw + "/Versions/5/Resources/Info.plist", b"<plist/>\n")
    os.symlink("5", os.path.join(SRC, fw, "Versions/Current"))
    os.symlink("Versions/Current/QtCore", os.path.join(SRC, fw, "QtCore"))
    os.symlink("Versions/Current/Resources", os.path.join(SRC, fw, "Resources"))
    write("lib/libQt5Core.so.5.15.8", noise(5000, 14), 0o755)
    os.symlink("libQt5Core.so.5.15.8", os.path.join(SRC, "lib/libQt5Core.so.5"))
    os.symlink("libQt5Core.so.5", os.path.join(SRC, "lib/libQt5Core.so"))
    os.symlink("../lib/libdmx.so.1", os.path.join(SRC, "bin/libdmx.so"))


# Info-ZIP zip.
make_tree()
run("zip", "-q", "-r", path("zip-deflate"), ".", cwd=SRC)
run("zip", "-q", "-r", "-0", path("zip-stored"), ".", cwd=SRC)
run("zip", "-q", "-r", "-Z", "bzip2", path("zip-bzip2"), ".", cwd=SRC)
run("zip", "-q", "-r", "-fd", path("zip-descriptors"), ".", cwd=SRC)
run("zip", "-q", "-r", "-fz", path("zip-zip64"), ".", cwd=SRC)
run("zip", "-q", "-r", "-P", "secret", path("zip-encrypted"), ".", cwd=SRC)
run("zip", "-q", "-r", "-z", path("zip-comment"), ".", cwd=SRC, stdin=b"Archive comment\nsecond line\n.\n")
# Self-extractors: a program in front of the archive, with the offsets adjusted (zip -A) and without.
stub = b"#!/bin/sh\necho 'self-extracting archive'\nexit 0\n" + noise(5000, 5)
for case, adjust in (("zip-sfx-adjusted", True), ("zip-sfx-prefix", False)):
    plain = os.path.join(OUT, "plain.tmp")
    run("zip", "-q", "-r", plain, ".", cwd=SRC)
    target = path(case)
    with open(target, "wb") as f, open(plain, "rb") as p:
        f.write(stub + p.read())
    os.remove(plain)
    if adjust:
        run("zip", "-q", "-A", target)
make_tree(with_link=True, non_ascii=False)
run("zip", "-q", "-r", "-y", path("zip-links"), ".", cwd=SRC)
make_linked_tree()
run("zip", "-q", "-r", "-y", path("zip-inside-links"), ".", cwd=SRC)

# 7-Zip.
make_tree()
for case, options in (("7z-deflate", []), ("7z-stored", ["-mm=Copy"]), ("7z-bzip2", ["-mm=BZip2"]),
                      ("7z-deflate64", ["-mm=Deflate64"]), ("7z-lzma", ["-mm=LZMA"]),
                      ("7z-zipcrypto", ["-psecret", "-mem=ZipCrypto"]), ("7z-aes", ["-psecret", "-mem=AES256"])):
    run("7z", "a", "-tzip", "-bd", "-y", *options, path(case), ".", cwd=SRC)
make_tree(with_link=True, non_ascii=False)
run("7z", "a", "-tzip", "-bd", "-y", "-snl", path("7z-links"), ".", cwd=SRC)
make_linked_tree()
run("7z", "a", "-tzip", "-bd", "-y", "-snl", path("7z-inside-links"), ".", cwd=SRC)

# bsdtar (libarchive).
make_tree()
run("bsdtar", "--format", "zip", "-cf", path("bsdtar-deflate"), ".", cwd=SRC)
run("bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", path("bsdtar-stored"), ".", cwd=SRC)
make_tree(with_link=True, non_ascii=False)
run("bsdtar", "--format", "zip", "-cf", path("bsdtar-links"), ".", cwd=SRC)
make_linked_tree()
run("bsdtar", "--format", "zip", "-cf", path("bsdtar-inside-links"), ".", cwd=SRC)
shutil.rmtree(SRC)


# Python's zipfile, for what the tools above do not write on their own.
class RawName(zipfile.ZipInfo):
    """An entry whose name is stored as given bytes, without the UTF-8 flag."""

    def __init__(self, raw, host=0):
        super().__init__(raw.decode("latin-1"))
        self.raw = raw
        self.create_system = host

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def entry(name, host=3, mode=None, attr=0):
    info = zipfile.ZipInfo(name)
    info.create_system = host
    info.external_attr = (mode << 16 if mode is not None else 0) | attr
    if mode is None and attr == 0:
        info.external_attr = 0
    return info


def py_zip(case, items, compression=zipfile.ZIP_DEFLATED, comment=None, stream=None):
    target = path(case)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are meant
        with open(target, "wb") as raw:
            with zipfile.ZipFile(stream(raw) if stream else raw, "w", compression) as z:
                if comment is not None:
                    z.comment = comment
                for info, data in items:
                    if isinstance(info, str):
                        info = entry(info, mode=0o40755 if info.endswith("/") else 0o100644)
                    info.compress_type = compression if not info.filename.endswith("/") else zipfile.ZIP_STORED
                    z.writestr(info, data)
    return target


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in, so it writes data descriptors after each entry."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


py_zip("py-stored", [("a.txt", b"stored\n"), ("d/b.bin", noise(3000, 6))], zipfile.ZIP_STORED)
py_zip("py-bzip2", [("a.txt", text(5000, 7)), ("d/b.bin", noise(3000, 8))], zipfile.ZIP_BZIP2)
py_zip("py-descriptors", [("d/", b""), ("d/a.txt", text(9000, 9)), ("b.bin", noise(70000, 10))],
       stream=Unseekable)
commented = entry("note.txt", mode=0o100644)
commented.comment = b"entry comment"
py_zip("py-comments", [(commented, b"with comments\n"), ("plain.txt", b"x")], comment=b"archive comment")
py_zip("py-empty", [])

# Zip64: forced on one entry, and more entries than the 16-bit counts hold.
with zipfile.ZipFile(path("py-zip64-entry"), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open(entry("big/data.bin", mode=0o100644), "w", force_zip64=True) as f:
        f.write(text(200000, 11))
    z.writestr("small.txt", b"small\n")
# Fifty names over and over, so the entries that win all lie past the 65,535th.
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    with zipfile.ZipFile(path("py-many-entries"), "w", zipfile.ZIP_STORED) as z:
        for i in range(65600):
            z.writestr(entry("many/%02d" % (i % 50), mode=0o100644), b"entry %d" % i)

# Names: code page 866 without the UTF-8 flag (as Windows tools write them), UTF-8 with the
# flag, and the Info-ZIP Unicode path field next to a plain name.
russian = ["Руководство/", "Руководство/Пульт №1.txt", "Прошивка.bin"]
py_zip("py-cp866", [(RawName(n.encode("cp866")), b"" if n.endswith("/") else n.encode()) for n in russian])
py_zip("py-utf8", [(n, b"" if n.endswith("/") else n.encode()) for n in russian + ["日本語/ファイル.txt"]])
unicode_path = RawName(b"Manual.txt", host=3)
unicode_path.external_attr = 0o100644 << 16
utf8 = "Руководство пользователя.txt".encode()
unicode_path.extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(b"Manual.txt")) + utf8
py_zip("py-unicode-path", [(unicode_path, b"manual\n"), ("plain.txt", b"plain\n")])

# Windows separators: '\' between folders and at the end of a folder's name.
py_zip("py-backslash", [(entry("win\\d\\", host=0, attr=0x10), b""), (entry("win\\sub\\f.txt", host=0, attr=0x20), b"f\n"),
                        (entry("top.txt", host=0, attr=0x20), b"t\n")])

# Permission bits: Unix modes, and DOS attributes with and without Unix bits beside them.
py_zip("py-modes", [(entry("prog", mode=0o100755), b"#!/bin/sh\n"), (entry("owner-only", mode=0o100700), b"o"),
                    (entry("private", mode=0o100600), b"p"), (entry("read-only", mode=0o100444), b"r"),
                    (entry("setuid", mode=0o104755), b"s"), (entry("setgid-sticky", mode=0o103755), b"g"),
                    (entry("world-writable-prog", mode=0o100777), b"w"), (entry("world-writable", mode=0o100666), b"w"),
                    (entry("group-writable", mode=0o100664), b"w"), (entry("no-mode", host=3), b"n"),
                    (entry("closed/", mode=0o40700), b""), (entry("closed/inner", mode=0o100644), b"i"),
                    (entry("sticky-dir/", mode=0o41777), b""), (entry("group-dir/", mode=0o40750), b"")])
py_zip("py-dos-attributes", [(entry("archive.txt", host=0, attr=0x20), b"a"), (entry("ro.txt", host=0, attr=0x01), b"r"),
                             (entry("folder/", host=0, attr=0x10), b""),
                             (entry("unix-bits.txt", host=0, mode=0o100600, attr=0x20), b"u"),
                             (entry("odd-bits.txt", host=0, mode=0o100755, attr=0x20), b"o"),
                             (entry("ntfs.txt", host=11, attr=0x20), b"n")])

# Names that would leave the folder, among ordinary ones.
py_zip("py-escapes", [("before.txt", b"1"), ("../evil.txt", b"e"), ("/abs.txt", b"e"), ("a/../../up.txt", b"e"),
                      ("C:/drive.txt", b"e"), (entry("..\\win-evil.txt", host=0, attr=0x20), b"e"),
                      ("./dot.txt", b"d"), ("after.txt", b"2")])

# The same name twice: the last one wins.
py_zip("py-duplicates", [("dup.txt", b"first\n"), ("other.txt", b"o\n"), ("dup.txt", b"second\n"),
                         ("d/x", b"1"), ("d/x", b"2")])

# A file and a folder of the same name.
py_zip("py-file-then-folder", [("x", b"file\n"), ("x/", b"")])
py_zip("py-folder-then-file", [("x/", b""), ("x", b"file\n")])

# A link entry between ordinary ones.
link = entry("plug", mode=0o120777)
py_zip("py-link-middle", [("a.txt", b"a"), (link, b"/etc"), ("plug/x", b"through the link")])

# Links that could lead out, and paths through the archive's own link.
py_zip("py-link-escapes", [("a/b.txt", b"b"), (entry("a/up", mode=0o120777), b"../../outside")])
py_zip("py-link-climbs-after-name", [("a/b/c.txt", b"c"), (entry("a/l", mode=0o120777), b"b/../../../outside")])
py_zip("py-path-through-own-link", [("sub/", b""), (entry("d", mode=0o120777), b"sub"), ("d/x", b"through")])
py_zip("py-path-through-later-link", [("sub/", b""), ("d/x", b"through"), (entry("d", mode=0o120777), b"sub")])

# Names not valid UTF-8 under the UTF-8 flag: two that a replacement character would merge.
class FlaggedRaw(RawName):
    def __init__(self, raw):
        super().__init__(raw, host=3)
        self.external_attr = 0o100644 << 16
        self.flag_bits |= 0x800


py_zip("py-invalid-utf8", [(FlaggedRaw(b"bad\xff.txt"), b"ff"), (FlaggedRaw(b"bad\xfe.txt"), b"fe")])

# Names without the flag: Info-ZIP zip on Linux in a UTF-8 locale, DOS and Windows tools.
infozip = []
for n in ("café/", "café/résumé.txt"):
    e = RawName(n.encode(), host=3)
    e.external_attr = (0o40755 if n.endswith("/") else 0o100644) << 16
    infozip.append((e, b"" if n.endswith("/") else b"cv\n"))
py_zip("py-unflagged-infozip", infozip)
py_zip("py-unflagged-dos", [(RawName("café.txt".encode("cp850")), b"c"), (RawName("Ärger/Öl.txt".encode("cp850")), b"o"),
                            (RawName(bytes(range(0x80, 0x98)) + b".bin"), b"high")])
ntfs = RawName("Übersicht.txt".encode("cp1252"), host=11)
ntfs.external_attr = 0x20
py_zip("py-unflagged-ntfs", [(ntfs, b"n")])

# The same name far apart: more entries between the two than are read at a time.
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    with zipfile.ZipFile(path("py-far-duplicates"), "w", zipfile.ZIP_STORED) as z:
        z.writestr(entry("dup.txt", mode=0o100644), b"first\n")
        for i in range(9000):
            z.writestr(entry("fill/%04d" % i, mode=0o100644), b"f")
        z.writestr(entry("dup.txt", mode=0o100644), b"last\n")


def overlapping(case, copies, into_directory=False):
    """Several directory records for one entry's data, or one whose data runs into the
    directory: a small archive that unpacks to many times its size."""
    data = b"A" * 100000
    packed = zlib.compress(data, 9)[2:-4]
    name = b"bomb.bin"
    size = len(packed) + (40 if into_directory else 0)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, zlib.crc32(data), size, len(data),
                        len(name), 0) + name + packed
    records = b""
    for i in range(copies):
        n = b"bom%d.bin" % i  # as long as the local header's name, which minizip holds records to
        records += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x314, 20, 0, 8, 0, 0x21, zlib.crc32(data), size,
                               len(data), len(n), 0, 0, 0, 0, 0o100644 << 16, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, copies, copies, len(records), len(local), 0)
    with open(path(case), "wb") as f:
        f.write(local + records + end)


overlapping("raw-overlapping-records", 5)
overlapping("raw-overlapping-directory", 1, into_directory=True)

# A damaged entry between good ones.
damaged = py_zip("py-crc-error", [("good1.txt", b"g1"), ("bad.bin", noise(4000, 12)), ("good2.txt", b"g2")],
                 zipfile.ZIP_STORED)
with open(damaged, "r+b") as f:
    data = bytearray(f.read())
    at = data.index(b"bad.bin") + len("bad.bin") + 1000
    data[at] ^= 0xFF
    f.seek(0)
    f.write(data)

with open(os.path.join(OUT, "cases.txt"), "w") as f:
    f.write("\n".join(cases) + "\n")
