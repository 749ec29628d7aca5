#pragma once

#include <QLoggingCategory>

// Debug output of the wizard, the password dialog and the entry point.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
