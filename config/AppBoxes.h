#pragma once

class QCheckBox;

// The wizard's check box of each application, one per row of the application table. The
// options page holds them; the table reaches each through its row.
struct AppBoxesRecord
{
    QCheckBox *tandemBox = nullptr;
    QCheckBox *ardentBox = nullptr;
    QCheckBox *ardent2Box = nullptr;
    QCheckBox *mosaiqBox = nullptr;
    QCheckBox *aerolinkBox = nullptr;
    QCheckBox *vizorBox = nullptr;
    QCheckBox *rigkitBox = nullptr;
};
