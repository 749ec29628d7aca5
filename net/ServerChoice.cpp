/*
 * Maps an address to the known server folder it starts with and, once per file, swaps that folder
 * for the other server's. Begin allows the swap again, and FailOver works on whatever address
 * current holds.
 */
#include "net/ServerChoice.h"

void CServerChoice::SetServers(const QString &run, const QString &main, const QString &mirror)
{
    runServer = run;
    mainServer = main;
    mirrorServer = mirror;
    current.clear();
    failedOver = false;
}

void CServerChoice::Begin(const QString &url)
{
    current = url;
    failedOver = false;
}

QString CServerChoice::FailOver()
{
    if (failedOver)
        return QString();
    const QString from = ServerOf(current);
    QString to;
    if (from == mainServer)
        to = mirrorServer;
    else if (from == mirrorServer)
        to = mainServer;
    // An empty main or mirror folder would equal an empty from above, so from is tested too.
    if (from.isEmpty() || to.isEmpty() || to == from)
        return QString();
    failedOver = true;
    // Only the folder changes: with main "M/" and mirror "N/", "M/sub/a.zip" becomes
    // "N/sub/a.zip".
    current = to + current.mid(from.size());
    return current;
}

QString CServerChoice::ServerOf(const QString &url) const
{
    // The longest folder wins, should one server's folder lie below the other's.
    QString best;
    for (const QString &server : {runServer, mainServer, mirrorServer}) {
        if (!server.isEmpty() && url.startsWith(server) && server.size() > best.size())
            best = server;
    }
    return best;
}

QString CServerChoice::Describe(const QString &url) const
{
    const QString server = ServerOf(url);
    if (!server.isEmpty() && server == mainServer)
        return QStringLiteral("main server");
    if (!server.isEmpty() && server == mirrorServer)
        return QStringLiteral("mirror server");
    return QStringLiteral("server ") + (server.isEmpty() ? url : server);
}
