#pragma once

#include "ui/DirectoryPage.h"
#include "ui/OptionsPage.h"
#include "ui/ProgressPage.h"
#include "ui/PwdDlgPrompt.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class CDlProgressBarWnd;
class CInstallJob;
class CSetupManager;
class QLabel;
class QLineEdit;
class QPushButton;

// The installer's one window and the install's flow through it: the options, install directory
// and progress pages (each its own class) and the buttons that move between them. It owns the
// installer it drives and hears from it only through the installer's show, hide, done and
// message signals. Every widget also carries its field name as object name, for tests and the
// screenshot tool; the options page's widgets are its own fields, reached through optionsPage,
// and the fields below name the other pages' widgets.
class Setup : public QDialog
{
    Q_OBJECT

public slots:
    void OnLanguageChanged(int index);
    void OnInstallConfigChanged();
    void Show();
    void Hide();
    void Done();
    void Previous();
    void Next();
    void Close();
    void ShowMessage(const QString &text);
    // The install did not start: not enough free space. Back to the options page, saying why.
    void OnInstallRefused(const QString &text);
    // SIGTERM, SIGINT or SIGHUP (`name`) ends the run like a cancel: a running install is
    // cancelled and the program ends with status 1 once it is over; with none running it ends
    // at once. The finish steps, too late to cancel, run to their end.
    void StopBySignal(const QString &name);

public:
    Setup(CSetupManager *installer, QWidget *parent = nullptr);
    ~Setup() override;

    // Installs the applications named by their keys without showing the wizard; the process
    // ends when the installer reports done.
    void StartUnattended(const QStringList &appKeys);
    // The uninstall of the wizard's choice, without the wizard (--uninstall).
    void StartUnattendedUninstall();

    // Gives the installer its installDir, from its own directory (true) or from the wizard's fields.
    void ApplyInstallDir(bool fromInstaller);
    void Retranslate();
    void ShowOptionsPage();
    void ShowDirectoryPage();
    void ShowProgressPage();
    void BeginBusy();
    // The exit status of an unattended run that the installer reported done.
    int UnattendedExitStatus() const;

    static QList<QPixmap> SliceIconSheet(const QString &path, int tileSize);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape: the dialog's own reject would hide the window past closeEvent.
    void reject() override;

private:
    void InitLanguage();
    void BuildLayout();

public:
    int page = 0;
    bool updating = true;
    bool installing = false;
    // A signal asked the run to end: the program ends once the install is over.
    bool stopping = false;
    QList<QPixmap> icons;
    CSetupManager *installer = nullptr;
    // How the installer asks for the administrator password: the dialog, over this window.
    CPwdDlgPrompt passwordPrompt;
    COptionsPage *optionsPage = nullptr;
    CDirectoryPage *directoryPage = nullptr;
    QLabel *directoryLabel = nullptr;
    QPushButton *browseButton = nullptr;
    QLineEdit *parentDirEdit = nullptr;
    QLineEdit *folderNameEdit = nullptr;
    CProgressPage *progressPage = nullptr;
    QLabel *messageLabel = nullptr;
    CDlProgressBarWnd *progressWindow = nullptr;
    QPushButton *previousButton = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *closeButton = nullptr;
    // Says why the chosen folder cannot be the install folder.
    QLabel *directoryHintLabel = nullptr;
    // Set by Done() in an unattended run: the status the process ends with.
    int exitStatus = -1;
    // ShowMessage is processing events: whatever runs now runs inside an installer step.
    bool showingMessage = false;
    // Measures the packages and checks the free space before the installer's Install.
    CInstallJob *installJob = nullptr;
};
