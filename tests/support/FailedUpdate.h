#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct SampleZipEntry;

// The ways an update may fail to bring an application's new version, the same rows in every
// platform's table, and the archive that runs out of space.
class FailedUpdate
{
public:
    // The column "failure" with its rows: "404", "damaged", "space", "cancel", "kill download"
    // and "kill placing".
    static void AddRows();
    // A small archive whose entries (their names beginning with `prefix`) claim together far
    // more than any disk holds; empty when it cannot be made.
    static QByteArray OversizedArchive(const QString &prefix);
    // An archive of `entries`; empty when it cannot be made.
    static QByteArray Archive(const QList<SampleZipEntry> &entries);
};
