#pragma once

// A call that the library's own classes make through a client beyond its public
// interface. Internal to the library.

#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel {

class Client;
class Query;

// As Client::start(), with all of the client's settings but its leading arguments, which
// belong to each entry of a batch rather than to the system.multicall around them.
Query *startWithoutLeadingArguments(Client *client, const QString &method,
                                    const QList<QVariant> &args);

} // namespace Ostrel
