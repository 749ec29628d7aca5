#pragma once

#include <QLoggingCategory>

// Debug output of the start-up fetch and the configuration readers.
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
