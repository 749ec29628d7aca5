#pragma once

#include "installer/windows/Win32Api.h"

#include <QString>
#include <QStringList>

// The registry below a key as text, read through the Windows layer, so a test compares a
// whole tree at once. A value is one line "path|name|text": a string without its closing
// zero, any other type as "type N". A read that fails otherwise than at the end of a list
// adds "path|error N", so nothing goes missing unnoticed.
namespace RegistryDump {

// Every key (as "path\", below `path`) and every value, keys in the layer's order.
QStringList Tree(Win32::Key root, const QString &path = QString());
// The values alone.
QStringList Values(Win32::Key root, const QString &path = QString());

} // namespace RegistryDump
