#pragma once

#include <QString>

// Small helpers shared by the tests.
namespace TestEnvironment {

// Reads a whole file; an empty array when it cannot be opened.
QByteArray ReadFile(const QString &path);
// Writes bytes to a file, creating its directory; false on any failure.
bool WriteFile(const QString &path, const QByteArray &bytes);
// A symbolic link's target text as stored; "(not a link)" for anything else.
QByteArray LinkText(const QString &path);

} // namespace TestEnvironment
