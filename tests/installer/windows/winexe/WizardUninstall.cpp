// A Windows program for the Wine check of Setup.exe: opens the wizard as the program does, over
// the real Windows layer, and drives its uninstall choice as the tests drive the wizard. The
// brand comes from the brand file beside it. Prints what the installer reported; exit status 0
// when the uninstall ended well, 1 otherwise.
#include "app/PlatformSetupManager.h"
#include "brand/Brand.h"
#include "config/SetupConfig.h"
#include "installer/core/SetupManager.h"
#include "ui/Appearance.h"
#include "ui/Setup.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

namespace {

int Fail(const char *why)
{
    std::fprintf(stderr, "wizard-uninstall: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ApplyBaseLook();
    if (!LoadBrandCfg(6))
        return Fail("no brand file beside the program");
    CSetupConfig config;
    CSetupManager *installer = CreatePlatformSetupManager();
    config.installer = installer;
    config.Start();
    while (!config.ready)
        QTest::qWait(100);
    if (!config.connected)
        return Fail("the start-up files could not be fetched");
    ApplyBrandLook();
    std::printf("previous install: %s\n", qPrintable(installer->previousDir));
    Setup wizard(installer, nullptr);
    wizard.show();
    QObject::connect(installer, &CSetupManager::message, [](const QString &text) {
        std::printf("message: %s\n", qPrintable(text));
        std::fflush(stdout);
    });
    QSignalSpy done(installer, &CSetupManager::done);
    if (!wizard.optionsPage->uninstallRadio->isEnabled())
        return Fail("the uninstall choice is not offered");
    QTest::mouseClick(wizard.optionsPage->uninstallRadio, Qt::LeftButton);
    QTest::mouseClick(wizard.nextButton, Qt::LeftButton);
    if (done.isEmpty() && !done.wait(120000))
        return Fail("the uninstall did not end");
    return installer->lastResultOk
               ? 0
               : Fail(qPrintable(QStringLiteral("the installer reported a failure: ") + installer->failureReason));
}
