#pragma once

#include <QString>

// What the start-up fetch needs of the installer the application hands it: the run's own
// folder to fetch into, and where an earlier install went.
class CStartupInstaller
{
public:
    virtual ~CStartupInstaller() = default;

    // Makes the run's own temporary folder (the platform's rule may pick another name than
    // asked for) and returns it; empty when none could be made.
    virtual QString MakeRunFolder() = 0;
    // Reads where an earlier install went and takes it as the install folder; empty when
    // there was none.
    virtual QString TakeEarlierInstall() = 0;
};
