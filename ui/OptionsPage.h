#pragma once

#include "config/AppBoxes.h"

#include <QGroupBox>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QString>

class CSetupManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The wizard's first page: default, custom or uninstall; the application and extra boxes of a
// custom install; the summary of a default one; the language choice and the brand's logo. It
// reads the brand settings and the versions, and turns the choice into SetupChoices. Its
// application boxes are the fields of AppBoxesRecord, one per row of the application table.
class COptionsPage : public QGroupBox, public AppBoxesRecord
{
    Q_OBJECT

signals:
    // One of the three choices was clicked.
    void choiceClicked();
    void languageChosen(int index);

public:
    // The application boxes belong to `wizard` from the start, so the box of an application the
    // brand does not offer never enters a layout.
    COptionsPage(CSetupManager *installer, const QList<QPixmap> &icons, QWidget *wizard);

    // Ticks and labels the boxes from the versions: an application whose installed version is
    // the server's starts unticked.
    void Fill();
    QString BuildSummaryText() const;
    static void SetupAppBox(QCheckBox *box, const QString &name, const QString &installedVersion,
                            const QString &serverVersion);
    void ShowCustomOptions(bool custom);
    // A custom choice with no application, no RigKit and no offered extra ticked.
    bool NothingChosen() const;
    // The brand offers the MIDI driver and this platform installs it.
    bool MidiOffered() const;
    // SetupChoices for an install as the page stands (default or custom).
    void ApplyChoices() const;
    void UpdateFlagIcon(int language);
    void Retranslate();

    QRadioButton *defaultRadio = nullptr;
    QRadioButton *customRadio = nullptr;
    QRadioButton *uninstallRadio = nullptr;
    QLabel *summaryLabel = nullptr;
    QCheckBox *manualsBox = nullptr;
    QCheckBox *profilesBox = nullptr;
    QCheckBox *driversBox = nullptr;
    QCheckBox *midiBox = nullptr;
    QPushButton *flagButton = nullptr;
    QComboBox *languageCombo = nullptr;
    QLabel *logoLabel = nullptr;
    // Says why a custom install with nothing ticked, or an install that does not fit, does not start.
    QLabel *choiceHintLabel = nullptr;

private:
    void BuildLayout();
    // Every option box with whether the brand offers it.
    QList<QPair<QCheckBox *, bool>> OfferedBoxes() const;

    CSetupManager *installer = nullptr;
    QList<QPixmap> icons;
};
