#pragma once

#include <QLoggingCategory>

// Registry writes and deletions, with the layer's fixed messages.
Q_DECLARE_LOGGING_CATEGORY(lcRegistry)
// The rest of the Windows installer: outside programs and what it refused to start.
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
