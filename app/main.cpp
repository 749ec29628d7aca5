#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupConfig.h"
#include "installer/core/SetupManager.h"
#include "installer/core/ZipExtract.h"
#include "installer/windows/Win32Api.h"
#include "ui/Appearance.h"
#include "ui/ExitStatus.h"
#include "ui/Setup.h"
#include "ui/UiLogging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

// A script reads one line on standard error instead of a box nobody would close.
void ReportToScript(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // The installer's own extraction step, run with the rights the install folder needs:
    // no window, no brand, no network.
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0)
        return RunExtractCommand(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));
    // The Windows build has no console of its own; an unattended run started from one still
    // writes its lines there.
    if (argc > 1)
        Win32::AttachParentConsole();
    // An unattended run on a machine without a display (SSH, deployment agents) still works.
    // The platform is chosen before Qt has read its own options, so any argument counts here.
    if (argc > 1 && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    // Qt has taken its own options (-style, -reverse, ...) off the command line; only what
    // remains names applications and makes the run unattended.
    const bool unattended = argc > 1;

    // Scripts read standard error; the debug output stays available through QT_LOGGING_RULES.
    if (unattended)
        QLoggingCategory::setFilterRules(QStringLiteral("lm.*.debug=false"));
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
    qCDebug(lcUi) << "brand" << BrandTable[BrandIndex].key;

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    CSetupConfig config;
    config.Start();
    while (!config.ready) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    if (!config.connected) {
        if (unattended) {
            ReportToScript(QStringLiteral("ERROR: Requires an internet connection to continue the installation... "
                                          "(the setup files could not be fetched from %1)")
                               .arg(PackageBaseUrl));
        } else {
            QMessageBox box;
            box.setWindowTitle(QStringLiteral("ERROR"));
            box.setText(QStringLiteral("Requires an internet connection to continue the installation..."));
            box.setIconPixmap(QPixmap(QStringLiteral(":/Setup/Images/NoInternet.png")));
            box.exec();
        }
        config.installer->RemoveTempDir();
        return unattended ? ExitFailed : 0;
    }

    ApplyBrandLook();
    int status = 0;
    {
        Setup wizard(config.installer, nullptr);
        if (arguments.isEmpty()) {
            wizard.show();
        } else {
            wizard.hide();
            wizard.StartUnattended(arguments);
        }
        status = QApplication::exec();
    }
    return status;
}
