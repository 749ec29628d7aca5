#pragma once

#include <QString>

// The two download servers a file may come from. A file is first tried where its address
// points; once it failed its tries there, the same path is tried once on the other server
// (main or mirror, whichever the address did not name).
class CServerChoice
{
public:
    // The setup folders of the run's server, the main server and its mirror, each ending
    // with "/". A run's server that is neither has no other server to fall back on.
    void SetServers(const QString &run, const QString &main, const QString &mirror);
    // A new file: its first address; the other server is not tried yet.
    void Begin(const QString &url);
    // The file's address on the other server, once per file: it becomes current. Empty when
    // there is none (no other server, the same one, or already tried).
    QString FailOver();
    // Setup folder of the known server an address lies below; empty when below none.
    QString ServerOf(const QString &url) const;
    // "main server", "mirror server" or "server <folder>", for the debug log.
    QString Describe(const QString &url) const;

    // Address of the try in progress.
    QString current;

private:
    QString runServer;
    QString mainServer;
    QString mirrorServer;
    bool failedOver = false;
};
