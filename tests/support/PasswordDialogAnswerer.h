#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "ui/PwdDlgPrompt.h"

class CPwdDlg;
class CSetupManager;

// Answers every password dialog that opens while it lives: types the next text into the
// field and leaves the dialog with Escape or with its Ok button, as a user would. Given an
// installer, it lets that installer ask through the dialog while it lives, as the wizard does.
class PasswordDialogAnswerer : public QObject
{
public:
    PasswordDialogAnswerer(const QStringList &texts, bool escape, CSetupManager *installer = nullptr);
    ~PasswordDialogAnswerer() override;

    int dialogsSeen = 0;

private:
    void Poll();

    QStringList texts;
    bool escape;
    QTimer timer;
    QPointer<CPwdDlg> last;
    CSetupManager *installer;
    CPwdDlgPrompt prompt;
};
