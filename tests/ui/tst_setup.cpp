/*
 * Clicks a setup wizard through its pages and checks what it hands to a fake installer, whose
 * packages come from an HTTP server on loopback. Before a test row, init rebuilds the temporary
 * directory, the server and the global brand, version, choice and language records; the wizard
 * reads those globals, so a test changes them before calling NewWizard. Clicks take effect at
 * once, while measuring and downloading need the event loop, which is why tests use QTRY macros or
 * wait on the done signal. cleanup then destroys the wizard before the server and directory it
 * works with.
 */
#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/InstallJob.h"
#include "installer/core/SetupManager.h"
#include "installer/unix/linux/LinuxSetupManager.h"
#include "installer/unix/macos/MacSetupManager.h"
#include "installer/windows/WinSetupManager.h"
#include "net/DlProgressBarWnd.h"
#include "support/StdoutCapture.h"
#include "support/TestHttpServer.h"
#include "ui/Appearance.h"
#include "ui/ExitStatus.h"
#include "ui/Setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The platform-independent installer with the one step a platform adds: starting the queue.
// Packages are fetched for real from the test server; nothing is extracted.
class TestInstaller : public CSetupManager
{
public:
    // Counts the call before any work starts, so a test can tell an install that began from one
    // that was refused, cancelled while measuring or stopped for lack of space. StartDownloads
    // comes last because the base class must have prepared the run first.
    void Install(bool unattended) override
    {
        ++installs;
        CSetupManager::Install(unattended);
        StartDownloads();
    }
    // Unless held, the uninstall ends inside this call, so done has already been emitted when the
    // click on Next returns. Tests therefore compare the count of done at once and must not wait
    // for it.
    void Uninstall() override
    {
        // Counted apart from installs, so that nextInsideAnInstallerStepIsDropped can add the two
        // and prove that exactly one run took place.
        ++uninstalls;
        CSetupManager::Uninstall();
        if (!holdUninstall)
            EndWithMessage(QStringLiteral("removed"));
    }

    // The platform finish steps: announced, then working from the temporary directory.
    void Finish(bool ok) override
    {
        // A failed run skips the announcement and leaves finishFoundTemp false. On success the
        // directory is looked at after the message has been delivered: a click handled during that
        // delivery could have closed the wizard and removed the directory, and this check would
        // then find it gone. The base Finish must follow, because the directory no longer exists
        // once the run has ended.
        if (ok) {
            emit message(Tr(731));
            finishFoundTemp = QFileInfo(tempDir).isDir();
        }
        CSetupManager::Finish(ok);
    }

    // Lets a test play either kind of platform. NewWizard's prepare step is the place to set the
    // field, since the wizard does not exist yet at that point.
    bool InstallsMidiDriver() const override { return midiDriver; }

    // Accumulates over the life of one installer: a second install from the same wizard makes it
    // 2.
    int installs = 0;
    int uninstalls = 0;
    // Set during Finish and read after done, to show that the finish steps still had their
    // directory when a close was requested in the middle of them.
    bool finishFoundTemp = false;
    // As on Windows, the only platform that installs the virtual MIDI driver.
    bool midiDriver = true;
    // Leaves the uninstall running until the test ends it.
    bool holdUninstall = false;
};

// The files the server offers, and the number of packages a default install is expected to fetch.
// With the 4096 bytes ServeAll gives to each, six files make 24576 bytes, the 24.0 kB that the
// progress and disk space tests count on. Adding an entry changes those expected figures too.
const QStringList CommonPackages = {QStringLiteral("Common.zip"),    QStringLiteral("Firmwares.zip"),
                                    QStringLiteral("Firmwares.ini"), QStringLiteral("OEM/lumivane/lumivane.cfg"),
                                    QStringLiteral("Manuals.zip"),   QStringLiteral("Profiles.zip")};

// Brings an icon to one size and one pixel format. QImage equality also takes the format into
// account, so two identical pictures in different formats would otherwise compare as different.
QImage Image(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// The wizard driven through its buttons, against packages served on loopback.
class TestSetup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, whereas init and cleanup surround each test function and each of its
    // data rows. Whatever a test changes in the global records therefore has to be put back by
    // init.
    void initTestCase();
    void init();
    void cleanup();

    void startsOnOptionsPage();
    void customShowsOnlyOfferedBoxes();
    void driversAndMidiStartCheckedOnlyOnFirstInstall();
    void midiOfferedOnlyWhereThePlatformInstallsIt_data();
    void midiOfferedOnlyWhereThePlatformInstallsIt();
    void defaultChoosesMidiOnlyWhereInstalled_data();
    void defaultChoosesMidiOnlyWhereInstalled();
    void setupAppBox_data();
    void setupAppBox();
    void buildSummaryText_data();
    void buildSummaryText();
    void sliceIconSheet();

    void defaultInstall_data();
    void defaultInstall();
    void defaultKeepsExtrasNotOffered();
    void customRigKitOnlyForcesDrivers();
    void customWithNothingCheckedIsRefused();
    void uninstall();
    void previousDuringUninstallOnlyReturns();
    void installerShowsAndHidesTheWizard();
    void previousDuringInstallCancels();
    void overallLineDuringTheDownload();
    void notEnoughSpaceReturnsToOptions();
    void previousWhileMeasuringCancels();
    void closeDuringInstallCancelsAndRemovesTemp_data();
    void closeDuringInstallCancelsAndRemovesTemp();
    void closeWithoutInstallRemovesTemp_data();
    void closeWithoutInstallRemovesTemp();
    void previousAfterTheEndOnlyReturns();
    void signalAfterTheEndEndsLikeTheWizard();
    void closeDuringFinishWaitsForIt_data();
    void closeDuringFinishWaitsForIt();
    void nextInsideAnInstallerStepIsDropped_data();
    void nextInsideAnInstallerStepIsDropped();

    void languageChange();
    void applyInstallDir_data();
    void applyInstallDir();
    void browse_data();
    void browse();

    void unattendedChoices_data();
    void unattendedChoices();

private:
    // prepare runs between the installer's and the wizard's construction.
    std::unique_ptr<Setup> NewWizard(const std::function<void()> &prepare = {});
    void ServeAll();
    // Sends press and release straight to the button, so its handler has run when this returns.
    // One click leads from the options to the directory page, a second one starts the measuring
    // and then the install.
    void ClickNext() { QTest::mouseClick(wizard->nextButton, Qt::LeftButton); }
    void ClickPrevious() { QTest::mouseClick(wizard->previousButton, Qt::LeftButton); }
    void UncheckAll();
    // The ways out of the window: the Close button or the Escape key.
    static void AddCloseWays();
    void CloseBy(const QString &way);

    // Root of what a test writes: the wizard's temporary directory and the installation directory
    // both lie below it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    // Plain pointer to the installer that was handed to the current wizard. The test does not
    // delete it and drops it once the wizard is gone, so it must not be used after wizard.reset().
    TestInstaller *installer = nullptr;
    std::unique_ptr<Setup> wizard;
};

void TestSetup::initTestCase()
{
    // A closed wizard must not end the test's event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    // Look and brand are set once for the whole run, because init leaves them alone. The folder
    // name Lumivane in the expected paths belongs to this brand.
    ApplyBaseLook();
    SetBrand(1, 6);
}

// Gives a test row a fresh world. The order matters at one point: the server has to exist before
// its address can go into the environment, and both variables must be in place before a wizard is
// built.
void TestSetup::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    server.reset(new TestHttpServer);
    // A new server is started for each row, so the addresses are written again each time. The two
    // paths differ, which lets languageChange tell from PackageBaseUrl whether the main or the
    // mirror address is in use.
    qputenv("LMSETUP_SERVER_URL", (server->baseUrl() + QStringLiteral("Setup_install/")).toUtf8());
    qputenv("LMSETUP_MIRROR_URL", (server->baseUrl() + QStringLiteral("Mirror/Setup_install/")).toUtf8());

    // Assigning a default-built record first wipes what an earlier row changed, such as a cleared
    // label or an extra that was not offered.
    BrandSettings = BrandSettingsRecord();
    BrandSettings.tandemLabel = QStringLiteral("Tandem Pro");
    BrandSettings.ardentLabel = QStringLiteral("Ardent Live");
    BrandSettings.ardent2Label = QStringLiteral("Ardent Two");
    BrandSettings.mosaiqLabel = QStringLiteral("Mosaiq Studio");
    BrandSettings.aerolinkLabel = QStringLiteral("AeroLink Node");
    BrandSettings.vizorLabel = QStringLiteral("Vizor 3D");
    // These are the labels set above, with Vizor placed first on purpose of the layout check:
    // customShowsOnlyOfferedBoxes expects its box above Tandem's, while the default summary lists
    // Vizor last. The strings must match the labels exactly.
    BrandSettings.offeredApps =
        QStringList{QStringLiteral("Vizor 3D"),   QStringLiteral("Tandem Pro"),    QStringLiteral("Ardent Live"),
                    QStringLiteral("Ardent Two"), QStringLiteral("Mosaiq Studio"), QStringLiteral("AeroLink Node")};
    // The values follow the order Tandem, Ardent, Ardent2, Mosaiq, Aerolink, Vizor, which is why
    // the expected texts read Tandem Pro (1.2) and Vizor 3D (4.5).
    ServerVersions = VersionSet{QStringLiteral("1.2"), QStringLiteral("2.0"), QStringLiteral("2.1"),
                                QStringLiteral("3.0"), QStringLiteral("1.0"), QStringLiteral("4.5")};
    // Nothing counts as installed at the start, so an application box has no matching version that
    // would leave it unticked.
    InstalledVersions = VersionSet();
    SetupChoices = SetupChoicesRecord();
    // Language 0 gives the English texts the tests compare with. A row that ended in French or
    // Chinese would otherwise leak into the next one.
    SetLanguage(0);
    LogoPath.clear();
    QDir().mkpath(dir->path() + QStringLiteral("/Programs/Lumivane"));
}

// Also runs after a failed row, so it cannot rely on how far the test came. The wizard goes first,
// while the server and the directory that its downloads and file work refer to still exist.
void TestSetup::cleanup()
{
    wizard.reset();
    installer = nullptr;
    // Override cursors form a stack, and a row that fails in mid-install leaves its wait cursor on
    // it. Popping until none is left keeps later checks for a missing override cursor honest.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    server.reset();
    dir.reset();
}

// Builds the installer, lets the caller adjust it, then builds and shows the wizard. Qt calls
// slots in the order they were connected, so a listener attached in prepare hears a message before
// the wizard does. During prepare the installer member is already set, but the wizard member does
// not hold the new wizard yet.
std::unique_ptr<Setup> TestSetup::NewWizard(const std::function<void()> &prepare)
{
    installer = new TestInstaller;
    // Both paths are set before the wizard is constructed, because its constructor fills the
    // directory fields from installDir: .../Programs/Lumivane becomes the parent .../Programs and
    // the folder Lumivane.
    installer->tempDir = dir->path() + QStringLiteral("/LmSetupTemp");
    installer->installDir = dir->path() + QStringLiteral("/Programs/Lumivane");
    if (prepare)
        prepare();
    auto w = std::make_unique<Setup>(installer, nullptr);
    w->show();
    return w;
}

// Puts the packages under the main address only. A test that needs a slow, stalled or missing
// package calls this first and then overrides the single path.
void TestSetup::ServeAll()
{
    for (const QString &package : CommonPackages)
        server->setBody(QStringLiteral("/Setup_install/") + package, QByteArray(4096, 'p'));
}

// Reaches hidden boxes as well, since findChildren searches the whole widget tree whatever is
// visible. Tests then tick just the boxes they are about.
void TestSetup::UncheckAll()
{
    for (QCheckBox *box : wizard->findChildren<QCheckBox *>())
        box->setChecked(false);
}

void TestSetup::AddCloseWays()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Close button") << QStringLiteral("button");
    QTest::newRow("Escape key") << QStringLiteral("escape");
}

// Escape goes to the window itself, not to the child that has the focus. Any other text means the
// Close button, so a caller with a further way, such as the Previous button, must handle it before
// coming here.
void TestSetup::CloseBy(const QString &way)
{
    if (way == QLatin1String("escape"))
        QTest::keyClick(wizard.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(wizard->closeButton, Qt::LeftButton);
}

void TestSetup::startsOnOptionsPage()
{
    wizard = NewWizard();
    Setup &w = *wizard;
    // Visibility and focus are settled once the window system has shown the window, so the checks
    // below wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Install Tool"));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QCOMPARE(w.page, 0);
    QVERIFY(!w.updating);
    QVERIFY(!w.installing);
    QVERIFY(w.optionsPage->isVisible());
    QVERIFY(!w.directoryPage->isVisible());
    QVERIFY(!w.progressPage->isVisible());
    QVERIFY(!w.previousButton->isVisible());
    QVERIFY(w.nextButton->isVisible());
    QVERIFY(w.optionsPage->defaultRadio->isChecked());
    QVERIFY(w.optionsPage->summaryLabel->isVisible());
    QVERIFY(!w.optionsPage->tandemBox->isVisible());
    QVERIFY(!w.optionsPage->rigkitBox->isVisible());
    // Keyboard focus starts on Close rather than on Next.
    QCOMPARE(QApplication::focusWidget(), w.closeButton);

    QCOMPARE(w.optionsPage->defaultRadio->text(), QStringLiteral("Default"));
    QCOMPARE(w.optionsPage->customRadio->text(), QStringLiteral("Custom"));
    QCOMPARE(w.optionsPage->uninstallRadio->text(), QStringLiteral("Uninstall"));
    QCOMPARE(w.nextButton->text(), QStringLiteral("Next"));
    QCOMPARE(w.closeButton->text(), QStringLiteral("Close"));
    QCOMPARE(w.directoryLabel->text(), QStringLiteral("Select installation directory :"));
    QCOMPARE(w.optionsPage->midiBox->text(), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));
    QCOMPARE(w.optionsPage->languageCombo->count(), 15);
    QCOMPARE(w.optionsPage->languageCombo->itemText(11), QStringLiteral("简体中文"));
    QCOMPARE(w.optionsPage->languageCombo->currentIndex(), 0);
    // Every language name fits its box.
    QVERIFY(w.optionsPage->languageCombo->width() >= 160);
    // The two checks complement each other: the size hint covers the widget as a whole, and the
    // loop demands at least 20 pixels beyond the text of each single entry, which would catch one
    // long name being cut off.
    QVERIFY(w.optionsPage->languageCombo->width() >= w.optionsPage->languageCombo->sizeHint().width());
    for (int i = 0; i < w.optionsPage->languageCombo->count(); ++i)
        QVERIFY(w.optionsPage->languageCombo->width() > w.optionsPage->languageCombo->fontMetrics().horizontalAdvance(
                                                            w.optionsPage->languageCombo->itemText(i)) +
                                                            20);
    QCOMPARE(Image(w.optionsPage->flagButton->icon()),
             w.icons.value(0).toImage().convertToFormat(QImage::Format_ARGB32));

    // Wired to the installer.
    QCOMPARE(installer->passwordPrompt, &w.passwordPrompt);
    QCOMPARE(w.passwordPrompt.parent, &w);
    QCOMPARE(installer->downloader.progressWindow, w.progressWindow);
    QVERIFY(w.progressWindow->progressBar->styleSheet().contains(QStringLiteral("background-color: #00ff00;")));
    QCOMPARE(w.parentDirEdit->text(), dir->path() + QStringLiteral("/Programs"));
    QVERIFY(!w.parentDirEdit->isEnabled());
    QCOMPARE(w.folderNameEdit->text(), QStringLiteral("Lumivane"));
    // Shows that the address from the environment arrived in the global the package URLs are built
    // from.
    QCOMPARE(PackageBaseUrl, server->baseUrl() + QStringLiteral("Setup_install/"));
    QVERIFY(w.findChild<QLabel *>(QStringLiteral("makerNoticeLabel")));
}

void TestSetup::customShowsOnlyOfferedBoxes()
{
    // Mosaiq is withdrawn in both places that describe an application, its label and the list of
    // offered ones, so the two records stay consistent.
    BrandSettings.mosaiqLabel.clear();
    BrandSettings.offeredApps.removeAll(QStringLiteral("Mosaiq Studio"));
    BrandSettings.offerProfiles = false;
    BrandSettings.offerMidi = true;
    wizard = NewWizard();
    Setup &w = *wizard;

    QTest::mouseClick(w.optionsPage->customRadio, Qt::LeftButton);
    QVERIFY(w.optionsPage->customRadio->isChecked());
    QVERIFY(!w.optionsPage->summaryLabel->isVisible());
    for (QCheckBox *box : {w.optionsPage->tandemBox, w.optionsPage->ardentBox, w.optionsPage->ardent2Box,
                           w.optionsPage->aerolinkBox, w.optionsPage->vizorBox, w.optionsPage->rigkitBox,
                           w.optionsPage->manualsBox, w.optionsPage->driversBox, w.optionsPage->midiBox})
        QVERIFY2(box->isVisible(), qPrintable(box->objectName()));
    QVERIFY(!w.optionsPage->mosaiqBox->isVisible());
    // A widget without a parent would be a top-level window of its own and could pop up
    // separately. The box that is not offered must therefore still belong to the wizard, merely
    // hidden.
    QVERIFY(!w.optionsPage->mosaiqBox->isWindow());
    QVERIFY(!w.optionsPage->profilesBox->isVisible());
    // The application column follows the order of the brand settings file.
    QVERIFY(w.optionsPage->vizorBox->y() < w.optionsPage->tandemBox->y());

    // Uninstall shows the summary again, like Default.
    QTest::mouseClick(w.optionsPage->uninstallRadio, Qt::LeftButton);
    QVERIFY(w.optionsPage->summaryLabel->isVisible());
    QVERIFY(!w.optionsPage->tandemBox->isVisible());
    QVERIFY(!w.optionsPage->midiBox->isVisible());
}

// An earlier installation is recognised by previousDir. Without one, drivers and MIDI start
// ticked; with one they start unticked, while profiles stay ticked in either case.
void TestSetup::driversAndMidiStartCheckedOnlyOnFirstInstall()
{
    BrandSettings.offerMidi = true;
    wizard = NewWizard();
    QVERIFY(wizard->optionsPage->driversBox->isChecked());
    QVERIFY(wizard->optionsPage->midiBox->isChecked());
    QVERIFY(wizard->optionsPage->manualsBox->isChecked());
    QVERIFY(wizard->optionsPage->rigkitBox->isChecked());
    wizard.reset();

    // Set up by hand and not shown, because only the tick marks are read. previousDir has to be
    // filled before the constructor runs, since that is where the boxes get their start values.
    installer = new TestInstaller;
    installer->previousDir = dir->path() + QStringLiteral("/Programs/Lumivane");
    wizard = std::make_unique<Setup>(installer, nullptr);
    QVERIFY(!wizard->optionsPage->driversBox->isChecked());
    QVERIFY(!wizard->optionsPage->midiBox->isChecked());
    QVERIFY(wizard->optionsPage->profilesBox->isChecked());
}

void TestSetup::midiOfferedOnlyWhereThePlatformInstallsIt_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("offered");
    QTest::newRow("Windows") << QStringLiteral("windows") << true;
    QTest::newRow("Linux") << QStringLiteral("linux") << false;
    QTest::newRow("macOS") << QStringLiteral("macos") << false;
}

// Uses the real platform installers instead of TestInstaller, so that their own answers to
// InstallsMidiDriver are checked. All three can be constructed on whatever system the test runs
// on, and none of them is started.
void TestSetup::midiOfferedOnlyWhereThePlatformInstallsIt()
{
    QFETCH(QString, platform);
    QFETCH(bool, offered);
    BrandSettings.offerMidi = true;
    CSetupManager *real = nullptr;
    if (platform == QLatin1String("windows"))
        real = new CWinSetupManager;
    else if (platform == QLatin1String("linux"))
        real = new CLinuxSetupManager;
    else
        real = new CMacSetupManager;
    // Closing the wizard removes the temporary directory, so it has to point into the test's own
    // one before the wizard exists.
    real->tempDir = dir->path() + QStringLiteral("/LmSetupTemp");
    Setup w(real, nullptr);
    w.show();
    QTest::mouseClick(w.optionsPage->customRadio, Qt::LeftButton);
    QCOMPARE(w.optionsPage->midiBox->isVisible(), offered);
    QVERIFY(w.optionsPage->driversBox->isVisible());

    // Nothing ticked but the box where it is offered: the install is refused where it is hidden.
    for (QCheckBox *box : w.findChildren<QCheckBox *>())
        box->setChecked(false);
    // Ticks the box from code even where it is hidden. On Linux and macOS the tick must not count,
    // so NothingChosen is true there; on Windows it is the one valid choice and NothingChosen is
    // false.
    w.optionsPage->midiBox->setChecked(true);
    QCOMPARE(w.optionsPage->NothingChosen(), !offered);

    w.close();
    QVERIFY(!w.isVisible());
}

void TestSetup::defaultChoosesMidiOnlyWhereInstalled_data()
{
    QTest::addColumn<bool>("midiDriver");
    QTest::newRow("platform installs it") << true;
    QTest::newRow("platform does not") << false;
}

void TestSetup::defaultChoosesMidiOnlyWhereInstalled()
{
    QFETCH(bool, midiDriver);
    BrandSettings.offerMidi = true;
    ServeAll();
    // The override goes through prepare so that the wizard already meets the chosen platform
    // behaviour in its constructor.
    wizard = NewWizard([&] { installer->midiDriver = midiDriver; });
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    // The second click has stored the choices by now, although the install has yet to be measured
    // and downloaded. The wait below lets the run finish before the wizard is torn down.
    QCOMPARE(SetupChoices.withMidi, midiDriver);
    QVERIFY(done.wait(10000));
}

void TestSetup::setupAppBox_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checked");
    QTest::newRow("not offered") << QString() << QString() << QStringLiteral("1.0") << false << QStringLiteral("old")
                                 << false;
    QTest::newRow("not installed yet") << QStringLiteral("Vizor 3D") << QString() << QStringLiteral("4.5") << true
                                       << QStringLiteral("Vizor 3D (4.5)") << true;
    QTest::newRow("update available") << QStringLiteral("Vizor 3D") << QStringLiteral("4.4") << QStringLiteral("4.5")
                                      << true << QStringLiteral("Vizor 3D (4.5)") << true;
    QTest::newRow("same version installed")
        << QStringLiteral("Vizor 3D") << QStringLiteral("4.5") << QStringLiteral("4.5") << true
        << QStringLiteral("Vizor 3D (4.5)") << false;
    QTest::newRow("no server version") << QStringLiteral("Vizor 3D") << QStringLiteral("4.5") << QString() << true
                                       << QStringLiteral("Vizor 3D") << true;
}

void TestSetup::setupAppBox()
{
    QFETCH(QString, name);
    QFETCH(QString, installed);
    QFETCH(QString, server);
    QFETCH(bool, visible);
    QFETCH(QString, text);
    QFETCH(bool, checked);
    wizard = NewWizard();
    // The application boxes are shown under Custom; without this click isVisible would be false in
    // each row.
    QTest::mouseClick(wizard->optionsPage->customRadio, Qt::LeftButton);
    QCheckBox *box = wizard->optionsPage->vizorBox;
    // The box starts with a foreign text and the opposite tick, so a SetupAppBox that did nothing
    // could not pass the visible rows. For the hidden row the text old has to survive.
    box->setText(QStringLiteral("old"));
    box->setChecked(!checked);
    wizard->optionsPage->SetupAppBox(box, name, installed, server);
    QCOMPARE(box->isVisible(), visible);
    QCOMPARE(box->text(), text);
    // The tick of a hidden box is left open, so it is not compared.
    if (visible)
        QCOMPARE(box->isChecked(), checked);
}

// The list holds brand-independent keys such as Vizor, the text shows the brand's labels such as
// Vizor 3D. An empty list means all offered applications in fixed order; a filled one means its
// own order.
void TestSetup::buildSummaryText_data()
{
    QTest::addColumn<QStringList>("defaultApps");
    QTest::addColumn<QStringList>("notOffered"); // applications whose brand label is empty
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    const QString head = QStringLiteral("\nSoftware installed by default :\n\n");
    const QString tail = QStringLiteral("\nUse CUSTOM for the other software installation.");
    QTest::newRow("empty list: all six in fixed order")
        << QStringList() << QStringList() << 0
        << head +
               QStringLiteral("- Tandem Pro (1.2)\n- Ardent Live (2.0)\n- Ardent Two (2.1)\n- Mosaiq Studio (3.0)\n"
                              "- AeroLink Node (1.0)\n- Vizor 3D (4.5)\n") +
               tail;
    // Keys are matched with regard to case: tandem and RigKit give no line, Tandem does. What
    // remains keeps the order of the list, so Vizor comes before Aerolink and Tandem.
    QTest::newRow("list order, unknown and miscased keys skipped")
        << QStringList{QStringLiteral("Vizor"), QStringLiteral("RigKit"), QStringLiteral("tandem"),
                       QStringLiteral("Aerolink"), QStringLiteral("Tandem")}
        << QStringList() << 0
        << head + QStringLiteral("- Vizor 3D (4.5)\n- AeroLink Node (1.0)\n- Tandem Pro (1.2)\n") + tail;
    // A list without a single known key is still a list: it gives an empty selection between head
    // and tail and does not fall back to the six applications.
    QTest::newRow("only unknown keys") << QStringList{QStringLiteral("Foo")} << QStringList() << 0 << head + tail;
    // Applications the brand does not offer are not installed and not listed.
    QTest::newRow("empty list: only the offered ones")
        << QStringList() << QStringList{QStringLiteral("Ardent2"), QStringLiteral("Vizor")} << 0
        << head +
               QStringLiteral(
                   "- Tandem Pro (1.2)\n- Ardent Live (2.0)\n- Mosaiq Studio (3.0)\n- AeroLink Node (1.0)\n") +
               tail;
    QTest::newRow("listed but not offered")
        << QStringList{QStringLiteral("Vizor"), QStringLiteral("Tandem")} << QStringList{QStringLiteral("Vizor")} << 0
        << head + QStringLiteral("- Tandem Pro (1.2)\n") + tail;
    QTest::newRow("French") << QStringList{QStringLiteral("Ardent2")} << QStringList() << 1
                            << QStringLiteral("\nLogiciels installés par défaut :\n\n- Ardent Two (2.1)\n\nUtilisez "
                                              "PERSONNALISEE pour l'installation des autres logiciels.");
}

void TestSetup::buildSummaryText()
{
    QFETCH(QStringList, defaultApps);
    QFETCH(QStringList, notOffered);
    QFETCH(int, language);
    QFETCH(QString, text);
    BrandSettings.defaultApps = defaultApps;
    // Translates the row's keys into cleared labels. Just these two keys are understood, so a new
    // row that withdraws another application needs a branch here.
    if (notOffered.contains(QStringLiteral("Ardent2")))
        BrandSettings.ardent2Label.clear();
    if (notOffered.contains(QStringLiteral("Vizor")))
        BrandSettings.vizorLabel.clear();
    wizard = NewWizard();
    // Switched after construction and without the language box, so the text must be built from the
    // language in force when BuildSummaryText is called.
    SetLanguage(language);
    QCOMPARE(wizard->optionsPage->BuildSummaryText(), text);
}

// Tiles are numbered along the rows, ten to a row. Tile 13 is therefore column 3 of row 1 and
// starts at x = 96, y = 32. The tested indexes take both ends of each row and the two flag tiles
// that languageChange looks for.
void TestSetup::sliceIconSheet()
{
    const QList<QPixmap> tiles = Setup::SliceIconSheet(QStringLiteral(":/Setup/Images/Icons_32x32.png"), 32);
    QCOMPARE(tiles.size(), 20);
    const QImage sheet(QStringLiteral(":/Setup/Images/Icons_32x32.png"));
    for (int i : {0, 9, 10, 13, 14, 19}) {
        QCOMPARE(tiles[i].size(), QSize(32, 32));
        QCOMPARE(tiles[i].toImage().convertToFormat(QImage::Format_ARGB32),
                 sheet.copy((i % 10) * 32, (i / 10) * 32, 32, 32).convertToFormat(QImage::Format_ARGB32));
    }
    // An image that cannot be loaded yields no tiles at all, rather than empty ones.
    QVERIFY(Setup::SliceIconSheet(QStringLiteral(":/missing.png"), 32).isEmpty());
}

// The names are listed as Tandem, Ardent, Ardent2, Mosaiq, Aerolink, Vizor. The second row expects
// kept in Ardent's place because the test puts it there beforehand, and empty strings where init
// left nothing.
void TestSetup::defaultInstall_data()
{
    QTest::addColumn<QStringList>("defaultApps");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty list installs every offered application")
        << QStringList()
        << QStringList{"Tandem Pro", "Ardent Live", "Ardent Two", "Mosaiq Studio", "AeroLink Node", "Vizor 3D"};
    // Names outside the list keep what they held before.
    QTest::newRow("list naming Tandem and Vizor")
        << QStringList{"Tandem", "Vizor"} << QStringList{"Tandem Pro", "kept", "", "", "", "Vizor 3D"};
}

// Follows a default install from the options page to the report, checking the wizard before,
// during and after the run. The checks in the middle depend on the download still being under way
// when the install count reaches 1.
void TestSetup::defaultInstall()
{
    QFETCH(QStringList, defaultApps);
    QFETCH(QStringList, names);
    BrandSettings.defaultApps = defaultApps;
    BrandSettings.offerMidi = true;
    // Start values that differ from the expected result: anyApp and withManuals must be turned on
    // by the run, and the name must survive or be replaced depending on the row.
    SetupChoices.ardentName = QStringLiteral("kept");
    SetupChoices.anyApp = false;
    SetupChoices.withManuals = false;
    ServeAll();
    wizard = NewWizard();
    Setup &w = *wizard;

    ClickNext();
    QCOMPARE(w.page, 1);
    QVERIFY(w.directoryPage->isVisible());
    QVERIFY(w.previousButton->isVisible());
    QVERIFY(!w.optionsPage->isVisible());
    // Arriving on the directory page starts nothing yet.
    QCOMPARE(installer->installs, 0);

    // The spy is attached before the click that starts the run, so no early end can slip past it.
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    // The install starts once the packages are measured.
    QTRY_COMPARE(installer->installs, 1);
    QVERIFY(!installer->unattended);
    QCOMPARE(w.page, 2);
    QVERIFY(w.progressPage->isVisible());
    QVERIFY(!w.nextButton->isVisible());
    QVERIFY(w.installing);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    const SetupChoicesRecord &c = SetupChoices;
    // The extra parentheses are needed because the preprocessor would take the commas inside the
    // braces for separators between macro arguments.
    QCOMPARE((QStringList{c.tandemName, c.ardentName, c.ardent2Name, c.mosaiqName, c.aerolinkName, c.vizorName}),
             names);
    QCOMPARE(c.rigkitName, QStringLiteral("Rig Kit"));
    QVERIFY(c.anyApp);
    QVERIFY(!c.rigKitOnly);
    QVERIFY(c.withManuals);
    QVERIFY(c.withProfiles);
    QVERIFY(c.withDrivers);
    QVERIFY(c.withMidi);
    QCOMPARE(installer->installDir, dir->path() + QStringLiteral("/Programs/Lumivane"));

    QVERIFY(done.wait(10000));
    // Counts the packages of the plan; the empty list of missing files then says that they were
    // all obtained.
    QCOMPARE(installer->packages().size(), CommonPackages.size());
    QVERIFY(installer->missingFiles().isEmpty());
    QCOMPARE(w.messageLabel->text(), QStringLiteral("Successfull ( %1 ).").arg(installer->installDir));
    QVERIFY(QFile::exists(installer->installDir + QStringLiteral("/Firmwares.ini")));
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!w.progressWindow->isVisible());
    QVERIFY(w.progressPage->isVisible());
    QVERIFY(w.previousButton->isVisible());
    QVERIFY(!w.nextButton->isVisible());
    // The temporary directory is gone as soon as the run has ended, without the window being
    // closed.
    QVERIFY(!QFileInfo::exists(installer->tempDir));
}

void TestSetup::defaultKeepsExtrasNotOffered()
{
    BrandSettings.offerManuals = false;
    BrandSettings.offerDrivers = false;
    // The two start values are opposite, so the test notices an extra that is forced on as well as
    // one that is forced off.
    SetupChoices.withManuals = true;
    SetupChoices.withDrivers = false;
    ServeAll();
    wizard = NewWizard();
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    // The start value of an extra the brand does not offer stays in force.
    QVERIFY(SetupChoices.withManuals);
    QVERIFY(!SetupChoices.withDrivers);
    QTRY_COMPARE(installer->installs, 1);
    // The kept value has a real effect: Manuals.zip is fetched although the brand shows no box for
    // it.
    QVERIFY(installer->PackageUrls().contains(PackageBaseUrl + QStringLiteral("Manuals.zip")));
    QVERIFY(done.wait(10000));
}

// With Rig Kit as the only application, drivers are installed even though their box is unticked.
// Ticking the manuals as well does not change that, since extras do not count as applications for
// rigKitOnly.
void TestSetup::customRigKitOnlyForcesDrivers()
{
    ServeAll();
    wizard = NewWizard();
    Setup &w = *wizard;
    // Written after the wizard was built, as a leftover of an earlier choice. A custom selection
    // must clear the names of unticked applications, unlike a default install, which leaves
    // unlisted names as they are.
    SetupChoices.tandemName = QStringLiteral("stale");
    QTest::mouseClick(w.optionsPage->customRadio, Qt::LeftButton);
    UncheckAll();
    QTest::mouseClick(w.optionsPage->rigkitBox, Qt::LeftButton);
    QTest::mouseClick(w.optionsPage->manualsBox, Qt::LeftButton);
    QVERIFY(w.optionsPage->rigkitBox->isChecked());
    QVERIFY(!w.optionsPage->driversBox->isChecked());

    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    QCOMPARE(w.page, 1);
    w.folderNameEdit->clear();
    ClickNext();
    const SetupChoicesRecord &c = SetupChoices;
    for (const QString &name : {c.tandemName, c.ardentName, c.ardent2Name, c.mosaiqName, c.aerolinkName, c.vizorName})
        QVERIFY(name.isEmpty());
    QCOMPARE(c.rigkitName, QStringLiteral("Rig Kit"));
    QVERIFY(c.anyApp);
    QVERIFY(c.rigKitOnly);
    QVERIFY(c.withDrivers);
    QVERIFY(c.withManuals);
    QVERIFY(!c.withProfiles);
    // An empty folder name installs into the brand's folder.
    QCOMPARE(installer->installDir, dir->path() + QStringLiteral("/Programs/Lumivane"));
    QTRY_COMPARE(installer->installs, 1);
    // A run for Rig Kit alone leaves out Common.zip, which belongs to the other applications'
    // installation.
    QVERIFY(!installer->PackageUrls().contains(PackageBaseUrl + QStringLiteral("Common.zip")));
    QVERIFY(done.wait(10000));
}

void TestSetup::customWithNothingCheckedIsRefused()
{
    wizard = NewWizard();
    Setup &w = *wizard;
    QTest::mouseClick(w.optionsPage->customRadio, Qt::LeftButton);
    // Clears the hidden boxes too, so that the refusal does not hinge on what is currently shown.
    UncheckAll();

    ClickNext();
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->isVisible());
    QVERIFY(!w.directoryPage->isVisible());
    QVERIFY(w.optionsPage->choiceHintLabel->isVisible());
    QVERIFY(w.optionsPage->choiceHintLabel->text().contains(QStringLiteral("Nothing is selected")));
    // The refusal comes before anything is started: the page stays the same, and neither the
    // installing flag nor the wait cursor is set.
    QCOMPARE(installer->installs, 0);
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());

    // Another language takes the hint away; the next click says it in that language.
    w.optionsPage->languageCombo->setCurrentIndex(2);
    QVERIFY(!w.optionsPage->choiceHintLabel->isVisible());
    ClickNext();
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->choiceHintLabel->isVisible());
    QCOMPARE(w.optionsPage->choiceHintLabel->text(),
             QStringLiteral("Nichts ist ausgewählt: Wählen Sie mindestens eine Anwendung oder Option aus."));

    // Ticking anything takes the hint away and lets the wizard go on.
    QTest::mouseClick(w.optionsPage->profilesBox, Qt::LeftButton);
    QVERIFY(!w.optionsPage->choiceHintLabel->isVisible());
    ClickNext();
    QCOMPARE(w.page, 1);
    QVERIFY(w.directoryPage->isVisible());
}

// The uninstall goes straight to the progress page, so page 1 shows the progress here while in an
// install page 1 is the directory and page 2 the progress. Changing the page numbers means looking
// at both routes.
void TestSetup::uninstall()
{
    wizard = NewWizard();
    Setup &w = *wizard;
    QTest::mouseClick(w.optionsPage->uninstallRadio, Qt::LeftButton);
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    // These counts are compared without waiting, because TestInstaller ends the uninstall inside
    // the click.
    QCOMPARE(installer->uninstalls, 1);
    QCOMPARE(installer->installs, 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(w.page, 1);
    QVERIFY(w.progressPage->isVisible());
    QVERIFY(!w.directoryPage->isVisible());
    QCOMPARE(w.messageLabel->text(), QStringLiteral("removed"));
    const SetupChoicesRecord &c = SetupChoices;
    // An uninstall fills in all seven names whatever is ticked, so that it covers everything that
    // may have been installed.
    QCOMPARE((QStringList{c.tandemName, c.ardentName, c.ardent2Name, c.mosaiqName, c.aerolinkName, c.vizorName,
                          c.rigkitName}),
             (QStringList{"Tandem Pro", "Ardent Live", "Ardent Two", "Mosaiq Studio", "AeroLink Node", "Vizor 3D",
                          "Rig Kit"}));
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());

    ClickPrevious();
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->isVisible());
}

void TestSetup::previousDuringUninstallOnlyReturns()
{
    wizard = NewWizard();
    Setup &w = *wizard;
    // Set after construction, which is early enough because the field is read when the uninstall
    // is carried out.
    installer->holdUninstall = true;
    QTest::mouseClick(w.optionsPage->uninstallRadio, Qt::LeftButton);
    ClickNext();
    QCOMPARE(w.page, 1);
    QVERIFY(w.installing);

    // An uninstall is not cancelled: the wizard returns to the options while it goes on.
    QSignalSpy canceled(&installer->downloader, &CDownloadManager::canceled);
    ClickPrevious();
    QCOMPARE(canceled.count(), 0);
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->isVisible());
    // The flag stands for a running uninstall as well as a running install, and leaving the page
    // does not clear it. It falls when the installer reports its end.
    QVERIFY(w.installing);

    // Ends the held run by hand while the options page is showing; the wizard must clear its flag
    // and cursor even though the progress page has been left.
    installer->EndWithMessage(QStringLiteral("removed"));
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());
}

// Emits the installer's signals directly, with no run behind them, to check the connections alone.
void TestSetup::installerShowsAndHidesTheWizard()
{
    wizard = NewWizard();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    emit installer->hide();
    QVERIFY(!wizard->isVisible());
    emit installer->show();
    QVERIFY(wizard->isVisible());
    emit installer->message(QStringLiteral("Uncompress Tandem"));
    QCOMPARE(wizard->messageLabel->text(), QStringLiteral("Uncompress Tandem"));
}

// Cancelling happens entirely within the click: the downloader, the installer's end and the return
// to the options have all taken place when ClickPrevious returns, hence the exact counts without a
// wait.
void TestSetup::previousDuringInstallCancels()
{
    ServeAll();
    // Slows down the first package so that the download is still going on when the test clicks
    // Previous.
    server->setTrickle(QStringLiteral("/Setup_install/Common.zip"), 8, 100);
    wizard = NewWizard();
    Setup &w = *wizard;
    QSignalSpy requested(server.get(), &TestHttpServer::requestReceived);
    QSignalSpy done(installer, &CSetupManager::done);
    QSignalSpy canceled(&installer->downloader, &CDownloadManager::canceled);
    ClickNext();
    ClickNext();
    // Past the measuring of the packages (HEAD requests), into the download.
    QTRY_VERIFY_WITH_TIMEOUT(server->lastMethod(QStringLiteral("/Setup_install/Common.zip")) == "GET", 10000);
    QCOMPARE(w.messageLabel->text(), QStringLiteral("Downloading Common"));
    QVERIFY(QFileInfo(installer->tempDir).isDir());

    ClickPrevious();
    QCOMPARE(canceled.count(), 1);
    QCOMPARE(done.count(), 1);
    QVERIFY(!installer->lastResultOk);
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->isVisible());
    QVERIFY(!w.progressPage->isVisible());
    QVERIFY(!w.previousButton->isVisible());
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(w.messageLabel->text(), QStringLiteral("Failed"));
    // A cancelled run leaves neither the temporary directory nor a copied package in the
    // installation directory.
    QVERIFY(!QFileInfo::exists(installer->tempDir));
    QVERIFY(!QFileInfo::exists(installer->installDir + QStringLiteral("/Common.zip")));
}

// Under the package's line and bar: package n of 6 and the bytes against the 24 kB of the plan.
void TestSetup::overallLineDuringTheDownload()
{
    ServeAll();
    // The second package is the slow one: the first has then been completed and contributes its
    // full 4.0 kB.
    server->setTrickle(QStringLiteral("/Setup_install/Firmwares.zip"), 256, 20);
    wizard = NewWizard();
    Setup &w = *wizard;
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    // The captured number is the total received so far. With 4096 bytes of the first package and,
    // say, 1024 of the second it is 5120 bytes, shown as 5.0 kB of 24.0 kB.
    const QRegularExpression line(QStringLiteral("^2/6 \u00b7 (\\d+\\.\\d) kB / 24\\.0 kB"));
    QTRY_VERIFY_WITH_TIMEOUT(line.match(w.progressWindow->overallLabel->text()).hasMatch() &&
                                 w.progressWindow->progressBar->value() > 0,
                             10000);
    // The label is read again after the wait, which gives the same text because no events are
    // handled in between. The bar being above zero means part of package 2 has arrived, so the
    // value lies above 4.0; below 8.0 means that package is not complete.
    const double done1 = line.match(w.progressWindow->overallLabel->text()).captured(1).toDouble();
    QVERIFY2(done1 > 4.0 && done1 < 8.0, qPrintable(w.progressWindow->overallLabel->text()));
    QVERIFY(w.progressWindow->overallLabel->isVisible());
    QCOMPARE(w.messageLabel->text(), QStringLiteral("Downloading Firmwares"));
    QVERIFY(done.wait(20000));
    QVERIFY(installer->lastResultOk);
}

// The space is checked between measuring and downloading. Both directories are reported to lie on
// the same volume, so their needs add up: 24 + 24 = 48 kB against 30 kB free.
void TestSetup::notEnoughSpaceReturnsToOptions()
{
    ServeAll();
    wizard = NewWizard();
    Setup &w = *wizard;
    // 24 kB to download and as much to unpack; the file system has 30 kB.
    w.installJob->volumeOf = [](const QString &) { return CSpaceCheck::Volume{QStringLiteral("one"), 30 * 1024}; };
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    QTRY_COMPARE_WITH_TIMEOUT(w.page, 0, 10000);
    QVERIFY(w.optionsPage->isVisible());
    QVERIFY(!w.progressPage->isVisible());
    QVERIFY(w.optionsPage->choiceHintLabel->isVisible());
    QCOMPARE(w.optionsPage->choiceHintLabel->text(),
             QStringLiteral("Not enough free disk space: 48.0 kB needed for %1 and %2, 30.0 kB free.")
                 .arg(installer->tempDir, installer->installDir));
    QCOMPARE(installer->installs, 0);
    // Being sent back for lack of space is not a finished run, so done stays silent. A cancelled
    // measuring differs here and does report its end.
    QCOMPARE(done.count(), 0);
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!QFileInfo::exists(installer->tempDir));
    // HEAD asks for the size alone, so this proves that not one package body was requested.
    for (const QString &path : server->requestedPaths())
        QCOMPARE(server->lastMethod(path), QByteArray("HEAD"));

    // With room, the same choice installs.
    w.installJob->volumeOf = [](const QString &) { return CSpaceCheck::Volume{QStringLiteral("one"), 1 << 20}; };
    ClickNext();
    ClickNext();
    QVERIFY(!w.optionsPage->choiceHintLabel->isVisible());
    QVERIFY(done.wait(10000));
    QCOMPARE(installer->installs, 1);
    QVERIFY(installer->lastResultOk);
}

// Previous must also work before the installer's Install has been called. The stalled answer holds
// the wizard in the measuring phase, and the wait for one request makes sure that phase has really
// begun.
void TestSetup::previousWhileMeasuringCancels()
{
    ServeAll();
    server->setStall(QStringLiteral("/Setup_install/Common.zip"));
    wizard = NewWizard();
    Setup &w = *wizard;
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount(QStringLiteral("/Setup_install/Common.zip")), 1, 10000);
    ClickPrevious();
    QCOMPARE(done.count(), 1);
    QCOMPARE(w.messageLabel->text(), QStringLiteral("Failed"));
    QCOMPARE(w.page, 0);
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());
    // Gives late replies and queued events time to arrive. If the cancelled measuring could still
    // start an install, it would show up in the two checks that follow.
    QTest::qWait(300);
    QCOMPARE(installer->installs, 0);
    QCOMPARE(server->lastMethod(QStringLiteral("/Setup_install/Common.zip")), QByteArray("HEAD"));
}

void TestSetup::closeDuringInstallCancelsAndRemovesTemp_data()
{
    AddCloseWays();
}

void TestSetup::closeDuringInstallCancelsAndRemovesTemp()
{
    QFETCH(QString, way);
    ServeAll();
    // Slowing the second package puts the close in the middle of the download, after one package
    // has already reached the temporary directory.
    server->setTrickle(QStringLiteral("/Setup_install/Firmwares.zip"), 8, 100);
    wizard = NewWizard();
    Setup &w = *wizard;
    QSignalSpy requested(server.get(), &TestHttpServer::requestReceived);
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    QTRY_COMPARE_WITH_TIMEOUT(w.messageLabel->text(), QStringLiteral("Downloading Firmwares"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(requested.count() >= 2, 10000);
    QVERIFY(QFileInfo(installer->tempDir).isDir());

    CloseBy(way);
    // The close itself cancels and reports, so a single done is there without waiting, and the
    // window is gone at once instead of staying for the report.
    QCOMPARE(done.count(), 1);
    QVERIFY(!installer->lastResultOk);
    QVERIFY(!w.isVisible());
    QVERIFY(!QFileInfo::exists(installer->tempDir));
    QVERIFY(!QApplication::overrideCursor());
}

void TestSetup::closeWithoutInstallRemovesTemp_data()
{
    AddCloseWays();
}

void TestSetup::closeWithoutInstallRemovesTemp()
{
    QFETCH(QString, way);
    wizard = NewWizard();
    // A subdirectory makes the temporary directory non-empty, so it must be removed with its
    // contents. It also stands for remains that no install of this wizard has created.
    QDir().mkpath(installer->tempDir + QStringLiteral("/left"));
    QSignalSpy canceled(&installer->downloader, &CDownloadManager::canceled);
    CloseBy(way);
    QVERIFY(!wizard->isVisible());
    // With nothing running there is nothing to cancel, so closing must not send the downloader a
    // cancel.
    QCOMPARE(canceled.count(), 0);
    QVERIFY(!QFileInfo::exists(installer->tempDir));
}

void TestSetup::previousAfterTheEndOnlyReturns()
{
    ServeAll();
    wizard = NewWizard();
    Setup &w = *wizard;
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    QVERIFY(done.wait(10000));
    QVERIFY(installer->lastResultOk);
    // Attached after the end of the run, so it records just what the click on Previous triggers.
    QSignalSpy canceled(&installer->downloader, &CDownloadManager::canceled);
    ClickPrevious();
    QCOMPARE(canceled.count(), 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->isVisible());
    QVERIFY(w.nextButton->isVisible());

    // Another install can start from here.
    ClickNext();
    ClickNext();
    // The same spy waits for its second signal; the wizard and installer are reused without being
    // rebuilt.
    QVERIFY(done.wait(10000));
    QCOMPARE(installer->installs, 2);
}

// A terminal's signal after the wizard's install has ended and reported: nothing is cancelled,
// and the run ends as an interactive run does.
void TestSetup::signalAfterTheEndEndsLikeTheWizard()
{
    ServeAll();
    wizard = NewWizard();
    Setup &w = *wizard;
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    QVERIFY(done.wait(10000) && installer->lastResultOk);
    QSignalSpy canceled(&installer->downloader, &CDownloadManager::canceled);
    // Returns before the program ends: the exit is merely queued, so the test has to enter the
    // application's loop to receive it.
    w.StopBySignal(QStringLiteral("SIGINT"));
    // The exit it queues ends the application's loop with the run's status (a loop of the
    // application's own: an exit outside it would end every later wait of the test).
    QTimer guard;
    // Without the guard, a missing exit would leave the test in the loop for good. It ends the
    // loop with -1, which cannot be mistaken for the expected status.
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), int(ExitSucceeded));
    QCOMPARE(w.exitStatus, ExitSucceeded);
    QCOMPARE(canceled.count(), 0);
    // The count stays at the one report of the finished install; the signal does not make the
    // installer report again.
    QCOMPARE(done.count(), 1);
    QVERIFY(!QFileInfo::exists(installer->tempDir));
}

void TestSetup::closeDuringFinishWaitsForIt_data()
{
    AddCloseWays();
    QTest::newRow("Previous button") << QStringLiteral("previous");
}

// A click in the middle of the finish steps must not pull the temporary directory away from under
// them. The run goes on to its report, the window stays on the progress page, and the click is not
// made up for afterwards.
void TestSetup::closeDuringFinishWaitsForIt()
{
    QFETCH(QString, way);
    ServeAll();
    bool asked = false;
    wizard = NewWizard([&] {
        // Waits for the one message TestInstaller::Finish sends, recognised by its text, and
        // reacts once. The timer fires when events are next handled, so the click does not come
        // from the listener itself.
        connect(installer, &CSetupManager::message, this, [&](const QString &text) {
            if (asked || text != Tr(731))
                return;
            asked = true;
            // Handled inside the wizard's message, while the finish steps wait for it.
            QTimer::singleShot(0, this, [&] {
                if (way == QLatin1String("previous"))
                    ClickPrevious();
                else
                    CloseBy(way);
            });
        });
    });
    Setup &w = *wizard;
    QSignalSpy done(installer, &CSetupManager::done);
    ClickNext();
    ClickNext();
    QVERIFY(done.wait(10000));
    QVERIFY(asked);
    // The three facts belong together: the click was made, the finish steps still found their
    // directory, and the run was not turned into a failure.
    QVERIFY(installer->finishFoundTemp);
    QVERIFY(installer->lastResultOk);
    QVERIFY(w.isVisible());
    QCOMPARE(w.page, 2);
    QVERIFY(w.progressPage->isVisible());
    QVERIFY(w.messageLabel->text().startsWith(QStringLiteral("Successfull")));
    QVERIFY(!QFileInfo::exists(installer->tempDir));

    // Once the report is out, the window closes.
    CloseBy(QStringLiteral("button"));
    QVERIFY(!w.isVisible());
}

void TestSetup::nextInsideAnInstallerStepIsDropped_data()
{
    QTest::addColumn<bool>("uninstall");
    // The message during which the user's clicks Previous, Next, Next are waiting.
    QTest::addColumn<QString>("message");
    // Previous leaves the uninstall running and shows the options; Next, Next would start an
    // install inside it.
    QTest::newRow("uninstall going on") << true << QStringLiteral("removed");
    // Too late to cancel: the install reports its end, and would report done for the new one.
    QTest::newRow("install finishing") << false << QStringLiteral("Successfull");
}

// Three clicks arrive while the installer is still inside a step. Previous may take effect, but a
// Next handled there must not start a second run within the first one.
void TestSetup::nextInsideAnInstallerStepIsDropped()
{
    QFETCH(bool, uninstall);
    QFETCH(QString, message);
    ServeAll();
    // Heard before the wizard's ShowMessage, so the queued clicks are handled inside it.
    bool queued = false;
    wizard = NewWizard([&] {
        // The wizard member is read when the message comes, not when the listener is attached: at
        // attachment NewWizard has not returned yet.
        connect(installer, &CSetupManager::message, this, [&](const QString &text) {
            if (queued || !text.startsWith(message))
                return;
            queued = true;
            Setup *w = wizard.get();
            // Queued calls to the same object are delivered in the order they were posted, so the
            // wizard sees Previous, Next, Next, once it handles events while showing the message.
            QMetaObject::invokeMethod(w, &Setup::Previous, Qt::QueuedConnection);
            QMetaObject::invokeMethod(w, &Setup::Next, Qt::QueuedConnection);
            QMetaObject::invokeMethod(w, &Setup::Next, Qt::QueuedConnection);
        });
    });
    Setup &w = *wizard;
    QSignalSpy done(installer, &CSetupManager::done);
    // The uninstall has ended by the time the click returns, so waiting for done here would run
    // into the timeout. The install still has its downloads to do and needs the wait.
    if (uninstall) {
        QTest::mouseClick(w.optionsPage->uninstallRadio, Qt::LeftButton);
        ClickNext();
    } else {
        ClickNext();
        ClickNext();
        QVERIFY(done.wait(10000));
    }
    QVERIFY(queued);
    QCOMPARE(done.count(), 1);
    // One run in total and page 0 together show that Previous was obeyed and both Next clicks were
    // dropped.
    QCOMPARE(installer->installs + installer->uninstalls, 1);
    QCOMPARE(w.page, 0);
    QVERIFY(w.optionsPage->isVisible());
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());

    // Once the run has returned, Next works again.
    QTest::mouseClick(w.optionsPage->defaultRadio, Qt::LeftButton);
    ClickNext();
    ClickNext();
    // The uninstall row has had no install so far and reaches 1, the other row goes from 1 to 2.
    QTRY_COMPARE(installer->installs, uninstall ? 1 : 2);
    QVERIFY(w.installing);
    QVERIFY(done.wait(10000));
    QVERIFY(installer->lastResultOk);
    QVERIFY(installer->missingFiles().isEmpty());
}

// Changing the language renames the controls at once and also chooses flag and package server.
// Product names, the MIDI driver's name and the window title stay as they are.
void TestSetup::languageChange()
{
    wizard = NewWizard();
    Setup &w = *wizard;
    const QString mainUrl = server->baseUrl() + QStringLiteral("Setup_install/");
    const QString mirrorUrl = server->baseUrl() + QStringLiteral("Mirror/Setup_install/");
    const QString tandemText = w.optionsPage->tandemBox->text();
    // Takes a tile number of the icon sheet, not a language index. The two agree for languages 0
    // and 1, but language 10 uses tile 13, and both 11 and 12 use tile 10.
    auto flagIs = [&w](int tile) {
        return Image(w.optionsPage->flagButton->icon()) ==
               w.icons.value(tile).toImage().convertToFormat(QImage::Format_ARGB32);
    };

    w.optionsPage->languageCombo->setCurrentIndex(1);
    QCOMPARE(GetLanguage(), 1);
    QCOMPARE(w.optionsPage->defaultRadio->text(), QStringLiteral("Par défaut"));
    QCOMPARE(w.optionsPage->customRadio->text(), QStringLiteral("Personnalisée"));
    QCOMPARE(w.optionsPage->uninstallRadio->text(), QStringLiteral("Désinstaller"));
    QCOMPARE(w.optionsPage->manualsBox->text(), QStringLiteral("Manuels"));
    QCOMPARE(w.optionsPage->profilesBox->text(), QStringLiteral("Profils"));
    QCOMPARE(w.optionsPage->driversBox->text(), QStringLiteral("Drivers USB"));
    QCOMPARE(w.directoryLabel->text(), QStringLiteral("Sélectionnez le dossier d'installation :"));
    QCOMPARE(w.previousButton->text(), QStringLiteral("Précédent"));
    QCOMPARE(w.nextButton->text(), QStringLiteral("Suivant"));
    QCOMPARE(w.closeButton->text(), QStringLiteral("Fermer"));
    QVERIFY(w.optionsPage->summaryLabel->text().startsWith(QStringLiteral("\nLogiciels installés par défaut :")));
    QCOMPARE(w.optionsPage->midiBox->text(), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));
    QCOMPARE(w.optionsPage->tandemBox->text(), tandemText);
    QCOMPARE(w.windowTitle(), QStringLiteral("Install Tool"));
    QVERIFY(flagIs(1));
    QCOMPARE(PackageBaseUrl, mainUrl);

    // Simplified Chinese moves the downloads to the mirror address. Choosing language 10 further
    // down brings back the main one, so the switch works in both directions.
    w.optionsPage->languageCombo->setCurrentIndex(11);
    QCOMPARE(w.nextButton->text(), QStringLiteral("下一个"));
    QVERIFY(flagIs(10));
    QCOMPARE(PackageBaseUrl, mirrorUrl);

    // Traditional Chinese: English fall-back where the table is empty, same flag, mirror server.
    w.optionsPage->languageCombo->setCurrentIndex(12);
    QCOMPARE(w.previousButton->text(), QStringLiteral("Previous"));
    QVERIFY(flagIs(10));
    QCOMPARE(PackageBaseUrl, mirrorUrl);

    w.optionsPage->languageCombo->setCurrentIndex(10);
    QVERIFY(flagIs(13));
    QCOMPARE(PackageBaseUrl, mainUrl);

    // The current language and negative indexes change nothing.
    w.nextButton->setText(QStringLiteral("x"));
    w.OnLanguageChanged(10);
    w.OnLanguageChanged(-1);
    QCOMPARE(w.nextButton->text(), QStringLiteral("x"));
    QCOMPARE(GetLanguage(), 10);
}

// The first column decides the source. When false, the two fields are joined with a single slash;
// when true, the installer's own directory counts and the fields are ignored, as the row with /x
// and y shows. In both cases backslashes become slashes and an empty last part is filled with the
// brand's folder, so /srv/apps/ gives /srv/apps/Lumivane.
void TestSetup::applyInstallDir_data()
{
    QTest::addColumn<bool>("fromInstaller");
    QTest::addColumn<QString>("installerDir");
    QTest::addColumn<QString>("parentDir");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("result");
    QTest::newRow("fields joined") << false << QString() << QStringLiteral("/opt/lights") << QStringLiteral("Show")
                                   << QStringLiteral("/opt/lights/Show");
    QTest::newRow("trailing slash kept single") << false << QString() << QStringLiteral("/opt/lights/")
                                                << QStringLiteral("Show") << QStringLiteral("/opt/lights/Show");
    QTest::newRow("backslashes normalised") << false << QString() << QStringLiteral("C:\\Program Files\\Light")
                                            << QStringLiteral("Show") << QStringLiteral("C:/Program Files/Light/Show");
    QTest::newRow("empty folder takes the brand name")
        << false << QString() << QStringLiteral("/opt") << QString() << QStringLiteral("/opt/Lumivane");
    QTest::newRow("installer's own directory") << true << QStringLiteral("/srv/apps/Lights") << QStringLiteral("/x")
                                               << QStringLiteral("y") << QStringLiteral("/srv/apps/Lights");
    QTest::newRow("installer's directory with backslashes")
        << true << QStringLiteral("D:\\Apps/Lights") << QString() << QString() << QStringLiteral("D:/Apps/Lights");
    QTest::newRow("installer's directory without folder")
        << true << QStringLiteral("/srv/apps/") << QString() << QString() << QStringLiteral("/srv/apps/Lumivane");
}

void TestSetup::applyInstallDir()
{
    QFETCH(bool, fromInstaller);
    QFETCH(QString, installerDir);
    QFETCH(QString, parentDir);
    QFETCH(QString, folder);
    QFETCH(QString, result);
    wizard = NewWizard();
    // Assigned after construction, so the fields do not pick it up and the two sources stay
    // distinct.
    installer->installDir = installerDir;
    wizard->parentDirEdit->setText(parentDir);
    wizard->folderNameEdit->setText(folder);
    wizard->ApplyInstallDir(fromInstaller);
    QCOMPARE(installer->installDir, result);
}

// Chosen paths are relative to the test's directory. Picking Elsewhere/Lumivane gives the parent
// Elsewhere/, since the folder name is added again later and would otherwise appear twice. The
// comparison is by whole path part: MyLumivane ends in the same letters but is kept.
void TestSetup::browse_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("parentDir");
    QTest::newRow("another parent") << QStringLiteral("Elsewhere") << QStringLiteral("Lumivane")
                                    << QStringLiteral("Elsewhere/");
    QTest::newRow("the install folder itself keeps its parent")
        << QStringLiteral("Elsewhere/Lumivane") << QStringLiteral("Lumivane") << QStringLiteral("Elsewhere/");
    QTest::newRow("a folder merely ending like it is kept")
        << QStringLiteral("Elsewhere/MyLumivane") << QStringLiteral("Lumivane")
        << QStringLiteral("Elsewhere/MyLumivane/");
    QTest::newRow("cancelled") << QString() << QStringLiteral("Lumivane") << QStringLiteral("unchanged");
}

void TestSetup::browse()
{
    QFETCH(QString, chosen);
    QFETCH(QString, folder);
    QFETCH(QString, parentDir);
    const QString root = dir->path() + QLatin1Char('/');
    if (!chosen.isEmpty())
        QVERIFY(QDir().mkpath(root + chosen));
    wizard = NewWizard();
    Setup &w = *wizard;
    ClickNext();
    w.folderNameEdit->setText(folder);
    // Recognisable text that must remain after a cancelled choice, and that must not influence
    // where the chooser starts.
    w.parentDirEdit->setText(QStringLiteral("unchanged"));

    // Answer the directory chooser the way a user would.
    QString startDir;
    // Posted before the click, because the click does not return while the chooser is open. The
    // chooser's own event loop fires the timer, and by then it is the active modal widget.
    QTimer::singleShot(0, &w, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        startDir = dialog->directory().absolutePath();
        if (chosen.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(root + chosen);
        // QFileDialog declares accept as protected, while QDialog has it public. The cast makes
        // the call possible, and being virtual it still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
    QTest::mousePress(w.browseButton, Qt::LeftButton);
    QTest::mouseRelease(w.browseButton, Qt::LeftButton);
    // The chooser starts at the installer's parent directory, whatever the field shows.
    QCOMPARE(startDir, dir->path() + QStringLiteral("/Programs"));
    // The field receives the parent with a trailing slash, as the expected values in the data have
    // it.
    QCOMPARE(w.parentDirEdit->text(), parentDir == QStringLiteral("unchanged") ? parentDir : root + parentDir);
}

// A missing package does not turn the report into a failure: the text is still the successful one,
// and the exit status alone sets the run apart. A cancelled run has both a different text and a
// different status.
void TestSetup::unattendedChoices_data()
{
    QTest::addColumn<QString>("missingPackage");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("every package obtained") << QString() << false << ExitSucceeded << QByteArray("Successfull ( ");
    QTest::newRow("a package missing") << QStringLiteral("Manuals.zip") << false << ExitMissingFiles
                                       << QByteArray("Successfull ( ");
    QTest::newRow("cancelled") << QString() << true << ExitFailed << QByteArray("Failed");
}

// Runs the wizard as the command line does, without a visible window, and checks its choices, its
// output and the status it ends the program with.
void TestSetup::unattendedChoices()
{
    QFETCH(QString, missingPackage);
    QFETCH(bool, cancel);
    QFETCH(int, status);
    QFETCH(QByteArray, report);
    ServeAll();
    if (!missingPackage.isEmpty())
        server->setStatus(QStringLiteral("/Setup_install/") + missingPackage, 404);
    if (cancel) {
        server->setTrickle(QStringLiteral("/Setup_install/Common.zip"), 8, 100);
        // During the download, past the measuring of the packages.
        connect(server.get(), &TestHttpServer::requestReceived, this, [this](const QString &path) {
            // Measuring sends HEAD requests, which are passed over here. The first GET means the
            // download has begun, and the cancel goes directly to the downloader because no button
            // is involved.
            if (server->lastMethod(path) == "GET")
                installer->downloader.downloadCanceled();
        });
    }
    // Both values must outlive the start: Mosaiq is not named on the command line, and an
    // unattended run leaves unnamed applications and the extras untouched.
    SetupChoices.mosaiqName = QStringLiteral("kept");
    SetupChoices.withProfiles = false;
    wizard = NewWizard();
    Setup &w = *wizard;
    w.hide();

    // Started before the run so that the very first words of the output are caught too.
    StdoutCapture capture;
    // Names are matched with regard to case, as in the list of default applications: vizor and
    // --verbose are ignored without stopping the run, so Ardent and Vizor remain. Rig Kit is added
    // although it is not named.
    w.StartUnattended(QStringList{QStringLiteral("Ardent"), QStringLiteral("vizor"), QStringLiteral("Vizor"),
                                  QStringLiteral("--verbose")});
    QVERIFY(installer->unattended);
    const SetupChoicesRecord &c = SetupChoices;
    QCOMPARE((QStringList{c.tandemName, c.ardentName, c.ardent2Name, c.mosaiqName, c.aerolinkName, c.vizorName,
                          c.rigkitName}),
             (QStringList{"", "Ardent Live", "", "kept", "", "Vizor 3D", "Rig Kit"}));
    QVERIFY(c.anyApp);
    QVERIFY(!c.rigKitOnly);
    // The extras keep their start values.
    QVERIFY(c.withManuals);
    QVERIFY(!c.withProfiles);
    QVERIFY(c.withDrivers);
    QVERIFY(!c.withMidi);
    QCOMPARE(installer->installDir, dir->path() + QStringLiteral("/Programs/Lumivane"));

    // The run ends the event loop itself, as in the program.
    QTimer guard;
    guard.setSingleShot(true);
    // Status 99 is none of the expected ones, so a run that never ends fails the comparison
    // instead of blocking the test.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    const int exitCode = QApplication::exec();
    guard.stop();
    // Ends the capture before the results are compared, so that messages of the test itself reach
    // the real output again.
    const QByteArray out = capture.Stop();

    QCOMPARE(installer->installs, 1);
    QCOMPARE(exitCode, status);
    QCOMPARE(w.exitStatus, status);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.installing);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY2(out.startsWith("Installation..." + report), out.constData());
    // Every failed run says why in one line on standard error.
    QCOMPARE(installer->ErrorLine(),
             status == ExitFailed ? QStringLiteral("ERROR: the installation was cancelled") : QString());
    // The names of missing packages follow the report on lines of their own, and the output ends
    // without a line break after the last one.
    if (!missingPackage.isEmpty())
        QVERIFY(out.endsWith("\n" + missingPackage.toUtf8()));
    QVERIFY(!QFileInfo::exists(installer->tempDir));
}

// Supplies main with a QApplication, which widgets require. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
