#pragma once

#include <QLoggingCategory>

// Debug output of the downloads: requests, answers, the server that delivered each file.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
