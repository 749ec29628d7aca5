/*
 * Runs the password dialog modally and returns whatever text was typed.
 */
#include "ui/PwdDlgPrompt.h"

#include "ui/PwdDlg.h"

CPwdDlgPrompt::CPwdDlgPrompt(QWidget *parent)
    : parent(parent)
{
}

QString CPwdDlgPrompt::AskPassword()
{
    CPwdDlg dialog(parent);
    dialog.exec();
    return dialog.Password();
}
