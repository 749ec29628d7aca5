#include "ui/Setup.h"

#include "brand/Brand.h"
#include "config/AppTable.h"
#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/InstallJob.h"
#include "installer/core/SetupManager.h"
#include "net/DlProgressBarWnd.h"
#include "ui/DirectoryPage.h"
#include "ui/ExitStatus.h"
#include "ui/OptionsPage.h"
#include "ui/ProgressPage.h"
#include "ui/UiLogging.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QPushButton *NewButton(const QString &objectName, const QString &text)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFixedHeight(32);
    return button;
}

} // namespace

Setup::Setup(CSetupManager *installer, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , installer(installer)
    , passwordPrompt(this)
{
    setObjectName(QStringLiteral("setupWizard"));
    setWindowTitle(tr("Install Tool"));

    // Comes before the pages are built, because they take their texts from Tr() and the flag and
    // list position from GetLanguage().
    InitLanguage();
    icons = SliceIconSheet(QStringLiteral(":/Setup/Images/Icons_32x32.png"), 32);

    // The prompt is a member and the destructor deletes the installer in its body, so the
    // installer is gone before the prompt it points to.
    installer->passwordPrompt = &passwordPrompt;
    connect(installer, &CSetupManager::show, this, &Setup::Show);
    connect(installer, &CSetupManager::hide, this, &Setup::Hide);
    connect(installer, &CSetupManager::done, this, &Setup::Done);
    connect(installer, &CSetupManager::message, this, &Setup::ShowMessage);

    progressPage = new CProgressPage(installer, this);
    // Here and for the directory page below, the wizard keeps second pointers to widgets that the
    // pages created.
    messageLabel = progressPage->messageLabel;
    progressWindow = progressPage->progressWindow;
    installJob = new CInstallJob(installer, this);
    connect(installJob, &CInstallJob::refused, this, &Setup::OnInstallRefused);

    optionsPage = new COptionsPage(installer, icons, this);
    connect(optionsPage, &COptionsPage::choiceClicked, this, &Setup::OnInstallConfigChanged);
    connect(optionsPage, &COptionsPage::languageChosen, this, &Setup::OnLanguageChanged);

    directoryPage = new CDirectoryPage(installer, icons.value(14));
    directoryLabel = directoryPage->directoryLabel;
    browseButton = directoryPage->browseButton;
    parentDirEdit = directoryPage->parentDirEdit;
    folderNameEdit = directoryPage->folderNameEdit;
    directoryHintLabel = directoryPage->directoryHintLabel;

    previousButton = NewButton(QStringLiteral("previousButton"), Tr(404));
    connect(previousButton, &QPushButton::released, this, &Setup::Previous);
    previousButton->hide();
    nextButton = NewButton(QStringLiteral("nextButton"), Tr(3));
    connect(nextButton, &QPushButton::released, this, &Setup::Next);
    closeButton = NewButton(QStringLiteral("closeButton"), Tr(10));
    connect(closeButton, &QPushButton::released, this, &Setup::Close);

    BuildLayout();

    closeButton->setFocus();
    // Fill hides what the brand does not offer; ShowCustomOptions(false) then hides the offered
    // boxes and leaves the summary for the default choice.
    optionsPage->Fill();

    optionsPage->ShowCustomOptions(false);
    updating = false;
    qCDebug(lcUi) << "wizard built, language" << GetLanguage() << "server" << PackageBaseUrl;
}

Setup::~Setup()
{
    // Whichever way the run ended, nothing of it stays in the temporary folder.
    if (!installer->Running())
        installer->RemoveTempDir();
    // The wizard owns the installer it was given, so that object has to come from new and the
    // caller must not delete it.
    delete installer;
}

void Setup::InitLanguage()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(LanguageForLocale(QLocale::system()));
    // Runs after SetLanguage here and in OnLanguageChanged, so the server is selected with the new
    // language already in force.
    SelectServer();
}

void Setup::BuildLayout()
{
    // Button row.
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    if (BrandSettings.showMakerNotice) {
        auto *notice = new QLabel(MakerNotice());
        notice->setObjectName(QStringLiteral("makerNoticeLabel"));
        buttonRow->addStretch();
        buttonRow->addWidget(notice);
    }
    buttonRow->addStretch();
    buttonRow->addWidget(previousButton);
    buttonRow->addWidget(nextButton);
    buttonRow->addWidget(closeButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    // The three pages share one column with equal stretch. Hidden pages take no room, so the
    // Show...Page methods switch pages just by hiding and showing.
    layout->addWidget(optionsPage, 1);
    layout->addWidget(directoryPage, 1);
    layout->addWidget(progressPage, 1);
    layout->addLayout(buttonRow);
}

// Cuts the sheet row by row, so a tile's number is row * columns + column. A sheet of 160 by 96
// with tiles of 32 has 5 columns and 3 rows, and tile 7 is row 1, column 2. Leftover pixels at the
// right and bottom are dropped. An image that fails to load has width 0 and gives an empty list.
QList<QPixmap> Setup::SliceIconSheet(const QString &path, int tileSize)
{
    QList<QPixmap> tiles;
    const QPixmap sheet(path);
    if (tileSize <= 0)
        return tiles;
    const int columns = sheet.width() / tileSize;
    const int rows = sheet.height() / tileSize;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            tiles.append(sheet.copy(column * tileSize, row * tileSize, tileSize, tileSize));
    }
    return tiles;
}

void Setup::OnInstallConfigChanged()
{
    // Keeps a nested call from switching the boxes again while the outer call is still doing so.
    if (updating)
        return;
    updating = true;
    optionsPage->choiceHintLabel->hide();
    optionsPage->ShowCustomOptions(optionsPage->customRadio->isChecked());
    updating = false;
}

void Setup::OnLanguageChanged(int index)
{
    if (index < 0 || index == GetLanguage())
        return;
    SetLanguage(index);
    // A hint in the earlier language goes; the next click says it again in this one.
    optionsPage->choiceHintLabel->hide();
    optionsPage->UpdateFlagIcon(index);
    Retranslate();
    SelectServer();
    qCDebug(lcUi) << "language" << index << "server" << PackageBaseUrl;
}

void Setup::Retranslate()
{
    optionsPage->Retranslate();
    directoryPage->Retranslate();
    previousButton->setText(Tr(404));
    nextButton->setText(Tr(3));
    closeButton->setText(Tr(10));
}

void Setup::ShowOptionsPage()
{
    // Resets the page number itself, since it is reached from several places; for the other two
    // pages Next has already counted up.
    page = 0;
    directoryPage->ShowHint(QString());
    directoryPage->hide();
    progressPage->hide();
    optionsPage->show();
    previousButton->hide();
    nextButton->show();
}

void Setup::ShowDirectoryPage()
{
    optionsPage->hide();
    progressPage->hide();
    directoryPage->show();
    previousButton->show();
    nextButton->show();
}

void Setup::ShowProgressPage()
{
    optionsPage->hide();
    directoryPage->hide();
    progressPage->show();
    // Shown separately from its page because Done hides it after each interactive run.
    progressWindow->show();
    // Stays visible because Previous is also the way to cancel a running install.
    previousButton->show();
    nextButton->hide();
}

void Setup::BeginBusy()
{
    installing = true;
    // Qt stacks override cursors, so this one needs a matching restore, which Done or
    // OnInstallRefused makes.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void Setup::Next()
{
    // A click that arrives while an installer step shows its message would start another install
    // (or uninstall) on top of the one still unwinding below; it is dropped.
    if (showingMessage)
        return;

    // An install with nothing to fetch is refused where the choice is made.
    if (page == 0 && optionsPage->customRadio->isChecked() && optionsPage->NothingChosen()) {
        optionsPage->choiceHintLabel->setText(Tr(930));
        optionsPage->choiceHintLabel->show();
        qCDebug(lcUi) << "custom install with nothing selected refused";
        return;
    }
    optionsPage->choiceHintLabel->hide();

    ++page;
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    if (page == 1) {
        if (!optionsPage->uninstallRadio->isChecked()) {
            ShowDirectoryPage();
            return;
        }
        ShowProgressPage();
        BeginBusy();
        for (const AppRow &app : AppTable)
            c.*app.name = b.*app.label;
        qCDebug(lcUi) << "uninstall";
        installer->Uninstall();
        return;
    }
    if (page != 2)
        return;

    // A folder that can never be an install folder is refused here, before anything changes.
    ApplyInstallDir(false);
    const QString refusal = installer->InstallDirRefusal();
    if (!refusal.isEmpty()) {
        page = 1;
        directoryPage->ShowHint(refusal);
        qCDebug(lcUi) << "install folder refused:" << installer->installDir;
        return;
    }
    directoryPage->ShowHint(QString());

    ShowProgressPage();
    if (optionsPage->defaultRadio->isChecked() || optionsPage->customRadio->isChecked())
        BeginBusy();
    optionsPage->ApplyChoices();
    ApplyInstallDir(false);
    qCDebug(lcUi) << "install into" << installer->installDir
                  << (optionsPage->defaultRadio->isChecked() ? "default" : "custom");
    installJob->Start(false);
}

// Joins parent and folder with forward slashes and exactly one added separator where it is
// lacking: "C:\Audio" with an empty folder name becomes "C:/Audio/" plus BrandName.
void Setup::ApplyInstallDir(bool fromInstaller)
{
    QString parentDir = fromInstaller ? installer->InstallDirParent() : parentDirEdit->text();
    QString folder = fromInstaller ? installer->InstallDirName() : folderNameEdit->text();
    parentDir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!parentDir.endsWith(QLatin1Char('/')))
        parentDir += QLatin1Char('/');
    if (folder.isEmpty())
        folder = BrandName;
    installer->SetInstallDir(parentDir + folder);
}

void Setup::Previous()
{
    // The finish steps cannot be cancelled; the wizard stays on their progress until the report.
    if (page == 2 && installer->State() == InstallState::Finishing)
        return;
    if (page == 2 && installing) {
        qCDebug(lcUi) << "install cancelled by Previous";
        // Only asks for the cancel. The busy flag and the wait cursor stay until Done, although
        // the options page is shown at once.
        installer->downloader.downloadCanceled();
    }
    ShowOptionsPage();
}

int Setup::UnattendedExitStatus() const
{
    // A failure outranks missing files: a failed run returns ExitFailed even when packages are
    // missing as well.
    if (!installer->lastResultOk)
        return ExitFailed;
    return installer->missingFiles().isEmpty() ? ExitSucceeded : ExitMissingFiles;
}

void Setup::StopBySignal(const QString &name)
{
    qCDebug(lcUi).noquote() << "stopped by" << name << "in install state" << int(installer->State());
    if (stopping)
        return;
    stopping = true;
    const QString reason = QStringLiteral("the installation was cancelled by %1").arg(name);
    const InstallState state = installer->State();
    // The finish steps run to their end; an unattended run that is over has its exit queued.
    if (state == InstallState::Finishing || (state == InstallState::Done && installer->unattended))
        return;
    if (state == InstallState::Fetching || state == InstallState::Placing || installJob->Measuring()) {
        // Done() follows once the install has ended (after the package being placed).
        installer->failureReason = reason;
        installer->downloader.downloadCanceled();
        return;
    }
    // The wizard's install is over and reported: the signal only closes the window, and the
    // run ends as an interactive run does.
    if (state == InstallState::Done) {
        installer->RemoveTempDir();
        exitStatus = ExitSucceeded;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(ExitSucceeded); });
        return;
    }
    // Nothing running: nothing of the run stays, and the run counts as failed.
    installer->RemoveTempDir();
    if (installer->unattended || state == InstallState::Idle) {
        const QByteArray line = "ERROR: " + reason.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    exitStatus = ExitFailed;
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(ExitFailed); });
}

void Setup::Done()
{
    // After a stop signal an interactive run ends the program here and does not go back to the
    // wizard.
    if (stopping && !installer->unattended) {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(ExitFailed); });
        return;
    }
    if (installer->unattended) {
        // The report is already on standard output. The exit is queued so that it also takes
        // effect when the install ended before the event loop was entered.
        exitStatus = UnattendedExitStatus();
        qCDebug(lcUi) << "unattended install done, exit status" << exitStatus;
        const int status = exitStatus;
        QTimer::singleShot(0, qApp, [status] { QCoreApplication::exit(status); });
        return;
    }
    installing = false;
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    // Only the bar goes; the page and its last message stay.
    progressWindow->hide();
}

void Setup::OnInstallRefused(const QString &text)
{
    installing = false;
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    // Returns to page 0, so the next click on Next walks through the folder page again.
    ShowOptionsPage();
    optionsPage->choiceHintLabel->setText(text);
    optionsPage->choiceHintLabel->show();
    // The reason names folders and may wrap to several lines: the window grows to show it whole.
    layout()->activate();
    // Grows and never shrinks: a window of 600 by 400 with a hint of 580 by 440 becomes 600 by
    // 440. The layout is activated first so that the size hint includes the new text.
    resize(size().expandedTo(sizeHint()));
}

void Setup::Close()
{
    close();
}

void Setup::closeEvent(QCloseEvent *event)
{
    // The finish steps work from the temporary directory and end with the report: the window
    // stays until they are done.
    if (installer->State() == InstallState::Finishing) {
        qCDebug(lcUi) << "close refused while the install finishes";
        event->ignore();
        return;
    }
    if (installing) {
        qCDebug(lcUi) << "install cancelled by Close";
        installer->downloader.downloadCanceled();
    }
    // A package still being placed ends the install afterwards, temporary directory included.
    if (!installer->Running())
        installer->RemoveTempDir();
    event->accept();
}

void Setup::reject()
{
    // Escape ends the program like Close, so it takes the same path: an install is cancelled
    // and the temporary directory removed.
    close();
}

void Setup::Show()
{
    show();
}

void Setup::Hide()
{
    hide();
}

// Processing events paints the message while the installer step that sent it is still on the
// stack, but it delivers clicks too, hence the flag that Next checks. The previous value is
// restored, not false: a nested message finds true and leaves true, and only the outermost call
// sets it back to false.
void Setup::ShowMessage(const QString &text)
{
    messageLabel->setText(text);
    const bool outer = showingMessage;
    showingMessage = true;
    QCoreApplication::processEvents();
    showingMessage = outer;
}

void Setup::StartUnattended(const QStringList &appKeys)
{
    std::fputs("Installation...", stdout);
    // The text has no line end, so the flush is needed for it to appear before the work starts.
    std::fflush(stdout);
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    for (const QString &key : appKeys) {
        // A key without a table row is skipped silently.
        if (const AppRow *app = CAppTable::Find(key))
            c.*app->name = b.*app->label;
    }
    // RigKit is named and anyApp set whatever keys were passed, even for an empty list.
    c.rigkitName = b.rigkitLabel;
    c.anyApp = true;
    // Takes the folder from the installer, not from the edit fields of the folder page.
    ApplyInstallDir(true);
    qCDebug(lcUi) << "unattended install of" << appKeys << "into" << installer->installDir;
    installJob->Start(true);
}

void Setup::StartUnattendedUninstall()
{
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    for (const AppRow &app : AppTable)
        c.*app.name = b.*app.label;
    qCDebug(lcUi) << "unattended uninstall";
    installer->UninstallUnattended();
}
