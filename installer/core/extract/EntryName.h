#pragma once

#include <QByteArray>
#include <QString>

// An entry's name as bytes and as text. Unix file names are bytes: an archive may hold names
// that are not valid UTF-8, and each must reach the disk as its own bytes, or two such names
// would fall together. Such a byte travels through the text as the lone surrogate U+DC80 to
// U+DCFF, which valid UTF-8 never yields, so the way back is exact.
class CEntryName
{
public:
    // Valid UTF-8 as text, every other byte as its stand-in.
    static QString FromBytes(const QByteArray &bytes);
    // The exact bytes FromBytes was given.
    static QByteArray ToBytes(const QString &name);
    // Whether the name holds a byte that is not part of valid UTF-8.
    static bool HasRawBytes(const QString &name);
};
