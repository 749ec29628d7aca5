// ExtractZip against Info-ZIP unzip on archives written by zip, 7-Zip, bsdtar and Python's
// zipfile (tests/support/make_zip_corpus.py, run at test time): both extract each archive into
// a fresh folder, and the trees (names, kinds, bytes, permission bits) and verdicts must agree,
// apart from the differences that are meant, listed below.

#include "installer/core/extract/ZipExtract.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Expected
{
    Same,
    // An archive holding a link that could lead out of the folder, or an entry through one of
    // its own links, is refused whole: nothing written, false. unzip writes it.
    LinksRefused,
    // Names that would leave the folder are skipped; unzip strips "../" and "/" and writes
    // them inside. The detail lists what only unzip writes.
    EscapesSkipped,
    // unzip drops the byte 0xff from names (and takes the UTF-8 flag for nothing in this
    // locale); each name keeps its own bytes here, so no two names fall together.
    NameBytesKept,
    // Deflate64 is not in zlib: the archive fails, and the debug log names the method.
    MethodRefused,
    // Entries sharing their data or running into the directory: refused before anything is
    // written, with the reason in the debug log (unzip refuses the first kind too).
    OverlapRefused,
};

struct ByDesign
{
    const char *archive;
    Expected expected;
    QStringList detail;
};

// Besides these, on every archive: group and other write bits are not restored (unzip
// restores them), so unzip's modes are compared without them.
const QList<ByDesign> &Differences()
{
    static const QList<ByDesign> list = {
        {"zip-links", Expected::LinksRefused, {}},
        {"7z-links", Expected::LinksRefused, {}},
        {"bsdtar-links", Expected::LinksRefused, {}},
        {"py-link-middle", Expected::LinksRefused, {}},
        {"py-link-escapes", Expected::LinksRefused, {}},
        {"py-link-climbs-after-name", Expected::LinksRefused, {}},
        {"py-path-through-own-link", Expected::LinksRefused, {}},
        {"py-path-through-later-link", Expected::LinksRefused, {}},
        {"py-invalid-utf8", Expected::NameBytesKept, {}},
        {"raw-overlapping-records", Expected::OverlapRefused, {}},
        {"raw-overlapping-directory", Expected::OverlapRefused, {}},
        {"py-escapes",
         Expected::EscapesSkipped,
         {"evil.txt", "abs.txt", "a", "a/up.txt", "C:", "C:/drive.txt", "win-evil.txt"}},
        {"7z-deflate64", Expected::MethodRefused, {"Deflate64"}},
    };
    return list;
}

struct Node
{
    char kind = '?';  // d folder, f file, l link, o anything else
    QByteArray bytes; // a file's content, a link's target
    uint mode = 0;
    bool operator==(const Node &o) const { return kind == o.kind && bytes == o.bytes && mode == o.mode; }
};

// Paths (raw bytes, as on disk) below root; nothing is followed.
using Tree = QMap<QByteArray, Node>;

void ReadTree(const QByteArray &root, const QByteArray &below, Tree *tree)
{
    const QByteArray dirPath = below.isEmpty() ? root : root + '/' + below;
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return;
    while (dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray rel = below.isEmpty() ? name : below + '/' + name;
        const QByteArray full = root + '/' + rel;
        struct stat st;
        if (::lstat(full.constData(), &st) != 0)
            continue;
        Node node;
        node.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            node.kind = 'd';
            ReadTree(root, rel, tree);
        } else if (S_ISREG(st.st_mode)) {
            node.kind = 'f';
            // By the raw name: names unzip writes need not be valid in the locale's encoding.
            const int fd = ::open(full.constData(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
                node.bytes.append(buffer, int(n));
            if (fd >= 0)
                ::close(fd);
        } else if (S_ISLNK(st.st_mode)) {
            node.kind = 'l';
            node.mode = 0;
            char target[4096];
            const ssize_t n = ::readlink(full.constData(), target, sizeof(target));
            node.bytes = QByteArray(target, int(qMax<ssize_t>(n, 0)));
        } else {
            node.kind = 'o';
        }
        tree->insert(rel, node);
    }
    ::closedir(dir);
}

Tree ReadTree(const QString &root)
{
    Tree tree;
    ReadTree(QFile::encodeName(root), QByteArray(), &tree);
    return tree;
}

QString Describe(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(QLatin1Char(it->kind))
                     .arg(it->mode, 4, 8, QLatin1Char('0'))
                     .arg(it->bytes.size())
                     .arg(QString::fromUtf8(it.key()));
    return lines.join(QLatin1Char('\n'));
}

// What unzip wrote, as ExtractZip is meant to write it.
Tree Expect(const Tree &unzip, Expected expected, const QStringList &detail)
{
    Tree out;
    for (auto it = unzip.constBegin(); it != unzip.constEnd(); ++it) {
        QByteArray name = it.key();
        if (expected == Expected::EscapesSkipped && detail.contains(QString::fromUtf8(name)))
            continue;

        Node node = *it;
        node.mode &= ~0022u;
        out.insert(name, node);
    }
    return out;
}

} // namespace

class TestZipAgreement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void extractsAsUnzip_data();
    void extractsAsUnzip();
    void cleanup();
    void cleanupTestCase();

private:
    QTemporaryDir tmp;
    QString corpus;
};

void TestZipAgreement::initTestCase()
{
    QVERIFY(tmp.isValid());
    // unzip applies the umask to modes that do not come from the archive.
    ::umask(022);
    corpus = tmp.filePath(QStringLiteral("corpus"));
    QVERIFY(QDir().mkpath(corpus));
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("python3"),
               {QStringLiteral(LMSETUP_SOURCE_DIR "/tests/support/make_zip_corpus.py"), corpus});
    QVERIFY(make.waitForFinished(300000));
    QVERIFY2(make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0, make.readAll().constData());
}

void TestZipAgreement::extractsAsUnzip_data()
{
    QTest::addColumn<QString>("name");
    QFile list(corpus + QStringLiteral("/cases.txt"));
    QVERIFY(list.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList names = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(names.size() > 30);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestZipAgreement::extractsAsUnzip()
{
    QFETCH(QString, name);
    Expected expected = Expected::Same;
    QStringList detail;
    for (const ByDesign &d : Differences()) {
        if (name == QLatin1String(d.archive)) {
            expected = d.expected;
            detail = d.detail;
        }
    }
    const QString archive = corpus + QLatin1Char('/') + name + QStringLiteral(".zip");
    const QString work = tmp.filePath(name);
    const QString ours = work + QStringLiteral("/ours");
    const QString theirs = work + QStringLiteral("/unzip");
    QVERIFY(QDir().mkpath(ours) && QDir().mkpath(theirs));

    // ExtractZip writes into the archive's own folder.
    const QString copy = ours + QLatin1Char('/') + name + QStringLiteral(".zip");
    QVERIFY(QFile::copy(archive, copy));
    LogCapture log("lm.zip", QtDebugMsg);
    const bool oursOk = ExtractZip(copy);
    QVERIFY(QFile::remove(copy));

    // Standard input closed and no terminal: an encrypted entry fails instead of prompting.
    QProcess unzip;
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QStringLiteral("setsid"), {QStringLiteral("unzip"), QStringLiteral("-o"), QStringLiteral("-q"), archive,
                                           QStringLiteral("-d"), theirs});
    QVERIFY(unzip.waitForStarted());
    unzip.closeWriteChannel();
    QVERIFY(unzip.waitForFinished(300000));
    // 1: warnings only, such as backslash separators or an empty archive.
    const bool unzipOk = unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() <= 1;
    const QByteArray unzipOutput = unzip.readAll();

    // Nothing beside the two folders.
    QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("ours"), QStringLiteral("unzip")}));

    const Tree oursTree = ReadTree(ours);
    const Tree unzipTree = ReadTree(theirs);
    switch (expected) {
    case Expected::LinksRefused:
        QVERIFY(!oursOk);
        QVERIFY2(oursTree.isEmpty(), qPrintable(Describe(oursTree)));
        return;
    case Expected::MethodRefused:
        QVERIFY(!oursOk);
        QVERIFY2(unzipOk, unzipOutput.constData());
        QVERIFY2(log.Lines().filter(detail.value(0)).size() > 0, qPrintable(log.Lines().join(QLatin1Char('\n'))));
        return;
    case Expected::OverlapRefused:
        QVERIFY(!oursOk);
        QVERIFY2(oursTree.isEmpty(), qPrintable(Describe(oursTree)));
        QVERIFY2(log.Lines().filter(QStringLiteral("overlap")).size() > 0,
                 qPrintable(log.Lines().join(QLatin1Char('\n'))));
        return;
    default:
        break;
    }
    QCOMPARE(oursOk, unzipOk);
    // Once either has failed, the trees may differ: ExtractZip stops at the first error.
    if (!oursOk)
        return;
    if (expected == Expected::NameBytesKept) {
        Tree kept;
        for (auto it = oursTree.constBegin(); it != oursTree.constEnd(); ++it)
            kept.insert(QByteArray(it.key()).replace('\xff', QByteArray()), *it);
        QVERIFY2(kept.size() == oursTree.size() && kept == Expect(unzipTree, expected, detail),
                 qPrintable(Describe(oursTree)));
        return;
    }
    const Tree wanted = Expect(unzipTree, expected, detail);
    if (oursTree != wanted)
        QFAIL(qPrintable(
            QStringLiteral("ExtractZip:\n%1\nunzip, as meant:\n%2").arg(Describe(oursTree), Describe(wanted))));
}

void TestZipAgreement::cleanup()
{
    // One archive's trees at a time: the one with many entries leaves a lot behind.
    const QString name = QString::fromUtf8(QTest::currentDataTag());
    if (!name.isEmpty())
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), tmp.filePath(name)});
}

void TestZipAgreement::cleanupTestCase()
{
    // Names unzip wrote in other encodings are beyond QDir's reach.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), tmp.path()});
}

QTEST_GUILESS_MAIN(TestZipAgreement)
#include "tst_zipagreement.moc"
