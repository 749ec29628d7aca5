#include "app/PlatformSetupManager.h"
#include "brand/Brand.h"
#include "config/ServerSettings.h"
#include "config/SetupConfig.h"
#include "i18n/Language.h"
#include "installer/core/InstallJob.h"
#include "installer/core/SetupManager.h"
#include "installer/windows/WinInstallFolder.h"
#include "net/DlProgressBarWnd.h"
#include "support/TestHttpServer.h"
#include "ui/Appearance.h"
#include "ui/PwdDlg.h"
#include "ui/Setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The installer steps every platform shares, then the queue; nothing touches the system.
class ShotInstaller : public CSetupManager
{
public:
    void Install(bool unattended) override
    {
        CSetupManager::Install(unattended);
        StartDownloads();
    }
    // The Windows installer's folder page: a folder of the system's is refused there.
    QString InstallDirRefusal() const override
    {
        const QString refusal = CWinInstallFolder::Refusal(installDir);
        return refusal.isEmpty() ? QString() : CWinInstallFolder::Text(installDir, refusal);
    }
};

bool WaitFor(const std::function<bool()> &condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Lets layouts settle and the window repaint before it is grabbed.
void Settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

QString outDir;
int failures = 0;

void Save(QWidget *window, const QString &name)
{
    Settle();
    const QString path = outDir + QLatin1Char('/') + name;
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), window->width(), window->height());
}

void Fail(const char *what)
{
    std::fprintf(stderr, "screenshots: %s\n", what);
    ++failures;
}

void Click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Builds the real wizard against a served sample download server and saves its pages:
// lmsetup-screenshots --out DIR --server-root DIR [--brand KEY]
int main(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    ApplyBaseLook();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNG files"), QStringLiteral("DIR")});
    parser.addOption(
        {QStringLiteral("server-root"), QStringLiteral("Folder holding Setup_install/"), QStringLiteral("DIR")});
    parser.addOption(
        {QStringLiteral("brand"), QStringLiteral("Brand key"), QStringLiteral("KEY"), QStringLiteral("lumivane")});
    parser.process(app);
    outDir = parser.value(QStringLiteral("out"));
    const QString serverRoot = parser.value(QStringLiteral("server-root"));
    if (outDir.isEmpty() || serverRoot.isEmpty())
        parser.showHelp(2);
    QDir().mkpath(outDir);

    int row = -1;
    for (int i = 0; i < BrandCount; ++i) {
        if (QLatin1String(BrandTable[i].key) == parser.value(QStringLiteral("brand")))
            row = i;
    }
    if (row < 0) {
        Fail("unknown brand");
        return 2;
    }
    SetBrand(row, 6);

    // The start-up fetch against the server named by LMSETUP_SERVER_URL.
    CSetupConfig config;
    QTemporaryDir work;
    std::unique_ptr<CSetupManager> platform(CreatePlatformSetupManager());
    platform->tempDir = work.path() + QStringLiteral("/LmSetupTemp");
    config.installer = platform.get();
    config.Start();
    while (!config.ready) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!config.connected) {
        Fail("start-up fetch failed; is LMSETUP_SERVER_URL served?");
        return 1;
    }
    ApplyBrandLook();

    // The platform installer stays unused: the screenshots install nothing into the system.
    config.installer = nullptr;
    platform.reset();
    auto *installer = new ShotInstaller;
    installer->tempDir = work.path() + QStringLiteral("/LmSetupTemp");
    installer->installDir = work.path() + QStringLiteral("/Programs/") + BrandName;
    QDir().mkpath(installer->installDir);

    Setup wizard(installer, nullptr);
    wizard.show();
    if (!QTest::qWaitForWindowExposed(&wizard))
        Fail("wizard window not exposed");
    Save(&wizard, QStringLiteral("01-options-default.png"));

    Click(wizard.optionsPage->customRadio);
    Save(&wizard, QStringLiteral("02-options-custom.png"));

    Click(wizard.nextButton);
    Save(&wizard, QStringLiteral("03-directory.png"));

    // The first package comes slowly from a server of our own, so the page is caught mid-download.
    TestHttpServer trickle;
    trickle.setRoot(serverRoot);
    trickle.setTrickle(QStringLiteral("/Setup_install/Common.zip"), 8192, 50);
    const QString mainBase = PackageBaseUrl;
    PackageBaseUrl = trickle.baseUrl() + QStringLiteral("Setup_install/");
    Click(wizard.nextButton);
    // With the whole job's line complete: package, bytes against the total, time left.
    if (!WaitFor([&] {
            return wizard.progressWindow->progressBar->value() >= 5 &&
                   wizard.progressWindow->overallLabel->text().count(QChar(0x00b7)) == 2;
        }))
        Fail("no progress seen");
    Save(&wizard, QStringLiteral("04-progress.png"));

    // Cancel, then install again at full speed from the sample server.
    Click(wizard.previousButton);
    PackageBaseUrl = mainBase;
    Click(wizard.nextButton);
    Click(wizard.nextButton);
    if (!WaitFor([&] { return !wizard.installing; }, 60000))
        Fail("install did not finish");
    Save(&wizard, QStringLiteral("05-finished.png"));

    Click(wizard.previousButton);
    Click(wizard.optionsPage->defaultRadio);
    wizard.optionsPage->languageCombo->setCurrentIndex(1);
    Save(&wizard, QStringLiteral("06-options-french.png"));
    Click(wizard.optionsPage->customRadio);
    Save(&wizard, QStringLiteral("07-options-french-custom.png"));

    Click(wizard.optionsPage->defaultRadio);
    wizard.optionsPage->languageCombo->setCurrentIndex(11);
    Save(&wizard, QStringLiteral("08-options-chinese.png"));
    Click(wizard.optionsPage->customRadio);
    Save(&wizard, QStringLiteral("09-options-chinese-custom.png"));

    // Long texts: the Portuguese language name in its fixed-width box, the Russian and German labels.
    Click(wizard.optionsPage->defaultRadio);
    wizard.optionsPage->languageCombo->setCurrentIndex(6);
    Save(&wizard, QStringLiteral("10-options-portuguese.png"));
    wizard.optionsPage->languageCombo->setCurrentIndex(9);
    Save(&wizard, QStringLiteral("11-options-russian.png"));
    Click(wizard.optionsPage->customRadio);
    Save(&wizard, QStringLiteral("12-options-russian-custom.png"));
    wizard.optionsPage->languageCombo->setCurrentIndex(2);
    Save(&wizard, QStringLiteral("13-options-german-custom.png"));

    // A custom install with nothing ticked is refused with a hint.
    wizard.optionsPage->languageCombo->setCurrentIndex(0);
    for (QCheckBox *box : wizard.findChildren<QCheckBox *>())
        box->setChecked(false);
    Click(wizard.nextButton);
    if (wizard.page != 0)
        Fail("custom install with nothing ticked was not refused");
    Save(&wizard, QStringLiteral("14-options-custom-nothing.png"));

    // "Uninstall" shows the summary, like "Default".
    Click(wizard.optionsPage->uninstallRadio);
    Save(&wizard, QStringLiteral("15-options-uninstall.png"));

    // Not enough free space: back on the options page, saying where and how much.
    Click(wizard.optionsPage->defaultRadio);
    wizard.installJob->volumeOf = [](const QString &) { return CSpaceCheck::Volume{QStringLiteral("disk"), 1024}; };
    Click(wizard.nextButton);
    Click(wizard.nextButton);
    if (!WaitFor([&] { return wizard.page == 0 && wizard.optionsPage->choiceHintLabel->isVisible(); }))
        Fail("install with too little space was not refused");
    Save(&wizard, QStringLiteral("19-options-not-enough-space.png"));

    // The same, and a folder of the system's refused on the folder page, in German and Chinese:
    // long words, a decimal comma, and characters of another script around the paths.
    const struct
    {
        int language;
        const char *name;
    } languages[] = {{2, "german"}, {11, "chinese"}};
    for (const auto &shown : languages) {
        wizard.optionsPage->languageCombo->setCurrentIndex(shown.language);
        Click(wizard.optionsPage->defaultRadio);
        Click(wizard.nextButton);
        Click(wizard.nextButton);
        if (!WaitFor([&] { return wizard.page == 0 && wizard.optionsPage->choiceHintLabel->isVisible(); }))
            Fail("install with too little space was not refused");
        Save(&wizard, QStringLiteral("20-options-not-enough-space-%1.png").arg(QLatin1String(shown.name)));

        Click(wizard.nextButton);
        const QString parent = wizard.parentDirEdit->text();
        const QString folder = wizard.folderNameEdit->text();
        wizard.parentDirEdit->setText(QStringLiteral("C:\\"));
        wizard.folderNameEdit->setText(QStringLiteral("Windows"));
        Click(wizard.nextButton);
        if (wizard.page != 1 || !wizard.directoryHintLabel->isVisible())
            Fail("the Windows folder was not refused");
        Save(&wizard, QStringLiteral("21-directory-refused-%1.png").arg(QLatin1String(shown.name)));
        wizard.parentDirEdit->setText(parent);
        wizard.folderNameEdit->setText(folder);
        Click(wizard.previousButton);
    }
    wizard.optionsPage->languageCombo->setCurrentIndex(0);
    wizard.installJob->volumeOf = CSpaceCheck::StorageVolume;

    Click(wizard.optionsPage->defaultRadio);
    // Last: the dialog installs its dark palette for the whole application.
    {
        CPwdDlg dialog(&wizard);
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog))
            Fail("password dialog not exposed");
        QTest::keyClicks(dialog.passwordEdit, QStringLiteral("secret"));
        Save(&dialog, QStringLiteral("16-password.png"));
        Save(&wizard, QStringLiteral("17-options-after-password.png"));
        SetLanguage(1);
        CPwdDlg french(&wizard);
        french.show();
        if (!QTest::qWaitForWindowExposed(&french))
            Fail("password dialog not exposed");
        Save(&french, QStringLiteral("18-password-french.png"));
        SetLanguage(0);
    }

    wizard.close();
    return failures == 0 ? 0 : 1;
}
