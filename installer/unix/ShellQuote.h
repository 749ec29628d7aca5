#pragma once

#include <QString>
#include <QStringList>

// Values put into shell commands and generated scripts must stay literal whatever they hold.

// The value between double quotes, with the four characters that keep a meaning there
// ('$', '`', '"' and '\') escaped. An ordinary value comes out as "value".
QString ShellQuote(const QString &value);

// The value unchanged when it is made only of characters the shell takes literally,
// otherwise ShellQuote(value). For places that name a path without quotes.
QString ShellWord(const QString &value);

// A generated script: "#!/bin/sh", an empty line, the given lines and "exit 0", joined by
// line feeds, with no line feed after the last one.
QString ShellScriptText(QStringList lines);
