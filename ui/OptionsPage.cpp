/*
 * Builds the option widgets, fills them from the brand settings and versions, and writes the
 * user's choice into SetupChoices. The constructor creates the widgets first and then calls
 * BuildLayout to place them; Fill comes afterwards to label, tick and hide the boxes.
 * ShowCustomOptions and NothingChosen both walk the list from OfferedBoxes, so what is visible and
 * what counts as chosen follow the same rule. ApplyChoices reads the radios and boxes as they
 * stand when it is called. The language, the brand settings and the server versions have to be in
 * place before construction, because the summary text is built there.
 */
#include "ui/OptionsPage.h"

#include "config/AppTable.h"
#include "config/BrandSettings.h"
#include "config/ServerSettings.h"
#include "config/SetupChoices.h"
#include "config/VersionSet.h"
#include "i18n/Language.h"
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

// The parent is set here and not left to a layout, so a box that is never laid out is still
// deleted with the wizard. Such a box has to be hidden explicitly, as SetupAppBox does, or it
// would appear at the wizard's top left corner.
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
    // A radio button emits released() when it is clicked, but not on setChecked(), so ticking the
    // default choice below does not reach the wizard as a user's choice.
    for (QRadioButton *radio : {defaultRadio, customRadio, uninstallRadio})
        connect(radio, &QRadioButton::released, this, &COptionsPage::choiceClicked);
    defaultRadio->setChecked(true);

    // Each named as its field ("ardent2Box").
    for (const AppRow &app : AppTable)
        this->*app.box =
            NewBox(wizard, QString::fromLatin1(app.title).toLower() + QStringLiteral("Box"), BrandSettings.*app.label);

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
    // The item index is the language number. The signal is connected only after this line, because
    // adding the first item and setting the index both change the current index and neither is a
    // choice by the user.
    languageCombo->setCurrentIndex(GetLanguage());
    connect(languageCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &COptionsPage::languageChosen);

    choiceHintLabel = new QLabel;
    choiceHintLabel->setObjectName(QStringLiteral("choiceHintLabel"));
    choiceHintLabel->setWordWrap(true);
    choiceHintLabel->hide();
    // The hint describes the ticks as they were when Next was clicked, so a change to any box
    // makes it stale and hides it.
    for (const AppRow &app : AppTable)
        connect(this->*app.box, &QCheckBox::toggled, choiceHintLabel, &QLabel::hide);
    for (QCheckBox *box : {manualsBox, profilesBox, driversBox, midiBox})
        connect(box, &QCheckBox::toggled, choiceHintLabel, &QLabel::hide);

    BuildLayout();
}

// Nests the rows and columns from the inside out. Widgets created without a parent get the page as
// theirs when the layout holding them is added to optionsLayout, the one installed on the page.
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
    // In the order the brand's file offers them; RigKit stands with the extras.
    for (const QString &offered : BrandSettings.offeredApps) {
        // The outer loop sets the order: if the brand offers B before A, B stands on top even when
        // the table has A first. An offered name that matches no label adds nothing.
        for (const AppRow &app : KeyedApps) {
            if (BrandSettings.*app.label == offered)
                appColumn->addWidget(this->*app.box);
        }
    }
    appColumn->addStretch();

    auto *extrasColumn = new QVBoxLayout;
    extrasColumn->setContentsMargins(10, 10, 10, 10);
    extrasColumn->setSpacing(10);
    // Extras the brand does not offer are placed too. Fill hides them, and a hidden widget takes
    // no room in the layout.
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

// Has to run before the boxes are first switched by ShowCustomOptions, which leaves boxes that are
// not offered alone: hiding them here is what keeps them out of sight.
void COptionsPage::Fill()
{
    const BrandSettingsRecord &b = BrandSettings;
    for (const AppRow &app : KeyedApps)
        SetupAppBox(this->*app.box, b.*app.label, InstalledVersions.*app.version, ServerVersions.*app.version);

    // RigKit starts ticked whatever version is installed.
    rigkitBox->setChecked(true);
    // Without a previous install folder this counts as a first install, and drivers and MIDI start
    // ticked. With one they start unticked, while manuals and profiles are ticked either way.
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
    // Guards the array access; an index outside the table leaves the current flag in place. As
    // examples, language 10 takes tile 13, and languages 11 and 12 share tile 10.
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
    // An empty list means every application in KeyedApps, the same reading as in ApplyChoices, so
    // the summary names what a default install picks.
    if (b.defaultApps.isEmpty()) {
        for (const AppRow &app : KeyedApps)
            addLine(b.*app.label, v.*app.version);
    } else {
        // Lines follow the order of the brand's list, and a key without a table row is skipped.
        for (const QString &key : b.defaultApps) {
            if (const AppRow *app = CAppTable::Find(key))
                addLine(b.*app->label, v.*app->version);
        }
    }
    text += tr("\n") + Tr(861) + tr(".");
    return text;
}

void COptionsPage::SetupAppBox(QCheckBox *box, const QString &name, const QString &installedVersion,
                               const QString &serverVersion)
{
    if (name.isEmpty()) {
        // The box keeps its initial unticked state. ApplyChoices relies on that, since it reads
        // the application ticks without asking whether the brand offers them.
        box->hide();
    } else if (!serverVersion.isEmpty()) {
        box->setText(name + tr(" (%1)").arg(serverVersion));
        // This is a plain comparison of texts, not of age: installed "2.1" against server "2.1"
        // starts unticked, while "2.0", "2.2" or no installed version starts ticked.
        box->setChecked(installedVersion != serverVersion);
    } else {
        box->setText(name);
        // With no server version there is nothing to compare, so the application is offered by
        // name alone and ticked.
        box->setChecked(true);
    }
}

bool COptionsPage::MidiOffered() const
{
    return BrandSettings.offerMidi && installer->InstallsMidiDriver();
}

// An application counts as offered when its brand label is not empty; the extras go by their own
// flags. The list is built anew on each call and only points at the boxes.
QList<QPair<QCheckBox *, bool>> COptionsPage::OfferedBoxes() const
{
    const BrandSettingsRecord &b = BrandSettings;
    QList<QPair<QCheckBox *, bool>> boxes;
    for (const AppRow &app : AppTable)
        boxes.append({this->*app.box, !(b.*app.label).isEmpty()});
    boxes.append({manualsBox, b.offerManuals});
    boxes.append({profilesBox, b.offerProfiles});
    boxes.append({driversBox, b.offerDrivers});
    boxes.append({midiBox, MidiOffered()});
    return boxes;
}

// False serves the uninstall choice as well as the default one, because the wizard passes whether
// the custom radio is checked.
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

// Looks at the ticks only, not at which radio is selected, so the caller has to check for a custom
// choice first.
bool COptionsPage::NothingChosen() const
{
    const QList<QPair<QCheckBox *, bool>> boxes = OfferedBoxes();
    for (const auto &entry : boxes) {
        if (entry.second && entry.first->isChecked())
            return false;
    }
    return true;
}

// Has a branch for default and one for custom; with uninstall selected SetupChoices stays as it
// was.
void COptionsPage::ApplyChoices() const
{
    const BrandSettingsRecord &b = BrandSettings;
    SetupChoicesRecord &c = SetupChoices;
    if (defaultRadio->isChecked()) {
        c.anyApp = true;
        c.rigKitOnly = false;
        for (const AppRow &app : KeyedApps) {
            if (b.defaultApps.isEmpty() || b.defaultApps.contains(QLatin1String(app.key)))
                c.*app.name = b.*app.label;
        }
        c.rigkitName = b.rigkitLabel;
        // A default install turns on each offered extra without reading its box, so ticks left
        // over from a look at the custom options have no effect here.
        if (b.offerManuals)
            c.withManuals = true;
        if (b.offerProfiles)
            c.withProfiles = true;
        if (b.offerDrivers)
            c.withDrivers = true;
        if (MidiOffered())
            c.withMidi = true;
    } else if (customRadio->isChecked()) {
        // Starts from false and is raised by the first ticked application below. Names of unticked
        // applications are cleared, because an earlier pass through the wizard may have set them.
        c.anyApp = false;
        c.rigKitOnly = false;
        for (const AppRow &app : KeyedApps) {
            if ((this->*app.box)->isChecked()) {
                c.anyApp = true;
                c.*app.name = b.*app.label;
            } else {
                (c.*app.name).clear();
            }
        }
        if (rigkitBox->isChecked()) {
            c.rigkitName = b.rigkitLabel;
            // RigKit alone still counts as an application. With only its box ticked, anyApp and
            // rigKitOnly both end up true; with one more application ticked, rigKitOnly stays
            // false.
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
        // RigKit on its own brings the drivers along even when their box is unticked, provided the
        // brand offers them.
        if (b.offerDrivers)
            c.withDrivers = c.rigKitOnly || driversBox->isChecked();
        if (MidiOffered())
            c.withMidi = midiBox->isChecked();
    }
}

// The application boxes and the MIDI box are left out because their texts are product names that
// do not come from Tr(). The summary mixes translated text with names and is rebuilt whole.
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
