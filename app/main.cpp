#include "app/AppLogging.h"
#include "app/CommandLine.h"
#include "app/PlatformSetupManager.h"
#include "app/StopSignals.h"
#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupConfig.h"
#include "i18n/Language.h"
#include "installer/core/SetupManager.h"
#include "installer/windows/Win32Api.h"
#include "net/SignedList.h"
#include "ui/Appearance.h"
#include "ui/ExitStatus.h"
#include "ui/Setup.h"

#include <QApplication>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// A script reads one line on standard error instead of a box nobody would close.
void ReportToScript(const QString &line)
{
    // UTF-8, as the report on standard output: a path beyond the code page stays readable.
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Qt's own handler writes a redirected standard error in the system's code page, which turns
// a path beyond it into question marks; these lines are UTF-8, as the report is.
void WriteLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

// What the command line asks for, read as the program's own words: decoded in the locale
// once an application object exists, byte for byte (enough for keys and options) before.
CCommandLine ReadCommandLine(const QByteArrayList &words)
{
    const bool localeKnown = QCoreApplication::instance() != nullptr;
    QStringList arguments;
    for (const QByteArray &word : words)
        arguments.append(localeKnown ? QString::fromLocal8Bit(word) : QString::fromLatin1(word));
    return CCommandLine(arguments);
}

QByteArrayList WordsOf(int argc, char **argv)
{
    QByteArrayList words;
    for (int i = 1; i < argc; ++i)
        words.append(QByteArray(argv[i]));
    return words;
}

// Carries out an own option or a refusal. --extract runs as root through sudo, where a display
// may be missing or closed to root, and a refusal must not depend on one either.
int RunCommandLine(const CCommandLine &line)
{
    if (line.mode == CCommandLine::Refused) {
        ReportToScript(line.error);
        return ExitFailed;
    }
    // A script reads standard error; the debug output stays available through QT_LOGGING_RULES.
    QLoggingCategory::setFilterRules(QStringLiteral("lm.*.debug=false"));
    return line.RunOwnOption();
}

// A start-up that ends with its own reason instead of the no-connection box: the English line
// for a script, the box in the user's language (`text` is read once that language is set); the
// run's temporary folder goes with it when there is one (installer not null).
int EndStartup(bool unattended, const QString &errorLine, const std::function<QString()> &text,
               CSetupManager *installer)
{
    if (unattended) {
        ReportToScript(QStringLiteral("ERROR: ") + errorLine);
    } else {
        // The box comes before the wizard, which loads the language table otherwise.
        if (TranslationTables[0].isEmpty())
            LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
        SetLanguage(LanguageForLocale(QLocale::system()));
        const QString shown = text();
        // What the user read, for a log sent in with a question.
        qCDebug(lcApp).noquote() << "start-up ended, the box says:" << shown;
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ERROR"), shown, QMessageBox::Ok);
        // Named, so a test tells it from the no-connection box.
        box.setObjectName(QStringLiteral("startupRefusedBox"));
        box.exec();
    }
    if (installer)
        installer->RemoveTempDir();
    return unattended ? ExitFailed : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The Windows build has no console of its own; an unattended run started from one still
    // writes its lines there.
    if (argc > 1)
        Win32::AttachParentConsole();
    // Without a console Qt on Windows sends its log to the debugger, where a script that
    // redirected standard error never sees the warnings.
    if (Win32::StandardErrorRedirected()) {
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
        qInstallMessageHandler(WriteLogLine);
    }
    // Before anything looks for a brand file beside the program.
    SetProgramPathSource(PlatformProgramPathSource());
    // The build's keys; a list of them that does not read would check nothing, so it stops.
    if (!CSignedList::ParseKeys(QStringLiteral(LMSETUP_SIGNING_KEYS), &CSignedList::trustedKeys)) {
        ReportToScript(QStringLiteral("ERROR: the build's signing keys are not 65-byte points in hexadecimal"));
        return ExitFailed;
    }
    const QByteArrayList words = WordsOf(argc, argv);
    if (ReadCommandLine(words).settledWithoutQt) {
        QCoreApplication app(argc, argv);
        return RunCommandLine(ReadCommandLine(words));
    }

    // An unattended run on a machine without a display (SSH, deployment agents) still works.
    // The platform is chosen before Qt has read its own options, so any argument counts here;
    // a run that turns out to want the wizard is stopped below instead of waiting unseen.
    const bool offscreenChosen = argc > 1 && qEnvironmentVariableIsEmpty("DISPLAY") &&
                                 qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                                 qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (offscreenChosen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Its font database looks in the fonts folder of the machine Qt was built on; the
        // system's own is the one to use (and a missing one filled standard error with its path).
        const QString fonts = QString::fromStdU16String(Win32::SHGetKnownFolderPath(Win32::KnownFolder::Fonts));
        if (!fonts.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
            qputenv("QT_QPA_FONTDIR", QFile::encodeName(fonts));
    }

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    // Qt has taken its own options (-style, -reverse, ...) off the command line; what remains
    // is decided on before anything is fetched or changed.
    const CCommandLine line = ReadCommandLine(WordsOf(argc, argv));
    if (line.mode == CCommandLine::Refused || line.mode == CCommandLine::OwnOption)
        return RunCommandLine(line);
    if (line.mode == CCommandLine::Interactive && offscreenChosen) {
        ReportToScript(
            QStringLiteral("ERROR: the setup wizard needs a display (DISPLAY and WAYLAND_DISPLAY are unset); "
                           "name the applications to install them without it, see --help"));
        return ExitFailed;
    }
    const bool uninstall = line.mode == CCommandLine::Uninstall;
    const bool unattended = line.mode == CCommandLine::Unattended || uninstall;

    // Scripts read standard error: neither the program's debug output nor Qt's own lines go
    // there; QT_LOGGING_RULES, which comes after these rules, still asks for them.
    if (unattended)
        QLoggingCategory::setFilterRules(QStringLiteral("lm.*.debug=false\nqt.*=false"));
    ApplyBaseLook();

    if (!LoadBrandCfg(6)) {
        const int row = BrandRowForPath(QCoreApplication::applicationFilePath());
        if (row < 0) {
            if (unattended) {
                ReportToScript(QStringLiteral("ERROR: no brand edition found: no brand file beside the program "
                                              "and no brand key in its path (%1)")
                                   .arg(QCoreApplication::applicationFilePath()));
                return ExitFailed;
            }
            QMessageBox::information(nullptr, QStringLiteral("ERROR"), QStringLiteral("OEM"), QMessageBox::Ok);
            return 0;
        }
        SetBrand(row, 6);
    }
    qCDebug(lcApp) << "brand" << BrandTable[BrandIndex].key;

    // From here on the run has a temporary folder: a signal ends it the way a cancel does.
    CStopSignals stops;
    if (uninstall) {
        // No server: the install folder is the one recorded for the brand.
        CSetupManager *remover = CreatePlatformSetupManager();
        remover->LoadInstallPath();
        int status = 0;
        {
            Setup wizard(remover, nullptr);
            QObject::connect(&stops, &CStopSignals::received, &wizard, &Setup::StopBySignal);
            wizard.hide();
            wizard.StartUnattendedUninstall();
            status = QApplication::exec();
        }
        return status;
    }
    CSetupConfig config;
    // Owned by the wizard once it opens.
    CSetupManager *installer = CreatePlatformSetupManager();
    config.installer = installer;
    config.Start();
    while (!config.ready && stops.Received().isEmpty()) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!stops.Received().isEmpty()) {
        config.downloader.downloadCanceled();
        installer->RemoveTempDir();
        ReportToScript(QStringLiteral("ERROR: the installation was cancelled by %1").arg(stops.Received()));
        return ExitFailed;
    }

    // Not a connection fault: the run has no private folder to work in, and stops before
    // anything is fetched or changed.
    if (!installer->tempDirProblem.isEmpty())
        return EndStartup(
            unattended, installer->TempDirFailure(), [&] { return installer->TempDirText(); }, nullptr);
    // The network works; the server is not trusted, which the user must hear as such.
    if (!config.CertificateFailure(Reader::Script).isEmpty())
        return EndStartup(
            unattended, config.CertificateFailure(Reader::Script),
            [&] { return config.CertificateFailure(Reader::Person); }, installer);
    // The server answered, but not with what its maker signed: nothing of it is used.
    if (!config.VerificationFailure(Reader::Script).isEmpty())
        return EndStartup(
            unattended, config.VerificationFailure(Reader::Script),
            [&] { return config.VerificationFailure(Reader::Person); }, installer);
    if (!config.connected) {
        if (unattended) {
            ReportToScript(QStringLiteral("ERROR: Requires an internet connection to continue the installation... "
                                          "(the setup files could not be fetched from %1)")
                               .arg(PackageBaseUrl));
        } else {
            QMessageBox box;
            box.setObjectName(QStringLiteral("noConnectionBox"));
            box.setWindowTitle(QStringLiteral("ERROR"));
            box.setText(QStringLiteral("Requires an internet connection to continue the installation..."));
            box.setIconPixmap(QPixmap(QStringLiteral(":/Setup/Images/NoInternet.png")));
            box.exec();
        }
        installer->RemoveTempDir();
        return unattended ? ExitFailed : 0;
    }

    ApplyBrandLook();
    int status = 0;
    {
        Setup wizard(installer, nullptr);
        QObject::connect(&stops, &CStopSignals::received, &wizard, &Setup::StopBySignal);
        if (unattended) {
            wizard.hide();
            wizard.StartUnattended(line.operands);
        } else {
            wizard.show();
        }
        status = QApplication::exec();
    }
    return status;
}
