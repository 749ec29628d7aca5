/*
 * Tests the extraction of ZIP archives into an install folder: contents, names, links, modes,
 * damage, overlap, progress and cancelling. Most tests build an archive with MakeZip, or byte by
 * byte with OverlappingZip, run an extraction, and compare what is then on disk with what was
 * packed. The install folder lies one level below the temporary directory, so that anything
 * written above it can be seen; comparing TreeSnapshot from before and after the run shows such a
 * change. ExtractZip writes beside the archive, ExtractZipTo into a given folder, and
 * CZipExtractor also takes the system whose rules apply, which lets a Unix host try those of
 * Windows and macOS.
 */
#include "installer/core/extract/EntryWriter.h"
#include "installer/core/extract/RunMark.h"
#include "installer/core/extract/ZipExtract.h"
#include "installer/core/extract/ZipExtractor.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestEnvironment::LinkText;
using TestEnvironment::ReadFile;
using TestEnvironment::WriteFile;

namespace {

// One archive entry as a test describes it. Members left out of an initializer keep their
// defaults, so {"a.txt", "a"} has neither a Unix mode nor an extra field.
struct Entry
{
    QByteArray name; // raw bytes as stored in the archive
    QByteArray data;
    // Holds the file type bits as well as the permissions: 0100644 is a regular file, 040755 a
    // folder, 0120777 a symbolic link.
    quint32 unixMode = 0;                  // 0: no Unix attributes
    QByteArray unicodePath = QByteArray(); // an Info-ZIP Unicode path field for these bytes, when set
};

// The Info-ZIP Unicode path field: it names the entry whose raw name has the CRC it holds.
QByteArray UnicodePathField(const QByteArray &raw, const QByteArray &path)
{
    QByteArray field;
    // Appends the low bytes of the value, lowest first, as ZIP stores its numbers: le(0x7075, 2)
    // appends 0x75 and then 0x70, whatever the byte order of the host.
    auto le = [&field](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            field += char(value >> (8 * i) & 0xff);
    };
    le(0x7075, 2);
    // The size counts what follows it: one version byte, four CRC bytes and the path. For the path
    // "plug" that is 5 + 4 = 9.
    le(quint32(5 + path.size()), 2);
    le(1, 1);
    // The CRC is taken over the raw name, not over the path in the field. A reader that finds
    // another CRC here ignores the field, and the tests of this field would then try nothing.
    le(quint32(crc32(0, reinterpret_cast<const Bytef *>(raw.constData()), uInt(raw.size()))), 4);
    return field + path;
}

// Writes an archive whose entry names are stored byte for byte, with the UTF-8 flag when asked.
bool MakeZip(const QString &path, const QList<Entry> &entries, bool utf8Flag = false, int method = Z_DEFLATED)
{
    QuaZip zip(path);
    // Latin-1 maps every byte to itself, so the raw name bytes reach the archive unchanged.
    zip.setFileNameCodec("ISO-8859-1");
    zip.setUtf8Enabled(utf8Flag);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry &e : entries) {
        // The name must be decoded the way QuaZip will encode it again, or its bytes would change.
        // With the flag this holds for valid UTF-8; other bytes would become replacement
        // characters, so such names need an archive written without the flag and then SetUtf8Flag.
        const QString name = utf8Flag ? QString::fromUtf8(e.name) : QString::fromLatin1(e.name);
        QuaZipNewInfo info(name);
        // The Unix mode belongs in the upper 16 bits of the external attributes: 0100644 is 0x81a4
        // and becomes 0x81a40000.
        if (e.unixMode)
            info.externalAttr = e.unixMode << 16;
        // The field goes into both the local header and the directory record, so a reader finds
        // the same name whichever of the two it looks at.
        if (!e.unicodePath.isEmpty())
            info.extraLocal = info.extraGlobal = UnicodePathField(e.name, e.unicodePath);
        QuaZipFile file(&zip);
        // Method 0 stores the data unchanged; tests that look for bytes in the finished archive in
        // order to damage them depend on that.
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, method))
            return false;
        if (file.write(e.data) != e.data.size())
            return false;
        file.close();
        // close() returns nothing, so an error in finishing the entry shows up in getZipError()
        // alone.
        if (file.getZipError() != UNZ_OK)
            return false;
    }
    zip.close();
    // Closing writes the central directory. A failure there would leave an archive that cannot be
    // read, hence the check after close() and not before it.
    return zip.getZipError() == UNZ_OK;
}

// Every path below root but the one named, with its kind, mode, size and content or link
// target, without following links: what must not change outside the target folder.
QByteArray TreeSnapshot(const QString &root, const QString &except)
{
    // Gives one line for each path: name, octal mode with the type bits, size, then the link
    // target or the content in hex. Owner and times are not in the line, so equal snapshots say
    // nothing about those.
    QByteArray out;
    // Hidden brings in dot files, and System brings in links that lead nowhere, which Qt would
    // otherwise leave out. Without the FollowSymlinks flag the iterator does not descend into
    // linked folders.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // The slash keeps siblings that merely begin alike: with "install" excepted,
        // "install/a.txt" is left out, but "install2" stays in the snapshot.
        if (rel != except && !rel.startsWith(except + QLatin1Char('/')))
            paths << rel;
    }
    // The iterator promises no order. Unsorted, two snapshots of the same tree could differ.
    paths.sort();
    for (const QString &rel : qAsConst(paths)) {
        const QString path = root + QLatin1Char('/') + rel;
        struct stat st;
        // A path that cannot be examined is left out, which shows as a difference if the other
        // snapshot has it.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // Both values come from lstat, so for a link they describe the link itself: its own mode,
        // and as its size the length of the target text.
        out +=
            rel.toUtf8() + ' ' + QByteArray::number(uint(st.st_mode), 8) + ' ' + QByteArray::number(qint64(st.st_size));
        if (S_ISLNK(st.st_mode))
            out += " -> " + QFile::encodeName(QFile::symLinkTarget(path));
        else if (S_ISREG(st.st_mode))
            out += ' ' + ReadFile(path).toHex();
        out += '\n';
    }
    return out;
}

// One stored entry whose data `copies` directory records share: a small archive that would
// unpack to many times its size. With `intoDirectory` one record's data runs into the directory.
QByteArray OverlappingZip(int copies, bool intoDirectory)
{
    // With 20 copies the archive has 5038 bytes of entry, 20 directory records of 54 bytes and a
    // 22-byte end record, 6140 bytes together, but would unpack to 100000.
    const QByteArray data(5000, 'A');
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    auto le = [](QByteArray &out, quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char(value >> (8 * i) & 0xff);
    };
    // Sizes the local header agrees with, as minizip wants.
    const uint size = uint(data.size() + (intoDirectory ? 20 : 0));
    QByteArray zip;
    le(zip, 0x04034b50, 4);
    // Version needed 2.0, no flags, method 0 (stored), time 0 and date 0x21, which is 1 January
    // 1980: month 1 in bits 5 to 8 and day 1 in the low five.
    for (int v : {20, 0, 0, 0, 0x21})
        le(zip, uint(v), 2);
    le(zip, crc, 4);
    // The compressed and the plain size are equal because the data is stored. With intoDirectory
    // both are 5020, although only 5000 bytes of data follow.
    le(zip, size, 4);
    le(zip, size, 4);
    // The length of "bomb.bin"; the names made for the directory records below must have the same
    // length.
    le(zip, 8, 2);
    le(zip, 0, 2);
    zip += "bomb.bin" + data;
    // The directory starts after 30 bytes of header, 8 of name and 5000 of data, at 5038. An entry
    // of 5020 bytes would end at 5058, 20 bytes inside the first record.
    const int directory = zip.size();
    // The records are named bo00.bin, bo01.bin and so on. Two digits keep them at eight
    // characters, so copies must not exceed 100.
    for (int i = 0; i < copies; ++i) {
        // Names as long as the local header's, which minizip holds the records to.
        const QByteArray name = "bo" + QByteArray::number(i).rightJustified(2, '0') + ".bin";
        le(zip, 0x02014b50, 4);
        // The high byte of 0x314 says the entry was made on Unix, so that the upper half of the
        // external attributes counts as a Unix mode; the low byte is version 2.0.
        for (int v : {0x314, 20, 0, 0, 0, 0x21})
            le(zip, uint(v), 2);
        le(zip, crc, 4);
        le(zip, size, 4);
        le(zip, size, 4);
        le(zip, uint(name.size()), 2);
        // Extra field length, comment length, disk number and internal attributes, all zero.
        for (int k = 0; k < 4; ++k)
            le(zip, 0, 2);
        le(zip, 0100644u << 16, 4);
        // The offset of the local header. It is 0 in each record, so all of them lead to the one
        // entry at the start of the archive and share its data.
        le(zip, 0, 4);
        zip += name;
    }
    const int directorySize = zip.size() - directory;
    le(zip, 0x06054b50, 4);
    // Two disk numbers, then the number of records on this disk and in total. These must agree
    // with the loop above, or a reader would stop early or run past the directory.
    for (int v : {0, 0, copies, copies})
        le(zip, uint(v), 2);
    le(zip, uint(directorySize), 4);
    le(zip, uint(directory), 4);
    le(zip, 0, 2);
    return zip;
}

// Files below root by their names' bytes, which need not be valid in any encoding.
void RawFiles(const QByteArray &root, const QByteArray &below, QList<QByteArray> *files)
{
    // Works on bytes from readdir and not with QDir, since decoding a name into a QString and back
    // can change bytes that are not valid text. root stays the same through the recursion while
    // below grows, so the results are relative to root.
    const QByteArray folder = below.isEmpty() ? root : QByteArray(root + '/' + below);
    // A folder that cannot be opened adds nothing to the list; a test notices it by the names that
    // are missing.
    DIR *d = ::opendir(folder.constData());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray rel = below.isEmpty() ? name : QByteArray(below + '/' + name);
        const QByteArray full = root + '/' + rel;
        struct stat st;
        if (::lstat(full.constData(), &st) != 0)
            continue;
        // The kind comes from lstat, so a link to a folder is listed as a name and not entered.
        // Folders themselves are not listed, and an empty one leaves no trace. The order is that
        // of readdir, so callers sort the list.
        if (S_ISDIR(st.st_mode))
            RawFiles(root, rel, files);
        else
            *files << rel;
    }
    ::closedir(d);
}

// Reads a file whose name may not be valid text, as ReadFile takes a QString. A file that cannot
// be opened gives an empty result, the same as an empty file.
QByteArray ReadRaw(const QByteArray &path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    // The test of fd stands first, so read is not called on a failed open. The loop ends at the
    // end of the file (0) or on an error (-1) and keeps what was read until then.
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        out.append(buffer, int(n));
    if (fd >= 0)
        ::close(fd);
    return out;
}

// Marks every name of an archive as UTF-8 without changing its bytes, which QuaZip would
// otherwise re-encode.
bool SetUtf8Flag(const QString &path)
{
    QByteArray zip = ReadFile(path);
    // The end record is the last thing in the archive, so searching from the back finds it before
    // any equal bytes inside an entry's data.
    const int end = zip.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0)
        return false;
    // Reads a little-endian number by starting at its highest byte. The cast to uchar keeps bytes
    // from 0x80 up from being extended with their sign and spoiling the bits above.
    auto word = [&zip](int at, int bytes) {
        quint32 v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | uchar(zip[at + i]);
        return v;
    };
    // In the end record the start of the directory is at offset 16, and the number of entries at
    // offset 10 bounds the loop.
    int at = int(word(end + 16, 4));
    for (int i = 0, count = int(word(end + 10, 2)); i < count; ++i) {
        const int local = int(word(at + 42, 4));
        // The UTF-8 mark is bit 11 of the two flag bytes, thus 0x08 in the second of them. The
        // flags begin at offset 8 in a directory record and at 6 in a local header, which gives 9
        // and 7. Both are set so that the two headers agree.
        zip[at + 9] = char(zip[at + 9] | 0x08);
        zip[local + 7] = char(zip[local + 7] | 0x08);
        // A record has 46 fixed bytes, followed by the name, the extra field and the comment,
        // whose lengths are at 28, 30 and 32. An eight-byte name with neither of the others makes
        // the step 54.
        at += 46 + int(word(at + 28, 2) + word(at + 30, 2) + word(at + 32, 2));
    }
    return WriteFile(path, zip);
}

// The entries of a folder, hidden ones too, without following links.
QStringList Listing(const QString &folder)
{
    // With QDir::Name given, case counts and capitals come first, so "Field.zip" stands before
    // "b.txt". That is also the order of QStringList::sort, with which expected lists are
    // prepared.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The seed is fixed, so the same size gives the same bytes on each call and a test can call it
// again for the expected content. The word count is rounded up: 17 bytes take (17 + 3) / 4 = 5
// words, of which the last is used in part. Such data hardly compresses.
QByteArray RandomBytes(int size)
{
    QVector<quint32> words((size + 3) / 4);
    QRandomGenerator(42).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

} // namespace

// The test tables hold their values by meta type. With Entry declared, Qt accepts QList<Entry> as
// a column type as well.
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestZipExtract : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each row of its data, so no
    // test or row finds files that another one left.
    void init();
    void writesFilesAndDirectories();
    void overwritesExistingFiles();
    // A slot ending in _data is not a test itself: QtTest calls it first and then runs the test of
    // the same name once for each row it added.
    void updateAmongNewFiles_data();
    void updateAmongNewFiles();
    void emptyArchive();
    void entryNames_data();
    void entryNames();
    void skipsEntriesOutsideDirectory_data();
    void skipsEntriesOutsideDirectory();
    void links_data();
    void links();
    void linksOfAnEarlierInstall();
    void windowsRules_data();
    void windowsRules();
    void plantedLinks_data();
    void plantedLinks();
    void hardLinkInTheWay();
    void foreignFolderIsNotFilled_data();
    void foreignFolderIsNotFilled();
    void targetFolderItselfIsChecked_data();
    void targetFolderItselfIsChecked();
    void backslashSeparatesFolders();
    void folderThatCannotBeMade_data();
    void folderThatCannotBeMade();
    void relativeArchivePath_data();
    void relativeArchivePath();
    void permissions_data();
    void permissions();
    void failures_data();
    void failures();
    void duplicateNamesLastWins_data();
    void duplicateNamesLastWins();
    void namesFromTheUnicodePathField_data();
    void namesFromTheUnicodePathField();
    void namesComparedAsTheSystemDoes_data();
    void namesComparedAsTheSystemDoes();
    void refusedLinkSaysWhy_data();
    void refusedLinkSaysWhy();
    void overlappingEntries_data();
    void overlappingEntries();
    void staleScratch_data();
    void staleScratch();
    void entryLargerThanWholeBuffer_data();
    void entryLargerThanWholeBuffer();
    void damagedEntryAmongMany_data();
    void damagedEntryAmongMany();
    void cancelDuringLongExtraction();

private:
    // Owns the directory of the running test. Replacing it in init() deletes the former one with
    // what it holds, provided Qt can read the names inside.
    QScopedPointer<QTemporaryDir> tmp;
    QString dir; // the install directory, one level below the temporary directory
};

void TestZipExtract::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
    dir = tmp->path() + QStringLiteral("/install");
    QVERIFY(QDir().mkpath(dir));
}

void TestZipExtract::writesFilesAndDirectories()
{
    const QByteArray big = RandomBytes(300 * 1024 + 17); // spans several copy blocks
    const QString zipPath = dir + QStringLiteral("/Drivers.zip");
    // "Deep/Er/" has no entry of its own, so the folders must be made for the file's sake, while
    // "Empty/" must appear though no file needs it. The line ends and the missing one at the end
    // of top.txt show that content is not treated as text.
    QVERIFY(MakeZip(zipPath, {{"Drivers/", {}},
                              {"Drivers/usb dmx drivers.exe", "MZ driver"},
                              {"Empty/", {}},
                              {"Deep/Er/data.bin", big},
                              {"top.txt", "line one\r\nline two\nno end"},
                              {"zero.txt", {}}}));
    // No folder is passed: the files go to the folder the archive lies in, here the install
    // folder.
    QVERIFY(ExtractZip(zipPath));

    QCOMPARE(ReadFile(dir + QStringLiteral("/Drivers/usb dmx drivers.exe")), QByteArray("MZ driver"));
    QVERIFY(QFileInfo(dir + QStringLiteral("/Empty")).isDir());
    QVERIFY(QFileInfo(dir + QStringLiteral("/Deep/Er")).isDir());
    QCOMPARE(ReadFile(dir + QStringLiteral("/Deep/Er/data.bin")), big);
    QCOMPARE(ReadFile(dir + QStringLiteral("/top.txt")), QByteArray("line one\r\nline two\nno end"));
    QVERIFY(QFileInfo(dir + QStringLiteral("/zero.txt")).isFile());
    QCOMPARE(QFileInfo(dir + QStringLiteral("/zero.txt")).size(), 0);
    // The archive itself is left for the caller.
    QVERIFY(QFile::exists(zipPath));
}

void TestZipExtract::overwritesExistingFiles()
{
    // The old file is much longer than the new one, 5000 bytes against 3, so a tail left over from
    // writing into it would show in the comparison.
    QVERIFY(WriteFile(dir + QStringLiteral("/Qt/core.dll"), QByteArray(5000, 'x')));
    QVERIFY(WriteFile(dir + QStringLiteral("/keep.txt"), "untouched"));
    const QString zipPath = dir + QStringLiteral("/Qt.zip");
    QVERIFY(MakeZip(zipPath, {{"Qt/", {}}, {"Qt/core.dll", "new"}}));
    QVERIFY(ExtractZip(zipPath));
    QCOMPARE(ReadFile(dir + QStringLiteral("/Qt/core.dll")), QByteArray("new"));
    QCOMPARE(ReadFile(dir + QStringLiteral("/keep.txt")), QByteArray("untouched"));
}

void TestZipExtract::updateAmongNewFiles_data()
{
    // Names already on disk (an earlier version) and new ones, in one folder in archive order:
    // after one replaced file the next is taken to be one too, and the guess must never lose
    // or keep a file.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("archive");
    QTest::addColumn<QString>("folderInTheWay"); // a folder under a file's name, or none
    const QStringList names{"a", "b", "c", "d", "e", "f"};
    QTest::newRow("all new") << QStringList() << names << QString();
    QTest::newRow("all earlier") << names << names << QString();
    QTest::newRow("alternating") << QStringList{"a", "c", "e"} << names << QString();
    QTest::newRow("a run of each") << QStringList{"a", "b", "e", "f"} << names << QString();
    // Here a and b are replaced, so c is expected to be an earlier file but is a folder. In the
    // next row a was new, so b is expected to be new and is a folder as well. Both wrong guesses
    // must end in a refusal.
    QTest::newRow("folder after a replaced file") << QStringList{"a", "b"} << names << QStringLiteral("c");
    QTest::newRow("folder after a new file") << QStringList() << names << QStringLiteral("b");
}

void TestZipExtract::updateAmongNewFiles()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, archive);
    QFETCH(QString, folderInTheWay);
    const QString folder = dir + QStringLiteral("/app");
    // Read-only, as entries without write bits leave them.
    for (const QString &name : existing) {
        QVERIFY(WriteFile(folder + QLatin1Char('/') + name, "earlier " + name.toUtf8()));
        // Mode 0400: opening such a file for writing would fail for an ordinary user, so the
        // update has to replace it and not write into it.
        QVERIFY(QFile::setPermissions(folder + QLatin1Char('/') + name, QFileDevice::ReadOwner));
    }
    if (!folderInTheWay.isEmpty())
        QVERIFY(WriteFile(folder + QLatin1Char('/') + folderInTheWay + QStringLiteral("/inside.txt"), "inside"));
    QList<Entry> entries;
    for (const QString &name : archive)
        entries << Entry{"app/" + name.toUtf8(), "new " + name.toUtf8(), 0100644};
    const QString zipPath = dir + QStringLiteral("/App.zip");
    QVERIFY(MakeZip(zipPath, entries));

    // A folder under a file's name is the one thing here that makes the extraction fail; read-only
    // earlier files do not.
    QCOMPARE(ExtractZip(zipPath), folderInTheWay.isEmpty());
    if (folderInTheWay.isEmpty()) {
        for (const QString &name : archive)
            QCOMPARE(ReadFile(folder + QLatin1Char('/') + name), "new " + name.toUtf8());
        // With no sort order given, QDir sorts by name and ignores case. This gives the archive's
        // order here, and in the last check it puts "app" before "App.zip".
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 archive);
    } else {
        // The folder is left whole; no file ends up under its name.
        QCOMPARE(ReadFile(folder + QLatin1Char('/') + folderInTheWay + QStringLiteral("/inside.txt")),
                 QByteArray("inside"));
    }
    // Nothing left unnamed or aside.
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("app"), QStringLiteral("App.zip")}));
}

void TestZipExtract::emptyArchive()
{
    const QString zipPath = dir + QStringLiteral("/Empty.zip");
    QVERIFY(MakeZip(zipPath, {}));
    // An archive without entries is a success that writes nothing, not an error.
    QVERIFY(ExtractZip(zipPath));
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Empty.zip")});
}

void TestZipExtract::entryNames_data()
{
    const QString russian = QStringLiteral("Руководство/Пульт №1.pdf");
    // One byte for each letter. These bytes are not valid UTF-8, so no reader can take the name
    // for UTF-8 by its look.
    const QByteArray cp866 = QTextCodec::codecForName("IBM866")->fromUnicode(russian);
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<bool>("utf8Flag");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QList<QByteArray>>("expected"); // the files' names on disk, as bytes
    // Archives from Unix keep their names' bytes on Unix, as unzip writes them.
    QTest::newRow("code page 866 from Unix, on Unix")
        << QList<Entry>{{cp866, "pdf", 0100644}} << false << false << QList<QByteArray>{cp866};
    // Under the Windows rules the bytes must become text, and code page 866 is what gives the
    // right name. The Unix host running the test then writes that text as UTF-8, hence the
    // expected bytes.
    QTest::newRow("code page 866, on Windows")
        << QList<Entry>{{cp866, "pdf", 0100644}} << false << true << QList<QByteArray>{russian.toUtf8()};
    QTest::newRow("UTF-8 with flag") << QList<Entry>{{russian.toUtf8(), "pdf", 0100644}} << true << false
                                     << QList<QByteArray>{russian.toUtf8()};
    QTest::newRow("UTF-8 without flag, from Info-ZIP on Unix")
        << QList<Entry>{{"café/résumé.txt", "pdf", 0100644}} << false << false << QList<QByteArray>{"café/résumé.txt"};
    // A replacement character for each would make them one file, silently.
    QTest::newRow("not valid UTF-8 under the flag")
        << QList<Entry>{{"bad\xff.txt", "ff", 0100644}, {"bad\xfe.txt", "fe", 0100644}} << true << false
        << QList<QByteArray>{"bad\xfe.txt", "bad\xff.txt"};
    QTest::newRow("plain ASCII") << QList<Entry>{{"Manuals/Tandem.pdf", "pdf", 0100644}} << false << false
                                 << QList<QByteArray>{"Manuals/Tandem.pdf"};
}

void TestZipExtract::entryNames()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(bool, utf8Flag);
    QFETCH(bool, windows);
    QFETCH(QList<QByteArray>, expected);
    const QString zipPath = tmp->path() + QStringLiteral("/Manuals.zip");
    QVERIFY(MakeZip(zipPath, entries));
    // The archive is written without the flag, so the names go in byte for byte, and the flag is
    // set afterwards. Asking MakeZip for the flag would turn \xff and \xfe into replacement
    // characters and spoil the row about them.
    QVERIFY(!utf8Flag || SetUtf8Flag(zipPath));
    const bool ok =
        CZipExtractor(zipPath, dir, {}, windows ? CZipExtractor::System::Windows : CZipExtractor::System::Unix).Run();
    // Names QDir cannot read go with rm at the end.
    auto removeDir = qScopeGuard([this] {
        // The guard runs whenever the function is left, also by a failing check below, since
        // QVERIFY and QCOMPARE return from the function.
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), dir});
    });
    QVERIFY(ok);
    // Every file under its own name, with its own content.
    QList<QByteArray> names;
    RawFiles(QFile::encodeName(dir), QByteArray(), &names);
    // readdir gives no fixed order. QByteArray compares bytes as unsigned values, so "bad\xfe.txt"
    // comes before "bad\xff.txt", as in the expected list.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, expected);
    for (const Entry &e : entries) {
        // Under the Windows rules the name on disk is decoded text and not the stored bytes, so
        // e.name would not lead to the file.
        if (!windows)
            QCOMPARE(ReadRaw(QFile::encodeName(dir) + '/' + e.name), e.data);
    }
}

void TestZipExtract::skipsEntriesOutsideDirectory_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent") << QByteArray("../evil.txt");
    // Entering a and going up twice ends one level above the install folder, though the name does
    // not begin with "..".
    QTest::newRow("parent inside path") << QByteArray("a/../../evil.txt");
    QTest::newRow("parent directory entry") << QByteArray("../evildir/");
    QTest::newRow("absolute") << QByteArray("/evil.txt");
    QTest::newRow("backslash parent") << QByteArray("..\\evil.txt");
    // On Unix "C:" could be an ordinary folder name, yet the entry is skipped there too: the
    // listing in the test has no such folder.
    QTest::newRow("drive letter") << QByteArray("C:/evil.txt");
}

void TestZipExtract::skipsEntriesOutsideDirectory()
{
    QFETCH(QByteArray, name);
    const QString zipPath = dir + QStringLiteral("/Evil.zip");
    // The entry under test stands between two plain ones, so it shows both that earlier files are
    // kept and that the extraction goes on afterwards.
    QVERIFY(MakeZip(zipPath, {{"before.txt", "1"}, {name, "evil"}, {"after.txt", "2"}}));
    // Skipping is not a failure: the rest of the archive is still installed.
    QVERIFY(ExtractZip(zipPath));
    QCOMPARE(ReadFile(dir + QStringLiteral("/before.txt")), QByteArray("1"));
    QCOMPARE(ReadFile(dir + QStringLiteral("/after.txt")), QByteArray("2"));
    // An entry that climbed out by one level would lie here, beside the install folder.
    QCOMPARE(QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("install")});
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("after.txt"), QStringLiteral("before.txt"), QStringLiteral("Evil.zip")}));
    QVERIFY(!QFile::exists(QStringLiteral("/evil.txt")));
}

void TestZipExtract::links_data()
{
    // A Unix symbolic link is stored as an entry whose data is the link's target.
    const quint32 link = 0120777;
    const Entry file{"real.txt", "real", 0100644};
    // Two links in a row: QtCore leads to Versions/Current/QtCore, and Current leads to 5, so
    // reading the top name ends at Versions/5/QtCore.
    const QList<Entry> framework{
        {"QtCore.framework/Versions/5/QtCore", "core", 0100755},
        {"QtCore.framework/Versions/Current", "5", link},
        {"QtCore.framework/QtCore", "Versions/Current/QtCore", link},
    };
    const QList<Entry> chain{
        {"lib/libQt5Core.so.5.15.8", "core", 0100755},
        {"lib/libQt5Core.so.5", "libQt5Core.so.5.15.8", link},
        {"lib/libQt5Core.so", "libQt5Core.so.5", link},
    };
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<bool>("made");       // false: the archive is refused, nothing written
    QTest::addColumn<QString>("through"); // with made: a path through the links, and what it reads
    QTest::addColumn<QByteArray>("reads");
    QTest::newRow("framework version") << framework << true << QStringLiteral("QtCore.framework/QtCore")
                                       << QByteArray("core");
    QTest::newRow("library chain") << chain << true << QStringLiteral("lib/libQt5Core.so") << QByteArray("core");
    // From bin the target goes up one level, which is still the install folder, so it is allowed.
    // lib comes into being only with the later entry, so a target need not exist when its link is
    // met.
    QTest::newRow("link first, its file after") << QList<Entry>{{"bin/lib", "../lib", link}, {"lib/a.so", "a", 0100644}}
                                                << true << QStringLiteral("bin/lib/a.so") << QByteArray("a");
    // In this row and the next the later entry of a name decides what it is, a link or a file. x
    // then reads as "real" through the link, or as its own "file".
    QTest::newRow("file, then a link of its name") << QList<Entry>{{"x", "file"}, {"x", "real.txt", link}, file} << true
                                                   << QStringLiteral("x") << QByteArray("real");
    QTest::newRow("link, then a file of its name") << QList<Entry>{{"x", "real.txt", link}, {"x", "file"}, file} << true
                                                   << QStringLiteral("x") << QByteArray("file");
    QTest::newRow("absolute, first") << QList<Entry>{{"plug", "/etc", link}, {"sub/", {}, 040755}, file} << false
                                     << QString() << QByteArray();
    // Last, so that an extractor writing as it goes would already have written the rest.
    QTest::newRow("absolute, last") << QList<Entry>{{"sub/", {}, 040755}, file, {"plug", "/etc", link}} << false
                                    << QString() << QByteArray();
    // From a, one step up is the install folder and the second leads above it.
    QTest::newRow("above the folder") << QList<Entry>{file, {"a/up", "../../outside", link}} << false << QString()
                                      << QByteArray();
    // Followed from a, the target goes to a/b, back to a, to the install folder and then above it.
    // Looking only at how the target begins would not show this.
    QTest::newRow("climbing after a name")
        << QList<Entry>{file, {"a/b/c", "x", 0100644}, {"a/l", "b/../../../outside", link}} << false << QString()
        << QByteArray();
    QTest::newRow("empty target") << QList<Entry>{file, {"l", "", link}} << false << QString() << QByteArray();
    QTest::newRow("an entry through its link")
        << QList<Entry>{file, {"plug", "sub", link}, {"plug/x", "through the link", 0100644}} << false << QString()
        << QByteArray();
    // The link comes after the entry that would go through it, so the refusal needs the whole list
    // of entries before the first file is written.
    QTest::newRow("an entry through a later link")
        << QList<Entry>{{"plug/x", "through the link", 0100644}, file, {"plug", "sub", link}} << false << QString()
        << QByteArray();
    // The same name as a link and as a folder: once the link is there, the folder entry would mean
    // the folder the link points to.
    QTest::newRow("a folder entry of a link's name")
        << QList<Entry>{file, {"d", "sub", link}, {"d/", {}, 040755}} << false << QString() << QByteArray();
}

void TestZipExtract::links()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(bool, made);
    QFETCH(QString, through);
    QFETCH(QByteArray, reads);
    const QString zipPath = dir + QStringLiteral("/Links.zip");
    QVERIFY(MakeZip(zipPath, entries));
    const QByteArray outside = TreeSnapshot(tmp->path(), QStringLiteral("install"));
    QCOMPARE(ExtractZip(zipPath), made);
    // Compared before the two outcomes part, so it holds for refused and extracted archives alike.
    QCOMPARE(TreeSnapshot(tmp->path(), QStringLiteral("install")), outside);
    // A refused archive must leave nothing behind, not even the harmless entries that stood before
    // the bad one.
    if (!made) {
        QCOMPARE(Listing(dir), QStringList{QStringLiteral("Links.zip")});
        return;
    }
    // Each link that won holds its target text unchanged, and no scratch is left.
    QHash<QByteArray, Entry> last;
    // insert() replaces an earlier value under the same key, so for a name that occurs twice the
    // last entry is the one compared with the disk.
    for (const Entry &e : entries)
        last.insert(e.name, e);
    for (const Entry &e : qAsConst(last)) {
        const QString path = dir + QLatin1Char('/') + QString::fromUtf8(e.name);
        if (e.unixMode == 0120777)
            QCOMPARE(LinkText(path), e.data);
        else if (!e.name.endsWith('/'))
            QVERIFY2(!QFileInfo(path).isSymLink(), e.name.constData());
    }
    // ReadFile follows the links, so this shows that they lead somewhere and not merely that they
    // hold the right text.
    QCOMPARE(ReadFile(dir + QLatin1Char('/') + through), reads);
    QVERIFY(Listing(dir).filter(QStringLiteral(".lmsetup")).isEmpty());
}

void TestZipExtract::linksOfAnEarlierInstall()
{
    // The same package again over its own earlier install: its links are replaced by its
    // links, and the files they lead to are written where they belong.
    const QString zipPath = tmp->path() + QStringLiteral("/Bundle.zip");
    QVERIFY(MakeZip(zipPath, {{"QtCore.framework/Versions/5/QtCore", "core", 0100755},
                              {"QtCore.framework/Versions/Current", "5", 0120777},
                              {"QtCore.framework/QtCore", "Versions/Current/QtCore", 0120777}}));
    QVERIFY(ExtractZipTo(zipPath, dir));
    const QByteArray outside = TreeSnapshot(tmp->path(), QStringLiteral("install"));
    QVERIFY(ExtractZipTo(zipPath, dir));
    QCOMPARE(TreeSnapshot(tmp->path(), QStringLiteral("install")), outside);
    // The text is still the bare "5": the second run put a link in the link's place and did not
    // write through it into Versions/5.
    QCOMPARE(LinkText(dir + QStringLiteral("/QtCore.framework/Versions/Current")), QByteArray("5"));
    QCOMPARE(ReadFile(dir + QStringLiteral("/QtCore.framework/QtCore")), QByteArray("core"));
    QVERIFY(Listing(dir).filter(QStringLiteral(".lmsetup")).isEmpty());
}

void TestZipExtract::windowsRules_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<bool>("utf8Flag");
    QTest::addColumn<QString>("logged"); // the refusal names the entry
    // The Unix rules accept this same kind of link, as the library chain in links_data shows;
    // under the Windows rules its mere presence refuses the archive.
    QTest::newRow("link that stays inside")
        << QList<Entry>{{"lib/a.so.1", "a", 0100755}, {"lib/a.so", "a.so.1", 0120777}} << false
        << QStringLiteral("link entry, which cannot be made on Windows: lib/a.so");
    // The byte that cannot be decoded appears in the log as %FF, so the message stays readable and
    // still tells which entry it was.
    QTest::newRow("name not valid UTF-8 under the flag") << QList<Entry>{{"good.txt", "g"}, {"bad\xff.txt", "b"}}
                                                         << true << QStringLiteral("not valid UTF-8: bad%FF.txt");
}

void TestZipExtract::windowsRules()
{
    // Decided by the portable code, so a Windows build does as this one does with its rules.
    QFETCH(QList<Entry>, entries);
    QFETCH(bool, utf8Flag);
    QFETCH(QString, logged);
    const QString zipPath = dir + QStringLiteral("/Win.zip");
    QVERIFY(MakeZip(zipPath, entries));
    QVERIFY(!utf8Flag || SetUtf8Flag(zipPath));
    // Must exist before the run, as it can only hold what is logged while it is there.
    LogCapture log("lm.zip", QtDebugMsg);
    QVERIFY(!CZipExtractor(zipPath, dir, {}, CZipExtractor::System::Windows).Run());
    // Exactly one line: the refusal must be logged, and not repeated for the same entry. On
    // failure the whole log is shown.
    QVERIFY2(log.Lines().filter(logged).size() == 1, qPrintable(log.Lines().join(QLatin1Char('\n'))));
    // good.txt is not there either, so the names were judged before the writing began.
    QCOMPARE(Listing(dir), QStringList{QStringLiteral("Win.zip")});
}

void TestZipExtract::plantedLinks_data()
{
    // Links planted in the target folder before the extraction (by another user, or left by
    // an earlier archive), each pointing into a folder outside it. A link in the way of a file
    // is replaced by the file; a path through a link fails, and the link stays as it was.
    QTest::addColumn<QString>("link");   // below the target folder
    QTest::addColumn<QString>("points"); // below the outside folder
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("written"); // a file the archive must have put in the target, or none
    QTest::newRow("in the way of a file") << QStringLiteral("a.txt") << QStringLiteral("victim.txt")
                                          << QList<Entry>{{"a.txt", "archive"}} << QStringLiteral("a.txt");
    // The target does not exist. Writing through the link would create absent.txt outside, which
    // the snapshot would show as a new path.
    QTest::newRow("dangling, in the way of a file")
        << QStringLiteral("new.txt") << QStringLiteral("absent.txt") << QList<Entry>{{"new.txt", "archive"}}
        << QStringLiteral("new.txt");
    // With nothing in "points" the link leads to the outside folder itself.
    QTest::newRow("to a folder, in the way of a file")
        << QStringLiteral("cfg") << QString() << QList<Entry>{{"cfg", "archive"}} << QStringLiteral("cfg");
    // The entry is 0755 while the file outside is 0600, so a mode set through the link would show
    // as well as content written through it.
    QTest::newRow("over an existing name outside")
        << QStringLiteral("victim.txt") << QStringLiteral("victim.txt")
        << QList<Entry>{{"victim.txt", "archive", 0100755}} << QStringLiteral("victim.txt");
    QTest::newRow("in the way of a folder entry")
        << QStringLiteral("d") << QString() << QList<Entry>{{"d/", {}, 040755}, {"d/f.txt", "archive"}} << QString();
    QTest::newRow("as a parent") << QStringLiteral("plug") << QString() << QList<Entry>{{"plug/x", "archive"}}
                                 << QString();
    QTest::newRow("as a deeper parent") << QStringLiteral("a/b") << QString()
                                        << QList<Entry>{{"a/b/c/d.txt", "archive"}} << QString();
}

void TestZipExtract::plantedLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, points);
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, written);
    const QString outside = tmp->path() + QStringLiteral("/outside");
    QVERIFY(WriteFile(outside + QStringLiteral("/victim.txt"), "victim"));
    QVERIFY(QFile::setPermissions(outside + QStringLiteral("/victim.txt"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString linkPath = dir + QLatin1Char('/') + link;
    // For "a/b" this makes the real folder a, so that the link is the second part of the path and
    // not the first.
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    QVERIFY(QFile::link(outside + (points.isEmpty() ? QString() : QLatin1Char('/') + points), linkPath));
    const QByteArray before = TreeSnapshot(tmp->path(), QStringLiteral("install"));
    const QByteArray linkBefore = LinkText(linkPath);

    const QString zipPath = dir + QStringLiteral("/Planted.zip");
    QVERIFY(MakeZip(zipPath, entries));
    // An empty "written" also says that the extraction must fail, as in the rows where a path
    // would go through the link.
    QCOMPARE(ExtractZip(zipPath), !written.isEmpty());

    // Nothing outside changed, not even a mode.
    QCOMPARE(TreeSnapshot(tmp->path(), QStringLiteral("install")), before);
    if (written.isEmpty()) {
        QCOMPARE(LinkText(linkPath), linkBefore);
    } else {
        QCOMPARE(ReadFile(dir + QLatin1Char('/') + written), QByteArray("archive"));
        QVERIFY(!QFileInfo(linkPath).isSymLink());
    }
}

void TestZipExtract::hardLinkInTheWay()
{
    // A hard link to someone else's file: writing through it would change that file.
    const QString victim = tmp->path() + QStringLiteral("/victim.txt");
    QVERIFY(WriteFile(victim, "victim"));
    // Both names now stand for the same file, and nothing about h.txt marks it as a link. Only
    // putting a new file under the name keeps victim.txt as it was.
    QCOMPARE(
        ::link(QFile::encodeName(victim).constData(), QFile::encodeName(dir + QStringLiteral("/h.txt")).constData()),
        0);
    const QString zipPath = dir + QStringLiteral("/Hard.zip");
    // The entry is 0755 so that a mode set on the shared file would show as an execute bit on
    // victim.txt, which is checked below.
    QVERIFY(MakeZip(zipPath, {{"h.txt", "archive", 0100755}}));
    QVERIFY(ExtractZip(zipPath));
    QCOMPARE(ReadFile(victim), QByteArray("victim"));
    QCOMPARE(QFileInfo(victim).permissions() & QFileDevice::ExeOwner, QFileDevice::Permissions());
    QCOMPARE(ReadFile(dir + QStringLiteral("/h.txt")), QByteArray("archive"));
}

void TestZipExtract::foreignFolderIsNotFilled_data()
{
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<int>("mode");
    QTest::newRow("another user's folder") << true << 0755;
    QTest::newRow("a folder anyone may change") << false << 0777;
    QTest::newRow("a folder its group may change") << false << 0775;
}

void TestZipExtract::foreignFolderIsNotFilled()
{
    // Whoever may change the folder could exchange what is written there after the extraction.
    QFETCH(bool, otherOwner);
    QFETCH(int, mode);
    // Only root may give a folder away, so this row is skipped for other users; the rows about
    // modes run for anyone.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    const QString folder = dir + QStringLiteral("/lib");
    QVERIFY(QDir().mkpath(folder));
    // Set with chmod because the umask would cut bits from a mode given at creation: under 022 a
    // folder asked for as 0777 becomes 0755, and the row would test nothing.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    // chown takes plain numbers, so no account with this one has to exist.
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    const QString zipPath = dir + QStringLiteral("/Lib.zip");
    QVERIFY(MakeZip(zipPath, {{"lib/plugin.so", "code", 0100755}}));
    QVERIFY(!ExtractZip(zipPath));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/plugin.so")));
}

void TestZipExtract::targetFolderItselfIsChecked_data()
{
    QTest::addColumn<QString>("target"); // "link": a link to another folder; "foreign": another user's folder
    QTest::addColumn<bool>("extracted");
    QTest::newRow("a link in the folder's place") << "link" << false;
    // A slash at the end makes the system resolve the link before it looks at the folder, so an
    // open that refuses links would by itself not notice this one.
    QTest::newRow("a link in the folder's place, named with a slash") << "link/" << false;
    QTest::newRow("another user's folder") << "foreign" << false;
    // Root working through sudo for that user.
    QTest::newRow("the folder of sudo's user") << "sudo user's" << true;
}

// The folder the extraction writes into is opened once, as the folder it is: a link put in
// its place after the install checked the path is not followed.
void TestZipExtract::targetFolderItselfIsChecked()
{
    QFETCH(QString, target);
    QFETCH(bool, extracted);
    const bool foreign = !target.startsWith(QLatin1String("link"));
    if (foreign && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    const QString elsewhere = dir + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QString folder = dir + QStringLiteral("/target");
    if (foreign) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        // sudo puts the calling user's number in SUDO_UID. The folder belongs to 65534, so "1000"
        // makes it a stranger's folder, and "65534" makes it the folder of the user root is
        // working for.
        qputenv("SUDO_UID", target == QLatin1String("foreign") ? "1000" : "65534");
    } else {
        QVERIFY(QFile::link(elsewhere, folder));
        if (target.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }
    const QString zipPath = dir + QStringLiteral("/T.zip");
    QVERIFY(MakeZip(zipPath, {{"f.txt", "archive"}}));
    const bool ok = ExtractZipTo(zipPath, folder);
    // Taken away before the first check that could leave the function, so that later tests do not
    // run as if under sudo.
    qunsetenv("SUDO_UID");
    QCOMPARE(ok, extracted);
    // For the link rows this is the folder a followed link would have filled.
    QVERIFY(QDir(elsewhere).isEmpty());
    QCOMPARE(QFileInfo::exists(dir + QStringLiteral("/target/f.txt")), extracted);
}

void TestZipExtract::backslashSeparatesFolders()
{
    const QString zipPath = dir + QStringLiteral("/Win.zip");
    // On Unix a backslash may be part of a file name, but here it separates folders as a slash
    // does, also mixed with slashes, and one at the end marks a folder.
    QVERIFY(MakeZip(zipPath, {{"win\\d\\", {}}, {"win\\sub\\f.txt", "f"}, {"mixed/a\\b.txt", "b"}}));
    QVERIFY(ExtractZip(zipPath));
    QVERIFY(QFileInfo(dir + QStringLiteral("/win/d")).isDir());
    QCOMPARE(ReadFile(dir + QStringLiteral("/win/sub/f.txt")), QByteArray("f"));
    QCOMPARE(ReadFile(dir + QStringLiteral("/mixed/a/b.txt")), QByteArray("b"));
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("mixed"), QStringLiteral("win"), QStringLiteral("Win.zip")}));
}

void TestZipExtract::folderThatCannotBeMade_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("existingFile");
    // In the first two rows the archive contradicts itself; in the last two it meets a file that
    // was already in the install folder.
    QTest::newRow("file, then a folder entry of its name") << QList<Entry>{{"x", "file"}, {"x/", {}}} << QString();
    QTest::newRow("file, then an entry inside it") << QList<Entry>{{"x", "file"}, {"x/y", "inner"}} << QString();
    QTest::newRow("file in the target where a folder entry goes") << QList<Entry>{{"x/", {}}} << QStringLiteral("x");
    QTest::newRow("file in the target where a parent goes") << QList<Entry>{{"x/y", "inner"}} << QStringLiteral("x");
}

void TestZipExtract::folderThatCannotBeMade()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, existingFile);
    if (!existingFile.isEmpty())
        QVERIFY(WriteFile(dir + QLatin1Char('/') + existingFile, "there before"));
    const QString zipPath = dir + QStringLiteral("/Clash.zip");
    QVERIFY(MakeZip(zipPath, entries));
    QVERIFY(!ExtractZip(zipPath));
    // The file in the way is not removed to make room for the folder.
    if (!existingFile.isEmpty())
        QCOMPARE(ReadFile(dir + QLatin1Char('/') + existingFile), QByteArray("there before"));
}

void TestZipExtract::relativeArchivePath_data()
{
    QTest::addColumn<QString>("workingDir"); // below the temporary folder
    QTest::addColumn<QString>("archive");
    // A bare name has no folder part, so the folder to extract into must come out as the current
    // directory.
    QTest::newRow("bare name") << QStringLiteral("install") << QStringLiteral("Rel.zip");
    QTest::newRow("dot folder") << QStringLiteral("install") << QStringLiteral("./Rel.zip");
    QTest::newRow("from the parent") << QString() << QStringLiteral("install/Rel.zip");
}

void TestZipExtract::relativeArchivePath()
{
    QFETCH(QString, workingDir);
    QFETCH(QString, archive);
    QVERIFY(MakeZip(dir + QStringLiteral("/Rel.zip"), {{"a/b.txt", "b"}, {"c.txt", "c"}}));
    const QString before = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back before the result is
    // checked: a failing check would leave the function with it changed.
    QVERIFY(QDir::setCurrent(tmp->path() + QLatin1Char('/') + workingDir));
    const bool ok = ExtractZip(archive);
    QDir::setCurrent(before);
    QVERIFY(ok);
    QCOMPARE(ReadFile(dir + QStringLiteral("/a/b.txt")), QByteArray("b"));
    QCOMPARE(ReadFile(dir + QStringLiteral("/c.txt")), QByteArray("c"));
}

void TestZipExtract::permissions_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("stored"); // the Unix mode in the archive, 0 for none
    QTest::addColumn<uint>("expected");
    QTest::newRow("program") << QByteArray("bin/run") << 0100755u << 0755u;
    QTest::newRow("plain file") << QByteArray("a.txt") << 0100644u << 0644u;
    QTest::newRow("private file") << QByteArray("key") << 0100600u << 0600u;
    QTest::newRow("owner-only program") << QByteArray("tool") << 0100700u << 0700u;
    QTest::newRow("read-only") << QByteArray("ro.txt") << 0100444u << 0444u;
    // The set-user-ID, set-group-ID and sticky bits are dropped: 04755 and 03755 both become 0755.
    QTest::newRow("set-user-ID program") << QByteArray("suid") << 0104755u << 0755u;
    QTest::newRow("set-group-ID and sticky") << QByteArray("sgid") << 0103755u << 0755u;
    // Write permission for group and others is dropped and the rest kept: 0777 becomes 0755, and
    // 0666 becomes 0644.
    QTest::newRow("program writable by all") << QByteArray("open") << 0100777u << 0755u;
    QTest::newRow("file writable by all") << QByteArray("shared.txt") << 0100666u << 0644u;
    // Without a Unix mode a file gets 0644 and a folder, as in the last row, 0755.
    QTest::newRow("no Unix mode") << QByteArray("dos.txt") << 0u << 0644u;
    QTest::newRow("folder") << QByteArray("lib/") << 040750u << 0750u;
    QTest::newRow("folder writable by all") << QByteArray("tmp/") << 041777u << 0755u;
    QTest::newRow("folder without Unix mode") << QByteArray("docs/") << 0u << 0755u;
}

void TestZipExtract::permissions()
{
    QFETCH(QByteArray, name);
    QFETCH(uint, stored);
    QFETCH(uint, expected);
    const QString zipPath = dir + QStringLiteral("/Modes.zip");
    // The second entry has no mode and no entries for its folders, so the checks at the end cover
    // the modes the extraction chooses by itself.
    QVERIFY(MakeZip(zipPath, {{name, name.endsWith('/') ? QByteArray() : QByteArray("#!/bin/sh\n"), stored},
                              {"implied/parent/file", "x", 0}}));
    // Modes must not depend on the umask of whoever runs the extraction.
    const mode_t umaskBefore = ::umask(077);
    // The result is kept and checked after the mask is restored; a failing QVERIFY here would
    // leave the rest of the process with 077.
    const bool ok = ExtractZip(zipPath);
    ::umask(umaskBefore);
    QVERIFY(ok);
    QString path = dir + QLatin1Char('/') + QString::fromLatin1(name);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // 07777 takes in the three special bits, so a set-user-ID bit that came through would fail the
    // comparison.
    QCOMPARE(uint(st.st_mode & 07777), expected);
    QCOMPARE(::stat(QFile::encodeName(dir + QStringLiteral("/implied/parent")).constData(), &st), 0);
    QCOMPARE(uint(st.st_mode & 07777), 0755u);
    QCOMPARE(::stat(QFile::encodeName(dir + QStringLiteral("/implied/parent/file")).constData(), &st), 0);
    QCOMPARE(uint(st.st_mode & 07777), 0644u);
}

void TestZipExtract::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not an archive") << QStringLiteral("garbage");
    QTest::newRow("missing archive") << QStringLiteral("missing");
    QTest::newRow("truncated archive") << QStringLiteral("truncated");
    QTest::newRow("damaged stored entry") << QStringLiteral("stored");
    QTest::newRow("damaged compressed entry") << QStringLiteral("deflated");
    QTest::newRow("entry cannot be written") << QStringLiteral("unwritable");
}

void TestZipExtract::failures()
{
    QFETCH(QString, kind);
    const QString zipPath = dir + QStringLiteral("/Broken.zip");
    // Random data stays near its 200 KB even when deflated, so the bytes flipped below, 1000 to
    // 1063, lie within the entry's data for both methods.
    const QByteArray payload = RandomBytes(200 * 1024);
    // The kind "missing" has no branch below: no archive is written, and the extraction meets a
    // path that does not exist.
    if (kind == QLatin1String("garbage")) {
        QVERIFY(WriteFile(zipPath, "<html>404 Not Found</html>"));
    } else if (kind == QLatin1String("truncated")) {
        QVERIFY(MakeZip(zipPath, {{"a.bin", payload}}));
        QByteArray bytes = ReadFile(zipPath);
        // The directory is at the end of an archive, so the first half has lost it.
        QVERIFY(WriteFile(zipPath, bytes.left(bytes.size() / 2)));
    } else if (kind == QLatin1String("stored") || kind == QLatin1String("deflated")) {
        // In a stored entry the flipped bytes are still readable data, and the CRC alone tells
        // that they are wrong; in a deflated one the decompression may already fail on them.
        QVERIFY(MakeZip(zipPath, {{"a.bin", payload}}, false, kind == QLatin1String("stored") ? 0 : Z_DEFLATED));
        QByteArray bytes = ReadFile(zipPath);
        // Flip bytes in the middle of the entry's data; the directory at the end stays intact.
        for (int i = 0; i < 64; ++i)
            bytes[1000 + i] = char(~bytes[1000 + i]);
        QVERIFY(WriteFile(zipPath, bytes));
    } else if (kind == QLatin1String("unwritable")) {
        // A directory where the entry's file should go.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/a.bin")));
        QVERIFY(MakeZip(zipPath, {{"a.bin", payload}}));
    }
    QVERIFY(!ExtractZip(zipPath));
}

void TestZipExtract::duplicateNamesLastWins_data()
{
    // Small entries are inflated whole, large ones streamed: the large first copy would
    // still be written when the small last one is done, were both written at once.
    const QByteArray large = RandomBytes(int(CEntryWriter::WholeBufferLimit) + 4096);
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<int>("between"); // entries between the copies
    QTest::newRow("small, then small") << QByteArray("first") << QByteArray("last") << 50;
    QTest::newRow("large, then small") << large << QByteArray("last") << 50;
    QTest::newRow("small, then large") << QByteArray("first") << large << 50;
    // More than the extractor reads of the directory at a time.
    QTest::newRow("far apart, large first") << large << QByteArray("last") << 9000;
}

void TestZipExtract::duplicateNamesLastWins()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, last);
    QFETCH(int, between);
    QList<Entry> entries{{"dup.bin", first}};
    // The first 50 fillers have 3000 bytes and the others 10, so 9000 of them come to 150000 +
    // 89500 = 239500 bytes and not to 27 MB.
    for (int i = 0; i < between; ++i)
        entries << Entry{"filler/" + QByteArray::number(i), QByteArray(i < 50 ? 3000 : 10, char('a' + i % 26))};
    // The name occurs three times in all, so keeping the second copy instead of the last would be
    // noticed too.
    entries << Entry{"dup.bin", "middle"} << Entry{"dup.bin", last};
    const QString zipPath = dir + QStringLiteral("/Dup.zip");
    QVERIFY(MakeZip(zipPath, entries, false, between > 50 ? 0 : Z_DEFLATED));
    QVERIFY(ExtractZip(zipPath));
    QCOMPARE(ReadFile(dir + QStringLiteral("/dup.bin")), last);
}

void TestZipExtract::namesFromTheUnicodePathField_data()
{
    const quint32 link = 0120777;
    QTest::addColumn<QList<Entry>>("entries"); // after many files that a late refusal would leave
    QTest::addColumn<bool>("refused");         // false: extracted, the entries outside skipped
    QTest::addColumn<QStringList>("top");      // what the folder holds afterwards, beside the archive
    // The raw name says folder, the field a link out of the folder: only the field counts.
    QTest::newRow("a link") << QList<Entry>{{"pad/", "/etc", link, "plug"}, {"plug/passwd", "x", 0100644}} << true
                            << QStringList();
    QTest::newRow("a link with a harmless raw name")
        << QList<Entry>{{"harmless.txt", "../../outside", link, "up"}} << true << QStringList();
    // The raw name says file, the field a folder below the archive's own link.
    QTest::newRow("a folder through a link")
        << QList<Entry>{{"plug", "sub", link}, {"plain", {}, 040755, "plug/"}} << true << QStringList();
    // Skipped and not refused, as for a plain name leading outside. The entry must not appear
    // under its raw name fine.txt either, which the listing shows.
    QTest::newRow("a traversal") << QList<Entry>{{"fine.txt", "evil", 0100644, "../evil.txt"}, {"b.txt", "b"}} << false
                                 << QStringList{QStringLiteral("b.txt"), QStringLiteral("many")};
}

// One decoded name decides what an entry is for the checks and for the writing, so an archive
// whose names come from the Unicode path field is refused before anything is written.
void TestZipExtract::namesFromTheUnicodePathField()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(bool, refused);
    QFETCH(QStringList, top);
    QList<Entry> all;
    // These stand before the entries under test, so an extraction that wrote as it read would
    // leave "many" behind on a refusal.
    for (int i = 0; i < 50; ++i)
        all << Entry{"many/" + QByteArray::number(i), QByteArray(3000, char('a' + i % 26))};
    all += entries;
    const QString zipPath = dir + QStringLiteral("/Field.zip");
    QVERIFY(MakeZip(zipPath, all));
    const QByteArray outside = TreeSnapshot(tmp->path(), QStringLiteral("install"));
    QCOMPARE(ExtractZip(zipPath), !refused);
    QCOMPARE(TreeSnapshot(tmp->path(), QStringLiteral("install")), outside);
    // The archive lies in the folder it is extracted into, so it is part of each expected listing.
    // Sorting then gives the order in which Listing returns the names.
    top << QStringLiteral("Field.zip");
    top.sort();
    QCOMPARE(Listing(dir), top);
}

void TestZipExtract::namesComparedAsTheSystemDoes_data()
{
    const quint32 link = 0120777;
    // The same visible name twice: the accented letter as one character, and as a plain e followed
    // by a combining accent. As bytes the two differ.
    const QByteArray composed = QStringLiteral("caf\u00e9.txt").toUtf8();
    const QByteArray decomposed = QStringLiteral("cafe\u0301.txt").toUtf8();
    using System = CZipExtractor::System;
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<int>("system");
    QTest::addColumn<QList<QByteArray>>("written"); // the files on disk; empty: refused
    // Where case does not count, lib/y.txt would be written through the link Lib into real. Where
    // it counts, lib is a folder of its own beside the link.
    const QList<Entry> throughLink{{"real/x.txt", "x"}, {"Lib", "real", link}, {"lib/y.txt", "through"}};
    QTest::newRow("a link and a path through it in other case, Unix")
        << throughLink << int(System::Unix) << QList<QByteArray>{"Lib", "lib/y.txt", "real/x.txt"};
    QTest::newRow("a link and a path through it in other case, macOS")
        << throughLink << int(System::MacOS) << QList<QByteArray>();
    QTest::newRow("a link and a folder of its name in other case, macOS")
        << QList<Entry>{{"real/x.txt", "x"}, {"lib", "real", link}, {"LIB/", {}, 040755}} << int(System::MacOS)
        << QList<QByteArray>();
    const QList<Entry> twoCases{{"Readme.txt", "first"}, {"a.txt", "a"}, {"README.TXT", "last"}};
    QTest::newRow("names differing in case, Unix")
        << twoCases << int(System::Unix) << QList<QByteArray>{"README.TXT", "Readme.txt", "a.txt"};
    QTest::newRow("names differing in case, macOS: the last wins")
        << twoCases << int(System::MacOS) << QList<QByteArray>{"README.TXT", "a.txt"};
    QTest::newRow("names differing in case, Windows: the last wins")
        << twoCases << int(System::Windows) << QList<QByteArray>{"README.TXT", "a.txt"};
    // Folder names are compared as well as file names, so these two are one file. An empty folder
    // Docs would not show up here, as RawFiles lists no folders.
    QTest::newRow("folders differing in case, macOS") << QList<Entry>{{"Docs/A.pdf", "first"}, {"docs/a.PDF", "last"}}
                                                      << int(System::MacOS) << QList<QByteArray>{"docs/a.PDF"};
    // macOS's file systems also take both forms of a letter as one; NTFS keeps them apart.
    const QList<Entry> twoForms{{composed, "composed"}, {decomposed, "decomposed"}};
    QTest::newRow("composed and decomposed, macOS") << twoForms << int(System::MacOS) << QList<QByteArray>{decomposed};
    QTest::newRow("composed and decomposed, Windows")
        << twoForms << int(System::Windows) << QList<QByteArray>{decomposed, composed};
    // Case and the form of the accent differ at once, so both have to be evened out for the two
    // names to be found equal.
    QTest::newRow("composed and decomposed in other case, macOS")
        << QList<Entry>{{QStringLiteral("CAF\u00c9.txt").toUtf8(), "upper"}, {decomposed, "decomposed"}}
        << int(System::MacOS) << QList<QByteArray>{decomposed};
}

// The checks compare names as the system the files are written for does; here, on a file
// system that tells every name apart, what each system's rule lets through is what is written.
void TestZipExtract::namesComparedAsTheSystemDoes()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(int, system);
    QFETCH(QList<QByteArray>, written);
    const QString zipPath = tmp->path() + QStringLiteral("/Case.zip");
    // The names here are valid UTF-8, so MakeZip may set the flag itself; it makes them decode
    // alike under each of the three systems.
    QVERIFY(MakeZip(zipPath, entries, true));
    QCOMPARE(CZipExtractor(zipPath, dir, {}, CZipExtractor::System(system)).Run(), !written.isEmpty());
    QList<QByteArray> names;
    RawFiles(QFile::encodeName(dir), QByteArray(), &names);
    std::sort(names.begin(), names.end());
    QCOMPARE(names, written);
    // The last of the names taken as one is the one written.
    for (const QByteArray &name : qAsConst(names)) {
        // Reading a link would follow it, here into a folder, so the content check leaves links
        // out.
        if (QFileInfo(dir + QLatin1Char('/') + QString::fromUtf8(name)).isSymLink())
            continue;
        // Two names count as one when their compared forms are equal. Under the macOS rules
        // Readme.txt and README.TXT share one form, so "last" is expected; under the Unix rules
        // each stands for itself.
        const QString compared = CZipExtractor::ComparedName(QString::fromUtf8(name), CZipExtractor::System(system));
        QByteArray last;
        for (const Entry &e : entries) {
            if (CZipExtractor::ComparedName(QString::fromUtf8(e.name), CZipExtractor::System(system)) == compared)
                last = e.data;
        }
        QCOMPARE(ReadRaw(QFile::encodeName(dir) + '/' + name), last);
    }
}

void TestZipExtract::refusedLinkSaysWhy_data()
{
    const quint32 link = 0120777;
    // 2500 times two bytes makes 5000, above the limit of 4095 named in the expected message. The
    // log shows the first 120 bytes and the full length.
    const QByteArray deep = QByteArray("a/").repeated(2500);
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("logged");
    QTest::newRow("target longer than the system takes")
        << QList<Entry>{{"long", deep, link}}
        << QStringLiteral("the link long -> ") + QString::fromLatin1(deep.left(120)) +
               QStringLiteral("... (5000 bytes) because its target is longer than 4095 bytes");
    QTest::newRow("absolute target") << QList<Entry>{{"plug", "/etc", link}}
                                     << QStringLiteral("the link plug -> /etc because its target is absolute");
    QTest::newRow("above the folder") << QList<Entry>{{"a/up", "../../x", link}}
                                      << QStringLiteral("the link a/up -> ../../x because its target leads above");
    // The target is refused for going up after a named part: if b were itself a link, ".." would
    // lead somewhere the text of the target does not show.
    QTest::newRow("up after a name") << QList<Entry>{{"l", "b/../../x", link}}
                                     << QStringLiteral("-> b/../../x because its target goes up after a named");
    // The two spaces belong there: the target shown between them is empty.
    QTest::newRow("empty target") << QList<Entry>{{"l", "", link}}
                                  << QStringLiteral("the link l ->  because its target is empty");
}

// The log names the link, shows its target (the start of a long one) and says why.
void TestZipExtract::refusedLinkSaysWhy()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, logged);
    const QString zipPath = tmp->path() + QStringLiteral("/Link.zip");
    QVERIFY(MakeZip(zipPath, entries));
    LogCapture log("lm.zip", QtDebugMsg);
    QVERIFY(!CZipExtractor(zipPath, dir, {}, CZipExtractor::System::Unix).Run());
    QVERIFY2(log.Lines().filter(logged).size() == 1, qPrintable(log.Lines().join(QLatin1Char('\n'))));
    // The archive lies in the temporary directory here and not in the install folder, so the
    // folder must be wholly empty.
    QVERIFY(Listing(dir).isEmpty());
}

void TestZipExtract::overlappingEntries_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("intoDirectory");
    // Each record looks valid by itself; only comparing where their data lies shows that the 20
    // entries are the same 5000 bytes.
    QTest::newRow("records sharing one entry's data") << 20 << false;
    QTest::newRow("data running into the directory") << 1 << true;
}

void TestZipExtract::overlappingEntries()
{
    QFETCH(int, copies);
    QFETCH(bool, intoDirectory);
    const QString zipPath = tmp->path() + QStringLiteral("/Bomb.zip");
    QVERIFY(WriteFile(zipPath, OverlappingZip(copies, intoDirectory)));
    // The program's own extraction step refuses it as the installer does, before anything
    // is written, and says why.
    LogCapture log("lm.zip", QtDebugMsg);
    // The result is an exit code, and 1 says that the extraction failed.
    QCOMPARE(RunExtractCommand(zipPath, dir), 1);
    QVERIFY(Listing(dir).isEmpty());
    QVERIFY2(log.Lines().filter(QStringLiteral("overlap")).size() == 1,
             qPrintable(log.Lines().join(QLatin1Char('\n'))));
}

void TestZipExtract::staleScratch_data()
{
    // What earlier extractions left in the folder: a scratch folder of the run's own, with a
    // file it did not finish.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("of a run that is gone") << QStringLiteral("gone") << true;
    QTest::newRow("of a run still going") << QStringLiteral("live") << false;
    QTest::newRow("without a mark") << QStringLiteral("unmarked") << false;
    QTest::newRow("a link of that name") << QStringLiteral("link") << false;
}

void TestZipExtract::staleScratch()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString scratch = dir + QStringLiteral("/.lmsetup-part-99999-1f");
    const QString elsewhere = tmp->path() + QStringLiteral("/elsewhere");
    QVERIFY(WriteFile(elsewhere + QStringLiteral("/t0"), "kept"));
    // Declared out here so that a mark it holds lasts through the extraction until the test
    // returns, as it would for a run still going.
    CRunMark live;
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, scratch));
        // Seen through the link, the folder now has a mark that nobody holds, like the scratch of
        // a run that is gone. It must stay because the name is a link.
        QVERIFY(WriteFile(elsewhere + QLatin1Char('/') + CRunMark::FileName(), ""));
    } else {
        QVERIFY(WriteFile(scratch + QStringLiteral("/t0"), "unfinished"));
        if (kind == QLatin1String("gone") || kind == QLatin1String("live")) {
            // Goes out of scope before the extraction starts, which leaves the scratch folder as a
            // finished run would. For "live" the outer mark then takes hold of the same folder.
            CRunMark mark;
            QVERIFY(mark.Hold(scratch));
        }
        if (kind == QLatin1String("live"))
            QVERIFY(live.Hold(scratch));
    }
    const QString zipPath = tmp->path() + QStringLiteral("/Next.zip");
    QVERIFY(MakeZip(zipPath, {{"a.txt", "a"}}));
    const QByteArray outside = TreeSnapshot(tmp->path(), QStringLiteral("install"));
    QVERIFY(ExtractZipTo(zipPath, dir));
    QCOMPARE(ReadFile(dir + QStringLiteral("/a.txt")), QByteArray("a"));
    // exists() follows a link and is false when the target is gone, so a link that stayed while
    // its target was deleted needs the second test.
    QCOMPARE(QFileInfo::exists(scratch) || QFileInfo(scratch).isSymLink(), !removed);
    // Covers the folder behind the link: its t0 and its mark file must both still be there.
    QCOMPARE(TreeSnapshot(tmp->path(), QStringLiteral("install")), outside);
    // The extraction's own scratch folder, if it needed one, is gone too.
    QCOMPARE(Listing(dir).filter(QStringLiteral(".lmsetup")).size(), removed ? 0 : 1);
}

void TestZipExtract::entryLargerThanWholeBuffer_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("random");
    QTest::newRow("deflated, incompressible") << int(Z_DEFLATED) << true;
    QTest::newRow("deflated, compressible") << int(Z_DEFLATED) << false;
    QTest::newRow("stored") << 0 << true;
}

void TestZipExtract::entryLargerThanWholeBuffer()
{
    QFETCH(int, method);
    QFETCH(bool, random);
    // More than twice the limit, so the entry cannot be held whole, and an odd size, so that the
    // last piece is likely to be a short one.
    const int size = int(CEntryWriter::WholeBufferLimit) * 2 + 12345;
    QByteArray big = random ? RandomBytes(size) : QByteArray(size, Qt::Uninitialized);
    if (!random) {
        // Repeats every 16 bytes and so compresses well, but the letters shift by 0, 1 or 2 from
        // one 4096-byte block to the next: f becomes g, then h, then f again. A block written in
        // its neighbour's place would therefore show.
        for (int i = 0; i < size; ++i)
            big[i] = char("fixture cue dmx "[i % 16] + (i / 4096) % 3);
    }
    const QString zipPath = dir + QStringLiteral("/Big.zip");
    QVERIFY(MakeZip(zipPath, {{"small.txt", "small"}, {"big.bin", big}, {"after.txt", "after"}}, false, method));

    // Told from the calling thread, never backwards, ending with the whole size.
    QList<QPair<qint64, qint64>> told;
    bool otherThread = false;
    // The callback gets the bytes done and the total; returning true lets the extraction go on. It
    // writes to local variables without a lock, which is sound only because it is called on this
    // thread, as checked below.
    QVERIFY(ExtractZipTo(zipPath, dir, [&](qint64 done, qint64 total) {
        otherThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        told << qMakePair(done, total);
        return true;
    }));
    QVERIFY(!otherThread);
    QVERIFY(!told.isEmpty());
    // "small" and "after" add five bytes each to the large entry.
    const qint64 total = size + 10;
    QCOMPARE(told.last(), qMakePair(total, total));
    for (int i = 1; i < told.size(); ++i)
        QVERIFY(told[i].first >= told[i - 1].first);
    QCOMPARE(ReadFile(dir + QStringLiteral("/big.bin")), big);
    QCOMPARE(ReadFile(dir + QStringLiteral("/after.txt")), QByteArray("after"));
}

void TestZipExtract::damagedEntryAmongMany_data()
{
    QTest::addColumn<int>("entrySize");
    QTest::newRow("entries inflated whole") << 20000;
    QTest::newRow("entries streamed") << int(CEntryWriter::WholeBufferLimit) + 1000;
}

void TestZipExtract::damagedEntryAmongMany()
{
    QFETCH(int, entrySize);
    // With 200 entries the damaged one is number 100, with 6 it is number 3, so there are entries
    // on both sides of it.
    const int count = entrySize > 100000 ? 6 : 200;
    const int damaged = count / 2;
    QList<Entry> entries;
    for (int i = 0; i < count; ++i) {
        // Each entry's bytes are its own, so the damaged one can be found in the archive.
        QByteArray data = RandomBytes(entrySize);
        // RandomBytes gives the same bytes for each entry, so this mark is what tells them apart.
        // It has 6 + 10 = 16 characters and replaces as many, which keeps the size.
        data.replace(0, 16, QByteArray("entry ") + QByteArray::number(i).rightJustified(10, '0'));
        entries << Entry{"e/" + QByteArray::number(i), data};
    }
    const QString zipPath = dir + QStringLiteral("/Damaged.zip");
    // Stored and not deflated, so that the mark can be found in the archive as plain bytes and one
    // byte of the data can be changed.
    QVERIFY(MakeZip(zipPath, entries, false, 0));
    QByteArray bytes = ReadFile(zipPath);
    const int at = bytes.indexOf(QByteArray("entry ") + QByteArray::number(damaged).rightJustified(10, '0'));
    QVERIFY(at > 0);
    // One byte in the middle of the data, well behind the mark and in front of the next header:
    // the structure of the archive stays intact, and the CRC shows the damage.
    bytes[at + entrySize / 2] = char(~bytes[at + entrySize / 2]);
    QVERIFY(WriteFile(zipPath, bytes));

    QVERIFY(!ExtractZip(zipPath));
    // Every entry before the damaged one is written whole; the damaged one is not there at
    // all, and no partial file is left under any name.
    for (int i = 0; i < damaged; ++i)
        QCOMPARE(ReadFile(dir + QStringLiteral("/e/%1").arg(i)), entries[i].data);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/e/%1").arg(damaged)));
    // Entries after the damaged one may or may not have been written by the time of the failure.
    // Those that are there must be whole, so the test goes by the names it finds.
    const QStringList names = QDir(dir + QStringLiteral("/e")).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const int i = name.toInt();
        // toInt() gives 0 for text that is no number, so the number is turned back and compared: a
        // leftover scratch file would give "0" and fail here.
        QVERIFY2(QString::number(i) == name, qPrintable(name));
        QCOMPARE(ReadFile(dir + QStringLiteral("/e/") + name), entries[i].data);
    }
}

void TestZipExtract::cancelDuringLongExtraction()
{
    // A few small entries, then one that unpacks to far more than can be written before the
    // first progress report: 256 MiB from a small archive.
    const QString zipPath = dir + QStringLiteral("/Long.zip");
    {
        QuaZip zip(zipPath);
        QVERIFY(zip.open(QuaZip::mdCreate));
        for (int i = 0; i < 20; ++i) {
            QuaZipFile file(&zip);
            QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("small/%1").arg(i))));
            QCOMPARE(file.write(RandomBytes(10000)), qint64(10000));
            file.close();
        }
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("large.bin")), nullptr, 0, Z_DEFLATED,
                          Z_BEST_SPEED));
        // 16 characters 65536 times make 1 MiB. It is written 256 times, so the 256 MiB are never
        // in memory at once as they would be in an Entry.
        const QByteArray chunk = QByteArray("fixture cue dmx ").repeated(65536);
        for (int i = 0; i < 256; ++i)
            QCOMPARE(file.write(chunk), qint64(chunk.size()));
        file.close();
        zip.close();
        // The scope ends after this check, so the objects holding the archive are gone before it
        // is extracted.
        QCOMPARE(zip.getZipError(), UNZ_OK);
    }

    int callsAfterCancel = 0;
    bool cancelled = false;
    const bool ok = ExtractZipTo(zipPath, dir, [&](qint64 done, qint64 total) {
        if (cancelled)
            ++callsAfterCancel;
        // Cancels at the first report that lies truly part-way, after some bytes and before the
        // last, and stays set from then on.
        cancelled = cancelled || (done > 0 && done < total);
        return !cancelled;
    });
    QVERIFY(!ok);
    QVERIFY(cancelled);
    // Once the callback has returned false it must not be asked again.
    QCOMPARE(callsAfterCancel, 0);
    // The large entry was given up part-way: not there under its name or any other.
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("Long.zip"), QStringLiteral("small")}));
    // The cancelling may come before all 20 small files are written, so their number is left open;
    // those that are there must be complete.
    for (const QString &name : QDir(dir + QStringLiteral("/small")).entryList(QDir::Files | QDir::Hidden))
        QCOMPARE(ReadFile(dir + QStringLiteral("/small/") + name), RandomBytes(10000));
}

// Makes a QCoreApplication without any GUI, which the progress test uses to know the main thread.
// The moc output is included below because the class with Q_OBJECT is declared in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestZipExtract)
#include "tst_zipextract.moc"
