#pragma once

#include <QString>
#include <functional>

// Longest line, in characters, that the configuration readers keep; longer lines are
// skipped whole. The maker's files hold short lines; anything beyond this is junk from a
// broken or hostile server and must not cost memory.
constexpr int MaxConfigLineLength = 4096;

// Feeds every line of a text file to `handle`, line ends (LF or CR LF) removed. The text is
// UTF-8 unless a byte-order mark says otherwise. The file is streamed, so memory stays
// bounded whatever its size. A file that cannot be opened gives no lines.
void ForEachConfigLine(const QString &path, const std::function<void(const QString &line)> &handle);

// An entry is a line with "=" after at least one character: name before the first "=",
// value after it. Returns false for any other line.
bool SplitConfigEntry(const QString &line, QString &name, QString &value);
