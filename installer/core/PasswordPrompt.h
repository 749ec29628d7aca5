#pragma once

#include <QString>

// How an installer asks the user for the administrator password. The installer never opens a
// window itself: the wizard provides the password dialog, and unattended runs and tests
// provide their own.
class CPasswordPrompt
{
public:
    virtual ~CPasswordPrompt() = default;

    // Asks once and returns what was given, however the asking ended.
    virtual QString AskPassword() = 0;
};
