#include "ui/OptionsPage.h"

#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
#include "installer/core/SetupChoices.h"
#include "installer/core/SetupManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QCheckBox *NewBox(QWidget *wizard, const QString &objectName, const QString &text)
{
    auto *box = new QCheckBox(text, wizard);
    box->setObjectName(objectName);
    return box;
}

} // namespace

COptionsPage::COptionsPage(CSetupManager *installer, const QList<QPixmap> &icons, QWidget *wizard)
    : installer(installer)
    , icons(icons)
{
    setObjectName(QStringLiteral("optionsPage"));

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
        connect(radio, &QRadioButton::released, this, &COptionsPage::choiceClicked);
    defaultRadio->setChecked(true);

    tandemBox = NewBox(wizard, QStringLiteral("tandemBox"), BrandSettings.tandemLabel);
    ardentBox = NewBox(wizard, QStringLiteral("ardentBox"), BrandSettings.ardentLabel);
    ardent2Box = NewBox(wizard, QStringLiteral("ardent2Box"), BrandSettings.ardent2Label);
    mosaiqBox = NewBox(wizard, QStringLiteral("mosaiqBox"), BrandSettings.mosaiqLabel);
    aerolinkBox = NewBox(wizard, QStringLiteral("aerolinkBox"), BrandSettings.aerolinkLabel);
    vizorBox = NewBox(wizard, QStringLiteral("vizorBox"), BrandSettings.vizorLabel);
    rigkitBox = NewBox(wizard, QStringLiteral("rigkitBox"), BrandSettings.rigkitLabel);

    manualsBox = NewBox(wizard, QStringLiteral("manualsBox"), Tr(734));
    profilesBox = NewBox(wizard, QStringLiteral("profilesBox"), Tr(728));
    driversBox = NewBox(wizard, QStringLiteral("driversBox"), Tr(733));
    midiBox = NewBox(wizard, QStringLiteral("midiBox"), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));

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
    connect(languageCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &COptionsPage::languageChosen);

    choiceHintLabel = new QLabel;
    choiceHintLabel->setObjectName(QStringLiteral("choiceHintLabel"));
    choiceHintLabel->setWordWrap(true);
    choiceHintLabel->hide();
    for (QCheckBox *box : {tandemBox, ardentBox, ardent2Box, mosaiqBox, aerolinkBox, vizorBox, rigkitBox, manualsBox,
                           profilesBox, driversBox, midiBox})
        connect(box, &QCheckBox::toggled, choiceHintLabel, &QLabel::hide);

    BuildLayout();
}

void COptionsPage::BuildLayout()
{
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

    auto *optionsLayout = new QHBoxLayout(this);
    optionsLayout->setContentsMargins(10, 10, 10, 10);
    optionsLayout->setSpacing(10);
    optionsLayout->addLayout(leftColumn);
    optionsLayout->addStretch();
    optionsLayout->addLayout(logoColumn);
}

void COptionsPage::Fill()
{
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
}

void COptionsPage::UpdateFlagIcon(int language)
{
    // Greek and the three East Asian flags sit after the ten European ones on the sheet.
    static const int tiles[LanguageCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 10, 11, 12};
    if (language < 0 || language >= LanguageCount)
        return;
    flagButton->setIcon(QIcon(icons.value(tiles[language])));
}

QString COptionsPage::BuildSummaryText() const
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

void COptionsPage::SetupAppBox(QCheckBox *box, const QString &name, const QString &installedVersion,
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

bool COptionsPage::MidiOffered() const
{
    return BrandSettings.offerMidi && installer->InstallsMidiDriver();
}

QList<QPair<QCheckBox *, bool>> COptionsPage::OfferedBoxes() const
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

void COptionsPage::ShowCustomOptions(bool custom)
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

bool COptionsPage::NothingChosen() const
{
    const QList<QPair<QCheckBox *, bool>> boxes = OfferedBoxes();
    for (const auto &entry : boxes) {
        if (entry.second && entry.first->isChecked())
            return false;
    }
    return true;
}

void COptionsPage::ApplyChoices() const
{
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    const QList<QPair<QString *, QPair<QString, const QCheckBox *>>> apps = {
        {&c.tandemName, {b.tandemLabel, tandemBox}},       {&c.ardentName, {b.ardentLabel, ardentBox}},
        {&c.ardent2Name, {b.ardent2Label, ardent2Box}},    {&c.mosaiqName, {b.mosaiqLabel, mosaiqBox}},
        {&c.aerolinkName, {b.aerolinkLabel, aerolinkBox}}, {&c.vizorName, {b.vizorLabel, vizorBox}}};
    static const char *const keys[] = {"Tandem", "Ardent", "Ardent2", "Mosaiq", "Aerolink", "Vizor"};
    if (defaultRadio->isChecked()) {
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
}

void COptionsPage::Retranslate()
{
    defaultRadio->setText(Tr(758));
    customRadio->setText(Tr(759));
    uninstallRadio->setText(Tr(730));
    manualsBox->setText(Tr(734));
    profilesBox->setText(Tr(728));
    driversBox->setText(Tr(733));
    summaryLabel->setText(BuildSummaryText());
}
