#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace Ostrel {
class Client;
}

namespace Ostrel::Cli {

// What the listing prints on stdout and stderr, and the exit status: 0, or 1 for a server
// without introspection and for a fault of system.listMethods.
using ListingDone = std::function<void(const QByteArray &out, const QByteArray &err, int status)>;

/**
 * Lists the methods of @p client's server that match the glob @p pattern (all if empty):
 * system.listMethods, then system.methodSignature and system.methodHelp of each in one
 * batch, a single system.multicall where the server has it and a call each where not.
 * Reports through @p done, once.
 */
void startListing(Client *client, const QString &pattern, bool json, ListingDone done);

} // namespace Ostrel::Cli
