#pragma once

#include <QString>

// Values put into shell commands and generated scripts must stay literal whatever they hold.

// The value between double quotes, with the four characters that keep a meaning there
// ('$', '`', '"' and '\') escaped. An ordinary value comes out as "value".
QString ShellQuote(const QString &value);

// The value unchanged when it is made only of characters the shell takes literally,
// otherwise ShellQuote(value). For places that name a path without quotes.
QString ShellWord(const QString &value);
