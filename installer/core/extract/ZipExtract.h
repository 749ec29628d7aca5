#pragma once

#include "installer/core/extract/ZipExtractor.h"

#include <QString>

// Extracts every entry of the archive into the archive's own directory, replacing files that
// are already there. Entry names are named as the system's unzip names them (Unix: their own
// bytes, DOS names as Info-ZIP reads them; Windows: code page 866 unless marked as UTF-8); '\'
// separates folders as '/' does. Entries that would land outside that directory are skipped.
// Links whose target stays inside the directory are made as links (not on Windows); an archive
// with a link that could lead out, an entry through one of its links, or overlapping entries is
// refused whole, before anything is written. Nothing is written through a link already in the
// directory. On Unix the entries' permission bits are restored without set-ID, sticky and
// group/other write bits. Returns true only when every other entry and folder was written
// completely.
bool ExtractZip(const QString &zipPath);

// Like ExtractZip, into targetDir instead of the archive's own directory.
bool ExtractZipTo(const QString &zipPath, const QString &targetDir, const ExtractProgress &progress = {});

// The program's own extraction step (its --extract option), run with the rights the target
// folder needs: extracts the archive into the folder and returns the exit status. While it
// runs it writes lines "<bytes written> <bytes in the archive>" to standard output.
int RunExtractCommand(const QString &zipPath, const QString &targetDir);
