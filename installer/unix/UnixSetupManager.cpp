#include "installer/unix/UnixSetupManager.h"

#include "i18n/Language.h"
#include "installer/core/ZipExtract.h"
#include "installer/unix/ShellQuote.h"
#include "installer/unix/UnixLogging.h"
#include "ui/PwdDlg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTextStream>

#include <cerrno>
#include <cstdlib>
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

} // namespace

CUnixSetupManager::CUnixSetupManager() = default;

QByteArray CUnixSetupManager::Run(const QString &program, const QStringList &arguments, const QByteArray &input,
                                  int *exitCode)
{
    QProcess process;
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

QByteArray CUnixSetupManager::RunAsUser(const QString &command, int *exitCode)
{
    qCDebug(lcUnix).noquote() << "run:" << command;
    return Run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, QByteArray(), exitCode);
}

QByteArray CUnixSetupManager::RunCommand(const QString &command)
{
    return RunAsUser(command, nullptr);
}

QByteArray CUnixSetupManager::RunInstallCommand(const QString &command, int *exitCode)
{
    return RunAdmin(command, exitCode);
}

QByteArray CUnixSetupManager::RunAdmin(const QString &command, int *exitCode)
{
    qCDebug(lcUnix).noquote() << "run as admin:" << command;
    const QByteArray input = adminPassword.toUtf8() + '\n';
    return Run(QStringLiteral("sh"),
               {QStringLiteral("-c"), QString::fromLatin1(AdminScript), QStringLiteral("sh"), command}, input,
               exitCode);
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

bool CUnixSetupManager::RunScriptAsAdmin(const QString &path)
{
    RunCommandAsAdmin(QStringLiteral("chmod +x ") + ShellQuote(path));
    RunCommandAsAdmin(ShellWord(path));
    return QFile::remove(path);
}

bool CUnixSetupManager::CheckPassword(const QString &password)
{
    adminPassword = password;
    return !RunCommandAsAdmin(QStringLiteral("echo qlxrctb")).isEmpty();
}

bool CUnixSetupManager::AskPassword()
{
    // Escape ends the dialog like Ok, so every way out uses up one attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        CPwdDlg dialog(parentWidget);
        dialog.exec();
        if (CheckPassword(dialog.passwordEdit->text()))
            return true;
        qCDebug(lcUnix) << "password rejected, attempt" << attempt + 1;
    }
    return false;
}

void CUnixSetupManager::ExtractPackage(const QString &zipPath)
{
    const QFileInfo info(zipPath);
    emit message(Tr(740) + QLatin1Char(' ') + info.baseName());

    const bool toTemp = zipPath.endsWith(QLatin1String("Qt.zip")) || zipPath.endsWith(QLatin1String("Drivers.zip"));
    const QString target = toTemp ? tempDir : installDir;

    // A user who is not root cannot copy into a new installDir, which belongs to root;
    // unzip (run as root) then reads the package where it was obtained.
    QString source = zipPath;
    if (!info.exists()) {
        const QString local = QDir::currentPath() + QLatin1Char('/') + info.fileName();
        const QFileInfo downloaded(downloader.target);
        if (QFileInfo::exists(local))
            source = local;
        else if (downloaded.isFile() && downloaded.fileName().startsWith(info.baseName()))
            source = downloaded.filePath();
    }

    int status = -1;
    const QByteArray output =
        RunInstallCommand(QStringLiteral("unzip -o ") + ShellQuote(source) + QStringLiteral(" -d ") +
                              ShellQuote(target) + QStringLiteral(" 2>&1"),
                          &status);
    // Status 1 is warnings only (bytes before the archive, no entries, ...): everything was
    // extracted, unless an entry was skipped.
    if (status == 1 && !output.contains("skipping:"))
        status = 0;
    if (status != 0) {
        qCDebug(lcUnix) << "unzip failed with status" << status << "for" << zipPath;
        extractFailed = true;
    }

    if (!QFile::remove(zipPath) && QFileInfo::exists(zipPath))
        RunInstallCommand(QStringLiteral("rm -f ") + ShellQuote(zipPath), nullptr);
}

bool CUnixSetupManager::PrepareInstallDir()
{
    // A block of data, not an empty file: a full disk still has room for names. A directory
    // made here goes again when the probe fails.
    const QString script =
        QStringLiteral("d=$1; made=; if [ ! -d \"$d\" ]; then mkdir -p -- \"$d\" || exit 1; made=1; fi; "
                       "p=$(mktemp \"$d/.lmsetup-probe.XXXXXX\") && head -c 4096 /dev/zero > \"$p\"; s=$?; "
                       "[ -n \"$p\" ] && rm -f -- \"$p\"; "
                       "if [ $s -ne 0 ] && [ -n \"$made\" ]; then rmdir -- \"$d\"; fi; exit $s");
    int status = -1;
    RunInstallCommand(QStringLiteral("sh -c ") + ShellQuote(script) + QStringLiteral(" sh ") + ShellQuote(installDir),
                      &status);
    return status == 0;
}

void CUnixSetupManager::CreateTempDir()
{
    if (IsOwnDirectory(tempDir)) {
        ::chmod(QFile::encodeName(tempDir).constData(), 0700);
        return;
    }
    if (::mkdir(QFile::encodeName(tempDir).constData(), 0700) == 0 && IsOwnDirectory(tempDir))
        return;
    // The name is taken by something that is not ours: use a fresh directory whose name
    // begins with it.
    QByteArray pattern = QFile::encodeName(tempDir) + "XXXXXX";
    if (::mkdtemp(pattern.data())) {
        tempDir = QFile::decodeName(pattern);
        qCDebug(lcUnix) << "temporary directory" << tempDir;
    } else {
        qCDebug(lcUnix) << "no private temporary directory:" << strerror(errno);
    }
}

void CUnixSetupManager::RemoveTempDir()
{
    // Never follow a name that someone else may have put in the shared temporary folder.
    if (!IsOwnDirectory(tempDir))
        return;
    CSetupManager::RemoveTempDir();
    // Files that unzip wrote as root may be left over.
    if (QFileInfo::exists(tempDir))
        RunInstallCommand(QStringLiteral("rm -rf ") + ShellQuote(tempDir), nullptr);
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
    RunCommandAsAdmin(QStringLiteral("cp ") + ShellQuote(local) + QLatin1Char(' ') + ShellQuote(path));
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
