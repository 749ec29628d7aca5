#pragma once

#include <QLoggingCategory>

// Debug output of the extractor: what an archive holds, what it refuses and why.
Q_DECLARE_LOGGING_CATEGORY(lcZip)
