#pragma once

#include "installer/core/PasswordPrompt.h"

class QWidget;

// The wizard's way to ask for the administrator password: the password dialog, run modally
// over the given window.
class CPwdDlgPrompt : public CPasswordPrompt
{
public:
    explicit CPwdDlgPrompt(QWidget *parent = nullptr);

    QString AskPassword() override;

    QWidget *parent = nullptr;
};
