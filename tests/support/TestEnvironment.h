#pragma once

#include <QString>
#include <QStringList>

// Small helpers shared by the tests.
namespace TestEnvironment {

// Reads a whole file; an empty array when it cannot be opened.
QByteArray ReadFile(const QString &path);
// Writes bytes to a file, creating its directory; false on any failure.
bool WriteFile(const QString &path, const QByteArray &bytes);
// A symbolic link's target text as stored; "(not a link)" for anything else.
QByteArray LinkText(const QString &path);

// Every file, folder and link below `folder` ("a/", "a/b"; a folder's with a final '/'), sorted.
QStringList Tree(const QString &folder);
} // namespace TestEnvironment
