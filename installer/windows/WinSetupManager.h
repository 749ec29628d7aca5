#pragma once

#include "installer/core/SetupManager.h"

// The Windows installer.
class CWinSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CWinSetupManager();
    ~CWinSetupManager() override;

    void ExtractPackage(const QString &zipPath) override;
};
