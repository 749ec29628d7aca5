#include "ui/Setup.h"

#include "brand/Brand.h"
#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/InstallJob.h"
#include "installer/core/SetupChoices.h"
#include "installer/core/SetupManager.h"
#include "net/DlProgressBarWnd.h"
#include "ui/ExitStatus.h"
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

// Owned by the wizard from the start: the box of an application the brand does not offer
// never enters a layout.
QCheckBox *NewBox(QWidget *wizard, const QString &objectName, const QString &text)
{
    auto *box = new QCheckBox(text, wizard);
    box->setObjectName(objectName);
    return box;
}

QPushButton *NewButton(const QString &objectName, const QString &text)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFixedHeight(32);
    return button;
}

QGroupBox *NewPage(const QString &objectName)
{
    auto *box = new QGroupBox;
    box->setObjectName(objectName);
    return box;
}

} // namespace

Setup::Setup(CSetupManager *installer, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , installer(installer)
    , passwordPrompt(this)
{
    setObjectName(QStringLiteral("setupWizard"));
    setWindowTitle(tr("Install Tool"));

    InitLanguage();
    icons = SliceIconSheet(QStringLiteral(":/Setup/Images/Icons_32x32.png"), 32);

    installer->passwordPrompt = &passwordPrompt;
    connect(installer, &CSetupManager::show, this, &Setup::Show);
    connect(installer, &CSetupManager::hide, this, &Setup::Hide);
    connect(installer, &CSetupManager::done, this, &Setup::Done);
    connect(installer, &CSetupManager::message, this, &Setup::ShowMessage);

    progressWindow = new CDlProgressBarWnd(this);
    progressWindow->setObjectName(QStringLiteral("progressWindow"));
    progressWindow->progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 2px solid grey; border-radius: 5px; text-align: center; } ") +
        QStringLiteral("QProgressBar::chunk { background-color: %1; width: 20px; }")
            .arg(BrandSettings.barColor.name()));
    installer->downloader.progressWindow = progressWindow;
    progressWindow->job = &installer->jobProgress;
    installJob = new CInstallJob(installer, this);
    connect(installJob, &CInstallJob::refused, this, &Setup::OnInstallRefused);

    summaryLabel = new QLabel(BuildSummaryText());
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));

    logoLabel = new QLabel;
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoLabel->setPixmap(QPixmap(LogoPath));

    defaultRadio = new QRadioButton(Tr(758));
    defaultRadio->setObjectName(QStringLiteral("defaultRadio"));
    customRadio = new QRadioButton(Tr(759));
    customRadio->setObjectName(QStringLiteral("customRadio"));
    uninstallRadio = new QRadioButton(Tr(730));
    uninstallRadio->setObjectName(QStringLiteral("uninstallRadio"));
    for (QRadioButton *radio : {defaultRadio, customRadio, uninstallRadio})
        connect(radio, &QRadioButton::released, this, &Setup::OnInstallConfigChanged);
    defaultRadio->setChecked(true);

    tandemBox = NewBox(this, QStringLiteral("tandemBox"), BrandSettings.tandemLabel);
    ardentBox = NewBox(this, QStringLiteral("ardentBox"), BrandSettings.ardentLabel);
    ardent2Box = NewBox(this, QStringLiteral("ardent2Box"), BrandSettings.ardent2Label);
    mosaiqBox = NewBox(this, QStringLiteral("mosaiqBox"), BrandSettings.mosaiqLabel);
    aerolinkBox = NewBox(this, QStringLiteral("aerolinkBox"), BrandSettings.aerolinkLabel);
    vizorBox = NewBox(this, QStringLiteral("vizorBox"), BrandSettings.vizorLabel);
    rigkitBox = NewBox(this, QStringLiteral("rigkitBox"), BrandSettings.rigkitLabel);

    manualsBox = NewBox(this, QStringLiteral("manualsBox"), Tr(734));
    profilesBox = NewBox(this, QStringLiteral("profilesBox"), Tr(728));
    driversBox = NewBox(this, QStringLiteral("driversBox"), Tr(733));
    midiBox = NewBox(this, QStringLiteral("midiBox"), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));

    directoryLabel = new QLabel(Tr(732) + tr(" :"));
    directoryLabel->setObjectName(QStringLiteral("directoryLabel"));

    browseButton = new QPushButton;
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setIcon(QIcon(icons.value(14)));
    browseButton->setFlat(true);
    browseButton->setFixedSize(32, 32);
    browseButton->setIconSize(QSize(32, 32));
    connect(browseButton, &QPushButton::pressed, this, &Setup::Browse);

    parentDirEdit = new QLineEdit(installer->InstallDirParent());
    parentDirEdit->setObjectName(QStringLiteral("parentDirEdit"));
    parentDirEdit->setFixedHeight(32);
    parentDirEdit->setEnabled(false);

    folderNameEdit = new QLineEdit(installer->InstallDirName());
    folderNameEdit->setObjectName(QStringLiteral("folderNameEdit"));
    folderNameEdit->setFixedSize(200, 32);

    flagButton = new QPushButton;
    flagButton->setObjectName(QStringLiteral("flagButton"));
    flagButton->setFlat(true);
    flagButton->setFixedSize(24, 24);
    flagButton->setIconSize(QSize(24, 24));
    UpdateFlagIcon(GetLanguage());

    languageCombo = new QComboBox;
    languageCombo->setObjectName(QStringLiteral("languageCombo"));
    // At least 160 wide, and wider when a language name needs it ("Português (Brasil)").
    languageCombo->setMinimumWidth(160);
    languageCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (int i = 0; i < LanguageCount; ++i)
        languageCombo->addItem(LanguageName(i));
    languageCombo->setCurrentIndex(GetLanguage());
    connect(languageCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Setup::OnLanguageChanged);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setAlignment(Qt::AlignCenter);

    previousButton = NewButton(QStringLiteral("previousButton"), Tr(404));
    connect(previousButton, &QPushButton::released, this, &Setup::Previous);
    previousButton->hide();
    nextButton = NewButton(QStringLiteral("nextButton"), Tr(3));
    connect(nextButton, &QPushButton::released, this, &Setup::Next);
    closeButton = NewButton(QStringLiteral("closeButton"), Tr(10));
    connect(closeButton, &QPushButton::released, this, &Setup::Close);

    choiceHintLabel = new QLabel;
    choiceHintLabel->setObjectName(QStringLiteral("choiceHintLabel"));
    choiceHintLabel->setWordWrap(true);
    choiceHintLabel->hide();
    for (QCheckBox *box : {tandemBox, ardentBox, ardent2Box, mosaiqBox, aerolinkBox, vizorBox, rigkitBox, manualsBox,
                           profilesBox, driversBox, midiBox})
        connect(box, &QCheckBox::toggled, choiceHintLabel, &QLabel::hide);

    directoryHintLabel = new QLabel;
    directoryHintLabel->setObjectName(QStringLiteral("directoryHintLabel"));
    directoryHintLabel->setWordWrap(true);
    directoryHintLabel->hide();
    for (QLineEdit *edit : {parentDirEdit, folderNameEdit})
        connect(edit, &QLineEdit::textChanged, directoryHintLabel, &QLabel::hide);

    BuildLayout();

    closeButton->setFocus();

    const BrandSettingsRecord &b = BrandSettings;
    SetupAppBox(tandemBox, b.tandemLabel, InstalledVersions.tandemVersion, ServerVersions.tandemVersion);
    SetupAppBox(ardentBox, b.ardentLabel, InstalledVersions.ardentVersion, ServerVersions.ardentVersion);
    SetupAppBox(ardent2Box, b.ardent2Label, InstalledVersions.ardent2Version, ServerVersions.ardent2Version);
    SetupAppBox(mosaiqBox, b.mosaiqLabel, InstalledVersions.mosaiqVersion, ServerVersions.mosaiqVersion);
    SetupAppBox(aerolinkBox, b.aerolinkLabel, InstalledVersions.aerolinkVersion, ServerVersions.aerolinkVersion);
    SetupAppBox(vizorBox, b.vizorLabel, InstalledVersions.vizorVersion, ServerVersions.vizorVersion);

    rigkitBox->setChecked(true);
    const bool firstInstall = installer->previousDir.isEmpty();
    auto offer = [](QCheckBox *box, bool offered, bool checked) {
        if (offered)
            box->setChecked(checked);
        else
            box->hide();
    };
    offer(manualsBox, b.offerManuals, true);
    offer(profilesBox, b.offerProfiles, true);
    offer(driversBox, b.offerDrivers, firstInstall);
    offer(midiBox, MidiOffered(), firstInstall);

    ShowCustomOptions(false);
    updating = false;
    qCDebug(lcUi) << "wizard built, language" << GetLanguage() << "server" << PackageBaseUrl;
}

Setup::~Setup()
{
    // Whichever way the run ended, nothing of it stays in the temporary folder.
    if (!installer->Running())
        installer->RemoveTempDir();
    delete installer;
}

void Setup::InitLanguage()
{
    LoadLanguageTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(LanguageForLocale(QLocale::system()));
    SelectServer();
}

void Setup::BuildLayout()
{
    // Options page.
    auto *radioRow = new QHBoxLayout;
    radioRow->setContentsMargins(0, 0, 0, 0);
    radioRow->setSpacing(20);
    radioRow->addWidget(defaultRadio);
    radioRow->addWidget(customRadio);
    radioRow->addWidget(uninstallRadio);
    radioRow->addStretch();

    auto *appColumn = new QVBoxLayout;
    appColumn->setContentsMargins(10, 10, 10, 10);
    appColumn->setSpacing(10);
    const QList<QPair<QString, QCheckBox *>> apps = {
        {BrandSettings.tandemLabel, tandemBox},     {BrandSettings.ardentLabel, ardentBox},
        {BrandSettings.ardent2Label, ardent2Box},   {BrandSettings.mosaiqLabel, mosaiqBox},
        {BrandSettings.aerolinkLabel, aerolinkBox}, {BrandSettings.vizorLabel, vizorBox}};
    for (const QString &offered : BrandSettings.offeredApps) {
        for (const auto &app : apps) {
            if (app.first == offered)
                appColumn->addWidget(app.second);
        }
    }
    appColumn->addStretch();

    auto *extrasColumn = new QVBoxLayout;
    extrasColumn->setContentsMargins(10, 10, 10, 10);
    extrasColumn->setSpacing(10);
    for (QCheckBox *box : {rigkitBox, manualsBox, profilesBox, driversBox, midiBox})
        extrasColumn->addWidget(box);
    extrasColumn->addStretch();

    auto *boxRow = new QHBoxLayout;
    boxRow->setContentsMargins(20, 0, 20, 10);
    boxRow->setSpacing(10);
    boxRow->addLayout(appColumn);
    boxRow->addLayout(extrasColumn);

    auto *languageRow = new QHBoxLayout;
    languageRow->setContentsMargins(0, 0, 0, 0);
    languageRow->setSpacing(10);
    languageRow->addStretch();
    languageRow->addWidget(flagButton);
    languageRow->addWidget(languageCombo);
    languageRow->addStretch();

    auto *leftColumn = new QVBoxLayout;
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(10);
    leftColumn->addLayout(radioRow);
    leftColumn->addWidget(summaryLabel);
    leftColumn->addLayout(boxRow);
    leftColumn->addWidget(choiceHintLabel);
    leftColumn->addStretch();
    leftColumn->addLayout(languageRow);

    auto *logoColumn = new QVBoxLayout;
    logoColumn->setContentsMargins(0, 0, 0, 0);
    logoColumn->addStretch();
    logoColumn->addWidget(logoLabel);
    logoColumn->addStretch();

    optionsPage = NewPage(QStringLiteral("optionsPage"));
    auto *optionsLayout = new QHBoxLayout(optionsPage);
    optionsLayout->setContentsMargins(10, 10, 10, 10);
    optionsLayout->setSpacing(10);
    optionsLayout->addLayout(leftColumn);
    optionsLayout->addStretch();
    optionsLayout->addLayout(logoColumn);

    // Directory page.
    directoryPage = NewPage(QStringLiteral("directoryPage"));
    auto *directoryRow = new QHBoxLayout;
    directoryRow->setContentsMargins(0, 0, 0, 0);
    directoryRow->setSpacing(10);
    directoryRow->addWidget(browseButton);
    directoryRow->addWidget(parentDirEdit, 1);
    directoryRow->addWidget(folderNameEdit);
    auto *directoryLayout = new QVBoxLayout(directoryPage);
    directoryLayout->setContentsMargins(10, 10, 10, 10);
    directoryLayout->setSpacing(10);
    directoryLayout->addWidget(directoryLabel);
    directoryLayout->addLayout(directoryRow);
    directoryLayout->addWidget(directoryHintLabel);
    directoryLayout->addStretch();
    directoryPage->hide();

    // Progress page.
    progressPage = NewPage(QStringLiteral("progressPage"));
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->setContentsMargins(10, 10, 10, 10);
    progressLayout->setSpacing(10);
    progressLayout->addWidget(messageLabel, 1);
    progressLayout->addWidget(progressWindow);
    progressPage->hide();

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
    layout->addWidget(optionsPage, 1);
    layout->addWidget(directoryPage, 1);
    layout->addWidget(progressPage, 1);
    layout->addLayout(buttonRow);
}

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

void Setup::UpdateFlagIcon(int language)
{
    // Greek and the three East Asian flags sit after the ten European ones on the sheet.
    static const int tiles[LanguageCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 10, 11, 12};
    if (language < 0 || language >= LanguageCount)
        return;
    flagButton->setIcon(QIcon(icons.value(tiles[language])));
}

QString Setup::BuildSummaryText() const
{
    QString text = QStringLiteral("\n") + Tr(860) + tr(" :\n\n");
    // An application the brand does not offer has no name and is never installed.
    auto addLine = [&text](const QString &name, const QString &version) {
        if (!name.isEmpty())
            text += tr("- ") + name + tr(" (%1)\n").arg(version);
    };
    const BrandSettingsRecord &b = BrandSettings;
    const VersionSet &v = ServerVersions;
    const QList<QPair<QString, QPair<QString, QString>>> apps = {
        {QStringLiteral("Tandem"), {b.tandemLabel, v.tandemVersion}},
        {QStringLiteral("Ardent"), {b.ardentLabel, v.ardentVersion}},
        {QStringLiteral("Ardent2"), {b.ardent2Label, v.ardent2Version}},
        {QStringLiteral("Mosaiq"), {b.mosaiqLabel, v.mosaiqVersion}},
        {QStringLiteral("Aerolink"), {b.aerolinkLabel, v.aerolinkVersion}},
        {QStringLiteral("Vizor"), {b.vizorLabel, v.vizorVersion}}};
    if (b.defaultApps.isEmpty()) {
        for (const auto &app : apps)
            addLine(app.second.first, app.second.second);
    } else {
        for (const QString &key : b.defaultApps) {
            for (const auto &app : apps) {
                if (app.first == key)
                    addLine(app.second.first, app.second.second);
            }
        }
    }
    text += tr("\n") + Tr(861) + tr(".");
    return text;
}

void Setup::SetupAppBox(QCheckBox *box, const QString &name, const QString &installedVersion,
                        const QString &serverVersion)
{
    if (name.isEmpty()) {
        box->hide();
    } else if (!serverVersion.isEmpty()) {
        box->setText(name + tr(" (%1)").arg(serverVersion));
        box->setChecked(installedVersion != serverVersion);
    } else {
        box->setText(name);
        box->setChecked(true);
    }
}

bool Setup::MidiOffered() const
{
    return BrandSettings.offerMidi && installer->InstallsMidiDriver();
}

QList<QPair<QCheckBox *, bool>> Setup::OfferedBoxes() const
{
    const BrandSettingsRecord &b = BrandSettings;
    return {{tandemBox, !b.tandemLabel.isEmpty()},
            {ardentBox, !b.ardentLabel.isEmpty()},
            {ardent2Box, !b.ardent2Label.isEmpty()},
            {mosaiqBox, !b.mosaiqLabel.isEmpty()},
            {aerolinkBox, !b.aerolinkLabel.isEmpty()},
            {vizorBox, !b.vizorLabel.isEmpty()},
            {rigkitBox, !b.rigkitLabel.isEmpty()},
            {manualsBox, b.offerManuals},
            {profilesBox, b.offerProfiles},
            {driversBox, b.offerDrivers},
            {midiBox, MidiOffered()}};
}

void Setup::ShowCustomOptions(bool custom)
{
    const QList<QPair<QCheckBox *, bool>> boxes = OfferedBoxes();
    // Hide before showing, so the window never grows to hold both sets at once.
    if (custom)
        summaryLabel->hide();
    for (const auto &entry : boxes) {
        if (entry.second)
            entry.first->setVisible(custom);
    }
    if (!custom)
        summaryLabel->show();
}

void Setup::OnInstallConfigChanged()
{
    if (updating)
        return;
    updating = true;
    choiceHintLabel->hide();
    ShowCustomOptions(customRadio->isChecked());
    updating = false;
}

void Setup::OnLanguageChanged(int index)
{
    if (index < 0 || index == GetLanguage())
        return;
    SetLanguage(index);
    UpdateFlagIcon(index);
    Retranslate();
    SelectServer();
    qCDebug(lcUi) << "language" << index << "server" << PackageBaseUrl;
}

void Setup::Retranslate()
{
    defaultRadio->setText(Tr(758));
    customRadio->setText(Tr(759));
    uninstallRadio->setText(Tr(730));
    manualsBox->setText(Tr(734));
    profilesBox->setText(Tr(728));
    driversBox->setText(Tr(733));
    directoryLabel->setText(Tr(732) + tr(" :"));
    previousButton->setText(Tr(404));
    nextButton->setText(Tr(3));
    closeButton->setText(Tr(10));
    summaryLabel->setText(BuildSummaryText());
}

void Setup::Browse()
{
    QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Select installation directory"),
                                                    installer->InstallDirParent(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // Choosing the install folder itself keeps its parent; only a whole last component counts,
    // so "/opt/MyLumivane/" is not cut to "/opt/My" for the folder "Lumivane".
    const QString folder = folderNameEdit->text();
    const QString ending = folder + QLatin1Char('/');
    if (!folder.isEmpty() && dir.endsWith(ending)) {
        const int cut = dir.size() - ending.size();
        if (cut > 0 && dir.at(cut - 1) == QLatin1Char('/'))
            dir.truncate(cut);
    }
    parentDirEdit->setText(dir);
}

void Setup::ShowOptionsPage()
{
    page = 0;
    directoryHintLabel->hide();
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
    progressWindow->show();
    previousButton->show();
    nextButton->hide();
}

void Setup::BeginBusy()
{
    installing = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

bool Setup::NothingChosen() const
{
    const QList<QPair<QCheckBox *, bool>> boxes = OfferedBoxes();
    for (const auto &entry : boxes) {
        if (entry.second && entry.first->isChecked())
            return false;
    }
    return true;
}

void Setup::Next()
{
    // A click that arrives while an installer step shows its message would start another install
    // (or uninstall) on top of the one still unwinding below; it is dropped.
    if (showingMessage)
        return;

    // An install with nothing to fetch is refused where the choice is made.
    if (page == 0 && customRadio->isChecked() && NothingChosen()) {
        choiceHintLabel->setText(QStringLiteral("Nothing is selected: tick at least one application or option."));
        choiceHintLabel->show();
        qCDebug(lcUi) << "custom install with nothing selected refused";
        return;
    }
    choiceHintLabel->hide();

    ++page;
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    if (page == 1) {
        if (!uninstallRadio->isChecked()) {
            ShowDirectoryPage();
            return;
        }
        ShowProgressPage();
        BeginBusy();
        c.tandemName = b.tandemLabel;
        c.ardentName = b.ardentLabel;
        c.ardent2Name = b.ardent2Label;
        c.mosaiqName = b.mosaiqLabel;
        c.aerolinkName = b.aerolinkLabel;
        c.vizorName = b.vizorLabel;
        c.rigkitName = b.rigkitLabel;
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
        directoryHintLabel->setText(refusal);
        directoryHintLabel->show();
        qCDebug(lcUi) << "install folder refused:" << installer->installDir;
        return;
    }
    directoryHintLabel->hide();

    ShowProgressPage();
    const QList<QPair<QString *, QPair<QString, const QCheckBox *>>> apps = {
        {&c.tandemName, {b.tandemLabel, tandemBox}},       {&c.ardentName, {b.ardentLabel, ardentBox}},
        {&c.ardent2Name, {b.ardent2Label, ardent2Box}},    {&c.mosaiqName, {b.mosaiqLabel, mosaiqBox}},
        {&c.aerolinkName, {b.aerolinkLabel, aerolinkBox}}, {&c.vizorName, {b.vizorLabel, vizorBox}}};
    static const char *const keys[] = {"Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink", "Vizor"};
    if (defaultRadio->isChecked()) {
        BeginBusy();
        c.anyApp = true;
        c.rigKitOnly = false;
        for (int i = 0; i < apps.size(); ++i) {
            if (b.defaultApps.isEmpty() || b.defaultApps.contains(QLatin1String(keys[i])))
                *apps[i].first = apps[i].second.first;
        }
        c.rigkitName = b.rigkitLabel;
        if (b.offerManuals)
            c.withManuals = true;
        if (b.offerProfiles)
            c.withProfiles = true;
        if (b.offerDrivers)
            c.withDrivers = true;
        if (MidiOffered())
            c.withMidi = true;
    } else if (customRadio->isChecked()) {
        BeginBusy();
        c.anyApp = false;
        c.rigKitOnly = false;
        for (const auto &app : apps) {
            if (app.second.second->isChecked()) {
                c.anyApp = true;
                *app.first = app.second.first;
            } else {
                app.first->clear();
            }
        }
        if (rigkitBox->isChecked()) {
            c.rigkitName = b.rigkitLabel;
            if (!c.anyApp) {
                c.anyApp = true;
                c.rigKitOnly = true;
            }
        } else {
            c.rigkitName.clear();
        }
        if (b.offerManuals)
            c.withManuals = manualsBox->isChecked();
        if (b.offerProfiles)
            c.withProfiles = profilesBox->isChecked();
        if (b.offerDrivers)
            c.withDrivers = c.rigKitOnly || driversBox->isChecked();
        if (MidiOffered())
            c.withMidi = midiBox->isChecked();
    }
    ApplyInstallDir(false);
    qCDebug(lcUi) << "install into" << installer->installDir << (defaultRadio->isChecked() ? "default" : "custom");
    installJob->Start(false);
}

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
        installer->downloader.downloadCanceled();
    }
    ShowOptionsPage();
}

int Setup::UnattendedExitStatus() const
{
    if (!installer->lastResultOk)
        return ExitFailed;
    return installer->missingFiles.isEmpty() ? ExitSucceeded : ExitMissingFiles;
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
    progressWindow->hide();
}

void Setup::OnInstallRefused(const QString &text)
{
    installing = false;
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    ShowOptionsPage();
    choiceHintLabel->setText(text);
    choiceHintLabel->show();
    // The reason names folders and may wrap to several lines: the window grows to show it whole.
    layout()->activate();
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
    std::fflush(stdout);
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    for (const QString &key : appKeys) {
        if (key == QLatin1String("Tandem"))
            c.tandemName = b.tandemLabel;
        else if (key == QLatin1String("Ardent"))
            c.ardentName = b.ardentLabel;
        else if (key == QLatin1String("Ardent2"))
            c.ardent2Name = b.ardent2Label;
        else if (key == QLatin1String("Mosaiq"))
            c.mosaiqName = b.mosaiqLabel;
        else if (key == QLatin1String("Vizor"))
            c.vizorName = b.vizorLabel;
        else if (key == QLatin1String("Aerolink"))
            c.aerolinkName = b.aerolinkLabel;
    }
    c.rigkitName = b.rigkitLabel;
    c.anyApp = true;
    ApplyInstallDir(true);
    qCDebug(lcUi) << "unattended install of" << appKeys << "into" << installer->installDir;
    installJob->Start(true);
}
