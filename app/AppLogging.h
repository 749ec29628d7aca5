#pragma once

#include <QLoggingCategory>

// Debug output of the start of the program: its command line and the edition it serves.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
