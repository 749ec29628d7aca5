#include "installer/unix/UnixSetupManager.h"

#include "i18n/Language.h"
#include "installer/core/extract/ZipExtract.h"
#include "installer/unix/SessionProcess.h"
#include "installer/unix/ShellQuote.h"
#include "installer/unix/UnixLogging.h"
#include "net/DlProgressBarWnd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A real directory (not a link) owned by the user this process runs as.
bool IsOwnDirectory(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Runs the command text through sudo, which reads the password from its standard input.
// The command text travels as an argument and is read by sh once; the command itself
// starts with /dev/null as its input, so a password line sudo did not need stays unread.
const char AdminScript[] = "exec sudo -S -p '' -- sh -c 'exec sh -c \"$1\" </dev/null' sh \"$1\"";

// Qt and the drivers are extracted into the temporary directory.
bool ExtractsToTemp(const QString &zipPath)
{
    return zipPath.endsWith(QLatin1String("Qt.zip")) || zipPath.endsWith(QLatin1String("Drivers.zip"));
}

} // namespace

CUnixSetupManager::CUnixSetupManager()
    : extractorProgram(QCoreApplication::applicationFilePath())
    , tempBase(tempDir)
{
    step.onLine = [this](const QByteArray &line) { ShowExtractProgress(line); };
}

QByteArray CUnixSetupManager::Run(const QString &program, const QStringList &arguments, const QByteArray &input,
                                  int *exitCode, CStepProcess *live)
{
    if (live) {
        const int status = live->Run(program, arguments, input);
        if (!live->errors.isEmpty())
            qCDebug(lcUnix).noquote() << QString::fromLocal8Bit(live->errors).trimmed();
        if (exitCode)
            *exitCode = status;
        return QByteArray();
    }
    CSessionProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        qCDebug(lcUnix) << "could not start" << program;
        if (exitCode)
            *exitCode = -1;
        return QByteArray();
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        qCDebug(lcUnix).noquote() << QString::fromLocal8Bit(errors).trimmed();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return output;
}

QByteArray CUnixSetupManager::RunAsUser(const QString &command, int *exitCode, CStepProcess *live)
{
    qCDebug(lcUnix).noquote() << "run:" << command;
    return Run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, QByteArray(), exitCode, live);
}

QByteArray CUnixSetupManager::RunCommand(const QString &command)
{
    return RunAsUser(command, nullptr);
}

QByteArray CUnixSetupManager::RunInstallCommand(const QString &command, int *exitCode, CStepProcess *live)
{
    return InstallStepsAsAdmin() ? RunAdmin(command, exitCode, live) : RunAsUser(command, exitCode, live);
}

QByteArray CUnixSetupManager::RunAdmin(const QString &command, int *exitCode, CStepProcess *live)
{
    qCDebug(lcUnix).noquote() << "run as admin:" << command;
    const QByteArray input = adminPassword.toUtf8() + '\n';
    return Run(QStringLiteral("sh"),
               {QStringLiteral("-c"), QString::fromLatin1(AdminScript), QStringLiteral("sh"), command}, input, exitCode,
               live);
}

QByteArray CUnixSetupManager::RunCommandAsAdmin(const QString &command)
{
    return RunAdmin(command, nullptr);
}

bool CUnixSetupManager::RunScript(const QString &path)
{
    RunCommand(QStringLiteral("chmod +x ") + ShellQuote(path));
    RunCommand(ShellWord(path));
    return QFile::remove(path);
}

bool CUnixSetupManager::CheckPassword(const QString &password)
{
    adminPassword = password;
    return !RunCommandAsAdmin(QStringLiteral("echo qlxrctb")).isEmpty();
}

bool CUnixSetupManager::AskPassword()
{
    // Nobody to ask: only sudo without a password can do.
    if (!passwordPrompt)
        return CheckPassword(QString());
    // Escape ends the dialog like Ok, so every way out uses up one attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CheckPassword(passwordPrompt->AskPassword()))
            return true;
        qCDebug(lcUnix) << "password rejected, attempt" << attempt + 1;
    }
    return false;
}

void CUnixSetupManager::ExtractPackage(const QString &zipPath)
{
    emit message(Tr(740) + QLatin1Char(' ') + QFileInfo(zipPath).baseName());
    // The message processes events: after a cancel in there the install ends once this package
    // is given up, so the step does not start.
    if (CancelPending() || State() != InstallState::Placing) {
        extractFailed = true;
        return;
    }

    // Qt and the drivers go into the private temporary directory, from where the scripts copy
    // them into system folders; the user extracts those, so nothing of root's lands there.
    const bool toTemp = ExtractsToTemp(zipPath);
    const QString command =
        ShellCommandFor({extractorProgram, QStringLiteral("--extract"), zipPath, toTemp ? tempDir : installDir});
    int status = -1;
    if (toTemp)
        RunAsUser(command, &status, &step);
    else
        RunInstallCommand(command, &status, &step);
    if (status != 0) {
        qCDebug(lcUnix) << "extraction failed with status" << status << "for" << zipPath;
        extractFailed = true;
    }
    if (downloader.progressWindow)
        downloader.progressWindow->Clear();
    QFile::remove(zipPath);
}

QString CUnixSetupManager::ExtractionFolder(const QString &zipPath) const
{
    return ExtractsToTemp(zipPath) ? tempDir : installDir;
}

void CUnixSetupManager::ShowExtractProgress(const QByteArray &line)
{
    const QList<QByteArray> numbers = line.trimmed().split(' ');
    bool doneOk = false;
    bool totalOk = false;
    const qint64 done = numbers.value(0).toLongLong(&doneOk);
    const qint64 total = numbers.value(1).toLongLong(&totalOk);
    CDlProgressBarWnd *window = downloader.progressWindow;
    if (numbers.size() != 2 || !doneOk || !totalOk || !window)
        return;
    window->bytesReceived = done;
    window->bytesTotal = total;
    constexpr double MiB = 1024.0 * 1024.0;
    window->labelText =
        QStringLiteral("%1 / %2 MB").arg(double(done) / MiB, 0, 'f', 1).arg(double(total) / MiB, 0, 'f', 1);
    window->Refresh();
}

void CUnixSetupManager::OnDownloadCanceled()
{
    // A cancel while a package is placed ends the install once the queue is back; the step
    // need not run to its end for that, and must be gone before the end.
    if (State() == InstallState::Placing)
        step.Stop();
    CSetupManager::OnDownloadCanceled();
}

bool CUnixSetupManager::PrepareInstallDir()
{
    // A block of data, not an empty file: a full disk still has room for names. A directory
    // made here goes again when the probe fails.
    const QString script =
        QStringLiteral("d=$1; made=; if [ ! -d \"$d\" ]; then mkdir -p -- \"$d\" || exit 1; made=1; fi; "
                       "p=$(mktemp \"$d/.lmsetup-probe.XXXXXX\") && head -c 4096 /dev/zero > \"$p\"; s=$?; "
                       "[ -n \"$p\" ] && rm -f -- \"$p\"; "
                       "if [ $s -ne 0 ]; then [ -n \"$made\" ] && rmdir -- \"$d\"; "
                       "elif [ -n \"$made\" ]; then echo made; fi; exit $s");
    int status = -1;
    const QByteArray output = RunInstallCommand(
        QStringLiteral("sh -c ") + ShellQuote(script) + QStringLiteral(" sh ") + ShellQuote(installDir), &status);
    preparedNewInstallDir = status == 0 && output.trimmed() == "made";
    return status == 0;
}

void CUnixSetupManager::CreateTempDir()
{
    if (tempDirMade && IsOwnDirectory(tempDir)) {
        ::chmod(QFile::encodeName(tempDir).constData(), 0700);
        tempDirProblem.clear();
        return;
    }
    tempDirMade = false;
    tempMark.Release();
    if (::mkdir(QFile::encodeName(tempDir).constData(), 0700) == 0 && IsOwnDirectory(tempDir)) {
        tempDirMade = true;
    } else {
        // The name is taken: by something that is not ours, by another run of the same user
        // (whose files must not mix with this run's) or by a killed run (whose files must not
        // be used). A fresh directory whose name begins with it serves this run.
        QByteArray pattern = QFile::encodeName(tempDir) + "XXXXXX";
        if (::mkdtemp(pattern.data())) {
            tempDir = QFile::decodeName(pattern);
            tempDirMade = true;
            qCDebug(lcUnix) << "temporary directory" << tempDir;
        } else {
            // Never the name that was taken: it may be another user's folder.
            tempDirProblem = QString::fromLocal8Bit(std::strerror(errno));
            qCDebug(lcUnix) << "no private temporary directory:" << tempDirProblem;
            return;
        }
    }
    tempDirProblem.clear();
    // The mark lets a later run tell this directory from a killed run's.
    if (!tempMark.Hold(tempDir))
        qCDebug(lcUnix) << "the temporary directory cannot be marked as this run's:" << tempDir;
}

void CUnixSetupManager::RemoveTempDir()
{
    // Never follow a name that someone else may have put in the shared temporary folder, and
    // never take a directory this object did not make: one of the same name is another run's.
    if (!tempDirMade || !IsOwnDirectory(tempDir))
        return;
    CSetupManager::RemoveTempDir();
    // A step run as root may have left files there.
    if (QFileInfo::exists(tempDir))
        RunInstallCommand(QStringLiteral("rm -rf ") + ShellQuote(tempDir), nullptr);
    tempMark.Release();
    tempDirMade = false;
}

void CUnixSetupManager::RemoveGoneTempDirs()
{
    const QFileInfo base(tempBase);
    const QStringList names =
        QDir(base.path())
            .entryList({base.fileName() + QLatin1Char('*')},
                       QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString path = base.path() + QLatin1Char('/') + name;
        if (path == tempDir || !IsOwnDirectory(path) || CRunMark::Of(path) != CRunMark::Owner::Gone)
            continue;
        qCDebug(lcUnix) << "removing the temporary directory of a run that is gone:" << path;
        QDir(path).removeRecursively();
        // What root's steps left there; rm does not follow links inside.
        if (IsOwnDirectory(path))
            RunInstallCommand(QStringLiteral("rm -rf -- ") + ShellQuote(path), nullptr);
    }
}

void CUnixSetupManager::DiscardFiles(const QStringList &paths)
{
    QStringList left;
    for (const QString &path : paths) {
        if (!QFile::remove(path) && (QFileInfo(path).isSymLink() || QFileInfo::exists(path)))
            left << path;
    }
    if (left.isEmpty())
        return;
    // A directory that belongs to root: "--" so that no name passes for an option.
    QStringList words = {QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("--")};
    RunInstallCommand(ShellCommandFor(words + left), nullptr);
}

void CUnixSetupManager::ReadInstallPathFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    previousDir = InstallPathFrom(file.readAll(), previousDir);
}

void CUnixSetupManager::WriteInstallPathFile(const QString &path)
{
    CreateTempDir();
    const QString local = tempDir + QStringLiteral("/installpath.log");
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(InstallPathText(installDir));
    file.close();
    // Root's and readable for the next run of any user, whatever the umask.
    RunCommandAsAdmin(QStringLiteral("install -o root -g root -m 0644 ") + ShellQuote(local) + QLatin1Char(' ') +
                      ShellQuote(path));
    QFile::remove(local);
}

void CUnixSetupManager::WriteGeneratedFile(const QString &path, const QString &text, bool script)
{
    if (script)
        QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcUnix) << "cannot write" << path;
        return;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << text;
}

QByteArray InstallPathText(const QString &installDir)
{
    return "Path=" + installDir.toUtf8();
}

QString InstallPathFrom(const QByteArray &content, const QString &previous)
{
    QString result = previous;
    QTextStream stream(content);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 1)
            continue;
        if (line.leftRef(equals) == QLatin1String("Path"))
            result = line.mid(equals + 1);
    }
    return result;
}

void CUnixSetupManager::SetAsideMatching(const QString &folder, const QString &pattern, bool tree,
                                         const QString &appKey)
{
    QFileInfoList found;
    if (pattern.contains(QLatin1Char('*')))
        found = QDir(folder).entryInfoList({pattern}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot |
                                                          QDir::CaseSensitive);
    else
        found << QFileInfo(folder + QLatin1Char('/') + pattern);
    for (const QFileInfo &info : found) {
        if (!tree && info.isDir() && !info.isSymLink())
            continue;
        SetAside(info.absoluteFilePath(), appKey);
    }
}

QString ShellCommandFor(const QStringList &words)
{
    QString command = QStringLiteral("exec");
    for (const QString &word : words)
        command += QLatin1Char(' ') + ShellQuote(word);
    return command;
}
