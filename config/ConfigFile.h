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
// value after it. Returns false for any other line, and for a value with a control character
// (or a line or paragraph separator): such a value could start a second line wherever it is
// written again, so it counts as absent.
bool SplitConfigEntry(const QString &line, QString &name, QString &value);

// A name the server gives for a file in one of its folders: a plain file name, never a path
// ("/etc/shadow", "../x", "C:x" or "." are not), and without control characters.
bool IsPlainFileName(const QString &name);
