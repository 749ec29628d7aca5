// ExtractZip against `unzip -o -q` on the same archive of mixed content: many small files and
// a few large ones. Runs alternate so that both see the same cache state; prints the median
// time ratio (ours / unzip) and our peak resident memory for a small and a large archive.
//
// Then whole processes, as the installer runs its extraction step: `Setup --extract` against
// `unzip -o -q` on a package of many small files, into a fresh folder and as an update over
// each tool's own earlier extraction; median wall-time and processor-time ratios.
//
//   bench_extract [--runs 5] [--dir /var/tmp] [--cases mixed,small] [--setup PATH]

#include "bench/common/PeakMemory.h"
#include "bench/common/SmallFilesPackage.h"
#include "installer/core/extract/ZipExtract.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QRandomGenerator rng(20261216);

// Text that compresses about as well as manuals and configuration files do.
void FillText(QByteArray &buffer, int size)
{
    static const char *const words[] = {"light", "cue ",  "fixture", "dmx",    "universe", "channel", "scene ",
                                        "fade",  "chase", "colour",  "preset", "stage",    "\n",      "intensity"};
    buffer.clear();
    while (buffer.size() < size) {
        buffer += words[rng.bounded(int(sizeof(words) / sizeof(words[0])))];
        buffer += ' ';
        buffer += QByteArray::number(rng.bounded(1000));
        buffer += ' ';
    }
    buffer.truncate(size);
}

// Data that does not compress (images, compressed libraries).
void FillRandom(QByteArray &buffer, int size)
{
    buffer.resize(size);
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint32 v = rng.generate();
        memcpy(buffer.data() + i, &v, 4);
    }
    for (; i < size; ++i)
        buffer[i] = char(rng.bounded(256));
}

enum class Content
{
    Text,
    Binary,
    Random
};

// Bytes skewed towards zero and small values, compressing about as well as program code does.
void FillBinary(QByteArray &buffer, int size)
{
    buffer.resize(size);
    quint32 bits = 0;
    for (int i = 0; i < size; ++i) {
        if (i % 8 == 0)
            bits = rng.generate();
        const quint32 pick = (bits >> (i % 8 * 4)) & 0xF;
        buffer[i] = pick < 8 ? char(0) : pick < 12 ? char(pick) : char(rng.bounded(256));
    }
}

bool AddEntry(QuaZip &zip, const QString &name, qint64 size, Content content)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
        return false;
    QByteArray chunk;
    for (qint64 left = size; left > 0;) {
        const int n = int(qMin<qint64>(left, 1 << 20));
        if (content == Content::Text)
            FillText(chunk, n);
        else if (content == Content::Binary)
            FillBinary(chunk, n);
        else
            FillRandom(chunk, n);
        if (file.write(chunk) != n)
            return false;
        left -= n;
    }
    file.close();
    return file.getZipError() == UNZ_OK;
}

bool AddDir(QuaZip &zip, const QString &name)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
        return false;
    file.close();
    return file.getZipError() == UNZ_OK;
}

// scale 1.0 gives an archive of roughly 300 MB.
bool MakeArchive(const QString &path, double scale, int *entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    *entries = 0;
    const int smallFiles = int(28000 * scale);
    for (int i = 0; i < smallFiles; ++i) {
        const int dir = i / 100;
        // Half the directories have entries of their own, as archivers differ on that.
        if (i % 100 == 0 && dir % 2 == 0) {
            if (!AddDir(zip, QStringLiteral("files/d%1/").arg(dir)))
                return false;
            ++*entries;
        }
        const qint64 size = 200 + rng.bounded(12000);
        // Profiles and settings as text, small libraries and images.
        static const Content kinds[] = {Content::Text, Content::Text, Content::Binary, Content::Random};
        static const char *const suffixes[] = {"xml", "txt", "dll", "png"};
        const int kind = i % 4;
        if (!AddEntry(zip, QStringLiteral("files/d%1/f%2.%3").arg(dir).arg(i).arg(suffixes[kind]), size, kinds[kind]))
            return false;
        ++*entries;
    }
    // A few large ones: media that does not compress, libraries and data files.
    const qint64 mb = 1 << 20;
    const struct
    {
        const char *name;
        int mb;
        Content content;
    } large[] = {{"large/video.mp4", 70, Content::Random},  {"large/manual.pdf", 40, Content::Random},
                 {"large/core.dll", 50, Content::Binary},   {"large/engine.dll", 50, Content::Binary},
                 {"large/fixtures.dat", 30, Content::Text}, {"large/library.dat", 30, Content::Text}};
    for (const auto &l : large) {
        if (!AddEntry(zip, QString::fromLatin1(l.name), qint64(l.mb * mb * scale), l.content))
            return false;
        ++*entries;
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

void FreshDir(const QString &dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    ::sync();
}

// User plus system time, in ms, of this process or of its waited-for children.
qint64 CpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

struct Run
{
    qint64 ms = -1;
    qint64 cpuMs = -1;
    qint64 peakKiB = -1;
};

Run RunOurs(const QString &archive, const QString &out)
{
    FreshDir(out);
    const QString copy = out + QStringLiteral("/package.zip");
    if (::link(QFile::encodeName(archive).constData(), QFile::encodeName(copy).constData()) != 0 &&
        !QFile::copy(archive, copy))
        return {};
    ResetPeakMemory();
    const qint64 cpu = CpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    const bool ok = ExtractZip(copy);
    Run run{timer.elapsed(), CpuMs(RUSAGE_SELF) - cpu, PeakResidentKiB()};
    QFile::remove(copy);
    if (!ok) {
        std::fprintf(stderr, "ExtractZip failed on %s\n", qPrintable(archive));
        return {};
    }
    return run;
}

Run RunUnzip(const QString &archive, const QString &out)
{
    FreshDir(out);
    const qint64 cpu = CpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(
        QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"), archive, QStringLiteral("-d"), out});
    Run run{timer.elapsed(), CpuMs(RUSAGE_CHILDREN) - cpu, -1};
    if (code != 0) {
        std::fprintf(stderr, "unzip failed (%d) on %s\n", code, qPrintable(archive));
        return {};
    }
    return run;
}

// File count and total bytes of a tree, to check both tools wrote the same.
QPair<qint64, qint64> TreeSize(const QString &dir)
{
    qint64 files = 0, bytes = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    return {files, bytes};
}

double Median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One whole process, its output discarded: wall time, its own processor time and peak
// memory (from wait4, so nothing of this process is counted).
Run RunProcess(const QStringList &command)
{
    QVector<QByteArray> bytes;
    for (const QString &a : command)
        bytes << QFile::encodeName(a);
    QVector<char *> argv;
    for (QByteArray &b : bytes)
        argv << b.data();
    argv << nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        return {};
    }
    const qint64 ms = timer.elapsed();
    const qint64 cpu = (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    return {ms, cpu, qint64(usage.ru_maxrss)};
}

struct Tool
{
    const char *name;
    QStringList (*command)(const QString &program, const QString &archive, const QString &out);
};

QStringList SetupCommand(const QString &program, const QString &archive, const QString &out)
{
    return {program, QStringLiteral("--extract"), archive, out};
}

QStringList UnzipCommand(const QString &, const QString &archive, const QString &out)
{
    return {QStringLiteral("unzip"), QStringLiteral("-o"), QStringLiteral("-q"), archive, QStringLiteral("-d"), out};
}

// Whole processes on one archive, alternated, each tool in its own folder: fresh (the folder
// emptied before every run) or as an update (over the tool's own earlier extraction, made once
// before the timed runs). Prints the runs and the median ratios; false on a failure.
bool CompareProcesses(const QString &title, const QString &program, const QString &archive, const QString &work,
                      int runs, bool update)
{
    const Tool tools[] = {{"Setup --extract", SetupCommand}, {"unzip", UnzipCommand}};
    const QString dirs[] = {work + QStringLiteral("/setup"), work + QStringLiteral("/unzip")};
    if (update) {
        for (int t = 0; t < 2; ++t) {
            FreshDir(dirs[t]);
            if (RunProcess(tools[t].command(program, archive, dirs[t])).ms < 0)
                return false;
        }
    }
    QVector<double> ratios, cpuRatios, ms[2], cpu[2];
    qint64 peakKiB = 0;
    for (int i = 0; i < runs; ++i) {
        Run r[2];
        for (int t = 0; t < 2; ++t) {
            if (!update)
                FreshDir(dirs[t]);
            else
                ::sync();
            r[t] = RunProcess(tools[t].command(program, archive, dirs[t]));
            if (r[t].ms < 0)
                return false;
            ms[t] << r[t].ms;
            cpu[t] << r[t].cpuMs;
        }
        if (i == 0 && TreeSize(dirs[0]) != TreeSize(dirs[1])) {
            std::fprintf(stderr, "the two extractions differ\n");
            return false;
        }
        peakKiB = qMax(peakKiB, r[0].peakKiB);
        ratios << (r[1].ms > 0 ? double(r[0].ms) / double(r[1].ms) : 0.0);
        cpuRatios << (r[1].cpuMs > 0 ? double(r[0].cpuMs) / double(r[1].cpuMs) : 0.0);
        std::printf("  run %d: Setup --extract %lld ms (cpu %lld ms), unzip %lld ms (cpu %lld ms)\n", i + 1, r[0].ms,
                    r[0].cpuMs, r[1].ms, r[1].cpuMs);
        std::fflush(stdout);
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%s: median Setup --extract %.0f ms (cpu %.0f), unzip %.0f ms (cpu %.0f); time ratio %.3f, "
                "processor time ratio %.3f; peak memory %.1f MiB; load average %.2f\n",
                qPrintable(title), Median(ms[0]), Median(cpu[0]), Median(ms[1]), Median(cpu[1]), Median(ratios),
                Median(cpuRatios), peakKiB / 1024.0, load[0]);
    std::fflush(stdout);
    for (const QString &d : dirs)
        QDir(d).removeRecursively();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lm.*.debug=false"));
    int runs = 5;
    QString base = QDir::tempPath();
    QStringList cases = {QStringLiteral("mixed"), QStringLiteral("small")};
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Setup");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = qMax(3, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--dir"))
            base = args[i + 1];
        else if (args[i] == QLatin1String("--cases"))
            cases = args[i + 1].split(QLatin1Char(','));
        else if (args[i] == QLatin1String("--setup"))
            program = args[i + 1];
    }

    // Single steps, for profiling: write the large archive, or extract an archive in place.
    if (args.size() == 3 && args[1] == QLatin1String("--make-archive")) {
        int entries = 0;
        return MakeArchive(args[2], 1.0, &entries) ? 0 : 1;
    }
    if (args.size() == 3 && args[1] == QLatin1String("--extract"))
        return ExtractZip(args[2]) ? 0 : 1;
    if (args.size() == 3 && args[1] == QLatin1String("--make-small-files"))
        return SmallFilesPackage().Write(args[2]) > 0 ? 0 : 1;

    QTemporaryDir work(base + QStringLiteral("/bench_extract-XXXXXX"));
    if (!work.isValid())
        return 1;
    if (cases.contains(QLatin1String("small"))) {
        const QString package = work.filePath(QStringLiteral("small-files.zip"));
        std::printf("Generating the package of small files in %s ...\n", qPrintable(work.path()));
        std::fflush(stdout);
        const int entries = SmallFilesPackage().Write(package);
        if (entries < 0) {
            std::fprintf(stderr, "cannot write the package\n");
            return 1;
        }
        std::printf("small-file package: %.1f MB, %d entries; whole processes, %s against unzip\n",
                    QFileInfo(package).size() / 1e6, entries, qPrintable(program));
        if (!CompareProcesses(QStringLiteral("small files, fresh folder"), program, package, work.path(), runs,
                              false) ||
            !CompareProcesses(QStringLiteral("small files, update over an earlier extraction"), program, package,
                              work.path(), runs, true))
            return 1;
        QFile::remove(package);
    }
    if (!cases.contains(QLatin1String("mixed")))
        return 0;
    const QString big = work.filePath(QStringLiteral("big.zip"));
    const QString small = work.filePath(QStringLiteral("small.zip"));
    int bigEntries = 0, smallEntries = 0;
    std::printf("Generating archives in %s ...\n", qPrintable(work.path()));
    std::fflush(stdout);
    if (!MakeArchive(big, 1.0, &bigEntries) || !MakeArchive(small, 0.1, &smallEntries)) {
        std::fprintf(stderr, "cannot write the archives\n");
        return 1;
    }
    std::printf("large archive: %.1f MB, %d entries; small archive: %.1f MB, %d entries\n", QFileInfo(big).size() / 1e6,
                bigEntries, QFileInfo(small).size() / 1e6, smallEntries);

    const QString ours = work.filePath(QStringLiteral("ours"));
    const QString theirs = work.filePath(QStringLiteral("unzip"));
    QVector<double> oursMs, unzipMs, ratios, cpuRatios;
    qint64 bigPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const Run a = RunOurs(big, ours);
        const Run b = RunUnzip(big, theirs);
        if (a.ms < 0 || b.ms < 0)
            return 1;
        if (i == 0 && TreeSize(ours) != TreeSize(theirs)) {
            std::fprintf(stderr, "the two extractions differ\n");
            return 1;
        }
        std::printf("run %d: ExtractZip %lld ms (cpu %lld ms), unzip %lld ms (cpu %lld ms)\n", i + 1, a.ms, a.cpuMs,
                    b.ms, b.cpuMs);
        oursMs << a.ms;
        unzipMs << b.ms;
        ratios << (b.ms > 0 ? double(a.ms) / double(b.ms) : 0.0);
        cpuRatios << (b.cpuMs > 0 ? double(a.cpuMs) / double(b.cpuMs) : 0.0);
        bigPeak = qMax(bigPeak, a.peakKiB);
    }
    QDir(ours).removeRecursively();
    QDir(theirs).removeRecursively();
    const Run s = RunOurs(small, ours);
    QDir(ours).removeRecursively();

    std::printf("median ExtractZip %.0f ms, median unzip %.0f ms\n", Median(oursMs), Median(unzipMs));
    std::printf("median time ratio (ours/unzip): %.3f\n", Median(ratios));
    // Less sensitive to other work on a shared machine than the elapsed time.
    std::printf("median processor time ratio (ours/unzip): %.3f\n", Median(cpuRatios));
    std::printf("peak resident memory of ExtractZip: %.1f MiB on the %.0f MB archive, %.1f MiB on the %.0f MB one\n",
                bigPeak / 1024.0, QFileInfo(big).size() / 1e6, s.peakKiB / 1024.0, QFileInfo(small).size() / 1e6);
    return 0;
}
