#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcZip)

// Extracts every entry of the archive into the archive's own directory, overwriting files
// that are already there. Entry names are read as code page 866 unless the archive marks
// them as UTF-8. Entries that would land outside that directory and symbolic links are
// skipped. Returns true only when every other entry was written completely.
bool ExtractZip(const QString &zipPath);

// An archive without entries: nothing but the end record and its comment. Such an archive
// is complete, although minizip refuses to open it and unzip warns about it.
bool IsEmptyZip(const QString &zipPath);
